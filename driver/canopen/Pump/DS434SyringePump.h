#pragma once
// The device model's syringe pump for a CiA 434 syringe-pump module of the
// current firmware. The module doses by itself; the driver translates the
// pump operations into calls of the module's node proxy, converts volumes,
// flows and ramps between the application's units and the module's, keeps
// the module's limits and the last commanded flow, and passes the module's
// events and emergencies on. It owns the module's I/O devices.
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
class CSyringePumpDevice;
} // namespace DS434Pump
} // namespace Kelvo

namespace Vxl {

class CDS434PumpSiUnits;
class CDS434SyringePumpPrivate;

// The name of a product-type code of the maker's syringe pumps and mixers
// (0 to 7); "invalid product type" for any other code.
const char* dosiraProductTypeName(int ProductType);

// Volumes count the pump model's way: dispensing counts the accumulated
// volume up, so a relative dose of V sends -V to the module and an absolute
// dose to the fill level L sends +L. Values sent to the module are
// truncated toward zero; one that is not finite or does not fit the module's
// integer raises COutOfRangeException "Value out of device range." and
// nothing is sent. The module takes its dosing flow as a magnitude from 0
// to its maximum flow: a flow outside, or of a sign the call does not take,
// raises CFlowOutOfRangeException "Flow of pump <name> out of range." and
// nothing is sent. The limits are those of the syringe the module holds:
// while they are unknown (not read yet, a syringe being written, a read that
// failed) a dosing call and a limit's getter read them first, and a read
// that fails raises CDeviceAccessException "The limits of pump <name> could
// not be read from the module: ..." with its code. While a syringe change
// is under way they are not read, nor is the change waited for (it holds
// the node's locks and waits for the module's status): code 16 and the
// cause "a syringe change is under way." (both firmwares). A negative result of the
// proxy raises CDeviceAccessException with that code.
class CDS434SyringePump : public ISyringePumpInterface, public CCANopenDeviceImpl {
public:
    // Registers the pump and its I/O devices under the configured name.
    CDS434SyringePump(Kelvo::DS434Pump::CSyringePumpDevice* Proxy, const boost::property_tree::ptree& Properties);
    ~CDS434SyringePump() override;

    IDeviceInterface* device() override;
    void setFlowProfile(double FlowAcceleration, double FlowDeceleration) override;
    // A flow outside 0 to the maximum flow, a volume that does not fit the
    // module's integer.
    void checkVolumeDosage(double Volume, double Flow) override;
    void pumpVolume(double Volume, double Flow) override;
    // A positive flow empties the syringe, 0 and below fill it; the module
    // doses at the magnitude, at most the maximum flow.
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
    // The running dosage goes on at the new magnitude: a dose and an
    // emptying flow take 0 up to the maximum, a filling flow the maximum's
    // negative up to 0.
    void changeFlow(double Flow) override;
    CPumpSiUnits* siUnits() override;
    bool isEnabled() override;
    bool isInFaultState() override;
    void clearFault() override;
    // Direct execution, then limits that are unknown read (a read that
    // fails leaves them unknown).
    void enable() override;
    void disable() override;

    void calibrate(double Flow) override;
    bool isCalibrationFinished() override;
    // Written to the module when its bus is connected, then its limits
    // read; stored once the module took it. The module ends enabled, also
    // when a write fails: the error is raised after the module is back in
    // direct execution with the limits of the syringe it kept.
    void setSyringe(const CSyringe& Syringe) override;
    void setSyringeFillLevel(double SyringeFillLevel, double Flow) override;
    using ISyringePumpInterface::setSyringeFillLevel;
    bool isReferencedToHome() override;
    // Refused with code -517 while pumping; the module ends enabled, also
    // when it refuses the counter.
    void restorePositionCounter(int32_t PositionCounterValue) override;
    int64_t readPositionCounter() override;
    double minimumVolume() override;
    double travelRange_mm() override;
    // Pump units to microlitres, microlitres per second and per second
    // squared, then the device and the syringe-pump configuration.
    void setProperties(const boost::property_tree::ptree& Properties) override;

    // Device units, limits and syringe from the module, the unit objects,
    // the input devices, then the syringe written back.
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
    CDS434SyringePumpPrivate* d_func();
    const CDS434SyringePumpPrivate* d_func() const;
};

// "Vxl::CDS434SyringePump" on the node type
// "Kelvo::DS434Pump::CSyringePumpDevice"; Simulated is ignored.
class CDS434SyringePumpFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
