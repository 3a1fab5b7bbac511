/*
 * Analog-output driver over a CiA 401 node. connectToDevice looks up the node's analog-output
 * functionality and stores it in an atomic pointer; no event listener is registered. writeOutput,
 * readOutput and getNoOfChannels reach it through analogOutHw(), which throws the device-access
 * error while none is stored. Channel numbers pass checkedChannel before the node is reached, and
 * stack results go through CANopenIo::checkResult.
 */
#include <driver/canopen/AnalogOut/AnalogOutCANopenDS401.h>

#include <driver/canopen/CANopenDeviceCreation.h>
#include <driver/canopen/IO/IoDriverSupport.h>

#include <common/Exceptions.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>

namespace Vxl {

namespace {

// Largest channel the stack's 8-bit parameter can carry: 255 passes, 256 throws.
constexpr uint32_t MaxChannel = 255;

// The stack takes 8-bit channel numbers: a larger one would address another
// channel.
uint8_t checkedChannel(uint32_t Channel)
{
    if (Channel > MaxChannel) {
        const std::string Message = "Analog output channel out of range.";
        logOutOfRangeThrown("COutOfRangeException", Channel, 0, MaxChannel, Message);
        throw COutOfRangeException(0, Channel, MaxChannel, Message);
    }
    return static_cast<uint8_t>(Channel);
}

} // namespace

CAnalogOutCANopenDS401::CAnalogOutCANopenDS401(const std::string& Name,
                                               Kelvo::CDS401GenericIoDevice* pCANopenDevice)
    : IAnalogOutInterface(Name), CCANopenDeviceImpl(Name), m_pCANopenDevice(pCANopenDevice), m_pAnalogOutHw(nullptr)
{
}

// Nothing to detach, since connect registers no listener.
CAnalogOutCANopenDS401::~CAnalogOutCANopenDS401() = default;

Kelvo::CDS401AnalogOutFunctionality* CAnalogOutCANopenDS401::analogOutHw() const
{
    Kelvo::CDS401AnalogOutFunctionality* pHw = m_pAnalogOutHw.load();
    if (pHw == nullptr)
        CANopenIo::throwDeviceAccess("Device " + getName() +
                                     " has no analog output functionality. m_pCANopenDevice->AnalogOut()  returned 0 "
                                     "reference");
    return pHw;
}

void CAnalogOutCANopenDS401::writeOutput(uint32_t Channel, double Value)
{
    // Checked before the functionality is fetched, so an out-of-range channel throws
    // COutOfRangeException even on an unconnected driver.
    const uint8_t Checked = checkedChannel(Channel);
    CANopenIo::checkResult(analogOutHw()->writeOutput(Checked, Value), "m_pAnalogOutHw->writeOutput()");
}

double CAnalogOutCANopenDS401::readOutput(uint32_t Channel)
{
    const uint8_t Checked = checkedChannel(Channel);
    double Value = 0.0;
    CANopenIo::checkResult(analogOutHw()->readOutput(Checked, &Value), "m_pAnalogOutHw->readOutput()");
    return Value;
}

void CAnalogOutCANopenDS401::connectToDevice()
{
    Kelvo::CDS401AnalogOutFunctionality* pHw =
        m_pCANopenDevice != nullptr ? dynamic_cast<Kelvo::CDS401AnalogOutFunctionality*>(
                                          m_pCANopenDevice->getFunctionality(Kelvo::DS401_FUNC_AN_OUTPUT))
                                    : nullptr;
    // Stored before the check, so a failed connect leaves the pointer null and later calls fail in
    // analogOutHw().
    m_pAnalogOutHw = pHw;
    if (pHw == nullptr) {
        CANopenIo::logDiag("m_pCANopenDevice->AnalogOut() returned 0 reference");
        // Raises analogOutHw()'s missing-functionality error for the null pointer just stored.
        analogOutHw();
    }
}

uint16_t CAnalogOutCANopenDS401::getNoOfChannels() const
{
    return analogOutHw()->getNoOfChannels();
}

IDeviceInterface* CAnalogOutCANopenDS401::device()
{
    return this;
}

Kelvo::CLogicalDevice* CAnalogOutCANopenDS401::getCANopenDevice()
{
    return m_pCANopenDevice;
}

void CAnalogOutCANopenDS401::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    m_Node = std::move(Node);
}

std::string CAnalogOutCANopenDS401Factory::getTypeName() const
{
    return "Vxl::CAnalogOutCANopenDS401";
}

IDeviceInterface* CAnalogOutCANopenDS401Factory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return createCANopenDevice<Kelvo::CDS401GenericIoDevice, CAnalogOutCANopenDS401>(Properties,
                                                                                    "Kelvo::CDS401GenericIoDevice");
}

} // namespace Vxl
