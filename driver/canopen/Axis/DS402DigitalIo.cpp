/*
 * Implements the digital inputs and outputs of a CiA 402 axis over one 32-bit drive object each,
 * with channel n being bit n. Inputs are read from the drive on every query, and
 * emitInputChangeEvent compares each new word with the cached one to report the channels that
 * changed. Outputs keep a shadow of the output word, loaded from the drive on first use, so that
 * writing one channel rewrites the whole word and keeps the other bits. Writes and the shadow load
 * run under the device access guard of the owning axis.
 */
#include <driver/canopen/Axis/DS402DigitalIo.h>

#include <driver/canopen/Axis/AxisCANopenDS402.h>
#include <driver/canopen/Axis/AxisErrors.h>

#include <core/DeviceAccessInterlock.h>

#include <opalio/profiles/ds402/DS402DriveDevice.h>

#include <stdexcept>

namespace Vxl {

namespace {

// With no axis the name is empty, so the I/O device is registered under its suffix alone.
std::string axisName(CAxisCANopenDS402* pAxis)
{
    return pAxis ? pAxis->getName() : std::string();
}

// The 32-bit word of the object through the process data (SDO when the node
// is not operational or the object is not mapped).
uint32_t readWord(CAxisCANopenDS402* pAxis, const Kelvo::CObjDicIndex& Object)
{
    uint32_t Word = 0;
    VXL_AXIS_CHECK(pAxis->ds402CANopenDrive()->readProcData(&Word, sizeof(Word), Object.index(), Object.subIndex(),
                                                            Kelvo::CONSIDER_ENDIAN, Kelvo::PDO_TRANSFER));
    return Word;
}

bool bitOf(uint32_t Word, unsigned Bit)
{
    // Shifting a 32-bit word by 32 or more is undefined, so such a bit reads as off. For example,
    // Word 0x5 with Bit 2 gives true, and Bit 40 gives false.
    return Bit < 32 && ((Word >> Bit) & 1u) != 0;
}

} // namespace

// ---------------------------------------------------------------------------
// CDS402DigitalIn

CDS402DigitalIn::CDS402DigitalIn(CAxisCANopenDS402* pAxis, Kelvo::CObjDicIndex ObjDicIndex, uint8_t ChannelCount)
    : IDigitalInInterface(axisName(pAxis) + "DigitalIn"),
      m_Axis(pAxis),
      m_ObjDicIndex(ObjDicIndex),
      m_ChannelCount(ChannelCount)
{
}

CDS402DigitalIn::~CDS402DigitalIn() = default;

bool CDS402DigitalIn::isOn(uint8_t Channel) const
{
    const uint32_t Inputs = getInputs();
    // The base mapping returns the channel unchanged, so channel 3 tests bit 3. A subclass may
    // override mapChannelFrom to reorder channels.
    return bitOf(Inputs, mapChannelFrom(Channel, ToPhysicalChannel));
}

uint32_t CDS402DigitalIn::getInputs() const
{
    return readWord(m_Axis, m_ObjDicIndex);
}

uint8_t CDS402DigitalIn::mapChannelFrom(uint8_t Channel, eChannelMapping) const
{
    return Channel;
}

uint16_t CDS402DigitalIn::getNoOfChannels() const
{
    return m_ChannelCount;
}

IDeviceInterface* CDS402DigitalIn::device()
{
    return m_Axis;
}

void CDS402DigitalIn::emitInputChangeEvent()
{
    const uint32_t Inputs = getInputs();
    // Changed has a 1 for each bit that differs from the last word. For example, cache 0b0101 and
    // inputs 0b0110 give 0b0011, so bits 0 and 1 are reported. The cache is stored before any
    // event is sent, so a destroyed object is never written afterwards.
    uint32_t Changed = m_InputCache ^ Inputs;
    m_InputCache = Inputs;
    // A channel listener may destroy these inputs: then they are left at once.
    const Kelvo::CDeliverySlot<bool>::CHold Life = m_Life.hold();
    // Each turn shifts Changed right by one, so the loop ends once no changed bit is left above
    // the current one. That makes at most 32 turns.
    for (unsigned Bit = 0; Changed != 0; ++Bit, Changed >>= 1) {
        if ((Changed & 1u) == 0)
            continue;
        const uint8_t Channel = mapChannelFrom(static_cast<uint8_t>(Bit), ToSoftwareChannel);
        // A bit without channel has nobody to tell.
        if (Channel >= getNoOfChannels())
            continue;
        emitChannelEvent(Channel, IRemoteIoChannel::EVENT_INPUT_CHANGED);
        // Once a listener has destroyed this object, its members must not be touched again, so the
        // loop returns.
        if (Life.slotGone())
            return;
    }
}

// ---------------------------------------------------------------------------
// CDS402DigitalOut

CDS402DigitalOut::CDS402DigitalOut(CAxisCANopenDS402* pAxis, Kelvo::CObjDicIndex ObjDicIndex,
                                   uint8_t ChannelCount)
    : IDigitalOutInterface(axisName(pAxis) + "DigitalOut"),
      m_Axis(pAxis),
      m_ObjDicIndex(ObjDicIndex),
      m_ChannelCount(ChannelCount)
{
}

CDS402DigitalOut::~CDS402DigitalOut() = default;

void CDS402DigitalOut::initializeShadowRegister()
{
    // The flag is checked once without the lock for the common case and again under the lock, so
    // two callers cannot both load the shadow.
    if (m_DigOutShadowInitialized)
        return;
    CDeviceAcessGuard Guard(device());
    if (m_DigOutShadowInitialized)
        return;
    // The drive's current outputs become the base, so masked writes keep bits that were already
    // set on the drive.
    m_DigOutShadow = readWord(m_Axis, m_ObjDicIndex);
    m_DigOutShadowInitialized = true;
}

void CDS402DigitalOut::writeOutput(uint8_t Channel, bool On)
{
    // Both limits are needed because the channel count can exceed 32, while 1u << Channel requires
    // a channel below 32.
    if (Channel >= getNoOfChannels() || Channel >= 32) {
        const std::string Message =
            "Digital output channel index " + std::to_string(Channel) + "of drive device out of range";
        logExceptionThrown("std::range_error", Message);
        throw std::range_error(Message);
    }
    // For example, channel 5 switched on gives mask 0x20 and states 0x20. Switched off, it gives
    // mask 0x20 and states 0.
    const uint32_t Bit = 1u << Channel;
    writeOutputs(Bit, On ? Bit : 0u);
}

void CDS402DigitalOut::writeOutputs(uint32_t OutputMask, uint32_t States)
{
    CDeviceAcessGuard Guard(device());
    initializeShadowRegister();
    // For example, shadow 0x0F, mask 0x30 and states 0x10 give 0x1F. Bits outside the mask keep
    // their old value.
    uint32_t Word = (m_DigOutShadow & ~OutputMask) | (States & OutputMask);
    VXL_AXIS_CHECK(m_Axis->ds402CANopenDrive()->writeProcData(&Word, sizeof(Word), m_ObjDicIndex.index(),
                                                              m_ObjDicIndex.subIndex(), Kelvo::TRANSMIT_NOW,
                                                              Kelvo::CONSIDER_ENDIAN));
    // The shadow changes only after the write succeeded. A failed write raises and leaves it as it
    // was.
    m_DigOutShadow = Word;
}

uint32_t CDS402DigitalOut::readOutputs()
{
    initializeShadowRegister();
    return m_DigOutShadow;
}

bool CDS402DigitalOut::isOn(uint8_t Channel) const
{
    // The const_cast is needed because the first read may load the shadow, which changes members.
    return bitOf(const_cast<CDS402DigitalOut*>(this)->readOutputs(), Channel);
}

uint8_t CDS402DigitalOut::mapChannelFrom(uint8_t Channel, eChannelMapping) const
{
    return Channel;
}

uint16_t CDS402DigitalOut::getNoOfChannels() const
{
    return m_ChannelCount;
}

IDeviceInterface* CDS402DigitalOut::device()
{
    return m_Axis;
}

// ---------------------------------------------------------------------------
// Standard objects

CDS402StandardDigitalIn::CDS402StandardDigitalIn(CAxisCANopenDS402* pAxis)
    : CDS402DigitalIn(pAxis, Kelvo::CObjDicIndex(0x60FD, 0), 32)
{
}

CDS402StandardDigitalOut::CDS402StandardDigitalOut(CAxisCANopenDS402* pAxis)
    : CDS402DigitalOut(pAxis, Kelvo::CObjDicIndex(0x60FE, 1), 32)
{
}

} // namespace Vxl
