#pragma once
// A syringe pump whose piston a linear axis pushes and pulls, and its factory.
#include <core/IDeviceFactory.h>
#include <core/IDeviceInterface.h>
#include <device/pump/IPumpWithDrive.h>
#include <device/pump/ISyringePumpInterface.h>

#include <string>

namespace Vxl {

class CPumpDriveSiUnits;
class CSyringePumpWithDrivePrivate;
class IAxisInterface;

// The drive works in millimetres; the syringe is empty at the drive's
// maximum position, so moving towards larger positions dispenses.
class CSyringePumpWithDrive : public ISyringePumpInterface, public IPumpWithDrive, public IDeviceInterface {
public:
    CSyringePumpWithDrive(IAxisInterface* Drive, const std::string& Name);
    ~CSyringePumpWithDrive() override;

    // Pump operations.
    IDeviceInterface* device() override;
    void setFlowProfile(double FlowAcceleration, double FlowDeceleration) override;
    // A negative flow, a flow above maximumFlow() or one not finite; a
    // volume that no fill level can deliver or hold: not finite, or of a
    // magnitude above maximumVolume() - minimumVolume() by more than the
    // fill-level tolerance at both ends (refused as the fill level it would
    // leave now is); then what the drive refuses for the relative move's
    // values alone, such as a velocity below its minimum. Whether the
    // syringe holds the volume depends on the fill level when it runs.
    void checkVolumeDosage(double Volume, double Flow) override;
    void pumpVolume(double Volume, double Flow) override;
    void generateFlow(double Flow) override;
    using IPumpInterface::generateFlow;
    void stopPumping() override;
    void stopPumpingQuickly() override;
    double actualFlow(tActualFlowReadMode Mode) override;
    double targetFlow() override;
    bool isPumping() override;
    double maximumFlow() override;
    double maximumFlowAcceleration() override;
    double minimumFlowAcceleration() override;
    double minimumFlow() override;
    double maximumVolume() override;
    double accumulatedVolume() override;
    void changeFlow(double Flow) override;
    CPumpSiUnits* siUnits() override;
    double adjustSiFlowRate(double SiFlowRate, const CUnit& Unit) override;
    double adjustSiFlowAcceleration(double SiFlowAcceleration, const CUnit& Unit) override;
    bool isEnabled() override;
    bool isInFaultState() override;
    void clearFault() override;
    void enable() override;
    void disable() override;

    // Syringe-pump operations.
    void calibrate(double Flow) override;
    bool isCalibrationFinished() override;
    void setSyringeFillLevel(double Volume, double Flow) override;
    using ISyringePumpInterface::setSyringeFillLevel;
    bool isReferencedToHome() override;
    void restorePositionCounter(int32_t Value) override;
    int64_t readPositionCounter() override;
    double minimumVolume() override;
    double travelRange_mm() override;
    // The device part's configuration, then the syringe pump's keys.
    void setProperties(const boost::property_tree::ptree& Properties) override;

    // Device operations, forwarded to the drive's device where it has them.
    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t ErrorCode) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;
    std::shared_ptr<IBus> getBus() const override;
    void setDeviceLogger(const log4cplus::Logger& Logger) override;
    // The drive's events then reach Listener as the pump events of the same
    // numbers.
    void setEventListener(Kelvo::IEventListener* EventListener) override;
    // Sets both flow ramps to the maximum flow acceleration.
    void connectToDevice() override;
    // Property 0 is the maximum force in newtons; other ids throw.
    double deviceProperty(int PropertyId) const override;

protected:
    // For derived drivers: takes ownership of Private.
    CSyringePumpWithDrive(CSyringePumpWithDrivePrivate* Private, IAxisInterface* Drive, const std::string& Name);

    // Throws CFlowOutOfRangeException for a flow below 0, above
    // maximumFlow() or not finite.
    void throwOnFlowRangeExceeeded(double Flow);
    // Throws CSyringeLevelOutOfRangeException for a fill level outside the
    // syringe's range by more than 0.1 % of the maximum volume.
    void throwOnVolumeRangeExceeded(double Level);
    // Moves to the accumulated volume Volume, or by Volume. What the flow
    // check or the drive refuses for the values is refused before the
    // dosing changes.
    void moveToVolume(double Volume, double Flow);
    void moveVolumeDistance(double Volume, double Flow);
    void setCachedFlow(double Flow);
    double cachedFlow();

    CSyringePumpWithDrivePrivate* pumpPrivate() const;

private:
    void initialize();
    std::string pumpName() const;
    // The pump's own part of checkVolumeDosage: the flow and the volume.
    void checkVolumeValues(double Volume, double Flow);
};

class CSyringePumpWithDriveFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    // Name from the properties, drive from the required DriveDevice key
    // (looked up on the axis name server).
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
