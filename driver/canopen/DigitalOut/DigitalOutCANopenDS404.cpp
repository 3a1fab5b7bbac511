#include <driver/canopen/DigitalOut/DigitalOutCANopenDS404.h>

#include <device/io/IoDeviceInterface.h>
#include <driver/canopen/IO/DS404DriverSupport.h>

#include <opalio/device/LogicalDevice.h>

#include <sstream>
#include <utility>

namespace Vxl {

namespace {

constexpr uint8_t MaxPorts = 4;
constexpr uint8_t MaxChannel = 31;

std::string noBlockText(const std::string& Name)
{
    return "Device " + Name +
           " has no digital output functionality. m_pCANopenDevice->getFunctionBlockDigitalOut()  returned 0 "
           "reference";
}

uint8_t byteOf(uint32_t Word, uint8_t Port)
{
    return static_cast<uint8_t>(Word >> (8u * Port));
}

void checkChannel(uint8_t Channel)
{
    if (Channel > MaxChannel) {
        logOutOfRangeThrown("COutOfRangeException", Channel, 0, MaxChannel, "Digital output channel out of range.");
        throw COutOfRangeException(0, Channel, MaxChannel, "Digital output channel out of range.");
    }
}

} // namespace

CDigitalOutCANopenDS404::CDigitalOutCANopenDS404(const std::string& Name,
                                                 Kelvo::CDS404MeasurementDevice* pCANopenDevice)
    : IDigitalOutInterface(Name), CCANopenDeviceImpl(Name), m_ShadowOutputs(0), m_ShadowOutputsInitialized(false),
      m_pCANopenDevice(pCANopenDevice), m_pDigOutHw(nullptr)
{
}

CDigitalOutCANopenDS404::~CDigitalOutCANopenDS404() = default;

void CDigitalOutCANopenDS404::connectToDevice()
{
    m_pDigOutHw = m_pCANopenDevice != nullptr ? m_pCANopenDevice->getFunctionBlockDigitalOut() : nullptr;
    if (m_pDigOutHw == nullptr) {
        LOG4CPLUS_ERROR(Kelvo::Diag::diagLogger(),
                        "m_pCANopenDevice->getFunctionBlockDigitalOut() returned 0 reference");
        VXL_DS404_THROW_TEXT("CDeviceAccessException", noBlockText(getName()));
    }
}

Kelvo::CDS404DigOutFunctionBlock* CDigitalOutCANopenDS404::block() const
{
    if (m_pDigOutHw == nullptr)
        VXL_DS404_THROW_TEXT("CDeviceAccessException", noBlockText(getName()));
    return m_pDigOutHw;
}

uint16_t CDigitalOutCANopenDS404::getNoOfChannels() const
{
    return static_cast<uint8_t>(block()->getNoOfIoLines());
}

uint8_t CDigitalOutCANopenDS404::portCount() const
{
    const unsigned Lines = static_cast<uint8_t>(block()->getNoOfIoLines());
    const unsigned Count = (Lines + 7u) / 8u;
    return static_cast<uint8_t>(Count < MaxPorts ? Count : MaxPorts);
}

IDeviceInterface* CDigitalOutCANopenDS404::device()
{
    return this;
}

Kelvo::CLogicalDevice* CDigitalOutCANopenDS404::getCANopenDevice()
{
    return m_pCANopenDevice;
}

void CDigitalOutCANopenDS404::readOutputGranularity8() const
{
    Kelvo::CDS404DigOutFunctionBlock* pBlock = block();
    const uint8_t Count = portCount();
    Kelvo::CLogicalDeviceAccessGuard Guard(m_pCANopenDevice);
    for (uint8_t Port = 0; Port < Count; ++Port) {
        uint8_t Value = 0;
        const TErrCode Result = pBlock->readState(Port, Value, Kelvo::CDS404DigOutFunctionBlock::Access8Lines);
        const unsigned Shift = 8u * Port;
        m_ShadowOutputs = (m_ShadowOutputs & ~(0xFFu << Shift)) | (static_cast<uint32_t>(Value) << Shift);
        if (Result != 0) {
            std::ostringstream Text;
            Text << "m_pDigOutHw->readOutput(" << static_cast<unsigned>(Port) << " returned error: " << Result;
            VXL_DS404_THROW_TEXT("CDeviceAccessException", Text.str());
        }
    }
}

void CDigitalOutCANopenDS404::initShadowOutputs() const
{
    Kelvo::CLogicalDeviceAccessGuard Guard(m_pCANopenDevice);
    readOutputGranularity8();
    m_ShadowOutputsInitialized = true;
}

uint32_t CDigitalOutCANopenDS404::shadowOutputs() const
{
    Kelvo::CLogicalDeviceAccessGuard Guard(m_pCANopenDevice);
    if (!m_ShadowOutputsInitialized)
        initShadowOutputs();
    return m_ShadowOutputs;
}

void CDigitalOutCANopenDS404::setGranularity8ShadowOutputs(uint8_t Port, uint8_t Value)
{
    const uint8_t Old = byteOf(m_ShadowOutputs, Port);
    const unsigned Shift = 8u * Port;
    m_ShadowOutputs = (m_ShadowOutputs & ~(0xFFu << Shift)) | (static_cast<uint32_t>(Value) << Shift);
    m_ShadowOutputsInitialized = true;
    const uint8_t Changed = static_cast<uint8_t>(Old ^ Value);
    const uint16_t Lines = getNoOfChannels();
    for (uint8_t Bit = 0; Bit < 8; ++Bit) {
        const uint16_t Channel = static_cast<uint16_t>(Port * 8u + Bit);
        // Lines the block does not have get no event.
        if ((Changed & (1u << Bit)) != 0 && Channel < Lines)
            emitChannelEvent(Channel, IRemoteIoChannel::EVENT_ON_STATE_CHANGED);
    }
}

void CDigitalOutCANopenDS404::writeOutputGranularity8(uint32_t OutputMask, uint32_t States)
{
    Kelvo::CDS404DigOutFunctionBlock* pBlock = block();
    const uint8_t Count = portCount();
    Kelvo::CLogicalDeviceAccessGuard Guard(m_pCANopenDevice);
    uint32_t Remaining = OutputMask;
    for (uint8_t Port = 0; Port < Count && Remaining != 0; ++Port) {
        const uint8_t M = byteOf(Remaining, Port);
        if (M == 0)
            continue;
        const uint8_t Value = static_cast<uint8_t>((byteOf(shadowOutputs(), Port) & ~M) | byteOf(States, Port));
        const TErrCode Result = pBlock->writeState(Port, Value, Kelvo::CDS404DigOutFunctionBlock::Access8Lines);
        if (Result != 0) {
            std::ostringstream Text;
            Text << "m_pDigOutHw->writeOutput(" << static_cast<unsigned>(Port) << "," << static_cast<unsigned>(Value)
                 << " returned error: " << Result;
            VXL_DS404_THROW_TEXT("CDeviceAccessException", Text.str());
        }
        setGranularity8ShadowOutputs(Port, Value);
        Remaining &= ~(0xFFu << (8u * Port));
    }
}

void CDigitalOutCANopenDS404::writeOutputs(uint32_t OutputMask, uint32_t States)
{
    writeOutputGranularity8(OutputMask, States);
}

void CDigitalOutCANopenDS404::writeOutput(uint8_t Channel, bool On)
{
    checkChannel(Channel);
    const uint32_t Mask = 1u << Channel;
    writeOutputs(Mask, On ? Mask : 0u);
}

uint32_t CDigitalOutCANopenDS404::readOutputs()
{
    return shadowOutputs();
}

bool CDigitalOutCANopenDS404::isOn(uint8_t Channel) const
{
    checkChannel(Channel);
    return (shadowOutputs() & (1u << Channel)) != 0;
}

void CDigitalOutCANopenDS404::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    m_Node = std::move(Node);
}

} // namespace Vxl
