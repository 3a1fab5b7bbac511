#pragma once
// Private data of the continuous-flow controller.
#include <core/DeviceAccessInterlock.h>
#include <device/pump/FluxanaControlQt.h>
#include <device/pump/FluxanaParam.h>

#include <QStateMachine>

#include <cstdint>

namespace QtVorlix {
class CStateEx;
class CStateWithDoActivity;
} // namespace QtVorlix

namespace Vxl {

class CFluxanaPumpingState;
class CFluxanaValve;
class ISyringePumpInterface;

class FluxanaControlQtPrivate {
public:
    explicit FluxanaControlQtPrivate(CFluxanaControlQt* Control) : _this(Control) {}

    CFluxanaControlQt* _this;
    // Which configuration refills first and which dispenses first.
    int32_t AspiratingPumpIndex = 0;
    int32_t DispensingPumpIndex = 0;
    CFluxanaParam Parameters;
    stDosingParameters DosingParameters;
    // Millilitres of completed strokes since the controller was made, and
    // since the current command began.
    double AccumulatedVolume_ml = 0.0;
    double DosedVolume_ml = 0.0;
    // Owned.
    CFluxanaValve* FluxanaValves[2] = {nullptr, nullptr};
    CSingleThreadedDeviceAccessInterlock _InterlockSingleThreaded;
    const IDeviceAccessInterlock* DeviceAccessInterlock = &_InterlockSingleThreaded;

    struct {
        QtVorlix::CStateEx* NotInitialized = nullptr;
        QtVorlix::CStateWithDoActivity* Initializing = nullptr;
        QtVorlix::CStateEx* Initialized = nullptr;
        QtVorlix::CStateEx* Idle = nullptr;
        QtVorlix::CStateEx* ReenterPumping = nullptr;
        QtVorlix::CStateEx* Pumping = nullptr;
        CFluxanaPumpingState* SyringePumpPumping[2] = {nullptr, nullptr};
    } State;

    void buildStateMachine();
    void buildPumpingState();
    void initialSelectAsipiratingDispensingPump();
    int deviceIndexForMode(Fluxana::ePumpModeId Mode) const;
    const stPumpConfig& pumpConfigForMode(Fluxana::ePumpModeId Mode) const;
    ISyringePumpInterface* syringePumpForMode(Fluxana::ePumpModeId Mode) const;
    CFluxanaValve* valve(Fluxana::ePumpModeId Mode) const;
    // Sets both pumps' ramps to their maximum and stops them; a failing pump
    // is logged and the other still stopped.
    void stopPumps();
    // Posts to the running machine; a machine that does not run drops the event.
    void post(QEvent* Event, QStateMachine::EventPriority Priority = QStateMachine::NormalPriority);
    // Logs the exception being handled on the controller's logger.
    void logException(const char* Where);
};

} // namespace Vxl
