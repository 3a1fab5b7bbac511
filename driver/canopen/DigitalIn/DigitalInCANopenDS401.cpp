/*
 * Reads the digital inputs of a CiA 401 I/O node through its digital-input functionality, one byte
 * per 8-line port, and turns the node's change events into one channel event per changed line.
 * connectToDevice must run first: it stores the functionality, which every read and the event
 * handler fetch through digInHw, and it registers this driver as the functionality's listener.
 * Reads go straight to the node. Only deviceEvent keeps the last byte seen for each port, so that
 * it can find which lines changed.
 */
#include <driver/canopen/DigitalIn/DigitalInCANopenDS401.h>

#include <driver/canopen/CANopenDeviceCreation.h>
#include <driver/canopen/IO/IoDriverSupport.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>

#include <algorithm>

namespace Vxl {

namespace {

// Four 8-line ports fill the 32-bit input word and the input cache, so getInputs and deviceEvent
// stop at this count.
constexpr uint8_t MaxPorts = 4;

} // namespace

// The input cache starts with every bit set, so the first event of a port reports each of its
// lines that reads 0.
CDigitalInCANopenDS401::CDigitalInCANopenDS401(const std::string& Name,
                                               Kelvo::CDS401GenericIoDevice* pCANopenIoDevice)
    : IDigitalInInterface(Name),
      CCANopenDeviceImpl(Name),
      m_pCANopenIoDevice(pCANopenIoDevice),
      m_pDigInHw(nullptr),
      m_InputCache(0xFFFFFFFFu)
{
}

CDigitalInCANopenDS401::~CDigitalInCANopenDS401()
{
    // Only a connected driver was registered as a listener, so before connect there is nothing to
    // clear.
    if (Kelvo::CDS401DigInFunctionality* pHw = m_pDigInHw.load())
        pHw->clearEventListener(this);
}

Kelvo::CDS401DigInFunctionality* CDigitalInCANopenDS401::digInHw() const
{
    Kelvo::CDS401DigInFunctionality* pHw = m_pDigInHw.load();
    if (pHw == nullptr)
        CANopenIo::throwDeviceAccess("Device " + getName() +
                                     " has no digital input functionality. m_pCANopenDevice->DigIn()  returned 0 "
                                     "reference");
    return pHw;
}

void CDigitalInCANopenDS401::checkGranularity(const Kelvo::CDS401DigInFunctionality& Hw) const
{
    // Only 8-bit port access is served. Any other known granularity raises a device-access error
    // with a message, and an unknown value raises one with code -95.
    switch (Hw.getAccessGranularity()) {
    case Kelvo::DS401_DIG_GRANULARITY_8:
        return;
    case Kelvo::DS401_DIG_GRANULARITY_1:
        CANopenIo::throwDeviceAccess("GRANULARITY_1 not supported yet");
    case Kelvo::DS401_DIG_GRANULARITY_16:
        CANopenIo::throwDeviceAccess("GRANULARITY_16 not supported yet");
    case Kelvo::DS401_DIG_GRANULARITY_32:
        CANopenIo::throwDeviceAccess("GRANULARITY_32 not supported yet");
    default:
        CANopenIo::throwDeviceAccessCode(-95);
    }
}

uint8_t CDigitalInCANopenDS401::readPort(Kelvo::CDS401DigInFunctionality& Hw, uint8_t Port) const
{
    uint32_t Lines = 0;
    // Any nonzero result throws. The lines that were read are truncated to the port's 8 bits.
    const TErrCode Result = Hw.readInput(Port, Lines);
    if (Result != 0)
        CANopenIo::throwDeviceAccess("m_pDigInHw->readInput(" + std::to_string(Port) +
                                     ", HwInputs) returned error: " + std::to_string(Result));
    return static_cast<uint8_t>(Lines);
}

bool CDigitalInCANopenDS401::isOn(uint8_t Channel) const
{
    Kelvo::CDS401DigInFunctionality* pHw = digInHw();
    checkGranularity(*pHw);
    // Example: channel 13 reads port 1 and returns its bit 5.
    return (readPort(*pHw, static_cast<uint8_t>(Channel / 8)) >> (Channel % 8)) & 1u;
}

uint32_t CDigitalInCANopenDS401::getInputs() const
{
    Kelvo::CDS401DigInFunctionality* pHw = digInHw();
    checkGranularity(*pHw);
    // The functionality's channel count is taken as its port count and capped at four. Port k
    // fills bits 8k to 8k+7, so bits of ports that are not read stay 0.
    const uint8_t Count = std::min(pHw->getNoOfChannels(), MaxPorts);
    uint32_t Word = 0;
    for (uint8_t Port = 0; Port < Count; ++Port)
        Word |= uint32_t(readPort(*pHw, Port)) << (8 * Port);
    return Word;
}

void CDigitalInCANopenDS401::connectToDevice()
{
    Kelvo::CDS401DigInFunctionality* pHw =
        m_pCANopenIoDevice != nullptr ? dynamic_cast<Kelvo::CDS401DigInFunctionality*>(
                                            m_pCANopenIoDevice->getFunctionality(Kelvo::DS401_FUNC_DIG_INPUT))
                                      : nullptr;
    // The pointer is stored before the check, so a node without the functionality leaves it null
    // and digInHw raises the error. The listener is set only when a functionality was found.
    m_pDigInHw = pHw;
    digInHw();
    pHw->setEventListener(this);
}

uint16_t CDigitalInCANopenDS401::getNoOfChannels() const
{
    return digInHw()->getNoOfIoLines();
}

IDeviceInterface* CDigitalInCANopenDS401::device()
{
    return this;
}

Kelvo::CLogicalDevice* CDigitalInCANopenDS401::getCANopenDevice()
{
    return m_pCANopenIoDevice;
}

void CDigitalInCANopenDS401::deviceEvent(int Event)
{
    Kelvo::CDS401DigInFunctionality* pHw = digInHw();
    if (pHw->getAccessGranularity() != Kelvo::DS401_DIG_GRANULARITY_8)
        CANopenIo::throwDeviceAccess("granularity not supported yet");
    const uint32_t Word = static_cast<uint32_t>(Event);
    // Example: event 0x0105 means port 1 with event id 5. A port of 4 or more throws before
    // anything is read.
    const uint32_t Port = (Word >> 8) & 0xFFu;
    if (Port >= MaxPorts)
        CANopenIo::throwOutOfRange("Device event channel number " + std::to_string(Port) + " out of range.");
    const int EventId = static_cast<int>(Word & 0xFFu);
    const uint8_t Old = m_InputCache.u8(Port);
    // A refused read reports nothing: the lines read would be undefined.
    const uint8_t New = readPort(*pHw, static_cast<uint8_t>(Port));
    // Example: with Port 1, an old byte of 0x0F and a new byte of 0x0B give 0x04, so only channel
    // 10 is emitted.
    const uint8_t Changed = Old ^ New;
    // The cache is updated before any listener runs, because a listener may destroy this driver.
    m_InputCache.setU8(Port, New);
    // A channel listener may destroy this driver: then it is left at once.
    const Kelvo::CDeliverySlot<bool>::CHold Life = m_Life.hold();
    for (uint8_t Bit = 0; Bit < 8; ++Bit) {
        if ((Changed & (1u << Bit)) == 0)
            continue;
        emitChannelEvent(static_cast<uint16_t>(Port * 8 + Bit), EventId);
        if (Life.slotGone())
            return;
    }
}

void CDigitalInCANopenDS401::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    m_Node = std::move(Node);
}

std::string CDigitalInCANopenDS401Factory::getTypeName() const
{
    return "Vxl::CDigitalInCANopenDS401";
}

IDeviceInterface* CDigitalInCANopenDS401Factory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return createCANopenDevice<Kelvo::CDS401GenericIoDevice, CDigitalInCANopenDS401>(Properties,
                                                                                    "Kelvo::CDS401GenericIoDevice");
}

} // namespace Vxl
