#pragma once
// Second base of the Mx7 syringe-pump drive axes (the real axis on an Elmo
// drive and its simulation): a service mode with its own limits, a force
// limit kept in the drive, six I/O channels named by the configuration and
// five complex set-up tasks run by a state machine that the interface owns.
#include <driver/canopen/Axis/ElmoAxis.h>

#include <kelvo/EnumStringMap.h>

#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <string>

namespace Vxl {

class IAxisInterface;
class IDeviceInterface;
class IObjectDictionaryInterface;
class IDosiraMx7AxisInterfacePrivate;

// Texts of the emergency codes of the set-up tasks; built once, on first
// use, by whichever thread comes first.
const Kelvo::CEnumStringMap& emergencyMessageStringMap();

class IDosiraMx7AxisInterface {
public:
    enum eComplexTaskId {
        TASK_RESET_COUPLING = 0,
        TASK_MOVE_TO_MOUNT_POSITION = 1,
        TASK_PULL_SYRINGE_FOR_MOUNTING = 2,
        TASK_FIND_ZERO = 3,
        TASK_INIT_ENCODER = 4
    };
    enum EmcyErrCode {
        EMCY_TASK_EXCEPTION = 0x6140,
        EMCY_TASK_COUPLING = 0x6141,
        EMCY_TASK_UNEXPECTED_CONDITION = 0x6142
    };
    enum eEventId { EVENT_TASK_STARTED = 64, EVENT_TASK_FINISHED = 65 };
    // Sub-indices of the drive's user integer array (0x2F00).
    enum eUserIntegerArraySub { USER_INTEGER_MAX_FORCE = 1 };

    typedef boost::signals2::signal<void(bool, IDeviceInterface*)> tProcessingTaskSignal;

    // The machine is constructed but not built: the concrete axis calls
    // buildStateMachine() last in its constructor.
    IDosiraMx7AxisInterface();
    IDosiraMx7AxisInterface(const IDosiraMx7AxisInterface&) = delete;
    IDosiraMx7AxisInterface& operator=(const IDosiraMx7AxisInterface&) = delete;

    // The axis class's own operations, bypassing the pump axis's overrides.
    virtual double baseClassAxisMaxPosition() = 0;
    virtual double baseClassAxisMaxVelocity() = 0;
    virtual void baseClassAxisStopMove() = 0;
    virtual void baseClassAxisStopQuickly() = 0;
    virtual ~IDosiraMx7AxisInterface();
    virtual void resetAbsoluteEncoderPosition() = 0;
    virtual void resetAbsoluteEncoderError() = 0;

    void buildStateMachine();
    // ForceSensor Max_kN and ServiceMax_kN, MaxPosition Service, MaxVelocity
    // Service; all required.
    void _setProperties(const boost::property_tree::ptree& Properties);
    // The six channels by name, from the device's configuration.
    void assignIoChannels();
    // Channels, safety override off, machine started.
    void _connectToDevice();
    // Stops the machine (joining its thread, if any).
    void _disconnectFromDevice();
    // Under the device lock: the service values in service mode, else the
    // axis class's own.
    double _maxVelocity();
    double _maxPosition();
    // The text of a task emergency code; empty for any other code.
    std::string _getDevErrMsg(uint32_t ErrorCode);

    // The other sides of the object; std::runtime_error when it has none.
    IDeviceInterface* device() const;
    IAxisInterface* axisInterface() const;
    IObjectDictionaryInterface* objectDictionary() const;

    bool isServiceModeEnabled() const;
    double maxForce_kN() const;
    // Newtons, truncated toward zero, into 0x2F00 sub 1; a value that is not
    // finite or leaves the 32-bit range raises COutOfRangeException and
    // writes nothing.
    void writeMaxForce_kN(double Value_kN);
    double readMaxForce_kN();
    // Under the device lock: switches force limit and software position
    // limits; nothing is written when the mode does not change.
    void enableServiceMode(bool Enable);
    // moveToLimit with the positive service velocity.
    void moveToSyringeMountPosition();
    void writeSafetyOverwriteOutput(bool On);
    // Coupling-sensor input XOR safety-override output.
    bool isCouplingSensorActive();
    bool isLimitSwitchActive(CElmoAxis::eLimitSwitch Which);

    // Only queue a trigger for the machine; an id outside 0..4 does nothing.
    void startTask(eComplexTaskId Id);
    void stopTask();
    bool isTaskRunning() const;
    tProcessingTaskSignal& processingTask();

    // The private data, on which the machine and its states work.
    IDosiraMx7AxisInterfacePrivate* dosiraMx7Private() const { return d; }

private:
    IDosiraMx7AxisInterfacePrivate* const d;
};

// Binds the interface to the axis class T that the pump axis also derives
// from; the base-class operations call T's own implementation.
template <class T>
class CDosiraMx7AxisBase : public IDosiraMx7AxisInterface {
public:
    T* baseAxisInterface() const { return dynamic_cast<T*>(axisInterface()); }

    double baseClassAxisMaxPosition() override { return baseAxisInterface()->T::maxPosition(); }
    double baseClassAxisMaxVelocity() override { return baseAxisInterface()->T::maxVelocity(); }
    void baseClassAxisStopMove() override { baseAxisInterface()->T::stopMove(); }
    void baseClassAxisStopQuickly() override { baseAxisInterface()->T::stopQuickly(); }
};

} // namespace Vxl
