/*
 * A digital-I/O valve that fills an unknown position cache from a separate feedback input device
 * rather than from the outputs it drives. setProperties must run before the cache can be filled,
 * because it names that device.
 */
#include "device/valve/RotationValve.h"

#include <core/Environment.h>
#include <device/io/DigitalInInterface.h>

#include <memory>

namespace Vxl {

CRotationValve::CRotationValve(const std::string& Name) : CDigitalIoValve(Name, new CRotationValvePrivate(nullptr)) {}

void CRotationValve::initializePositionCache()
{
    CRotationValvePrivate* const d = d_func();
    if (d->CurrentPosIndexCache != POS_NOT_INITIALIZED || !isBusConnected() || !d->FeedbackInputDevice) {
        return;
    }
    // The inputs are masked with OutputMask, so only the bits that make up the position patterns
    // are compared.
    d->CurrentPosIndexCache = findPosition(d->FeedbackInputDevice->getInputs() & d->OutputMask);
}

void CRotationValve::setProperties(const boost::property_tree::ptree& Properties)
{
    CDigitalIoValve::setProperties(Properties);
    d_func()->FeedbackInputDevice =
        IDigitalInInterface::NameServer.getObject(Properties.get<std::string>("FeedbackInputDevice"));
}

void CRotationValve::registerDeviceFactory()
{
    CEnvironment::getInstance()->getDeviceFactoryRegistry().put(std::make_shared<CRotationValveFactory>());
}

std::string CRotationValveFactory::getTypeName() const
{
    return "TolvexV::CRotationValve";
}

IDeviceInterface* CRotationValveFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CRotationValve(deviceNameFromProperties(Properties));
}

} // namespace Vxl
