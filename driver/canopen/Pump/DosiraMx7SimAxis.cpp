/*
 * Runs the Mx7 axis interface on the simulated axis without a drive. The class is its own object
 * dictionary, so the interface's objectDictionary() cross-cast finds this object: writes go
 * nowhere, and reads leave the caller's buffer untouched. readMaxForce_kN therefore returns 0, and
 * so does the task backup of the force limit. Connect and disconnect wrap the simulated axis's
 * calls around the interface's start and stop of the machine.
 */
#include <driver/canopen/Pump/DosiraMx7SimAxis.h>

#include <driver/canopen/Pump/DosiraMx7AxisInterfacePrivate.h>

#include <core/Environment.h>
#include <core/IBus.h>

#include <boost/property_tree/ptree.hpp>

#include <log4cplus/loggingmacros.h>

#include <memory>

namespace Vxl {

CDosiraMx7SimAxis::CDosiraMx7SimAxis(const std::string& Name) : CSimAxis(Name)
{
    // Built in the constructor body, after all bases are constructed, because the states receive
    // the private data the interface has just made.
    buildStateMachine();
}

CDosiraMx7SimAxis::~CDosiraMx7SimAxis()
{
    // The machine's actions call this axis: they end before any of it goes.
    dosiraMx7Private()->StateMachine.stop();
}

void CDosiraMx7SimAxis::stopMove()
{
    CSimAxis::stopMove();
    // The simulated stop comes first, then stopTask queues the end of any running task.
    stopTask();
}

void CDosiraMx7SimAxis::stopQuickly()
{
    IAxisInterface::stopQuickly();
    stopTask();
}

double CDosiraMx7SimAxis::maxPosition()
{
    return _maxPosition();
}

double CDosiraMx7SimAxis::maxVelocity()
{
    return _maxVelocity();
}

void CDosiraMx7SimAxis::setProperties(const boost::property_tree::ptree& Properties)
{
    CSimAxis::setProperties(Properties);
    _setProperties(Properties);
}

void CDosiraMx7SimAxis::connectToDevice()
{
    CSimAxis::connectToDevice();
    _connectToDevice();
}

std::string CDosiraMx7SimAxis::getDevErrMsg(uint32_t DevErr)
{
    const std::string Text = _getDevErrMsg(DevErr);
    // An empty text means the code is not a task code, and the simulated axis's text is used
    // instead.
    return Text.empty() ? CSimAxis::getDevErrMsg(DevErr) : Text;
}

void CDosiraMx7SimAxis::resetAbsoluteEncoderPosition()
{
    LOG4CPLUS_INFO(deviceLogger(), "Resetting absolute encoder position");
    zeroPositionAndStop();
}

void CDosiraMx7SimAxis::resetAbsoluteEncoderError()
{
    LOG4CPLUS_INFO(deviceLogger(), "Resetting absolute encoder error");
}

void CDosiraMx7SimAxis::disconnectFromDevice()
{
    _disconnectFromDevice();
    IDeviceInterface::disconnectFromDevice();
}

uint32_t CDosiraMx7SimAxis::readObjDicEntry(void*, uint32_t, uint16_t, uint8_t, bool)
{
    return 0;
}

uint32_t CDosiraMx7SimAxis::writeObjDicEntry(const void*, uint32_t, uint16_t, uint8_t, bool)
{
    return 0;
}

void CDosiraMx7SimAxis::setCommState(const CCommunicationStateRequest&) {}

std::string CDosiraMx7SimAxisFactory::getTypeName() const
{
    return TYPE_NAME;
}

IDeviceInterface* CDosiraMx7SimAxisFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    // A missing simulated bus destroys the new axis before the error
    // leaves, so its name is free again.
    std::unique_ptr<CDosiraMx7SimAxis> Axis(new CDosiraMx7SimAxis(deviceNameFromProperties(Properties)));
    // The unique_ptr gives up ownership only after addDevice succeeds.
    CEnvironment::getInstance()->getBusPtr("SimulatedBus")->addDevice(Axis.get());
    return Axis.release();
}

} // namespace Vxl
