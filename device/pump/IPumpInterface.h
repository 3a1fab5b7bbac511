#pragma once
// The abstract pump: dosing, flows, limits and units of every pump, the
// container a pump moves liquid from, and the time-triggered dosage.
#include <common/NameServerRegistrator.h>
#include <common/SiUnits.h>
#include <device/pump/PumpExceptions.h>
#include <service/TimeTriggeredAction.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <string>

namespace Vxl {

class CPumpSiUnits;
class IDeviceInterface;
class IPumpInterface;
class IPumpInterfacePrivate;
class IValve;

enum tActualFlowReadMode {
    // Derived from the drive's measured velocity.
    ACTUAL_FLOW_REAL = 0,
    // The last commanded flow.
    ACTUAL_FLOW_CACHED = 1
};

// What holds the liquid: how much one unit of drive travel moves, and the
// container's own limits (UNLIMITED when it sets none).
class IPumpContainerInterface {
public:
    virtual ~IPumpContainerInterface() = default;
    virtual double milliLitersPerPositionUnit() const = 0;
    virtual double maximumFlow_ml_s() const;
    virtual double maximumVolume_ml() const;
};

class IPumpInterface : public CNameServerRegistrator<IPumpInterface*, CNameServer<IPumpInterface*> > {
public:
    typedef SiUnits::CUnit CUnit;
    typedef SiUnits::CValueWithUnit CValueWithUnit;

    // Name server of all pumps; a C-API pump handle is the address of the
    // pump's IPumpInterface.
    static CNameServer<IPumpInterface*>& NameServer;
    // A container limit at or below this value sets no limit.
    static constexpr int UNLIMITED = -1;

    // Device events of pumps; the numbers equal those of the axis events.
    enum eEventId {
        EVENT_TARGET_VOLUME_REACHED = 2,
        EVENT_PUMPING_STARTED = 3,
        EVENT_FAULT = 4,
        EVENT_FAULT_RESET = 5,
        EVENT_CALIBRATION_FINISHED = 6,
        EVENT_ENABLED = 7,
        EVENT_DISABLED = 8,
        EVENT_ACCUMULATED_VOLUME_CHANGED = 9,
        EVENT_QUICK_STOP_ACTIVE = 10,
        EVENT_PUMP_MAX = 10
    };

    // Registers the pump under Name (a taken name throws and the pump is not
    // built) and takes ownership of Private, also when it throws.
    IPumpInterface(const std::string& Name, IPumpInterfacePrivate* Private);
    virtual ~IPumpInterface();
    IPumpInterface(const IPumpInterface&) = delete;
    IPumpInterface& operator=(const IPumpInterface&) = delete;

    // Volumes, flows and ramps are in the units of siUnits(); positive values
    // dispense, negative ones aspirate.
    virtual const IPumpContainerInterface* container();
    // The device whose access lock guards the pump's state and whose name
    // names the pump.
    virtual IDeviceInterface* device() = 0;
    virtual void setFlowProfile(double FlowAcceleration, double FlowDeceleration) = 0;
    virtual void pumpVolume(double Volume, double Flow) = 0;
    // The pump's own rule for a volume dosage, as far as it depends on the
    // dosage alone (limits, units and modes as they are now, the drive's
    // limits of the move included), not on the state it meets (fill level,
    // travel left): throws what pumpVolume would throw for these values.
    // pumpVolume applies its checks before it changes any dosing state, so a
    // dosage the rule lets pass is refused later only for the state. The
    // base has no rule.
    virtual void checkVolumeDosage(double Volume, double Flow);
    virtual void dispense(double Volume, double Flow);
    virtual void aspirate(double Volume, double Flow);
    virtual void generateFlow(double Flow) = 0;
    virtual void stopPumping() = 0;
    virtual void stopPumpingQuickly() = 0;
    virtual double actualFlow(tActualFlowReadMode Mode) = 0;
    // Signed volume of the current dosing; 0 after a stop and in flow mode.
    virtual double targetVolume();
    virtual double targetFlow() = 0;
    // Volume moved since the current dosing began.
    virtual double dosedVolume();
    virtual bool isPumping() = 0;
    virtual double maximumFlow() = 0;
    virtual double maximumFlowAcceleration() = 0;
    virtual double minimumFlowAcceleration() = 0;
    virtual double minimumFlow() = 0;
    virtual double maximumVolume() = 0;
    virtual double accumulatedVolume() = 0;
    virtual void changeFlow(double Flow) = 0;
    virtual CPumpSiUnits* siUnits() = 0;
    // The flow the pump really produces for a requested flow; the base
    // returns it unchanged.
    virtual double adjustSiFlowRate(double SiFlowRate, const CUnit& Unit);
    virtual double adjustSiFlowAcceleration(double SiFlowAcceleration, const CUnit& Unit);
    virtual bool isEnabled() = 0;
    virtual bool isInFaultState() = 0;
    virtual void clearFault() = 0;
    virtual void enable() = 0;
    virtual void disable() = 0;

    bool hasValve() const;
    IValve* valve() const;
    // The pump object's own device part, or null when it has none.
    const IDeviceInterface* constDevice() const;
    // Converts Flow to the flow unit and calls generateFlow(double).
    void generateFlow(const CValueWithUnit& Flow);
    CValueWithUnit currentFlowWithUnit(const CUnit& Unit, tActualFlowReadMode Mode);
    bool isFlowMode();
    CUnit volumeUnit();
    CUnit flowUnit();
    // Reads the attached valve (key Valve, looked up on the valve name server).
    void setProperties(const boost::property_tree::ptree& Properties);

protected:
    IPumpInterfacePrivate* d_func() { return d_ptr; }
    const IPumpInterfacePrivate* d_func() const { return d_ptr; }

    IPumpInterfacePrivate* const d_ptr;
};

// Holds the access lock of a pump's device, if it has one, for its scope.
class CPumpDeviceLock {
public:
    explicit CPumpDeviceLock(IPumpInterface* Pump);
    ~CPumpDeviceLock();
    CPumpDeviceLock(const CPumpDeviceLock&) = delete;
    CPumpDeviceLock& operator=(const CPumpDeviceLock&) = delete;

private:
    IDeviceInterface* m_Device;
};

// Dosing that the action scheduler runs: pumpVolume(volume, flow) of the pump.
class CTimeTriggeredDosage : public ITimeTriggeredAction {
public:
    CTimeTriggeredDosage(IPumpInterface* Pump, double Volume, double Flow);

    void executeTimeTriggeredAction() override;

    IPumpInterface* pump() const { return m_Pump; }
    double volume() const { return m_Volume; }
    double flow() const { return m_Flow; }
    void setVolume(double Volume) { m_Volume = Volume; }
    void setFlow(double Flow) { m_Flow = Flow; }

private:
    IPumpInterface* m_Pump;
    double m_Volume;
    double m_Flow;
};

} // namespace Vxl
