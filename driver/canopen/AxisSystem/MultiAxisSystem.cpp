/*
 * Drives a list of axes, looked up by name, as one system. X/Y moves go to the first two axes in
 * configuration order. Homing is a timer-driven state machine over the axes sorted by descending
 * homing priority. findHome resets the indices and starts the timer. On each 200 ms tick, under
 * the device-access guard, the machine either starts homing for the next group of equal priority
 * or checks the started axes for homing attained, one at a time. Locking, error messages and the
 * object dictionary come from the first axis's device.
 */
#include <driver/canopen/AxisSystem/MultiAxisSystem.h>

#include <driver/canopen/AxisSystem/AxisSystemSupport.h>

#include <common/SiUnits.h>
#include <core/DeviceAccessInterlock.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>
#include <device/axis/IHomingInterface.h>

#include <kelvo/AlarmTimer.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace Vxl {

using AxisSystemDetail::deviceLogger;

namespace {

// The values index StateNames, so they must stay 0, 1 and 2 in this order.
enum eState { STATE_IDLE = 0, STATE_HOMING_PRIORITY_LEVEL = 1, STATE_WAITING_AXES_HOMNIG_ATTAINED = 2 };

const char* const StateNames[] = {"STATE_IDLE", "STATE_HOMING_PRIORITY_LEVEL", "STATE_WAITING_AXES_HOMNIG_ATTAINED"};

const uint32_t TickMs = 200;

// Higher priorities first.
bool lessPriority(IAxisInterface* Axis1, IAxisInterface* Axis2)
{
    // A greater-than test, so stable_sort orders by descending priority and keeps AxisList order
    // among equal priorities.
    return AxisSystemDetail::homingPriority(Axis1) > AxisSystemDetail::homingPriority(Axis2);
}

} // namespace

typedef std::vector<IAxisInterface*> tAxisVector;

// Serves as the timer's handler: each tick of StateMachineProcessor calls processAlarm.
class CMultiAxisSystemPrivate : public Kelvo::IAlarmHandler {
public:
    explicit CMultiAxisSystemPrivate(CMultiAxisSystem* pThis)
        : _this(pThis), StateMachineProcessor(TickMs, 0, this, nullptr)
    {
    }

    bool processAlarm(Kelvo::CAlarmTimer*) override;
    void activateState(eState NewState);
    bool homingPriorityLevel();
    bool waitingAxesHomingAttained();

    CMultiAxisSystem* _this;
    tAxisVector AxisArray;
    tAxisVector HomingDevices;
    Kelvo::CRemoteDevice* OpalioRemoteDevice = nullptr;
    AxisSystemDetail::CStoppableAlarmTimer StateMachineProcessor;
    eState State = STATE_IDLE;
    bool HomingAttained = false;
    // HomingIndex is the next axis whose homing is awaited. StartHomingIndex is one past the last
    // axis started in the current group.
    uint32_t HomingIndex = 0;
    uint32_t StartHomingIndex = 0;
};

void CMultiAxisSystemPrivate::activateState(eState NewState)
{
    CDeviceAcessGuard Guard(_this);
    State = NewState;
    LOG4CPLUS_TRACE(deviceLogger(), "Activate state: " << StateNames[NewState]);
}

// Returns false from idle and when homing ends, and true while a group is still being started or
// awaited.
bool CMultiAxisSystemPrivate::processAlarm(Kelvo::CAlarmTimer*)
{
    CDeviceAcessGuard Guard(_this);
    switch (State) {
    case STATE_IDLE:
        return false;
    case STATE_HOMING_PRIORITY_LEVEL:
        return homingPriorityLevel();
    case STATE_WAITING_AXES_HOMNIG_ATTAINED:
        return waitingAxesHomingAttained();
    }
    // Reached only if State holds a value outside the enum.
    return true;
}

// Example with priorities [3, 3, 1]: axes 0 and 1 are started and StartHomingIndex becomes 2.
// Later ticks confirm axis 0, then axis 1. HomingIndex 2 is then neither below StartHomingIndex
// nor past the end, so this function runs again and starts axis 2.
bool CMultiAxisSystemPrivate::homingPriorityLevel()
{
    StartHomingIndex = HomingIndex;
    if (StartHomingIndex >= HomingDevices.size()) {
        activateState(STATE_IDLE);
        return false;
    }
    // The group's priority comes from its first axis. The do-while runs at least once, so a group
    // is never empty.
    const int Priority = AxisSystemDetail::homingPriority(HomingDevices[HomingIndex]);
    do {
        IAxisInterface* pAxis = HomingDevices[StartHomingIndex];
        LOG4CPLUS_TRACE(deviceLogger(), "PriorityLevel " << Priority << " homing " << pAxis->device()->getName());
        // An axis without homing counts as homed.
        if (pAxis->homingInterface() != nullptr)
            pAxis->homingInterface()->findHome();
        ++StartHomingIndex;
    } while (StartHomingIndex < HomingDevices.size() &&
             AxisSystemDetail::homingPriority(HomingDevices[StartHomingIndex]) == Priority);
    activateState(STATE_WAITING_AXES_HOMNIG_ATTAINED);
    return true;
}

bool CMultiAxisSystemPrivate::waitingAxesHomingAttained()
{
    if (HomingIndex >= HomingDevices.size()) {
        activateState(STATE_IDLE);
        return false;
    }
    // At most one axis is confirmed per tick, so a group of n axes needs at least n ticks after it
    // is started.
    IAxisInterface* pAxis = HomingDevices[HomingIndex];
    IHomingInterface* pHoming = pAxis->homingInterface();
    if (pHoming != nullptr && !pHoming->isHomingAttained())
        return true;
    ++HomingIndex;
    LOG4CPLUS_TRACE(deviceLogger(), "Axis " << pAxis->device()->getName() << " homing attained - HomingIndex: "
                                            << HomingIndex << "  StartHomingIndex: " << StartHomingIndex);
    // Further axes of the started group still have to be confirmed.
    if (HomingIndex < StartHomingIndex) {
        LOG4CPLUS_TRACE(deviceLogger(), "HomingIndex < StartHomingIndex");
        return true;
    }
    if (HomingIndex < HomingDevices.size()) {
        activateState(STATE_HOMING_PRIORITY_LEVEL);
        return true;
    }
    // Set only after the last axis is confirmed. findHome clears it again.
    HomingAttained = true;
    activateState(STATE_IDLE);
    LOG4CPLUS_TRACE(deviceLogger(), "HomingAttained = true -> STOP_STATEMACHINE_PROCESSING");
    return false;
}

// ---------------------------------------------------------------------------
// CMultiAxisSystem

CMultiAxisSystem::CMultiAxisSystem(const std::string& Name)
    : IDeviceInterface(Name), IAxisSystem(Name), d(new CMultiAxisSystemPrivate(this))
{
}

CMultiAxisSystem::~CMultiAxisSystem()
{
    // No tick may reach the axes or this object once it is going.
    d->StateMachineProcessor.stopAndWait();
}

// An empty list reports index 0 as out of range instead of calling front() on an empty vector.
void CMultiAxisSystem::lockDeviceAccess() const
{
    if (d->AxisArray.empty())
        AxisSystemDetail::throwAxisIndexOutOfRange(0);
    d->AxisArray.front()->device()->lockDeviceAccess();
}

void CMultiAxisSystem::unlockDeviceAccess() const
{
    if (d->AxisArray.empty())
        AxisSystemDetail::throwAxisIndexOutOfRange(0);
    d->AxisArray.front()->device()->unlockDeviceAccess();
}

void CMultiAxisSystem::setProperties(const boost::property_tree::ptree& Properties)
{
    IDeviceInterface::setProperties(Properties);
    // Boost's get_child throws if AxisList is missing. Attribute and comment children of the list
    // itself are skipped.
    for (const auto& Child : Properties.get_child("AxisList")) {
        if (Child.first == "<xmlattr>" || Child.first == "<xmlcomment>")
            continue;
        const std::string AxisName = Child.second.get<std::string>("<xmlattr>.Device");
        IAxisInterface* pAxis = IAxisInterface::NameServer.getObject(AxisName);
        pAxis->siUnits()->setPositionUnit(SiUnits::CUnit(-3, SiUnits::METERS, 1));
        pAxis->siUnits()->setVelocityUnit(SiUnits::CUnit(-3, SiUnits::METERS, SiUnits::PER_SECOND));
        d->AxisArray.push_back(pAxis);
        d->HomingDevices.push_back(pAxis);
    }
    // Only HomingDevices is sorted. AxisArray keeps configuration order, and that is what axisAt
    // and the X/Y moves use.
    std::stable_sort(d->HomingDevices.begin(), d->HomingDevices.end(), lessPriority);
    if (d->AxisArray.empty())
        throw std::out_of_range("AxisList of " + getName() + " holds no axis");
    // Null when the first axis is not a CANopen device. readLastDevErr then polls the axes
    // instead.
    d->OpalioRemoteDevice = AxisSystemDetail::canopenNodeOf(d->AxisArray.front()->device());
    d->StateMachineProcessor.setName(getName() + "_StateMachineProcessor");
}

// Nothing to connect, because the axes are devices of their own.
void CMultiAxisSystem::connectToDevice() {}

void CMultiAxisSystem::disconnectFromDevice()
{
    // Waits for a running tick before the base class disconnects, so no tick reaches the axes
    // afterwards.
    d->StateMachineProcessor.stopAndWait();
    IDeviceInterface::disconnectFromDevice();
}

uint32_t CMultiAxisSystem::readLastDevErr()
{
    return AxisSystemDetail::readLastDevErr(d->OpalioRemoteDevice, d->AxisArray.data(), d->AxisArray.size());
}

std::string CMultiAxisSystem::getDevErrMsg(uint32_t DevErr)
{
    return axisAt(0)->device()->getDevErrMsg(DevErr);
}

IObjectDictionaryInterface* CMultiAxisSystem::getObjectDictionaryInterface()
{
    return axisAt(0)->device()->getObjectDictionaryInterface();
}

int CMultiAxisSystem::axisNumber()
{
    return static_cast<int>(d->AxisArray.size());
}

IAxisInterface* CMultiAxisSystem::axisAt(int AxisIndex)
{
    if (AxisIndex < 0 || static_cast<size_t>(AxisIndex) >= d->AxisArray.size())
        AxisSystemDetail::throwAxisIndexOutOfRange(AxisIndex);
    return d->AxisArray[static_cast<size_t>(AxisIndex)];
}

void CMultiAxisSystem::findHome()
{
    // stopMovement and activateState take the same guard again, so these calls nest under it.
    CDeviceAcessGuard Guard(this);
    d->HomingAttained = false;
    // Stops the timer and every axis before the indices are reset, so homing starts with nothing
    // moving.
    stopMovement();
    d->HomingIndex = 0;
    d->StartHomingIndex = 0;
    d->activateState(STATE_HOMING_PRIORITY_LEVEL);
    // Started only after the state is set, so the first tick starts the highest-priority group.
    d->StateMachineProcessor.start();
}

bool CMultiAxisSystem::isHomingAttained()
{
    CDeviceAcessGuard Guard(this);
    return d->HomingAttained;
}

void CMultiAxisSystem::stopMovement()
{
    CDeviceAcessGuard Guard(this);
    d->activateState(STATE_IDLE);
    // Only stop(), not stopAndWait(): this runs under the guard that processAlarm itself takes.
    d->StateMachineProcessor.stop();
    for (IAxisInterface* pAxis : d->AxisArray)
        pAxis->stopMove();
}

void CMultiAxisSystem::moveToPositionXY(const CPoint& Position, double Speed)
{
    CDeviceAcessGuard Guard(this);
    // The speed is checked before either axis gets a command.
    AxisSystemDetail::throwIfSpeedInvalid(Speed);
    // Both axes are there before either moves.
    IAxisInterface* pX = axisAt(AXIS_X);
    IAxisInterface* pY = axisAt(AXIS_Y);
    // The two axes are commanded one after the other, each at its own fraction of its own maximum
    // velocity, not on a shared path.
    pX->moveToPos(Position.x(), AxisSystemDetail::axisVelocity(pX, Speed));
    pY->moveToPos(Position.y(), AxisSystemDetail::axisVelocity(pY, Speed));
}

CPoint CMultiAxisSystem::actualPositionXY()
{
    CDeviceAcessGuard Guard(this);
    IAxisInterface* pX = axisAt(AXIS_X);
    IAxisInterface* pY = axisAt(AXIS_Y);
    // Two separate reads, X before Y.
    const double X = pX->actualPosition();
    return CPoint(X, pY->actualPosition());
}

// ---------------------------------------------------------------------------
// CMultiAxisSystemFactory

std::string CMultiAxisSystemFactory::getTypeName() const
{
    return "Vxl::CMultiAxisSystem";
}

IDeviceInterface* CMultiAxisSystemFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CMultiAxisSystem(deviceNameFromProperties(Properties));
}

} // namespace Vxl
