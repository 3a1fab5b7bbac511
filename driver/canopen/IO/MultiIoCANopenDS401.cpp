/*
 * Implements the CiA 401 multi-I/O device. The configuration names up to four parts, each built as
 * a standalone device of its kind on the same stack device and filed in the environment's device
 * registry, which owns it. The multi-I/O device keeps only bare pointers to the parts and forwards
 * the bus, the node share and the connect to them; the lock and the device errors go straight to
 * the stack device. The factory hands the node share to the device before the parts are built, so
 * each part gets it as it is created.
 */
#include <driver/canopen/IO/MultiIoCANopenDS401.h>
#include <driver/canopen/IO/MultiIoCANopenDS401Private.h>

#include <driver/canopen/AnalogIn/AnalogInCANopenDS401.h>
#include <driver/canopen/AnalogOut/AnalogOutCANopenDS401.h>
#include <driver/canopen/CANopenDeviceCreation.h>
#include <driver/canopen/DigitalIn/DigitalInCANopenDS401.h>
#include <driver/canopen/DigitalOut/DigitalOutCANopenDS401.h>
#include <driver/canopen/IO/IoDriverSupport.h>

#include <common/Exceptions.h>
#include <core/Environment.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>

#include <boost/property_tree/ptree.hpp>

namespace Vxl {

namespace {

// Logs the throw-site line and raises CConfigurationException for a name the registry already
// holds.
[[noreturn]] void throwNameInRegistry(const std::string& Name)
{
    const std::string Message = "Device name " + Name + " is already registered in the device registry";
    logExceptionThrown("CConfigurationException", Message);
    throw CConfigurationException(Message);
}

// Builds one part under Name, hands it the node share and enters it into the
// device registry, which owns it from then on. A name that the registry
// holds already for a device of another kind is refused before the part is
// built: the registry would not take the part.
template <class TPart>
TPart* buildPart(const std::string& Name, Kelvo::CDS401GenericIoDevice* pCANopenDevice,
                 const std::shared_ptr<Kelvo::CRemoteDevice>& Node)
{
    // Two cases pass this check: a name the registry does not know, and a name the part's own name
    // server also holds, which is left to the part's constructor to refuse.
    CDeviceRegistry& Registry = CEnvironment::getInstance()->deviceRegistry();
    // A device of the part's own kind under the name fails in the part's
    // name server, as for a device configured alone.
    if (Registry.exists(Name) && TPart::NameServer.getObjectOrDefault(Name, nullptr) == nullptr)
        throwNameInRegistry(Name);
    // If the constructor throws here, nothing has been entered into the registry yet and the new
    // expression frees the memory.
    TPart* pPart = new TPart(Name, pCANopenDevice);
    // From here the shared pointer owns the part, so a later throw frees it; the cast picks the
    // IDeviceInterface base that the registry takes.
    std::shared_ptr<IDeviceInterface> Owner(static_cast<IDeviceInterface*>(pPart));
    // The share is handed over before registering, so the part is in the registry only with its
    // node share.
    pPart->keepCANopenNode(Node);
    // Taken meanwhile by another thread: the part goes again.
    if (!Registry.putDevice(Owner))
        throwNameInRegistry(Name);
    return pPart;
}

} // namespace

// The delegated constructor has finished before the parts are built, so this device holds no node
// share yet when its parts are created on this path.
CMultiIoCANopenDS401::CMultiIoCANopenDS401(const std::string& Name, Kelvo::CDS401GenericIoDevice* pCANopenDevice,
                                           const boost::property_tree::ptree& Properties)
    : CMultiIoCANopenDS401(Name, pCANopenDevice)
{
    buildIoInterfacesFromProperties(Properties);
}

CMultiIoCANopenDS401::CMultiIoCANopenDS401(const std::string& Name, Kelvo::CDS401GenericIoDevice* pCANopenDevice)
    : IMultiIoInterface(Name), d(new MultiIoCANopenDS401Private(this, pCANopenDevice))
{
}

CMultiIoCANopenDS401::~CMultiIoCANopenDS401()
{
    // Frees only the private data; the parts are owned by the device registry and stay there.
    delete d;
}

// An empty or missing name skips its part. Each part is built with the node share held at this
// moment, so keepCANopenNode must run first for the parts to get it. A part that throws stops the
// parts after it.
void CMultiIoCANopenDS401::buildIoInterfacesFromProperties(const boost::property_tree::ptree& Properties)
{
    const std::string AnalogInName = Properties.get<std::string>("AnalogInName", "");
    const std::string AnalogOutName = Properties.get<std::string>("AnalogOutName", "");
    const std::string DigitalInName = Properties.get<std::string>("DigitalInName", "");
    const std::string DigitalOutName = Properties.get<std::string>("DigitalOutName", "");
    if (!AnalogInName.empty())
        d->AnalogIn = buildPart<CAnalogInCANopenDS401>(AnalogInName, d->CANopenDevice, d->Node);
    if (!AnalogOutName.empty())
        d->AnalogOut = buildPart<CAnalogOutCANopenDS401>(AnalogOutName, d->CANopenDevice, d->Node);
    if (!DigitalOutName.empty())
        d->DigOut = buildPart<CDigitalOutCANopenDS401>(DigitalOutName, d->CANopenDevice, d->Node);
    if (!DigitalInName.empty())
        d->DigIn = buildPart<CDigitalInCANopenDS401>(DigitalInName, d->CANopenDevice, d->Node);
}

void CMultiIoCANopenDS401::lockDeviceAccess() const
{
    // Without a stack device, both lock and unlock do nothing.
    if (d->CANopenDevice != nullptr)
        d->CANopenDevice->lockDeviceAccess();
}

void CMultiIoCANopenDS401::unlockDeviceAccess() const
{
    if (d->CANopenDevice != nullptr)
        d->CANopenDevice->unlockDeviceAccess();
}

void CMultiIoCANopenDS401::connectToDevice()
{
    // A part that throws while connecting stops every part after it.
    initAnalogIo();
    initDigIo();
}

void CMultiIoCANopenDS401::initAnalogIo()
{
    if (d->AnalogOut != nullptr)
        d->AnalogOut->connectToDevice();
    if (d->AnalogIn != nullptr)
        d->AnalogIn->connectToDevice();
}

void CMultiIoCANopenDS401::initDigIo()
{
    if (d->DigOut != nullptr)
        d->DigOut->connectToDevice();
    if (d->DigIn != nullptr)
        d->DigIn->connectToDevice();
}

uint32_t CMultiIoCANopenDS401::readLastDevErr()
{
    // Without a stack device, the code -22 is raised. A negative result of the read raises its
    // code, while a positive one is ignored and the code read is returned.
    if (d->CANopenDevice == nullptr)
        CANopenIo::throwDeviceAccessCode(-22);
    uint16_t ErrCode = 0;
    const TErrCode Result = d->CANopenDevice->getLastDevError(ErrCode);
    if (Result < 0)
        CANopenIo::throwDeviceAccessCode(Result);
    return ErrCode;
}

std::string CMultiIoCANopenDS401::getDevErrMsg(uint32_t DevErr)
{
    // The 32-bit code is passed as signed, so values above 0x7fffffff arrive negative. The text is
    // empty when there is no stack device or it has no text for the code.
    const char* Text =
        d->CANopenDevice != nullptr ? d->CANopenDevice->getEmcyErrMsg(static_cast<int32_t>(DevErr)) : nullptr;
    return Text != nullptr ? std::string(Text) : std::string();
}

IObjectDictionaryInterface* CMultiIoCANopenDS401::getObjectDictionaryInterface()
{
    // The device itself serves the object dictionary through its CANopen base.
    return static_cast<ICANopenDeviceInterface*>(this);
}

void CMultiIoCANopenDS401::setBus(std::shared_ptr<IBus> Bus)
{
    // The device takes the bus first, then every configured part gets the same bus.
    IDeviceInterface::setBus(Bus);
    if (d->AnalogIn != nullptr)
        d->AnalogIn->setBus(Bus);
    if (d->AnalogOut != nullptr)
        d->AnalogOut->setBus(Bus);
    if (d->DigIn != nullptr)
        d->DigIn->setBus(Bus);
    if (d->DigOut != nullptr)
        d->DigOut->setBus(Bus);
}

IAnalogInInterface* CMultiIoCANopenDS401::AnalogIn()
{
    return d->AnalogIn;
}

IAnalogOutInterface* CMultiIoCANopenDS401::AnalogOut()
{
    return d->AnalogOut;
}

IDigitalInInterface* CMultiIoCANopenDS401::DigIn()
{
    return d->DigIn;
}

IDigitalOutInterface* CMultiIoCANopenDS401::DigOut()
{
    return d->DigOut;
}

Kelvo::CLogicalDevice* CMultiIoCANopenDS401::getCANopenDevice()
{
    return d->CANopenDevice;
}

IDeviceInterface* CMultiIoCANopenDS401::deviceInterface()
{
    return this;
}

void CMultiIoCANopenDS401::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    // The share is kept for the parts built later and handed to every part built already; a later
    // call hands the new share to all of them.
    d->Node = std::move(Node);
    if (d->AnalogIn != nullptr)
        d->AnalogIn->keepCANopenNode(d->Node);
    if (d->AnalogOut != nullptr)
        d->AnalogOut->keepCANopenNode(d->Node);
    if (d->DigIn != nullptr)
        d->DigIn->keepCANopenNode(d->Node);
    if (d->DigOut != nullptr)
        d->DigOut->keepCANopenNode(d->Node);
}

std::string CMultiIoCANopenDS401Factory::getTypeName() const
{
    return "Vxl::CMultiIoCANopenDS401";
}

IDeviceInterface* CMultiIoCANopenDS401Factory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    // The parts take their node share as they are built: the device gets its
    // share before it builds them.
    return createCANopenDeviceWith<Kelvo::CDS401GenericIoDevice>(
        Properties, "Kelvo::CDS401GenericIoDevice",
        [&Properties](const std::string& Name, Kelvo::CDS401GenericIoDevice* pDevice,
                      std::shared_ptr<Kelvo::CRemoteDevice> Node) {
            // Held in a unique_ptr, so a part that throws during building frees the device, while
            // the parts built before it stay in the registry.
            std::unique_ptr<CMultiIoCANopenDS401> Device(new CMultiIoCANopenDS401(Name, pDevice));
            Device->keepCANopenNode(std::move(Node));
            Device->buildIoInterfacesFromProperties(Properties);
            return Device;
        });
}

} // namespace Vxl
