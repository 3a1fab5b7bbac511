/*
 * Drives the outputs of a CiA 404 device's digital-output function block. The driver itself is the
 * access its CShadowedOutputPorts uses for port reads and writes, locking and change events.
 * connectToDevice must find the block first. Every other operation goes through block, which
 * raises the same missing-block error until the block has been found. Reads are answered from the
 * shadow, which reads the ports from the block on first use.
 */
#include <driver/canopen/DigitalOut/DigitalOutCANopenDS404.h>

#include <device/io/IoDeviceInterface.h>
#include <driver/canopen/IO/DS404DriverSupport.h>

#include <opalio/device/LogicalDevice.h>

#include <utility>

namespace Vxl {

namespace {

std::string noBlockText(const std::string& Name)
{
    return "Device " + Name +
           " has no digital output functionality. m_pCANopenDevice->getFunctionBlockDigitalOut()  returned 0 "
           "reference";
}

} // namespace

CDigitalOutCANopenDS404::CDigitalOutCANopenDS404(const std::string& Name,
                                                 Kelvo::CDS404MeasurementDevice* pCANopenDevice)
    : IDigitalOutInterface(Name), CCANopenDeviceImpl(Name), m_pCANopenDevice(pCANopenDevice), m_pDigOutHw(nullptr),
      m_Shadow(*this, "m_pDigOutHw->readOutput(", "m_pDigOutHw->writeOutput(")
{
}

CDigitalOutCANopenDS404::~CDigitalOutCANopenDS404() = default;

void CDigitalOutCANopenDS404::connectToDevice()
{
    // A missing device counts as a missing block, and the error is logged before it is thrown.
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

IDeviceInterface* CDigitalOutCANopenDS404::device()
{
    return this;
}

Kelvo::CLogicalDevice* CDigitalOutCANopenDS404::getCANopenDevice()
{
    return m_pCANopenDevice;
}

void CDigitalOutCANopenDS404::writeOutput(uint8_t Channel, bool On)
{
    CShadowedOutputPorts::checkChannel(Channel);
    const uint32_t Mask = 1u << Channel;
    writeOutputs(Mask, On ? Mask : 0u);
}

void CDigitalOutCANopenDS404::writeOutputs(uint32_t OutputMask, uint32_t States)
{
    // block is called only for its check, so a missing block throws before the shadow is touched.
    block();
    m_Shadow.writePorts(OutputMask, States);
}

uint32_t CDigitalOutCANopenDS404::readOutputs()
{
    block();
    return m_Shadow.shadowOutputs();
}

bool CDigitalOutCANopenDS404::isOn(uint8_t Channel) const
{
    // The channel is checked before the block, so an out-of-range line throws even before connect.
    CShadowedOutputPorts::checkChannel(Channel);
    block();
    return m_Shadow.isOn(Channel);
}

uint8_t CDigitalOutCANopenDS404::outputPortCount() const
{
    // Example: 12 lines give (12 + 7) / 8 = 2 ports. The shadow uses at most four.
    return static_cast<uint8_t>((static_cast<unsigned>(static_cast<uint8_t>(block()->getNoOfIoLines())) + 7u) / 8u);
}

TErrCode CDigitalOutCANopenDS404::readOutputPort(uint8_t Port, uint8_t& rValue) const
{
    return block()->readState(Port, rValue, Kelvo::CDS404DigOutFunctionBlock::Access8Lines);
}

TErrCode CDigitalOutCANopenDS404::writeOutputPort(uint8_t Port, uint8_t Value) const
{
    return block()->writeState(Port, Value, Kelvo::CDS404DigOutFunctionBlock::Access8Lines);
}

void CDigitalOutCANopenDS404::lockOutputPorts() const
{
    lockDeviceAccess();
}

void CDigitalOutCANopenDS404::unlockOutputPorts() const
{
    unlockDeviceAccess();
}

void CDigitalOutCANopenDS404::outputLineChanged(uint16_t Channel) const
{
    // Example: with 12 lines, a write to port 1 can change bit 5, which is channel 13. That
    // channel has no line and gets no event.
    if (Channel < getNoOfChannels())
        const_cast<CDigitalOutCANopenDS404*>(this)->emitChannelEvent(Channel, IRemoteIoChannel::EVENT_ON_STATE_CHANGED);
}

void CDigitalOutCANopenDS404::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    m_Node = std::move(Node);
}

} // namespace Vxl
