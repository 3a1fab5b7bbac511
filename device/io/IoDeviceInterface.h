#pragma once
// Numbered channels of I/O devices and the channel objects that front them.
//
// A device keeps one event listener and one channel object per channel
// number. Both tables are copy-on-write: changing one replaces it under a
// small mutex, and an emission takes the current table and calls the
// listener with no lock held. A delivery already under way may still reach a
// listener removed meanwhile, so a device stops emitting before the channels
// it serves are destroyed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace Kelvo {
class IEventListener;
}

namespace Vxl {

class IDeviceInterface;
class IRemoteIoChannel;

class IIoDeviceInterface {
public:
    // The channel number that addresses every channel.
    static constexpr uint16_t ALL_CHANNELS = 0xFFFF;

    typedef std::vector<Kelvo::IEventListener*> tListenerTable;
    typedef std::vector<IRemoteIoChannel*> tChannelTable;

    IIoDeviceInterface();
    // Detaches every channel still bound to this device: such a channel no
    // longer calls into it.
    virtual ~IIoDeviceInterface();

    IIoDeviceInterface(const IIoDeviceInterface&) = delete;
    IIoDeviceInterface& operator=(const IIoDeviceInterface&) = delete;

    virtual uint16_t getNoOfChannels() const = 0;
    // The device the channels belong to (for its device-access lock).
    virtual IDeviceInterface* device() = 0;
    // Makes Listener the one listener of Channel (null clears the slot).
    virtual void setChannelEventListener(uint16_t Channel, Kelvo::IEventListener* Listener);
    // Enters Channel into the channel table under its number.
    virtual void addChannel(IRemoteIoChannel* Channel);

    // Delivers EventId to the listener of Channel, or with ALL_CHANNELS to
    // the listener of every channel below getNoOfChannels(). A channel number
    // at or beyond getNoOfChannels() throws std::out_of_range.
    void emitChannelEvent(uint16_t Channel, int EventId);
    // Packed form: bits 0-7 event id, bits 8-15 channel, higher bits ignored.
    void emitChannelEvent(int PackedChannelEvent);
    // The channel registered under ChannelNumber, or null.
    IRemoteIoChannel* findRegisteredRemoteIoChannel(uint16_t ChannelNumber) const;

    // Clears the listener slot of Channel if it still holds Listener.
    void removeChannelEventListener(uint16_t Channel, const Kelvo::IEventListener* Listener);

    // Snapshots of the two tables.
    std::shared_ptr<const tListenerTable> channelEventListeners() const;
    std::shared_ptr<const tChannelTable> channelTable() const;

protected:
    void emitSingleChannelEvent(uint16_t Channel, int EventId);

private:
    friend class IRemoteIoChannel;
    void bindChannel(IRemoteIoChannel* Channel);
    // Forgets Channel. If its table entry still points at it, the entry goes
    // back to Replaced when that channel is still bound here, else to null.
    void unbindChannel(IRemoteIoChannel* Channel, IRemoteIoChannel* Replaced);
    Kelvo::IEventListener* listenerFor(const tListenerTable& Listeners, uint16_t Channel) const;

    std::shared_ptr<const tListenerTable> m_ChannelEventListeners;
    std::shared_ptr<const tChannelTable> m_ChannelVector;
    mutable std::mutex m_TableMutex;
    // Every channel constructed on this device and not yet destroyed.
    std::set<IRemoteIoChannel*> m_BoundChannels;
};

// Base of the channel objects that front channel N of an I/O device.
class IRemoteIoChannel {
public:
    // Event ids that channels emit to their listeners.
    enum eEventId {
        EVENT_INPUT_CHANGED = 1,
        EVENT_VALUE_CHANGED = 1,
        EVENT_ON_STATE_CHANGED = 2
    };

    // No device, channel 0; registers nothing.
    IRemoteIoChannel();
    // Binds the channel to Device (which must not be null) and enters it
    // into the device's channel table.
    IRemoteIoChannel(IIoDeviceInterface* Device, uint16_t ChannelNr);
    // Withdraws the channel-table entry if it still points at this channel.
    // A channel whose construction failed puts back the entry it replaced.
    virtual ~IRemoteIoChannel();

    IRemoteIoChannel(const IRemoteIoChannel&) = delete;
    IRemoteIoChannel& operator=(const IRemoteIoChannel&) = delete;

    // The device, or null when there is none or it has been destroyed.
    virtual IIoDeviceInterface* IoInterface() const;
    uint16_t getChannelNr() const { return m_ChannelNr; }

protected:
    // Channels call it when their construction is complete: from then on
    // their destruction clears their table entry instead of restoring the
    // one they replaced.
    void establish() { m_pReplacedChannel = nullptr; }
    // Clears the device's listener slot for this channel's number if it
    // still holds Listener. Channels call it first in their destructor.
    void releaseChannelEventListener(const Kelvo::IEventListener* Listener);
    // The device pointer, throwing CNullPointerException when the channel
    // has no device (any more).
    IIoDeviceInterface* requireIoInterface() const;

private:
    friend class IIoDeviceInterface;
    IIoDeviceInterface* m_pDevice;
    uint16_t m_ChannelNr;
    // The table entry this channel replaced, until it is established.
    IRemoteIoChannel* m_pReplacedChannel;
};

} // namespace Vxl
