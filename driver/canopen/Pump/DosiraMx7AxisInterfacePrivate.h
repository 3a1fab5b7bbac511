#pragma once
// Private data of the Mx7 axis interface, on which the set-up machine and
// its task states work.
#include <driver/canopen/Pump/DosiraMx7AxisInterface.h>
#include <driver/canopen/Pump/DosiraMx7StateMachine.h>

#include <cstdint>

namespace Vxl {

class CAnalogInChannel;
class CDigitalInChannel;
class CDigitalOutChannel;

class IDosiraMx7AxisInterfacePrivate {
public:
    explicit IDosiraMx7AxisInterfacePrivate(IDosiraMx7AxisInterface* Owner);
    IDosiraMx7AxisInterfacePrivate(const IDosiraMx7AxisInterfacePrivate&) = delete;
    IDosiraMx7AxisInterfacePrivate& operator=(const IDosiraMx7AxisInterfacePrivate&) = delete;

    struct stBackup {
        double MaxForce_kN = 0.0;
        double Acceleration = 0.0;
        double Deceleration = 0.0;
    };

    // Acceleration, deceleration and the force limit read back from the
    // drive.
    void backupCurrentSettings();
    void restoreSettingsFromBackup();
    // ServiceVelocityMax in the axis's velocity unit.
    double serviceVelocityMax() const;

    IDosiraMx7AxisInterface* _this;
    bool ServiceModeEnabled = false;
    // Device velocity units.
    uint32_t ServiceVelocityMax = 0;
    double MaxForce_kN = 1.0;
    double ServiceMaxForce_kN = 1.0;
    // Device position increments.
    int32_t ServicePositionMax = 0;
    // The channels belong to the environment; assigned at connect.
    CAnalogInChannel* ForceSensor = nullptr;
    CDigitalInChannel* SyringeSensor = nullptr;
    CDigitalOutChannel* SafetyOverride = nullptr;
    CDigitalInChannel* STO_SafetyInput = nullptr;
    CDigitalInChannel* LimitForward = nullptr;
    CDigitalInChannel* LimitReverse = nullptr;
    CDosiraMx7StateMachine StateMachine;
    IDosiraMx7AxisInterface::tProcessingTaskSignal ProcessingTaskSignal;
    stBackup Backup;
};

} // namespace Vxl
