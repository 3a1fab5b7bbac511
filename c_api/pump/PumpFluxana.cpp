// Continuous-flow pumps: creation from two syringe pumps, valves,
// initialization and the syringe pumps of a continuous-flow pump.
#include <c_api/pump/PumpApiSupport.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <device/pump/FluxanaParam.h>
#include <device/pump/FluxanaPump.h>
#include <device/pump/IPumpInterface.h>
#include <device/pump/ISyringePumpInterface.h>
#include <device/valve/IValve.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace Vxl;
using namespace Vxl::PumpApi;

namespace {

// Gives null for a pump of any other kind; withFluxanaPump turns that null into -22 with the
// continuous-flow text.
CFluxanaPump* asFluxanaPump(IPumpInterface* Pump)
{
    return dynamic_cast<CFluxanaPump*>(Pump);
}

// Runs Body(continuous-flow pump) after the pump and kind checks.
template <class Body>
long withFluxanaPump(dev_hdl Handle, Body&& body) noexcept
{
    // The checks are layered: withPump first admits the call, applies the ladder and looks the
    // handle up on the pump name server. So an unknown handle gets the pump text, and only a known
    // pump of another kind gets the continuous-flow text.
    return withPump(Handle, [&](IPumpInterface* pump) -> long {
        CFluxanaPump* fluxana = asFluxanaPump(pump);
        if (fluxana == nullptr) {
            return refuse(TextNotAContinuousFlowPump);
        }
        return body(fluxana);
    });
}

// Counts up from 0 and returns the first name that the continuous-flow name server does not hold.
// For example, with FluxanaPump0 and FluxanaPump1 registered, it returns FluxanaPump2. The loop
// has no upper bound.
std::string freeFluxanaName()
{
    for (unsigned long number = 0;; ++number) {
        const std::string name = "FluxanaPump" + std::to_string(number);
        if (!CFluxanaPump::NameServer.isNameRegistered(name)) {
            return name;
        }
    }
}

} // namespace

extern "C" {

long VXP_CreateFluxanaPump(dev_hdl hPump1, dev_hdl hPump2, dev_hdl* FluxanaPumpHandle)
{
    return guarded([&]() -> long {
        ISyringePumpInterface* first = asSyringePump(findPump(hPump1));
        ISyringePumpInterface* second = asSyringePump(findPump(hPump2));
        // All three refusals return -22 directly rather than through refuse, so no last-error text
        // is set for them.
        if (first == nullptr || second == nullptr || FluxanaPumpHandle == nullptr) {
            return ERR_INVALID;
        }
        const std::string name = freeFluxanaName();
        // Held from construction: a failure below destroys the pump, which
        // leaves both name servers.
        std::shared_ptr<CFluxanaPump> pump = std::make_shared<CFluxanaPump>(name);
        // The parameters are read, changed and written back as a whole, so settings other than the
        // two pumps keep their values.
        CFluxanaParam parameters = pump->fluxanaParameters();
        parameters.setPump(0, first);
        parameters.setPump(1, second);
        pump->setFluxanaParameters(parameters);
        if (!CEnvironment::getInstance()->deviceRegistry().putDevice(pump)) {
            throw CConfigurationException("Device name " + name + " is already registered in the device registry");
        }
        *FluxanaPumpHandle = toHandle(static_cast<IPumpInterface*>(pump.get()));
        return OK;
    });
}

// The valve is checked before the indices. A bad valve together with a bad index therefore reports
// the valve text, while a bad index or position alone gives -22 with no text set.
long VXP_ConfigureFluxanaValve(dev_hdl hFluxanaPump, unsigned int PumpIndex, unsigned int ValveIndex, dev_hdl hValve,
                               int AspiratingPos, int DispensingPos, int ClosedPos)
{
    return withFluxanaPump(hFluxanaPump, [&](CFluxanaPump* pump) -> long {
        IValve* valve = nullptr;
        if (hValve != 0) {
            // The handle is only turned into a pointer here; it is not used until the valve name
            // server confirms that object.
            valve = toPointer<IValve>(hValve);
            if (!IValve::NameServer.isObjectRegistered(valve)) {
                valve = nullptr;
            }
        }
        if (valve == nullptr) {
            return refuse(TextNotAValve);
        }
        if (PumpIndex > 1 || ValveIndex > 1) {
            return ERR_INVALID;
        }
        // Each position must lie in 0 to positions-1. For example, a valve with 4 positions
        // accepts 0 to 3, while 4 or -1 gives -22.
        const int positions = valve->numberOfValvePositions();
        if (std::max({AspiratingPos, DispensingPos, ClosedPos}) >= positions ||
            std::min({AspiratingPos, DispensingPos, ClosedPos}) < 0) {
            return ERR_INVALID;
        }
        CFluxanaParam parameters = pump->fluxanaParameters();
        stValveConfig config;
        config.setValve(valve, AspiratingPos, DispensingPos, ClosedPos);
        parameters.setValveConfig(static_cast<uint8_t>(PumpIndex), static_cast<uint8_t>(ValveIndex), config);
        pump->setFluxanaParameters(parameters);
        return OK;
    });
}

long VXP_InitializeFluxana(dev_hdl hFluxanaPump)
{
    // Returns OK once the pump's initialize call returns; the two queries below report its state
    // afterwards as 1 or 0.
    return withFluxanaPump(hFluxanaPump, [&](CFluxanaPump* pump) -> long {
        pump->initialize();
        return OK;
    });
}

long VXP_IsFluxanaInitializing(dev_hdl hFluxanaPump)
{
    return withFluxanaPump(hFluxanaPump, [&](CFluxanaPump* pump) -> long { return pump->isInitializing() ? 1 : 0; });
}

long VXP_IsFluxanaInitialized(dev_hdl hFluxanaPump)
{
    return withFluxanaPump(hFluxanaPump, [&](CFluxanaPump* pump) -> long { return pump->isInitialized() ? 1 : 0; });
}

long VXP_GetFluxanaSyringePump(dev_hdl hFluxanaPump, unsigned int Channel, dev_hdl* SyringePumpHandle)
{
    // Checked before guarded, so Channel 2 gives -22 even when no system is open, without the
    // ladder and without any text.
    if (Channel > 1) {
        return ERR_INVALID;
    }
    return withFluxanaPump(hFluxanaPump, [&](CFluxanaPump* pump) -> long {
        if (SyringePumpHandle == nullptr) {
            return ERR_INVALID;
        }
        ISyringePumpInterface* syringePump =
            pump->syringePump(Channel == 0 ? CFluxanaPump::FirstPump : CFluxanaPump::SecondPump);
        *SyringePumpHandle = toHandle(static_cast<IPumpInterface*>(syringePump));
        return OK;
    });
}

} // extern "C"
