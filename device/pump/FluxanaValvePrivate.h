#pragma once
// Private data of the continuous-flow valve.
#include <device/pump/FluxanaParam.h>
#include <device/pump/FluxanaValve.h>
#include <device/valve/IValve.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Vxl {

class CFluxanaValvePrivate : public IValvePrivate {
public:
    CFluxanaValvePrivate(IValve* Valve, const std::string& ValveName) : IValvePrivate(Valve), Name(ValveName) {}

    stValveConfig ValveConfigs[2];
    // Read from other threads without a lock.
    std::atomic<int32_t> CurrentPosIndexCache{IValve::POS_NOT_INITIALIZED};
    std::string Name;
};

} // namespace Vxl
