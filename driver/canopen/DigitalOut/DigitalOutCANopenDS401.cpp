/*
 * Drives the digital outputs of a CiA 401 I/O node through its digital-output functionality, with
 * CShadowedOutputPorts holding the last known output word. The nested CPortAccess gives the shadow
 * its ports, the node's device-access lock and a hook that emits a channel event for each changed
 * line. connectToDevice must run first to find the functionality; until then, digOutHw raises a
 * device-access error on each read, write or count. Ports are written as whole bytes: the shadow
 * merges the masked bits into the port's current byte before sending it.
 */
#include <driver/canopen/DigitalOut/DigitalOutCANopenDS401.h>

#include <driver/canopen/CANopenDeviceCreation.h>
#include <driver/canopen/IO/IoDriverSupport.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>

#include <cstdio>

namespace Vxl {

// m_PortAccess is declared before m_ShadowOutputs, so it exists when the shadow takes a reference
// to it. The two strings prefix the shadow's read and write error messages.
CDigitalOutCANopenDS401::CDigitalOutCANopenDS401(const std::string& Name,
                                                 Kelvo::CDS401GenericIoDevice* pCANopenIoDevice)
    : IDigitalOutInterface(Name),
      IDeviceInterface(Name),
      m_pCANopenIoDevice(pCANopenIoDevice),
      m_pDigOutHw(nullptr),
      m_PortAccess(*this),
      m_ShadowOutputs(m_PortAccess, "digOutHw()->readOutput(", "digOutHw()->writeOutput(")
{
}

CDigitalOutCANopenDS401::~CDigitalOutCANopenDS401() = default;

Kelvo::CDS401DigOutFunctionality* CDigitalOutCANopenDS401::digOutHw() const
{
    Kelvo::CDS401DigOutFunctionality* pHw = m_pDigOutHw.load();
    if (pHw == nullptr)
        CANopenIo::throwDeviceAccess("Device " + getName() +
                                     " has no digital output functionality or functionality is not initialized.\n"
                                     "m_pCANopenDevice->DigOut() returned 0 reference.");
    return pHw;
}

void CDigitalOutCANopenDS401::writeOutput(uint8_t Channel, bool On)
{
    // The channel is checked before the shift, because shifting 1u by 32 or more is undefined.
    CShadowedOutputPorts::checkChannel(Channel);
    const uint32_t Mask = 1u << Channel;
    writeOutputs(Mask, On ? Mask : 0u);
}

void CDigitalOutCANopenDS401::writeOutputs(uint32_t Mask, uint32_t States)
{
    // The shadow is read from the node, if it has not been yet, before the granularity check. A
    // first write therefore loads the current outputs even when the write is then refused.
    m_ShadowOutputs.shadowOutputs();
    // Any granularity other than 8 bits throws, and nothing is written.
    switch (digOutHw()->getAccessGranularity()) {
    case Kelvo::DS401_DIG_GRANULARITY_8:
        break;
    case Kelvo::DS401_DIG_GRANULARITY_1:
        CANopenIo::throwDeviceAccess("GRANULARITY_1 not supported yet");
    case Kelvo::DS401_DIG_GRANULARITY_16:
        CANopenIo::throwDeviceAccess("GRANULARITY_16 not supported yet");
    case Kelvo::DS401_DIG_GRANULARITY_32:
        CANopenIo::throwDeviceAccess("GRANULARITY_32 not supported yet");
    default:
        CANopenIo::throwDeviceAccess("Unknown access granulyrity");
    }
    m_ShadowOutputs.writePorts(Mask, States);
}

uint32_t CDigitalOutCANopenDS401::readOutputs()
{
    return m_ShadowOutputs.shadowOutputs();
}

bool CDigitalOutCANopenDS401::isOn(uint8_t Channel) const
{
    return m_ShadowOutputs.isOn(Channel);
}

void CDigitalOutCANopenDS401::lockDeviceAccess() const
{
    // Without a node there is no lock to take, so lock and unlock then do nothing.
    if (m_pCANopenIoDevice != nullptr)
        m_pCANopenIoDevice->lockDeviceAccess();
}

void CDigitalOutCANopenDS401::unlockDeviceAccess() const
{
    if (m_pCANopenIoDevice != nullptr)
        m_pCANopenIoDevice->unlockDeviceAccess();
}

void CDigitalOutCANopenDS401::connectToDevice()
{
    // A missing node, or a functionality of another type, leaves the pointer null, and digOutHw
    // then throws.
    m_pDigOutHw = m_pCANopenIoDevice != nullptr
                      ? dynamic_cast<Kelvo::CDS401DigOutFunctionality*>(
                            m_pCANopenIoDevice->getFunctionality(Kelvo::DS401_FUNC_DIG_OUTPUT))
                      : nullptr;
    digOutHw();
}

uint32_t CDigitalOutCANopenDS401::readLastDevErr()
{
    // Code -22 is raised when there is no node. A failed read of the last error is passed to
    // checkResult.
    if (m_pCANopenIoDevice == nullptr)
        CANopenIo::throwDeviceAccessCode(-22);
    uint16_t ErrCode = 0;
    const TErrCode Result = m_pCANopenIoDevice->getLastDevError(ErrCode);
    CANopenIo::checkResult(Result, "m_pCANopenIoDevice->getLastDevError()");
    return ErrCode;
}

std::string CDigitalOutCANopenDS401::getDevErrMsg(uint32_t DevErr)
{
    // An empty string is returned when there is no node or no message for the code.
    const char* Text =
        m_pCANopenIoDevice != nullptr ? m_pCANopenIoDevice->getEmcyErrMsg(static_cast<int32_t>(DevErr)) : nullptr;
    return Text != nullptr ? std::string(Text) : std::string();
}

IObjectDictionaryInterface* CDigitalOutCANopenDS401::getObjectDictionaryInterface()
{
    // The cast picks the ICANopenDeviceInterface base as the dictionary interface.
    return static_cast<ICANopenDeviceInterface*>(this);
}

uint16_t CDigitalOutCANopenDS401::getNoOfChannels() const
{
    return digOutHw()->getNoOfIoLines();
}

IDeviceInterface* CDigitalOutCANopenDS401::device()
{
    return this;
}

Kelvo::CLogicalDevice* CDigitalOutCANopenDS401::getCANopenDevice()
{
    return m_pCANopenIoDevice;
}

void CDigitalOutCANopenDS401::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    m_Node = std::move(Node);
}

// ---------------------------------------------------------------------------
// The shadow's access

uint8_t CDigitalOutCANopenDS401::CPortAccess::outputPortCount() const
{
    // The functionality's channel count is used as the port count, and the shadow caps it at four.
    return m_Owner.digOutHw()->getNoOfChannels();
}

TErrCode CDigitalOutCANopenDS401::CPortAccess::readOutputPort(uint8_t Port, uint8_t& rValue) const
{
    uint32_t Lines = 0;
    const TErrCode Result = m_Owner.digOutHw()->readOutput(Port, Lines);
    // The byte is stored even when Result reports an error. The shadow keeps that byte and then
    // throws.
    rValue = static_cast<uint8_t>(Lines);
    return Result;
}

TErrCode CDigitalOutCANopenDS401::CPortAccess::writeOutputPort(uint8_t Port, uint8_t Value) const
{
    return m_Owner.digOutHw()->writeOutput(Port, Value);
}

void CDigitalOutCANopenDS401::CPortAccess::lockOutputPorts() const
{
    m_Owner.lockDeviceAccess();
}

void CDigitalOutCANopenDS401::CPortAccess::unlockOutputPorts() const
{
    m_Owner.unlockDeviceAccess();
}

void CDigitalOutCANopenDS401::CPortAccess::outputLineChanged(uint16_t Channel) const
{
    // The owner is held by const reference, so the const_cast is needed to emit. This runs while
    // the shadow holds the device lock.
    const_cast<CDigitalOutCANopenDS401&>(m_Owner).emitChannelEvent(Channel, IRemoteIoChannel::EVENT_ON_STATE_CHANGED);
}

// ---------------------------------------------------------------------------
// Factory

std::string CDigitalOutCANopenDS401Factory::getTypeName() const
{
    return "Vxl::CDigitalOutCANopenDS401";
}

IDeviceInterface* CDigitalOutCANopenDS401Factory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return createCANopenDevice<Kelvo::CDS401GenericIoDevice, CDigitalOutCANopenDS401>(
        Properties, "Kelvo::CDS401GenericIoDevice");
}

} // namespace Vxl
