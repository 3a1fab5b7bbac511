/*
 * Gives an axis system its shared behaviour over the axes a driver exposes through axisNumber and
 * axisAt. Checks, enabling, disabling and fault clearing run over the axes in index order, and an
 * XY move drives axes 0 and 1. The system must also be an IDeviceInterface, since device() casts
 * to it, and each operation holds that device's access guard for its whole loop. Failures are
 * thrown as CDeviceAccessException with an error code and logged first.
 */
#include "device/axis/IAxisSystem.h"

#include "device/axis/IAxisInterface.h"

#include <common/Exceptions.h>
#include <core/IDeviceInterface.h>

#include <algorithm>
#include <stdexcept>

namespace Vxl {

// Never destroyed: axis systems may outlive static destruction order.
CNameServer<IAxisSystem*>& IAxisSystem::NameServer = *new CNameServer<IAxisSystem*>();

namespace {

const TErrCode ERR_INVALID_ARGUMENT = 22;
const TErrCode ERR_NOT_SUPPORTED = 95;

[[noreturn]] void throwDeviceAccess(TErrCode Code)
{
    CDeviceAccessException Exception(Code);
    logExceptionThrown("CDeviceAccessException", Exception.what());
    throw Exception;
}

} // namespace

IAxisSystem::IAxisSystem(const std::string& Name)
    : CNameServerRegistrator<IAxisSystem*, CNameServer<IAxisSystem*> >(NameServer, Name, this)
{
}

IAxisSystem::~IAxisSystem() {}

bool IAxisSystem::isTargetReached() const
{
    CDeviceAcessGuard Guard(device());
    IAxisSystem* const Self = const_cast<IAxisSystem*>(this);
    const int Count = Self->axisNumber();
    // The loop stops at the first axis not at its target; with no axes at all, the system counts
    // as having reached it.
    for (int i = 0; i < Count; ++i) {
        if (!Self->axisAt(i)->isTargetPosReached()) {
            return false;
        }
    }
    return true;
}

void IAxisSystem::moveToPositionXY(const CPoint& Position, double Speed)
{
    CDeviceAcessGuard Guard(device());
    // Fewer than two axes refuse the move before the speed is looked at.
    if (axisNumber() < 2) {
        throwDeviceAccess(ERR_NOT_SUPPORTED);
    }
    // The negated form also refuses NaN.
    if (!(Speed > 0.0 && Speed <= 1.001)) {
        throwDeviceAccess(ERR_INVALID_ARGUMENT);
    }
    IAxisInterface* const X = axisAt(0);
    const double MaxX = X->maxVelocity();
    // Speed is a fraction of each axis's own maximum. Values up to 1.001 are accepted, but min
    // caps the velocity, so 1.0005 moves at exactly MaxX.
    X->moveToPos(Position.x(), std::min(MaxX, MaxX * Speed));
    // X is commanded before Y, so a throw from X's move leaves Y untouched.
    IAxisInterface* const Y = axisAt(1);
    const double MaxY = Y->maxVelocity();
    Y->moveToPos(Position.y(), std::min(MaxY, MaxY * Speed));
}

CPoint IAxisSystem::actualPositionXY()
{
    throwDeviceAccess(ERR_NOT_SUPPORTED);
}

void IAxisSystem::enableDrives()
{
    CDeviceAcessGuard Guard(device());
    // Faults are cleared on every axis before any axis is enabled.
    clearFault();
    const int Count = axisNumber();
    for (int i = 0; i < Count; ++i) {
        axisAt(i)->enable();
    }
}

IDeviceInterface* IAxisSystem::device() const
{
    // This is a cross-cast within the same object; it fails when the concrete class does not also
    // derive from IDeviceInterface.
    IDeviceInterface* const Device = dynamic_cast<IDeviceInterface*>(const_cast<IAxisSystem*>(this));
    if (!Device) {
        const std::string Message = "Cannot cast IAxisSystem interface  to a valid IDeviceInterface";
        logExceptionThrown("std::runtime_error", Message);
        throw std::runtime_error(Message);
    }
    return Device;
}

void IAxisSystem::clearFault()
{
    CDeviceAcessGuard Guard(device());
    const int Count = axisNumber();
    for (int i = 0; i < Count; ++i) {
        axisAt(i)->clearFault();
    }
}

void IAxisSystem::disableDrives()
{
    CDeviceAcessGuard Guard(device());
    const int Count = axisNumber();
    for (int i = 0; i < Count; ++i) {
        axisAt(i)->disable();
    }
}

} // namespace Vxl
