/*
 * Drives a valve by writing eight-bit position patterns to an ordered list of digital output
 * channels, where list index k carries bit k of each pattern. A switch checks the index, writes
 * the pattern through writePattern, and then updates the position cache under CacheLock.
 * writePattern drives a single channel directly, writes one masked word when every channel is on
 * the same device, and otherwise writes each channel in turn. Without a feedback input, a switch
 * sets the current position at once. With one, the switch stores a target, and deviceEvent
 * promotes that target once the bus is connected and the input is on. The first position query
 * reads the channel states back and matches them against the patterns.
 */
#include "device/valve/DigOutChannelsValve.h"

#include <common/Exceptions.h>
#include <core/IBus.h>
#include <device/io/DigitalInChannel.h>
#include <device/io/DigitalOutChannel.h>
#include <device/io/DigitalOutInterface.h>

#include <algorithm>

namespace Vxl {

namespace {

// Channel numbers are bit numbers of a 32-bit output word.
const uint16_t OUTPUT_WORD_BITS = 32;
// Patterns are eight bits wide.
const size_t PATTERN_BITS = 8;

} // namespace

// Delegates with null, so the other constructor creates the private data.
CDigOutChannelsValve::CDigOutChannelsValve(const std::string& Name) : CDigOutChannelsValve(Name, nullptr) {}

// When Private is null, a fresh CDigOutChannelsValvePrivate is made; IValve takes ownership and
// deletes it in its destructor.
CDigOutChannelsValve::CDigOutChannelsValve(const std::string& Name, CDigOutChannelsValvePrivate* Private)
    : IValve(Name, Private ? Private : new CDigOutChannelsValvePrivate(nullptr)), IDeviceInterface(Name)
{
}

CDigOutChannelsValve::~CDigOutChannelsValve()
{
    // Detaches the listener and the destroyed-signal connection, so the feedback channel keeps no
    // reference to this valve after it is gone.
    removePositioningFeedBackChannel();
}

void CDigOutChannelsValve::switchToPosition(int TargetPosition)
{
    CDeviceAcessGuard Guard(this);
    CDigOutChannelsValvePrivate* const d = d_func();
    // Throws COutOfRangeException for an index outside [0, count); with no positions added, every
    // index throws.
    checkPositionIndex(TargetPosition, numberOfValvePositions());
    if (d->DigOutChannels.empty()) {
        const std::string Message = "Valve " + getName() + " has no output channel";
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(Message);
    }
    // actualValvePosition may read the hardware first. While a confirmation is pending, the cache
    // holds POS_UNKNOWN, so repeating the same switch writes the pattern again.
    if (TargetPosition == actualValvePosition()) {
        return;
    }
    writePattern(d->PositionBitfields[static_cast<size_t>(TargetPosition)]);
    // CacheLock is taken only after the write, so the feedback thread is never blocked while
    // outputs are being written.
    std::lock_guard<std::mutex> Lock(d->CacheLock);
    if (d->FeedbackInputChannel) {
        // No position is reported until the feedback input confirms it.
        d->TargetPosIndexCache = TargetPosition;
        d->CurrentPosIndexCache = POS_UNKNOWN;
    } else {
        d->CurrentPosIndexCache = TargetPosition;
    }
}

void CDigOutChannelsValve::toggle()
{
    CDeviceAcessGuard Guard(this);
    // nextPosition wraps to 0. With 3 positions, actual 2 gives 0, and an unknown negative
    // position also gives 0.
    switchToPosition(nextPosition(actualValvePosition(), numberOfValvePositions()));
}

int CDigOutChannelsValve::namedPositionIndex(eNamedValvePosition NamedValvePosition) const
{
    // An out-of-range role returns -1 here, whereas setNamedPositionIndex throws for the same
    // role.
    if (NamedValvePosition < 0 || NamedValvePosition >= ValvePositionCnt) {
        return -1;
    }
    return d_func()->NamedPositionIndex[static_cast<size_t>(NamedValvePosition)];
}

int CDigOutChannelsValve::actualValvePosition()
{
    CDeviceAcessGuard Guard(this);
    // Before the bus connects, the cache stays POS_NOT_INITIALIZED and that value is returned;
    // each later query retries the read.
    initializePositionCache();
    return currentPosition();
}

int CDigOutChannelsValve::numberOfValvePositions() const
{
    return static_cast<int>(d_func()->PositionBitfields.size());
}

bool CDigOutChannelsValve::isSwitchingPositionReached() const
{
    // Without a feedback input, a switch counts as reached immediately.
    CDigitalInChannel* const Feedback = d_func()->FeedbackInputChannel;
    if (!Feedback) {
        return true;
    }
    const std::shared_ptr<IBus> Bus = getBus();
    return Bus && Bus->isConnected() && Feedback->isOn();
}

void CDigOutChannelsValve::initializePositionCache()
{
    CDigOutChannelsValvePrivate* const d = d_func();
    // The hardware read below runs without CacheLock. That is why the cache is checked again under
    // the lock, so a value a switch or deviceEvent stored in the meantime wins.
    if (currentPosition() != POS_NOT_INITIALIZED) {
        return;
    }
    const std::shared_ptr<IBus> Bus = getBus();
    if (!Bus || !Bus->isConnected()) {
        return;
    }
    int Position = POS_NOT_INITIALIZED;
    // A feedback input that is off means the valve is still moving, so the position is unknown
    // rather than read from the outputs.
    if (d->FeedbackInputChannel && !d->FeedbackInputChannel->isOn()) {
        Position = POS_UNKNOWN;
    } else {
        uint32_t Value = 0;
        // Only the first eight channels form the value. For example, channels 0 and 2 on give
        // Value 5, which matches the position whose pattern is 5.
        const size_t Count = std::min(d->DigOutChannels.size(), PATTERN_BITS);
        for (size_t k = 0; k < Count; ++k) {
            if (d->DigOutChannels[k]->isOn()) {
                Value |= 1u << k;
            }
        }
        // The first equal pattern wins. No match leaves POS_NOT_INITIALIZED, so the next query
        // reads again.
        for (size_t i = 0; i < d->PositionBitfields.size(); ++i) {
            if (d->PositionBitfields[i] == Value) {
                Position = static_cast<int>(i);
                break;
            }
        }
    }
    std::lock_guard<std::mutex> Lock(d->CacheLock);
    if (d->CurrentPosIndexCache == POS_NOT_INITIALIZED) {
        d->CurrentPosIndexCache = Position;
    }
}

void CDigOutChannelsValve::connectToDevice() {}

// Always reports no error, and getDevErrMsg has no code to decode.
uint32_t CDigOutChannelsValve::readLastDevErr()
{
    return 0;
}

std::string CDigOutChannelsValve::getDevErrMsg(uint32_t)
{
    return "unknown error";
}

IObjectDictionaryInterface* CDigOutChannelsValve::getObjectDictionaryInterface()
{
    return nullptr;
}

std::shared_ptr<IBus> CDigOutChannelsValve::getBus() const
{
    const CDigOutChannelsValvePrivate* const d = d_func();
    // Without channels there is no bus, so isSwitchingPositionReached reports false when feedback
    // exists, and the cache is never initialized.
    if (d->DigOutChannels.empty()) {
        return std::shared_ptr<IBus>();
    }
    // Only the first channel's device decides the bus, even when later channels sit on other
    // devices.
    IDigitalOutInterface* const IoDevice = d->DigOutChannels.front()->IoInterface();
    IDeviceInterface* const Device = IoDevice ? IoDevice->device() : nullptr;
    return Device ? Device->getBus() : std::shared_ptr<IBus>();
}

void CDigOutChannelsValve::setProperties(const boost::property_tree::ptree&) {}

void CDigOutChannelsValve::lockDeviceAccess() const
{
    // This is the valve's own mutex, not the output device's lock as in CDigitalIoValve.
    d_func()->DeviceAccessLock.lock();
}

void CDigOutChannelsValve::unlockDeviceAccess() const
{
    d_func()->DeviceAccessLock.unlock();
}

void CDigOutChannelsValve::deviceEvent(int)
{
    // Events that arrive while the bus is down or the input is off leave the caches unchanged.
    if (!isSwitchingPositionReached()) {
        return;
    }
    CDigOutChannelsValvePrivate* const d = d_func();
    {
        std::lock_guard<std::mutex> Lock(d->CacheLock);
        // A confirmation with no switch before it copies POS_NOT_INITIALIZED, which makes the next
        // query read the hardware again.
        d->CurrentPosIndexCache = d->TargetPosIndexCache;
    }
    // The signal is emitted after CacheLock is released, because a slot that queries the position
    // would otherwise block on the non-recursive mutex.
    d->SwitchingPositionReachedSignal();
}

void CDigOutChannelsValve::addDigOutChannel(CDigitalOutChannel& Channel)
{
    // Duplicates are not checked, and the order of adding fixes each channel's bit number.
    d_func()->DigOutChannels.push_back(&Channel);
}

void CDigOutChannelsValve::removeDigOutChannel(CDigitalOutChannel& Channel)
{
    std::vector<CDigitalOutChannel*>& Channels = d_func()->DigOutChannels;
    const auto It = std::find(Channels.begin(), Channels.end(), &Channel);
    if (It != Channels.end()) {
        // Erasing shifts later channels down one bit, so existing patterns then address different
        // channels.
        Channels.erase(It);
    }
}

void CDigOutChannelsValve::addValvePosition(uint8_t IO_Bitmask)
{
    CDigOutChannelsValvePrivate* const d = d_func();
    d->PositionBitfields.push_back(IO_Bitmask);
    // OutputMask is the OR of all patterns. For example, patterns 1 and 2 give mask 3.
    d->OutputMask = static_cast<uint8_t>(d->OutputMask | IO_Bitmask);
}

void CDigOutChannelsValve::setNamedPositionIndex(eNamedValvePosition NamedPosition, int Index)
{
    checkNamedPosition(NamedPosition);
    d_func()->NamedPositionIndex[static_cast<size_t>(NamedPosition)] = Index;
}

void CDigOutChannelsValve::setPositioningFeedBackChannel(CDigitalInChannel& Channel)
{
    // Any previous feedback channel is detached first, so at most one is ever installed.
    removePositioningFeedBackChannel();
    IIoDeviceInterface* const IoDevice = Channel.IoInterface();
    IDeviceInterface* const Device = IoDevice ? IoDevice->device() : nullptr;
    // On a simulated device, the valve is left without feedback, since the previous channel was
    // already removed.
    if (Device && Device->isSimulated()) {
        return;
    }
    CDigOutChannelsValvePrivate* const d = d_func();
    d->FeedbackInputChannel = &Channel;
    Channel.addEventListener(this);
    // If the channel is destroyed first, this connection clears the pointer so the valve never
    // uses a dead channel.
    d->OnFeedBackChannelDestroyed = Channel.destroyed().connect([this] { removePositioningFeedBackChannel(); });
    d->ValveFlags.setBitNo(CValveFlags::PositioningFeedback);
}

void CDigOutChannelsValve::removePositioningFeedBackChannel()
{
    CDigOutChannelsValvePrivate* const d = d_func();
    if (!d->FeedbackInputChannel) {
        return;
    }
    // Disconnecting first keeps the destroyed signal from re-entering this method while it is
    // tearing down.
    d->OnFeedBackChannelDestroyed.disconnect();
    d->FeedbackInputChannel->removeEventListener(this);
    d->ValveFlags.clearBitNo(CValveFlags::PositioningFeedback);
    d->FeedbackInputChannel = nullptr;
}

void CDigOutChannelsValve::writePattern(uint8_t Pattern)
{
    CDigOutChannelsValvePrivate* const d = d_func();
    // A single channel is on when the pattern has any bit of OutputMask. With patterns 0 and 1,
    // position 1 turns it on and position 0 turns it off.
    if (d->DigOutChannels.size() == 1) {
        d->DigOutChannels.front()->writeOn((Pattern & d->OutputMask) != 0);
        return;
    }
    // Callers reach this only with at least two channels, because switchToPosition rejects an
    // empty list.
    if (!writeToOneDevice(Pattern)) {
        writeChannelByChannel(Pattern);
    }
}

bool CDigOutChannelsValve::writeToOneDevice(uint8_t Pattern)
{
    const std::vector<CDigitalOutChannel*>& Channels = d_func()->DigOutChannels;
    IDigitalOutInterface* const Device = Channels.front()->IoInterface();
    if (!Device) {
        return false;
    }
    uint32_t Mask = 0;
    uint32_t Value = 0;
    // Every listed channel enters Mask, and those past the eighth are written off. For example,
    // channel numbers 4 and 5 with pattern 2 give Mask 0x30 and Value 0x20.
    for (size_t k = 0; k < Channels.size(); ++k) {
        const uint16_t ChannelNr = Channels[k]->getChannelNr();
        // A channel elsewhere, or one that is no bit of the output word,
        // needs the channel-by-channel write.
        if (Channels[k]->IoInterface() != Device || ChannelNr >= OUTPUT_WORD_BITS) {
            // Nothing has been written yet, so falling back to per-channel writes does not write
            // any channel twice.
            return false;
        }
        Mask |= 1u << ChannelNr;
        if (k < PATTERN_BITS && (Pattern & (1u << k)) != 0) {
            Value |= 1u << ChannelNr;
        }
    }
    Device->writeOutputs(Mask, Value);
    return true;
}

void CDigOutChannelsValve::writeChannelByChannel(uint8_t Pattern)
{
    const CDigOutChannelsValvePrivate* const d = d_func();
    // Only channels whose bit is in OutputMask are written, and the loop stops once those bits are
    // used up. With mask 3 and five channels, it writes channels 0 and 1.
    unsigned Mask = d->OutputMask;
    for (size_t k = 0; k < d->DigOutChannels.size() && k < PATTERN_BITS && Mask != 0; ++k) {
        const unsigned Bit = 1u << k;
        if ((Mask & Bit) != 0) {
            d->DigOutChannels[k]->writeOn((Pattern & Bit) != 0);
        }
        Mask &= ~Bit;
    }
}

int CDigOutChannelsValve::currentPosition() const
{
    // The lock keeps this read consistent with deviceEvent, which writes the cache from the
    // feedback thread.
    std::lock_guard<std::mutex> Lock(d_func()->CacheLock);
    return d_func()->CurrentPosIndexCache;
}

} // namespace Vxl
