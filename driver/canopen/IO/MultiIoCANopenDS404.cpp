/*
 * Implements the CiA 404 multi-I/O device: up to three I/O parts and a controller on one
 * measurement device. Each part is built as its own device, filed in the environment's device
 * registry and reached through its device() interface. The multi-I/O device holds bare pointers to
 * the parts and forwards the bus, the node share and the connect to them; the lock and the device
 * errors go to the stack device. Errors are raised with the CiA 404 macros, so each logs a
 * throw-site line first.
 */
#include <driver/canopen/IO/MultiIoCANopenDS404.h>

#include <driver/canopen/AnalogIn/AnalogInCANopenDS404.h>
#include <driver/canopen/AnalogOut/AnalogOutCANopenDS404.h>
#include <driver/canopen/Controller/ControllerCANopenDS404.h>
#include <driver/canopen/DigitalOut/DigitalOutCANopenDS404.h>
#include <driver/canopen/IO/DS404DriverSupport.h>
#include <driver/canopen/IO/MultiIoCANopenDS404Private.h>

#include <core/DeviceRegistry.h>
#include <core/Environment.h>

#include <opalio/device/LogicalDevice.h>
#include <opalio/profiles/ds404/DS404MeasurementDevice.h>

#include <boost/property_tree/ptree.hpp>
#include <utility>
#include <driver/canopen/CANopenDeviceCreation.h>

namespace Vxl {

namespace {

// Logs the throw-site line and raises CConfigurationException for a name already in the registry.
void throwNameTaken(const std::string& Name)
{
    const std::string Message = "Device name " + Name + " is already registered in the device registry";
    logExceptionThrown("CConfigurationException", Message);
    throw CConfigurationException(Message);
}

// Builds the part of Name unless the registry holds the name already, and
// files it there; the registry owns it from then on.
template <class Part>
Part* buildPart(const std::string& Name, Kelvo::CDS404MeasurementDevice* pDevice)
{
    CDeviceRegistry& Registry = CEnvironment::getInstance()->deviceRegistry();
    // Unlike the CiA 401 device, any registered name is refused here, whatever kind of device
    // holds it.
    if (Registry.exists(Name))
        throwNameTaken(Name);
    Part* pPart = new Part(Name, pDevice);
    // The registry stores the part through the interface that device() returns; a throw after this
    // frees the part through that pointer.
    std::shared_ptr<IDeviceInterface> Owner(pPart->device());
    if (!Registry.putDevice(Owner))
        throwNameTaken(Name); // filed meanwhile by another thread; Owner frees the part
    return pPart;
}

} // namespace

CMultiIoCANopenDS404::CMultiIoCANopenDS404(const std::string& Name, Kelvo::CDS404MeasurementDevice* pCANopenDevice)
    : IMultiIoInterface(Name), d(new CMultiIoCANopenDS404Private(this, pCANopenDevice))
{
}

CMultiIoCANopenDS404::CMultiIoCANopenDS404(const std::string& Name, Kelvo::CDS404MeasurementDevice* pCANopenDevice,
                                           const boost::property_tree::ptree& Properties)
    : CMultiIoCANopenDS404(Name, pCANopenDevice)
{
    // The parts are built here without a node share; keepCANopenNode hands them one afterwards.
    buildIoInterfacesFromProperties(Properties);
}

CMultiIoCANopenDS404::~CMultiIoCANopenDS404()
{
    // Frees only the private data; the parts are owned by the device registry and stay there.
    delete d;
}

void CMultiIoCANopenDS404::buildIoInterfacesFromProperties(const boost::property_tree::ptree& Properties)
{
    const std::string AnalogInName = Properties.get<std::string>("AnalogInName", "");
    const std::string AnalogOutName = Properties.get<std::string>("AnalogOutName", "");
    const std::string ControllerName = Properties.get<std::string>("ControllerName", "");
    const std::string DigitalOutName = Properties.get<std::string>("DigitalOutName", "");
    // An empty or missing name skips its part. The order is analog input, analog output,
    // controller, digital output, and a part that throws stops the parts after it.
    if (!AnalogInName.empty())
        d->AnalogIn = buildPart<CAnalogInCANopenDS404>(AnalogInName, d->CANopenDevice);
    if (!AnalogOutName.empty())
        d->AnalogOut = buildPart<CAnalogOutCANopenDS404>(AnalogOutName, d->CANopenDevice);
    if (!ControllerName.empty())
        d->Controller = buildPart<CControllerCANopenDS404>(ControllerName, d->CANopenDevice);
    if (!DigitalOutName.empty())
        d->DigOut = buildPart<CDigitalOutCANopenDS404>(DigitalOutName, d->CANopenDevice);
}

void CMultiIoCANopenDS404::lockDeviceAccess() const
{
    // Without a stack device, both lock and unlock do nothing.
    if (d->CANopenDevice != nullptr)
        d->CANopenDevice->lockDeviceAccess();
}

void CMultiIoCANopenDS404::unlockDeviceAccess() const
{
    if (d->CANopenDevice != nullptr)
        d->CANopenDevice->unlockDeviceAccess();
}

void CMultiIoCANopenDS404::connectToDevice()
{
    // The connect order is analog output, analog input, controller, digital output, each through
    // the part's device interface; a throw stops the parts after it.
    if (d->AnalogOut != nullptr)
        d->AnalogOut->device()->connectToDevice();
    if (d->AnalogIn != nullptr)
        d->AnalogIn->device()->connectToDevice();
    if (d->Controller != nullptr)
        d->Controller->device()->connectToDevice();
    if (d->DigOut != nullptr)
        d->DigOut->device()->connectToDevice();
}

void CMultiIoCANopenDS404::setBus(std::shared_ptr<IBus> Bus)
{
    // The device takes the bus first, then every configured part's device gets the same bus.
    IDeviceInterface::setBus(Bus);
    if (d->AnalogIn != nullptr)
        d->AnalogIn->device()->setBus(Bus);
    if (d->AnalogOut != nullptr)
        d->AnalogOut->device()->setBus(Bus);
    if (d->Controller != nullptr)
        d->Controller->device()->setBus(Bus);
    if (d->DigOut != nullptr)
        d->DigOut->device()->setBus(Bus);
}

uint32_t CMultiIoCANopenDS404::readLastDevErr()
{
    // Without a stack device, the code -22 is raised.
    if (d->CANopenDevice == nullptr)
        VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", -22);
    uint16_t ErrCode = 0;
    // Any non-zero result is logged with its hexadecimal code and a negative one is raised, so
    // after a positive result the code read is still returned.
    VXL_DS404_CHECK("Vxl::CDeviceAccessException", d->CANopenDevice->getLastDevError(ErrCode),
                    "canOpenLogicalDevice()->getLastDevError() returned error: %x");
    return ErrCode;
}

std::string CMultiIoCANopenDS404::getDevErrMsg(uint32_t DevErr)
{
    // The 32-bit code is passed as signed. The text is empty when there is no stack device or it
    // has no text for the code.
    const char* Text =
        d->CANopenDevice != nullptr ? d->CANopenDevice->getEmcyErrMsg(static_cast<int32_t>(DevErr)) : nullptr;
    return Text != nullptr ? std::string(Text) : std::string();
}

IObjectDictionaryInterface* CMultiIoCANopenDS404::getObjectDictionaryInterface()
{
    return static_cast<ICANopenDeviceInterface*>(this);
}

IAnalogInInterface* CMultiIoCANopenDS404::AnalogIn()
{
    return d->AnalogIn;
}

IAnalogOutInterface* CMultiIoCANopenDS404::AnalogOut()
{
    return d->AnalogOut;
}

IDigitalInInterface* CMultiIoCANopenDS404::DigIn()
{
    // The CiA 404 device has no digital input part, so this is null in every case.
    return nullptr;
}

IDigitalOutInterface* CMultiIoCANopenDS404::DigOut()
{
    return d->DigOut;
}

IControllerInterface* CMultiIoCANopenDS404::controller()
{
    // Null when no ControllerName was configured.
    return d->Controller;
}

Kelvo::CLogicalDevice* CMultiIoCANopenDS404::getCANopenDevice()
{
    return d->CANopenDevice;
}

IDeviceInterface* CMultiIoCANopenDS404::deviceInterface()
{
    return this;
}

void CMultiIoCANopenDS404::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    // The parts live in the device registry and may outlive this device.
    if (d->AnalogIn != nullptr)
        d->AnalogIn->keepCANopenNode(Node);
    // Only the parts built already receive the share; this device keeps none for parts built
    // later.
    if (d->AnalogOut != nullptr)
        d->AnalogOut->keepCANopenNode(Node);
    if (d->Controller != nullptr)
        d->Controller->keepCANopenNode(Node);
    if (d->DigOut != nullptr)
        d->DigOut->keepCANopenNode(Node);
    // The device's own copy is moved in last, because every part above is handed Node first.
    m_Node = std::move(Node);
}

// ---------------------------------------------------------------------------
// Factory

std::string CMultiIoCANopenDS404Factory::getTypeName() const
{
    return "Vxl::CMultiIoCANopenDS404";
}

IDeviceInterface* CMultiIoCANopenDS404Factory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    // Unlike the CiA 401 factory, no build function orders the node share before the parts; the
    // properties are handed on a second time as an extra argument.
    return createCANopenDevice<Kelvo::CDS404MeasurementDevice, CMultiIoCANopenDS404>(
        Properties, "Kelvo::CDS404MeasurementDevice", Properties);
}

} // namespace Vxl
