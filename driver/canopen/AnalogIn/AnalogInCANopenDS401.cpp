/*
 * Analog-input driver over a CiA 401 node. connectToDevice looks up the node's analog-input
 * functionality, stores it in an atomic pointer and registers the driver as its event listener.
 * readInput and getNoOfChannels then go through analogInHw(), which throws the device-access error
 * while no functionality is stored. Change events from the node arrive in deviceEvent and are
 * passed on as channel events. The factory builds the driver on its node through
 * createCANopenDevice.
 */
#include <driver/canopen/AnalogIn/AnalogInCANopenDS401.h>

#include <driver/canopen/CANopenDeviceCreation.h>
#include <driver/canopen/IO/IoDriverSupport.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>

namespace Vxl {

CAnalogInCANopenDS401::CAnalogInCANopenDS401(const std::string& Name, Kelvo::CDS401GenericIoDevice* pCANopenDevice)
    : IAnalogInInterface(Name), CCANopenDeviceImpl(Name), m_pCANopenDevice(pCANopenDevice), m_pAnalogInHw(nullptr)
{
}

CAnalogInCANopenDS401::~CAnalogInCANopenDS401()
{
    // Only a functionality that connect stored is told to drop the listener; a driver that never
    // connected has nothing to clear.
    if (Kelvo::CDS401AnalogInFunctionality* pHw = m_pAnalogInHw.load())
        pHw->clearEventListener(this);
}

Kelvo::CDS401AnalogInFunctionality* CAnalogInCANopenDS401::analogInHw() const
{
    Kelvo::CDS401AnalogInFunctionality* pHw = m_pAnalogInHw.load();
    // Null before connectToDevice has run, or after a connect that found no functionality.
    if (pHw == nullptr)
        CANopenIo::throwDeviceAccess("Device " + getName() +
                                     " has no analog input functionality. m_pCANopenDevice->AnalogIn()  returned 0 "
                                     "reference");
    return pHw;
}

double CAnalogInCANopenDS401::readInput(uint8_t Channel)
{
    double Value = 0.0;
    CANopenIo::checkResult(analogInHw()->readInput(Channel, Value), "m_pAnalogInHw->readInput()");
    return Value;
}

uint32_t CAnalogInCANopenDS401::readStatus(uint8_t)
{
    return 0;
}

void CAnalogInCANopenDS401::startCalibration(uint8_t) {}

void CAnalogInCANopenDS401::connectToDevice()
{
    Kelvo::CDS401AnalogInFunctionality* pHw =
        m_pCANopenDevice != nullptr ? dynamic_cast<Kelvo::CDS401AnalogInFunctionality*>(
                                          m_pCANopenDevice->getFunctionality(Kelvo::DS401_FUNC_AN_INPUT))
                                    : nullptr;
    // Stored before the check, so a failed connect leaves the pointer null and every later access
    // reports the missing functionality.
    m_pAnalogInHw = pHw;
    if (pHw == nullptr) {
        CANopenIo::logDiag("m_pCANopenDevice->AnalogIn() returned 0 reference");
        // Raises analogInHw()'s missing-functionality error for the null pointer just stored.
        analogInHw();
    }
    pHw->setEventListener(this);
}

uint16_t CAnalogInCANopenDS401::getNoOfChannels() const
{
    return analogInHw()->getNoOfChannels();
}

IDeviceInterface* CAnalogInCANopenDS401::device()
{
    return this;
}

Kelvo::CLogicalDevice* CAnalogInCANopenDS401::getCANopenDevice()
{
    return m_pCANopenDevice;
}

void CAnalogInCANopenDS401::deviceEvent(int Event)
{
    emitChannelEvent(Event);
}

void CAnalogInCANopenDS401::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    m_Node = std::move(Node);
}

std::string CAnalogInCANopenDS401Factory::getTypeName() const
{
    return "Vxl::CAnalogInCANopenDS401";
}

IDeviceInterface* CAnalogInCANopenDS401Factory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return createCANopenDevice<Kelvo::CDS401GenericIoDevice, CAnalogInCANopenDS401>(Properties,
                                                                                   "Kelvo::CDS401GenericIoDevice");
}

} // namespace Vxl
