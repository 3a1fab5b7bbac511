#pragma once
// The device model's syringe pump for a CiA 434 syringe-pump module of the
// older firmware. As the pump of the current firmware, except: no I/O
// devices; fixed ramp units (millilitres per second squared) and ramp
// limits derived from the configured axis accelerations; FSA changes through
// non-operating, interrupted and configuration; no position counter; the
// calibration state is kept by the proxy.
#include <core/IDeviceFactory.h>
#include <device/pump/ISyringePumpInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace Kelvo {
class CRemoteDevice;
namespace DS434Pump {
class CSyringePumpDeviceV0;
} // namespace DS434Pump
} // namespace Kelvo

namespace Vxl {

class CDS434SyringePumpV0Private;

class CDS434SyringePumpV0 : public ISyringePumpInterface, public CCANopenDeviceImpl {
public:
    // Registers the pump under the configured name.
    CDS434SyringePumpV0(Kelvo::DS434Pump::CSyringePumpDeviceV0* Proxy, const boost::property_tree::ptree& Properties);
    ~CDS434SyringePumpV0() override;

    IDeviceInterface* device() override;
    // Logs that the firmware ignores it, and writes both ramps.
    void setFlowProfile(double FlowAcceleration, double FlowDeceleration) override;
    // As the current firmware's pump: a flow outside 0 to the maximum flow,
    // a volume that does not fit the module's integer.
    void checkVolumeDosage(double Volume, double Flow) override;
    void pumpVolume(double Volume, double Flow) override;
    void generateFlow(double Flow) override;
    using IPumpInterface::generateFlow;
    void stopPumping() override;
    // Both ramps to the maximum flow acceleration, then the stop.
    void stopPumpingQuickly() override;
    // 0 while not pumping, without asking the module.
    double actualFlow(tActualFlowReadMode ReadMode) override;
    // The last commanded flow; the module is not asked.
    double targetFlow() override;
    bool isPumping() override;
    double maximumFlow() override;
    double maximumFlowAcceleration() override;
    double minimumFlowAcceleration() override;
    double minimumFlow() override;
    double maximumVolume() override;
    double accumulatedVolume() override;
    // In the running direction only, as the current firmware's pump.
    void changeFlow(double Flow) override;
    CPumpSiUnits* siUnits() override;
    bool isEnabled() override;
    bool isInFaultState() override;
    void clearFault() override;
    // Non-operating, direct execution, then limits that are unknown read (a
    // read that fails leaves them unknown).
    void enable() override;
    void disable() override;

    void calibrate(double Flow) override;
    // True once a calibrate() issued through this proxy ran to its end
    // without the module in error.
    bool isCalibrationFinished() override;
    // Written to the module in its configuration state when its bus is
    // connected, then its limits read; stored once the module took it. The
    // module ends enabled, also when a write fails: the error is raised
    // after the module is back from configuration in direct execution with
    // the limits of the syringe it kept.
    void setSyringe(const CSyringe& Syringe) override;
    void setSyringeFillLevel(double SyringeFillLevel, double Flow) override;
    using ISyringePumpInterface::setSyringeFillLevel;
    bool isReferencedToHome() override;
    // Not supported by the firmware: a warning, nothing sent.
    void restorePositionCounter(int32_t PositionCounterValue) override;
    // Not supported by the firmware: a warning and 0.
    int64_t readPositionCounter() override;
    double minimumVolume() override;
    double travelRange_mm() override;
    // Pump units to microlitres, microlitres per second and per second
    // squared, then MinAxisAcceleration_mmPerMinS and
    // MaxAxisAcceleration_mmPerMinS (a negative one is ptree_bad_data and
    // neither is kept), then the device and the syringe-pump configuration.
    void setProperties(const boost::property_tree::ptree& Properties) override;

    // Device units, limits and syringe from the module, the unit objects,
    // then the syringe written back.
    void connectToDevice() override;
    // The module's events reach the listener set last, while it is one of
    // the device's listeners.
    void setEventListener(Kelvo::IEventListener* EventListener) override;
    double deviceProperty(int PropertyId) const override;
    Kelvo::CLogicalDevice* getCANopenDevice() override;
    IDeviceInterface* deviceInterface() override;

    // The last commanded flow, kept in device units.
    void setCachedFlow(double Flow);
    double cachedFlow();
    // Flow mode: start and target at the present accumulated volume, and
    // the flow cached.
    void prepareFlowMode(double Flow);
    // Keeps the node for the pump's lifetime.
    void keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node);

private:
    CDS434SyringePumpV0Private* d_func();
    const CDS434SyringePumpV0Private* d_func() const;
};

// "Vxl::CDS434SyringePumpV0" on the node type
// "Kelvo::DS434Pump::CSyringePumpDeviceV0"; Simulated is ignored.
class CDS434SyringePumpV0Factory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
