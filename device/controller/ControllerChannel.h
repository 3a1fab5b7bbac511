#pragma once
// Control channels: the abstract control loop seen by the application (set
// point in user units limited to a range, actual and control values) and the
// channel object that fronts one channel of a controller device.
#include <common/NameServerRegistrator.h>
#include <core/IIoChannelFactory.h>
#include <core/IIoChannelInterface.h>
#include <device/controller/ValueRange.h>
#include <device/io/IoDeviceInterface.h>
#include <device/io/Scalable.h>
#include <kelvo/EventListener.h>

#include <cstdint>
#include <string>

namespace Vxl {

class IControllerInterface;
class IControllerChannel;
class CControllerChannel;
typedef CNameServer<IControllerChannel*> tControlChannelNameServer;
typedef CNameServer<CControllerChannel*> tControllerChannelNameServer;

class IControllerChannel : public IIoChannelInterface,
                           public IScalable,
                           public CNameServerRegistrator<IControllerChannel*, tControlChannelNameServer> {
public:
    // All named control channels of any kind; lives as long as the process.
    static tControlChannelNameServer& NameServer;

    // Registers the channel under Name (a taken name throws
    // CConfigurationException).
    explicit IControllerChannel(const std::string& Name);
    // Without name and registration.
    IControllerChannel();
    ~IControllerChannel() override;

    // User units: unscaled, limited to the set-point range (a NaN is written
    // as the maximum), then written.
    virtual void writeSetPoint(double SetPointValue);
    // The actual value in user units.
    virtual double readActualValue();
    // Device units, not limited.
    virtual void writeSetPointUnscaled(double SetPointValueRaw) = 0;
    virtual double getSetPoint() = 0;
    virtual double readControlValue() = 0;
    virtual void writeManualControlValue(double ControlValue) = 0;
    virtual double readActualValueUnscaled() = 0;
    virtual void setEnabled(bool Enable) = 0;
    virtual void setManualMode(bool Manual) = 0;
    virtual bool isControlLoopEnabled() = 0;

    // Bounds in user units, stored in device units (the maximum converted
    // first). A minimum above the maximum, or a bound that is not a number,
    // is refused with CConfigurationException naming the channel; the range
    // stays as it was.
    void setSetpointRange(double Minimum, double Maximum);
    double minimumSetpoint() const;
    double maximumSetpoint() const;
    // Limits a set point in device units to the range and writes it.
    void safeWriteSetPointUnscaled(double SetPointValueRaw);

protected:
    CDoubleRange m_SetpointRangeUnscaled;
};

class CControllerChannel : public IControllerChannel,
                           public IRemoteIoChannel,
                           public CNameServerRegistrator<CControllerChannel*, tControllerChannelNameServer>,
                           public Kelvo::IEventListener {
public:
    // The controller channels of this class by name; lives as long as the process.
    static tControllerChannelNameServer& NameServer;

    // Named channel on channel ChannelNr of the device (which must not be
    // null), registered on both control-channel name servers.
    CControllerChannel(const std::string& Name, IControllerInterface* pCtrlDevice, uint16_t ChannelNr);
    // Without name and registration.
    CControllerChannel(IControllerInterface* pCtrlDevice, uint16_t ChannelNr);
    ~CControllerChannel() override;

    // Loads the device's set point into the cache.
    void connectToDevice() override;
    // Writes to the device; the cache follows only when the write succeeded.
    void writeSetPointUnscaled(double SetPointValueRaw) override;
    // The cached set point, scaled; no device access.
    double getSetPoint() override;
    double readControlValue() override;
    void writeManualControlValue(double ControlValue) override;
    double readActualValueUnscaled() override;
    void setEnabled(bool Enable) override;
    void setManualMode(bool Manual) override;
    bool isControlLoopEnabled() override;
    virtual uint32_t readStatus();
    virtual void startCalibration();
    // Forwards the device's event id unchanged to the channel's listeners.
    void deviceEvent(int EventId) override;

private:
    IControllerInterface* controller() const;
    uint8_t deviceChannel() const { return static_cast<uint8_t>(getChannelNr() & 0xFF); }

    double m_fSetpointRawCache;
};

class CControllerChannelFactory : public IIoChannelFactory {
public:
    std::string getTypeName() const override { return "Vxl::CControllerChannel"; }
    // Reads Device, the channel name and ChannelNo in this order, then looks
    // the device up among the controller devices.
    IIoChannelInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
