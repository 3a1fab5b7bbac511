#pragma once
// A valve whose positions are bit patterns on up to eight digital output
// channels, with an optional input that confirms arrival.
#include <core/IDeviceInterface.h>
#include <device/valve/IValve.h>

#include <kelvo/EventListener.h>
#include <kelvo/Mutex.h>

#include <boost/signals2/connection.hpp>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Vxl {

class CDigitalInChannel;
class CDigitalOutChannel;

class CDigOutChannelsValvePrivate : public IValvePrivate {
public:
    explicit CDigOutChannelsValvePrivate(IValve* Valve) : IValvePrivate(Valve) {}

    // Not owned; list index k is bit k of every pattern.
    std::vector<CDigitalOutChannel*> DigOutChannels;
    uint8_t OutputMask = 0;
    std::vector<uint8_t> PositionBitfields;
    std::array<int32_t, ValvePositionCnt> NamedPositionIndex{{1, 0, 1, 0, -1, -1}};
    int32_t CurrentPosIndexCache = IValve::POS_NOT_INITIALIZED;
    // The valve's own device-access lock.
    mutable Kelvo::CMutex DeviceAccessLock;
    // Not owned.
    CDigitalInChannel* FeedbackInputChannel = nullptr;
    // The position of the last switch that waits for confirmation.
    int32_t TargetPosIndexCache = IValve::POS_NOT_INITIALIZED;
    boost::signals2::connection OnFeedBackChannelDestroyed;
    // Guards the two caches; held only while they are read or written, so
    // that the feedback thread never waits for the device-access lock.
    mutable std::mutex CacheLock;
};

class CDigOutChannelsValve : public IValve, public IDeviceInterface, public Kelvo::IEventListener {
public:
    explicit CDigOutChannelsValve(const std::string& Name);
    CDigOutChannelsValve(const std::string& Name, CDigOutChannelsValvePrivate* Private);
    ~CDigOutChannelsValve() override;

    void switchToPosition(int TargetPosition) override;
    void toggle() override;
    int namedPositionIndex(eNamedValvePosition NamedValvePosition) const override;
    int actualValvePosition() override;
    int numberOfValvePositions() const override;
    bool isSwitchingPositionReached() const override;

    virtual void initializePositionCache();

    // The valve reads no configuration and reports no device errors.
    void connectToDevice() override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t DevErr) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;
    // The bus of the first channel's device; empty without channels.
    std::shared_ptr<IBus> getBus() const override;
    void setProperties(const boost::property_tree::ptree& Properties) override;
    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;

    // An event of the feedback channel; runs on the thread that delivers it.
    void deviceEvent(int EventId) override;

    void addDigOutChannel(CDigitalOutChannel& Channel);
    void removeDigOutChannel(CDigitalOutChannel& Channel);
    void addValvePosition(uint8_t IO_Bitmask);
    // Throws COutOfRangeException for a role outside the six roles.
    void setNamedPositionIndex(eNamedValvePosition NamedPosition, int Index);
    // A channel on a simulated device is not installed.
    void setPositioningFeedBackChannel(CDigitalInChannel& Channel);
    void removePositioningFeedBackChannel();

protected:
    CDigOutChannelsValvePrivate* d_func() { return static_cast<CDigOutChannelsValvePrivate*>(d_ptr); }
    const CDigOutChannelsValvePrivate* d_func() const
    {
        return static_cast<const CDigOutChannelsValvePrivate*>(d_ptr);
    }

private:
    void writePattern(uint8_t Pattern);
    bool writeToOneDevice(uint8_t Pattern);
    void writeChannelByChannel(uint8_t Pattern);
    int currentPosition() const;
};

} // namespace Vxl
