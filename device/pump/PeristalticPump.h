#pragma once
// A peristaltic pump whose head an axis turns, its tube and its factory.
#include <core/IDeviceFactory.h>
#include <core/IDeviceInterface.h>
#include <device/pump/IPumpInterface.h>
#include <device/pump/IPumpWithDrive.h>

#include <string>

namespace Vxl {

class CPeristalticPumpPrivate;
class IAxisInterface;

class CPeristalticPumpTube : public IPumpContainerInterface {
public:
    explicit CPeristalticPumpTube(double MilliLitersPerRevolution) : m_MilliLitersPerRevolution(MilliLitersPerRevolution)
    {
    }

    double milliLitersPerRevolution() const { return m_MilliLitersPerRevolution; }
    double milliLitersPerPositionUnit() const override { return m_MilliLitersPerRevolution; }

private:
    double m_MilliLitersPerRevolution;
};

enum eVolumeMode {
    // A volume is a relative move of the head.
    VOLUME_POSITION_CONTROLLED = 0,
    // A volume is a run at the flow for the time the volume takes.
    VOLUME_TIME_CONTROLLED = 1
};

// The drive works in revolutions and revolutions per minute. device() is the
// drive's device: its lock guards the pump, and its name names the pump.
class CPeristalticPump : public IPumpInterface, public IPumpWithDrive, public IDeviceInterface {
public:
    CPeristalticPump(IAxisInterface* Drive, const std::string& Name);
    ~CPeristalticPump() override;

    // Pump operations.
    const IPumpContainerInterface* container() override;
    IDeviceInterface* device() override;
    void setFlowProfile(double FlowAcceleration, double FlowDeceleration) override;
    // A volume that is not finite; a negative flow, a flow above
    // maximumFlow() or one not finite; dosing by time, a duration beyond
    // 2^31 - 1 ms; then what the drive refuses for the move's values alone
    // (a relative move's distance and velocity, or by time the velocity of
    // the run), such as a velocity below its minimum. No volume limit of the
    // pump's own: a move's travel is the drive's matter.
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
    bool isEnabled() override;
    bool isInFaultState() override;
    void clearFault() override;
    void enable() override;
    void disable() override;

    // Milliseconds to move Volume at Flow.
    virtual double calcDosageDurationMsecs(double Volume, double Flow);

    // Device operations, forwarded to the drive's device where it has them.
    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    void connectToDevice() override;
    // Stops the volume timer and waits for an expiry that is running.
    void disconnectFromDevice() override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t ErrorCode) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;
    // The device part's configuration, the attached valve, and the volume
    // timer's name.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    std::shared_ptr<IBus> getBus() const override;

    CPeristalticPumpTube tube() const;
    void setTube(const CPeristalticPumpTube& Tube);

protected:
    // For derived drivers: takes ownership of Private.
    CPeristalticPump(CPeristalticPumpPrivate* Private, IAxisInterface* Drive, const std::string& Name);

    // How pumpVolume doses; position-controlled unless a derived driver
    // chooses otherwise.
    void setVolumeMode(eVolumeMode Mode);
    eVolumeMode volumeMode() const;

    // Throws CFlowOutOfRangeException for a flow below 0, above
    // maximumFlow() or not finite.
    void throwOnFlowRangeExceeeded(double Flow);
    void setCachedFlow(double Flow);
    double cachedFlow();

    CPeristalticPumpPrivate* pumpPrivate() const;

private:
    friend class CPeristalticPumpPrivate;

    void initialize();
    std::string pumpName();
    // Stop without touching the volume timer.
    void stopDrive(bool Quickly);
    void pumpVolumeTimeControlled(double Volume, double Flow);
    // The rounded duration of a dosing by time, refused beyond the longest.
    double checkedDosageMsecs(double Volume, double Flow);
};

class CPeristalticPumpFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    // Name from the properties, drive from the required DriveDevice key
    // (looked up on the axis name server).
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
