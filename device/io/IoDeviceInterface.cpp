/*
 * Lets I/O devices keep one event listener and one channel object per channel number, each in a
 * vector held through a shared_ptr to const. Writers copy the vector, change the copy and publish
 * it under m_TableMutex. Readers take a snapshot and use it unlocked. The set of bound channels
 * lets a dying device clear their device pointers. A channel records the entry it displaces, binds
 * and enters itself; until establish() its destructor restores that entry, and afterwards it
 * clears the entry.
 */
#include <device/io/IoDeviceInterface.h>

#include <common/Exceptions.h>
#include <kelvo/EventListener.h>

#include <sstream>
#include <stdexcept>

namespace Vxl {

namespace {
// Both tables start with this many null slots, and the listener table grows in steps of it.
constexpr std::size_t INITIAL_TABLE_SIZE = 32;
}

IIoDeviceInterface::IIoDeviceInterface()
    : m_ChannelEventListeners(std::make_shared<const tListenerTable>(INITIAL_TABLE_SIZE, nullptr))
    , m_ChannelVector(std::make_shared<const tChannelTable>(INITIAL_TABLE_SIZE, nullptr))
{
}

IIoDeviceInterface::~IIoDeviceInterface()
{
    // Bound channels lose their device pointer, so their destructors skip unbinding and
    // IoInterface() returns null.
    std::lock_guard<std::mutex> Lock(m_TableMutex);
    for (IRemoteIoChannel* Channel : m_BoundChannels) {
        Channel->m_pDevice = nullptr;
    }
    m_BoundChannels.clear();
}

void IIoDeviceInterface::setChannelEventListener(uint16_t Channel, Kelvo::IEventListener* Listener)
{
    std::lock_guard<std::mutex> Lock(m_TableMutex);
    // Emitters still holding the old snapshot keep reading the old vector unchanged.
    auto Table = std::make_shared<tListenerTable>(*m_ChannelEventListeners);
    if (Channel >= Table->size()) {
        // The table grows to the next multiple of 32 above Channel. For example, channel 40 gives
        // 64 and channel 64 gives 96.
        Table->resize((std::size_t(Channel) / 32 + 1) * 32, nullptr);
    }
    (*Table)[Channel] = Listener;
    m_ChannelEventListeners = std::move(Table);
}

void IIoDeviceInterface::removeChannelEventListener(uint16_t Channel, const Kelvo::IEventListener* Listener)
{
    std::lock_guard<std::mutex> Lock(m_TableMutex);
    // The slot is cleared only if it still holds Listener, so a listener set later for the same
    // number survives. No copy is made when nothing changes.
    if (Channel >= m_ChannelEventListeners->size() || (*m_ChannelEventListeners)[Channel] != Listener) {
        return;
    }
    auto Table = std::make_shared<tListenerTable>(*m_ChannelEventListeners);
    (*Table)[Channel] = nullptr;
    m_ChannelEventListeners = std::move(Table);
}

void IIoDeviceInterface::addChannel(IRemoteIoChannel* Channel)
{
    // The null check comes before the lock, so a throw leaves the tables untouched.
    CNullPointerException::throwIfNull(Channel, "Null channel added to I/O device");
    const std::size_t Number = Channel->getChannelNr();
    std::lock_guard<std::mutex> Lock(m_TableMutex);
    auto Table = std::make_shared<tChannelTable>(*m_ChannelVector);
    if (Number >= Table->size()) {
        // The size doubles, or becomes twice the number if doubling is not enough. For example,
        // with size 32, number 40 gives 64 and number 200 gives 400.
        std::size_t NewSize = Table->size() * 2;
        if (NewSize <= Number) {
            NewSize = Number * 2;
        }
        if (NewSize <= Number) {
            NewSize = Number + 1;
        }
        Table->resize(NewSize, nullptr);
    }
    (*Table)[Number] = Channel;
    m_ChannelVector = std::move(Table);
}

IRemoteIoChannel* IIoDeviceInterface::findRegisteredRemoteIoChannel(uint16_t ChannelNumber) const
{
    // The lookup reads the snapshot after the lock is released.
    std::shared_ptr<const tChannelTable> Table = channelTable();
    return ChannelNumber < Table->size() ? (*Table)[ChannelNumber] : nullptr;
}

std::shared_ptr<const IIoDeviceInterface::tListenerTable> IIoDeviceInterface::channelEventListeners() const
{
    std::lock_guard<std::mutex> Lock(m_TableMutex);
    return m_ChannelEventListeners;
}

std::shared_ptr<const IIoDeviceInterface::tChannelTable> IIoDeviceInterface::channelTable() const
{
    std::lock_guard<std::mutex> Lock(m_TableMutex);
    return m_ChannelVector;
}

Kelvo::IEventListener* IIoDeviceInterface::listenerFor(const tListenerTable& Listeners, uint16_t Channel) const
{
    // A number beyond the listener table has nobody listening.
    return Channel < Listeners.size() ? Listeners[Channel] : nullptr;
}

void IIoDeviceInterface::emitChannelEvent(uint16_t Channel, int EventId)
{
    // A single channel goes through the range check; ALL_CHANNELS does not.
    if (Channel != ALL_CHANNELS) {
        emitSingleChannelEvent(Channel, EventId);
        return;
    }
    std::shared_ptr<const tListenerTable> Listeners = channelEventListeners();
    const uint16_t Count = getNoOfChannels();
    // The loop stops at the smaller of the channel count and the table size. No range error is
    // possible here, and listeners are called with no lock held.
    for (uint16_t Number = 0; Number < Count && Number < Listeners->size(); ++Number) {
        if (Kelvo::IEventListener* Listener = (*Listeners)[Number]) {
            Listener->deviceEvent(EventId);
        }
    }
}

void IIoDeviceInterface::emitChannelEvent(int PackedChannelEvent)
{
    // Example: 0x0305 gives channel 3, event 5. The channel byte is at most 255, so the packed
    // form never addresses ALL_CHANNELS.
    const auto Packed = static_cast<uint32_t>(PackedChannelEvent);
    emitChannelEvent(static_cast<uint16_t>((Packed >> 8) & 0xFF), static_cast<int>(Packed & 0xFF));
}

void IIoDeviceInterface::emitSingleChannelEvent(uint16_t Channel, int EventId)
{
    const uint16_t Count = getNoOfChannels();
    if (Channel >= Count) {
        std::ostringstream Message;
        // The int conversion prints -1, rather than a wrapped value, as the last channel of a
        // device with 0 channels.
        Message << "Channel number " << Channel << " out of range (max. channel " << (int(Count) - 1) << ").";
        logExceptionThrown("std::out_of_range", Message.str());
        throw std::out_of_range(Message.str());
    }
    std::shared_ptr<const tListenerTable> Listeners = channelEventListeners();
    if (Kelvo::IEventListener* Listener = listenerFor(*Listeners, Channel)) {
        Listener->deviceEvent(EventId);
    }
}

void IIoDeviceInterface::bindChannel(IRemoteIoChannel* Channel)
{
    std::lock_guard<std::mutex> Lock(m_TableMutex);
    m_BoundChannels.insert(Channel);
}

void IIoDeviceInterface::unbindChannel(IRemoteIoChannel* Channel, IRemoteIoChannel* Replaced)
{
    std::lock_guard<std::mutex> Lock(m_TableMutex);
    // The channel is forgotten first, so it can never restore itself.
    m_BoundChannels.erase(Channel);
    const std::size_t Number = Channel->getChannelNr();
    // If another channel has since taken the entry, it is left alone. The displaced channel is
    // restored only if it is still alive here and has the same number.
    if (Number < m_ChannelVector->size() && (*m_ChannelVector)[Number] == Channel) {
        const bool Restore = Replaced && Replaced != Channel && m_BoundChannels.count(Replaced) != 0 &&
                             Replaced->getChannelNr() == Number;
        auto Table = std::make_shared<tChannelTable>(*m_ChannelVector);
        (*Table)[Number] = Restore ? Replaced : nullptr;
        m_ChannelVector = std::move(Table);
    }
}

// This channel has no device and is never bound, so its destructor does nothing.
IRemoteIoChannel::IRemoteIoChannel()
    : m_pDevice(nullptr)
    , m_ChannelNr(0)
    , m_pReplacedChannel(nullptr)
{
}

IRemoteIoChannel::IRemoteIoChannel(IIoDeviceInterface* Device, uint16_t ChannelNr)
    : m_pDevice(Device)
    , m_ChannelNr(ChannelNr)
    , m_pReplacedChannel(nullptr)
{
    // The check comes before binding, so a throw here leaves the device untouched.
    CNullPointerException::throwIfNull(Device, "Remote I/O channel constructed without a device");
    // The current occupant is read before addChannel overwrites it, so that it can be restored.
    m_pReplacedChannel = Device->findRegisteredRemoteIoChannel(ChannelNr);
    // Binding first makes unbindChannel able to restore the occupant if addChannel throws, such as
    // on a failed allocation.
    Device->bindChannel(this);
    try {
        Device->addChannel(this);
    } catch (...) {
        Device->unbindChannel(this, m_pReplacedChannel);
        throw;
    }
}

IRemoteIoChannel::~IRemoteIoChannel()
{
    // The pointer is null when the device was destroyed first and has already detached this
    // channel.
    if (m_pDevice) {
        m_pDevice->unbindChannel(this, m_pReplacedChannel);
    }
}

IIoDeviceInterface* IRemoteIoChannel::IoInterface() const
{
    return m_pDevice;
}

void IRemoteIoChannel::releaseChannelEventListener(const Kelvo::IEventListener* Listener)
{
    if (m_pDevice) {
        m_pDevice->removeChannelEventListener(m_ChannelNr, Listener);
    }
}

IIoDeviceInterface* IRemoteIoChannel::requireIoInterface() const
{
    CNullPointerException::throwIfNull(m_pDevice, "I/O channel has no device");
    return m_pDevice;
}

} // namespace Vxl
