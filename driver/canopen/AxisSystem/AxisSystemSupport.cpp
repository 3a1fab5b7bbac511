/*
 * Implements the helpers shared by the axis systems. Device-access errors are logged to the
 * exception logger and then thrown. The file also computes an axis's velocity at a speed fraction
 * and its homing priority, and finds the CANopen node behind a device. readLastDevErr uses the
 * node's own last error when a node is given, and otherwise polls the axes' devices in order.
 */
#include <driver/canopen/AxisSystem/AxisSystemSupport.h>

#include <driver/canopen/CANopenDeviceImpl.h>

#include <common/Exceptions.h>
#include <core/IDeviceInterface.h>
#include <device/axis/IAxisInterface.h>
#include <device/axis/IHomingInterface.h>

#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Vxl {
namespace AxisSystemDetail {

namespace {

const log4cplus::Logger& exceptionLogger()
{
    // A function-local static, so the logger is looked up once, on the first call.
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ExceptionLogger"));
    return Logger;
}

} // namespace

const log4cplus::Logger& deviceLogger()
{
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("DeviceLogger"));
    return Logger;
}

void throwIfSpeedInvalid(double Speed)
{
    // The bound is 1.001 so that a rounded full speed passes.
    if (std::isfinite(Speed) && Speed > 0.0 && Speed <= 1.001)
        return;
    throwDeviceAccess(22);
}

void throwDeviceAccess(int Code)
{
    LOG4CPLUS_ERROR(exceptionLogger(), "Exception CDeviceAccessException thrown: "
                                           << CDeviceAccessException::buildErrorMessage(Code, &defaultErrorToString));
    throw CDeviceAccessException(Code);
}

double axisVelocity(IAxisInterface* pAxis, double Speed)
{
    const double MaxVelocity = pAxis->maxVelocity();
    // The product is capped at the maximum, so the 1.001 tolerance never exceeds it: with a
    // maximum of 50, Speed 0.5 gives 25 and Speed 1.001 gives 50.05, which is capped to 50.
    return std::min(MaxVelocity * Speed, MaxVelocity);
}

int homingPriority(IAxisInterface* pAxis)
{
    IHomingInterface* pHoming = pAxis->homingInterface();
    return pHoming ? pHoming->homingPriority() : 0;
}

Kelvo::CRemoteDevice* canopenNodeOf(IDeviceInterface* pDevice)
{
    // dynamic_cast yields null for a device that is not an ICANopenDeviceInterface, so non-CANopen
    // devices return null rather than failing.
    auto* pCANopen = dynamic_cast<ICANopenDeviceInterface*>(pDevice);
    if (pCANopen == nullptr || pCANopen->getCANopenDevice() == nullptr)
        return nullptr;
    return pCANopen->getCANopenDevice()->CANopenNode();
}

uint32_t readLastDevErr(Kelvo::CRemoteDevice* pNode, IAxisInterface* const* Axes, size_t Count)
{
    // With a node, only the node is asked, and a negative result is logged and thrown instead of
    // being returned as an error code.
    if (pNode != nullptr) {
        uint16_t Code = 0;
        const TErrCode Result = pNode->getLastDevError(Code);
        if (Result < 0) {
            LOG4CPLUS_ERROR(exceptionLogger(),
                            "Exception Vxl::CDeviceAccessException thrown: "
                                << CDeviceAccessException::buildErrorMessage(Result, &defaultErrorToString));
            throw CDeviceAccessException(Result);
        }
        return Code;
    }
    for (size_t i = 0; i < Count; ++i) {
        // Only the low 16 bits count. The first axis with a non-zero error ends the loop, so later
        // axes are not read.
        const uint32_t Error = Axes[i]->device()->readLastDevErr() & 0xFFFFu;
        if (Error != 0)
            return Error;
    }
    return 0;
}

void throwAxisIndexOutOfRange(int Index)
{
    throw std::out_of_range("Axis index " + std::to_string(Index) + " out of range");
}

} // namespace AxisSystemDetail
} // namespace Vxl
