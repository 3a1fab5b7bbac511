/*
 * Runs position moves of EPOS-family axes in segments. A move longer than maxDistance sends the
 * drive one segment toward its target, keeps the final target and velocity in the private part as
 * SI values and starts the continuation timer. Each processAlarm tick then moves the drive on by
 * one segment until the rest fits in one move. The timer is created in the constructor, named in
 * setProperties, stopped by the other moves, stopMove and disable, and destroyed before the axis
 * goes. Moves and ticks share the target and velocity caches and the timer's start time under the
 * device lock.
 */
#include <driver/canopen/Axis/EposAxisBase.h>

#include <driver/canopen/Axis/AxisErrors.h>
#include <driver/canopen/Axis/EposAxisBasePrivate.h>

#include <device/axis/AxisSiUnits.h>

#include <kelvo/TestClock.h>
#include <opalio/driver/ds402/EposDriveBase.h>
#include <opalio/driver/ds402/EposHomingMode.h>

#include <log4cplus/loggingmacros.h>

#include <boost/optional.hpp>

#include <cmath>
#include <exception>
#include <sstream>
#include <string>

namespace Vxl {

namespace {

// Distance one segment covers, in seconds of travel: 2^22 / 10 s, less 10 %.
constexpr double SegmentSeconds = 419430.4;
constexpr double SegmentMargin = 0.9;
// A long move that comes later than this after the timer's start restarts it.
constexpr uint64_t TimerRestartAfterMs = 300000;

// The zero velocity that stopMove caches; processAlarm compares against it to end a long move.
const SiUnits::CUnit Stopped(0, SiUnits::METERS, SiUnits::PER_SECOND);

// A device position for the log, truncated to 32 bits; a value outside
// them is written as it is (the move to it fails on its own).
std::string logDevicePosition(double Units)
{
    // The bounds keep the cast to int32_t defined; inside them the value is truncated, e.g. 12.7
    // gives "12", while 3e9 is written as "3e+09".
    if (Units > -2147483649.0 && Units < 2147483648.0)
        return std::to_string(static_cast<int32_t>(Units));
    std::ostringstream Out;
    Out << Units;
    return Out.str();
}

bool isStoppedVelocity(const SiUnits::CValueWithUnit& Velocity)
{
    return Velocity == SiUnits::CValueWithUnit(0.0, Stopped);
}

} // namespace

// ---------------------------------------------------------------------------
// CEposAxisBasePrivate

CEposAxisBasePrivate::CEposAxisBasePrivate() = default;

CEposAxisBasePrivate::~CEposAxisBasePrivate()
{
    ContinueMoveTimer.reset();
}

Kelvo::Epos::CEposDriveBase* CEposAxisBasePrivate::eposCANopenDrive() const
{
    // The static cast relies on the constructor's parameter type, which only admits EPOS-family
    // drives.
    return static_cast<Kelvo::Epos::CEposDriveBase*>(CANopenDrive);
}

void CEposAxisBasePrivate::stopContinueMoveTimer(bool Force)
{
    if (!ContinueMoveTimer)
        return;
    // Force stops any timer; without it, a timer that is not started is left alone and a started
    // one stops only after more than TimerRestartAfterMs, e.g. started at 1000 ms, a call at
    // 250000 ms leaves it running and one at 302000 ms stops it.
    if (!Force) {
        if (!ContinueMoveTimer->isStarted())
            return;
        const uint64_t Now = Kelvo::Clock::monotonicMs();
        // A clock reading before the start time counts as nothing elapsed, so the timer keeps
        // running.
        const uint64_t Elapsed = Now >= ContinueMoveTimerStartTime ? Now - ContinueMoveTimerStartTime : 0;
        if (Elapsed <= TimerRestartAfterMs)
            return;
    }
    ContinueMoveTimer->stop();
    LOG4CPLUS_INFO(q_ptr->device()->deviceLogger(), "Stopping ContinueMoveTimer (Force=" << (Force ? 1 : 0) << ")");
}

void CEposAxisBasePrivate::startContinueMoveTimer()
{
    // A running timer keeps its first start time, which the restart rule in stopContinueMoveTimer
    // measures from.
    if (!ContinueMoveTimer || ContinueMoveTimer->isStarted())
        return;
    LOG4CPLUS_INFO(q_ptr->device()->deviceLogger(), "Starting ContinueMoveTimer");
    ContinueMoveTimer->start();
    ContinueMoveTimerStartTime = Kelvo::Clock::monotonicMs();
}

// ---------------------------------------------------------------------------
// CEposAxisBase

const CEposAxisBase::THomePolarity CEposAxisBase::HomePolarityTbl[16] = {
    {1, 1},   {2, -1},  {7, 1},  {11, 1}, {17, 1}, {18, -1}, {23, 1}, {27, 1},
    {33, 1},  {34, 1},  {35, 1}, {37, 1}, {-1, 1}, {-2, 1},  {-3, 1}, {-4, 1}};

CEposAxisBase::CEposAxisBase(Kelvo::Epos::CEposDriveBase* CANopenDrive, const std::string& Name,
                             CEposAxisBasePrivate* d)
    : CAxisCANopenDS402(CANopenDrive, Name, d ? d : new CEposAxisBasePrivate())
{
    // The axis is the timer's handler: each tick calls processAlarm, cycling without limit until
    // the tick returns false or the timer is stopped.
    d_func()->ContinueMoveTimer.reset(new CContinueMoveTimer(CEposAxisBasePrivate::ContinueMoveIntervalMs,
                                                             Kelvo::CAlarmTimer::INFINITE_CYCLES, this, nullptr));
}

CEposAxisBase::~CEposAxisBase()
{
    destroyContinueMoveTimer();
}

void CEposAxisBase::destroyContinueMoveTimer()
{
    CEposAxisBasePrivate* const d = d_func();
    // A second call, as from this destructor after a derived one, finds nothing left to stop.
    if (!d->ContinueMoveTimer)
        return;
    // A tick reads the pointer: it must have ended before the pointer goes.
    d->ContinueMoveTimer->stopAndWait();
    d->ContinueMoveTimer.reset();
}

CEposAxisBasePrivate* CEposAxisBase::d_func()
{
    return static_cast<CEposAxisBasePrivate*>(d_ptr);
}

const CEposAxisBasePrivate* CEposAxisBase::d_func() const
{
    return static_cast<const CEposAxisBasePrivate*>(d_ptr);
}

int CEposAxisBase::positionPolarityFromHomingMethod(int8_t HomingMethod)
{
    // Linear search; the first matching record wins.
    for (const THomePolarity& Record : HomePolarityTbl)
        if (Record.HomingMethod == HomingMethod)
            return Record.Polarity;
    return 1;
}

void CEposAxisBase::setPositionPolarityInverted(bool bInvert)
{
    d_func()->PosPolarity = bInvert ? -1 : 1;
}

double CEposAxisBase::maxDistance(double fVelocity) const
{
    const CAxisSiUnits* Units = siUnits();
    const double Velocity = adjustSiVelocity(fVelocity);
    const double VelocityMm =
        Units->velocityUnitToSiUnit(Velocity, SiUnits::CUnit(SiUnits::MILLI, SiUnits::METERS, SiUnits::PER_SECOND));
    // Converted through mm/s and back, so the segment does not depend on the axis units: at 0.001
    // mm/s it is 0.001 x 419430.4 x 0.9, about 377.49 mm, expressed in position units.
    const double DistanceMm = VelocityMm * SegmentSeconds * SegmentMargin;
    return Units->siUnitToPositionUnit(DistanceMm, SiUnits::CUnit(SiUnits::MILLI, SiUnits::METERS, 1));
}

double CEposAxisBase::positioningDurationMsecs(double fDistance, double fVelocity) const
{
    const CAxisSiUnits* Units = siUnits();
    const double MilliRevolutions =
        Units->positionUnitToSiUnit(std::fabs(fDistance), SiUnits::CUnit(SiUnits::MILLI, SiUnits::REVOLUTIONS, 1));
    const double MilliRpm = Units->velocityUnitToSiUnit(
        fVelocity, SiUnits::CUnit(SiUnits::MILLI, SiUnits::REVOLUTIONS, SiUnits::PER_MINUTE));
    // Milli-revolutions over milli-rpm gives minutes, times 60000 ms: 10 revolutions at 60 rpm
    // give 10000 / 60000 x 60000 = 10000 ms. The distance's sign is dropped, the velocity's is
    // not.
    return MilliRevolutions / MilliRpm * 60.0 * 1000.0;
}

int32_t CEposAxisBase::readDevicePositionCounter()
{
    return CAxisCANopenDS402::readDevicePositionCounter();
}

void CEposAxisBase::disable()
{
    CDeviceAcessGuard Guard(this);
    d_func()->stopContinueMoveTimer(true);
    CAxisCANopenDS402::disable();
}

void CEposAxisBase::moveToPos(double TargetPosition, double fVelocity)
{
    CDeviceAcessGuard Guard(this);
    CEposAxisBasePrivate* const d = d_func();
    // Unforced first: a running long move keeps its timer unless it is older than the restart
    // limit.
    d->stopContinueMoveTimer(false);
    const double Actual = actualPosition();
    const double AbsDistance = std::fabs(Actual - TargetPosition);
    const double MaxDistance = maxDistance(fVelocity);
    // Less than one segment goes straight to the drive, with the timer forced off so no tick
    // overrides it; exactly one segment takes the long path.
    if (MaxDistance > AbsDistance) {
        d->stopContinueMoveTimer(true);
        CAxisCANopenDS402::moveToPos(TargetPosition, fVelocity);
        return;
    }
    const CAxisSiUnits* Units = siUnits();
    // Target and velocity are kept with their units, so processAlarm can convert them into
    // whatever units the axis uses at the tick.
    d->TargetCache = SiUnits::CValueWithUnit(TargetPosition, Units->positionUnit());
    d->VelocityCache = SiUnits::CValueWithUnit(fVelocity, Units->velocityUnit());
    // One segment toward the target, e.g. from 0 toward 1000 with a segment of 377.49 the drive
    // goes to 377.49 first.
    const double IntermediateTarget = Actual > TargetPosition ? Actual - MaxDistance : Actual + MaxDistance;
    CAxisCANopenDS402::moveToPos(IntermediateTarget, fVelocity);
    d->startContinueMoveTimer();
    LOG4CPLUS_TRACE(deviceLogger(), "Starting ULF (ultra low flow) dosage");
}

void CEposAxisBase::moveDistance(double fDistance, double fVelocity)
{
    CDeviceAcessGuard Guard(this);
    d_func()->stopContinueMoveTimer(false);
    const double Actual = actualPosition();
    // The relative move is used only under one segment; a longer distance becomes an absolute
    // target from the current position, e.g. at 50 a distance of -1000 targets -950.
    if (maxDistance(fVelocity) > std::fabs(fDistance)) {
        CAxisCANopenDS402::moveDistance(fDistance, fVelocity);
        return;
    }
    moveToPos(Actual + fDistance, fVelocity);
}

void CEposAxisBase::checkMoveDistanceValues(double Distance, double Velocity)
{
    // As moveDistance chooses: a distance within one segment is the drive's
    // own relative move.
    if (maxDistance(Velocity) > std::fabs(Distance)) {
        CAxisCANopenDS402::checkMoveDistanceValues(Distance, Velocity);
        return;
    }
    // The velocity must lie between 0 and maxVelocity, as for any move.
    throwIfVelocityOutOfRange(Velocity, 0.0, maxVelocity());
    // A longer one runs as a move to a position, whose range depends on
    // where the axis stands.
    IAxisInterface::checkMoveDistanceValues(Distance, Velocity);
    deviceProfileVelocity(Velocity);
}

void CEposAxisBase::moveWithVelocity(double Velocity)
{
    CDeviceAcessGuard Guard(this);
    // Forced, so the next tick cannot replace the velocity move with a segment.
    d_func()->stopContinueMoveTimer(true);
    CAxisCANopenDS402::moveWithVelocity(Velocity);
}

void CEposAxisBase::stopMove()
{
    LOG4CPLUS_TRACE(deviceLogger(), "CEposAxisBase::stopMove()");
    CDeviceAcessGuard Guard(this);
    CEposAxisBasePrivate* const d = d_func();
    // The stopped velocity is cached before the timer stops, so a tick already waiting for the
    // lock sees it and ends the move instead of sending a segment.
    d->VelocityCache = SiUnits::CValueWithUnit(0.0, Stopped);
    d->stopContinueMoveTimer(true);
    CAxisCANopenDS402::stopMove();
}

void CEposAxisBase::restorePositionCounter(int32_t PositionCounterValue)
{
    Kelvo::Epos::CEposHomingMode* pMode = d_func()->eposCANopenDrive()->homingMode();
    VXL_AXIS_THROW_IF_NULL(pMode, "Homing mode not available yet or not initialized.");
    VXL_AXIS_CHECK(pMode->restoreActualPosition(PositionCounterValue));
}

void CEposAxisBase::setProperties(const boost::property_tree::ptree& Properties)
{
    CAxisCANopenDS402::setProperties(Properties);
    const boost::optional<bool> Simplified = Properties.get_optional<bool>("SimplifiedHandshake");
    // With the key absent the drive is not touched.
    if (Simplified)
        d_func()->eposCANopenDrive()->enableSimplifiedHandshake(*Simplified);
    // The timer exists since the constructor, so no null check is needed here.
    d_func()->ContinueMoveTimer->setName(getName() + "_ContinueMoveTimer");
}

bool CEposAxisBase::isPositionReferencedToHome() const
{
    if (axisFlags().isBitNoSet(CAxisFlags::ABSOLUTE_ENCODER))
        return true;
    const long Result = d_func()->eposCANopenDrive()->readIsPositionReferencedToHome();
    // The drive's answer passes the error check first; a value that passes means referenced when
    // nonzero.
    VXL_AXIS_CHECK(static_cast<TErrCode>(Result));
    return Result != 0;
}

bool CEposAxisBase::processAlarm(Kelvo::CAlarmTimer* pAlarmTimer)
{
    CEposAxisBasePrivate* const d = d_func();
    try {
        LOG4CPLUS_INFO(deviceLogger(), "ULF Dosage: CEposAxisBase::processAlarm()");
        // Ticks of another timer, or of a stopped one, are ignored and return true without taking
        // the lock.
        if (pAlarmTimer == nullptr || pAlarmTimer != d->ContinueMoveTimer.get() || !pAlarmTimer->isStarted())
            return true;
        CDeviceAcessGuard Guard(this);
        // A velocity cached by stopMove ends the long move.
        if (isStoppedVelocity(d->VelocityCache))
            return false;
        // A short move that came while this tick waited for the lock stopped
        // the timer: the tick has nothing to do.
        if (!pAlarmTimer->isStarted())
            return true;
        // When the axis reports stopped, the long move ends without another segment.
        if (isStopped())
            return false;

        const CAxisSiUnits* Units = siUnits();
        // The cached SI values are converted into the axis units current at this tick.
        const double FinalTarget = Units->siUnitToPositionUnit(d->TargetCache.value(), d->TargetCache.unit());
        const double Velocity = Units->siUnitToVelocityUnit(d->VelocityCache.value(), d->VelocityCache.unit());
        const double Actual = actualPosition();
        const double AbsDistance = std::fabs(Actual - FinalTarget);
        const double MaxDistance = maxDistance(Velocity);
        // The last stretch goes to the final target itself and returns false to end the timer;
        // otherwise the drive goes one more segment on, as in moveToPos.
        if (MaxDistance > AbsDistance) {
            CAxisCANopenDS402::moveToPos(FinalTarget, Velocity);
            LOG4CPLUS_INFO(deviceLogger(), "ULF Dosage: AbsDistance < MaxDistance -> CAlarmTimer::STOP_TIMER");
            return false;
        }
        const double IntermediateTarget = Actual > FinalTarget ? Actual - MaxDistance : Actual + MaxDistance;
        const auto devicePosition = [this](double Position) { return logDevicePosition(toDevicePosition(Position)); };
        LOG4CPLUS_INFO(deviceLogger(), "ULF Dosage: FinalTarget: " << devicePosition(FinalTarget)
                                                                     << "  IntermediateTarget: "
                                                                     << devicePosition(IntermediateTarget)
                                                                     << " Actual: " << devicePosition(Actual));
        CAxisCANopenDS402::moveToPos(IntermediateTarget, Velocity);
        LOG4CPLUS_INFO(deviceLogger(), "ULF Dosage: CAlarmTimer::RUN_TIMER");
        return true;
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(deviceLogger(), "ULF Dosage: continuing the long move failed, move ended: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(deviceLogger(), "ULF Dosage: continuing the long move failed, move ended");
    }
    return false;
}

} // namespace Vxl
