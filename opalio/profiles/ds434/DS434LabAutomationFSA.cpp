/*
 * Implements the entry actions and transitions of both versions of the CiA 434 lab-automation FSA.
 * An event handler only names a target with setState; the adapter in the slave then runs the
 * transition with rattleOn. Entry actions that carry a status pass it to publishStatus, which
 * swaps it into the status word and then calls the device's fsaStateChanged hook with the old and
 * new value. NoError and Error switch the LED's device-profile error off and on. The only state
 * the states share is the DevicePrivate pointer in the machine's box.
 */
#include "DS434LabAutomationFSA.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/profiles/ds434/DS434LabAutomationSlave.h>
#include <opalio/slave/LedIndicator.h>

#include <exception>

namespace Kelvo {
namespace DS434 {

namespace {

void trace(const char* Text)
{
    OPALO_TRACE(OPALO_TRACE_PROFILE, "%s", Text);
}

void publishStatus(CLabAutomationSlavePrivate* d, eFSAStatus State)
{
    // The old status is read before the write, so the hook gets both values.
    const eFSAStatus OldState = static_cast<eFSAStatus>(d->H6002_StatusWord.FSAStatus());
    d->H6002_StatusWord.setFSAStatus(static_cast<uint8_t>(State));
    // The concrete device's hook must not break the transition.
    try {
        d->fsaStateChanged(OldState, State);
    } catch (const std::exception& e) {
        // A throwing hook is logged with both status values and swallowed, so the new status stays
        // written.
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "fsaStateChanged(%d, %d) threw: %s", OldState, State, e.what());
    } catch (...) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "fsaStateChanged(%d, %d) threw an unknown exception", OldState, State);
    }
}

void indicateDeviceProfileError(CLabAutomationSlavePrivate* d, bool Active)
{
    // If either the public slave or its LED indicator is null, no LED is changed and no error is
    // raised.
    if (d->q_ptr != nullptr && d->q_ptr->LEDIndicator() != nullptr)
        d->q_ptr->LEDIndicator()->indicateDeviceProfileError(Active);
}

} // namespace

// ---------------------------------------------------------------------------
// Top state of both versions

template <class Self, class InitialState>
CLabAutomationSlave* LabAutomationFSATop<Self, InitialState>::device() const
{
    return devicePrivate()->q_func();
}

template <class Self, class InitialState>
void LabAutomationFSATop<Self, InitialState>::signalStateEntry(eFSAStatus State) const
{
    publishStatus(devicePrivate(), State);
}

template <class Self, class InitialState>
void LabAutomationFSATop<Self, InitialState>::entry()
{
    trace("DS434::LabAutomationFSA::entry()");
    // Initial publishes nothing of its own, so the status reads INIT_INVALID from top entry until
    // Idle or another status-carrying state is entered.
    signalStateEntry(FSA_STATUS_INIT_INVALID);
}

template <class Self, class InitialState>
void LabAutomationFSATop<Self, InitialState>::init()
{
    trace("DS434::LabAutomationFSA::init()");
    // Entering the top always ends in Initial, by way of NoError, whose entry clears the LED
    // error.
    this->template setState<InitialState>();
}

// ---------------------------------------------------------------------------
// Version 0

namespace FSA_V0 {

void LabAutomationFSA::reset()
{
    // Targets the top itself, so its init leads back down to Initial from any state, Error
    // included.
    setState<LabAutomationFSA>();
}

void NoError::error()
{
    // Error hangs under the top, not under NoError, so leaving NoError for it is a real exit; a
    // later path back to Idle re-enters NoError and clears the LED again.
    setState<Error>();
}

void NoError::entry()
{
    indicateDeviceProfileError(devicePrivate(), false);
    trace("DS434::NoError::entry()");
}

void Initial::enterIdle()
{
    setState<Idle>();
}

void Initial::entry()
{
    trace("DS434::Initial::entry()");
}

void Idle::enterConfiguration()
{
    setState<Configuration>();
}

void Idle::enterNonOperating()
{
    setState<NonOperating>();
}

void Idle::entry()
{
    trace("DS434::Idle::entry()");
    signalStateEntry(FSA_STATUS_IDLE);
}

void Configuration::enterIdle()
{
    setState<Idle>();
}

void Configuration::entry()
{
    trace("DS434::Configuration::entry()");
    signalStateEntry(FSA_STATUS_CONFIG);
}

void CmdProcessorActive::enterInteruppted()
{
    // Only NonOperating and DirectExecution inherit this, so Interrupted is reachable from those
    // two states only.
    setState<Interrupted>();
}

void CmdProcessorActive::entry()
{
    // CmdProcessorActive publishes no status; each of its two children publishes its own.
    trace("DS434::CmdProcessorActive::entry()");
}

void NonOperating::enterIdle()
{
    setState<Idle>();
}

void NonOperating::enterDirectExecution()
{
    setState<DirectExecution>();
}

void NonOperating::entry()
{
    trace("DS434::NonOperating::entry()");
    signalStateEntry(FSA_STATUS_NON_OPERATING);
}

void NonOperating::exit()
{
    // NonOperating has the only exit action in the file, and it only traces.
    trace("DS434::NonOperating::exit()");
}

void DirectExecution::enterNonOperating()
{
    setState<NonOperating>();
}

void DirectExecution::entry()
{
    trace("DS434::DirectExecution::entry()");
    signalStateEntry(FSA_STATUS_DIRECT_EXEC);
}

void Interrupted::enterIdle()
{
    setState<Idle>();
}

void Interrupted::entry()
{
    trace("DS434::Interrupted::entry()");
    signalStateEntry(FSA_STATUS_INTERRUPTED);
}

void Error::enterIdle()
{
    setState<Idle>();
}

void Error::entry()
{
    trace("DS434::Error::entry()");
    signalStateEntry(FSA_STATUS_ERROR);
    // The status is published before the LED is switched, so the hook already sees Error.
    indicateDeviceProfileError(devicePrivate(), true);
}

} // namespace FSA_V0

// ---------------------------------------------------------------------------
// Version 1

namespace FSA_V1 {

void LabAutomationFSA::reset()
{
    setState<LabAutomationFSA>();
}

void NoError::error()
{
    setState<Error>();
}

void NoError::entry()
{
    indicateDeviceProfileError(devicePrivate(), false);
    trace("DS434::NoError::entry()");
}

void Initial::enterIdle()
{
    setState<Idle>();
}

void Initial::entry()
{
    trace("DS434::Initial::entry()");
}

// In version 1, Idle is the only way into DirectExecution.
void Idle::enterDirectExecution()
{
    setState<DirectExecution>();
}

void Idle::entry()
{
    trace("DS434::Idle::entry()");
    signalStateEntry(FSA_STATUS_IDLE);
}

void DirectExecution::enterIdle()
{
    setState<Idle>();
}

void DirectExecution::entry()
{
    trace("DS434::DirectExecution::entry()");
    signalStateEntry(FSA_STATUS_DIRECT_EXEC);
}

void Interrupted::enterIdle()
{
    setState<Idle>();
}

void Interrupted::entry()
{
    trace("DS434::Interrupted::entry()");
    signalStateEntry(FSA_STATUS_INTERRUPTED);
}

void Error::enterIdle()
{
    setState<Idle>();
}

void Error::entry()
{
    trace("DS434::Error::entry()");
    signalStateEntry(FSA_STATUS_ERROR);
    indicateDeviceProfileError(devicePrivate(), true);
}

} // namespace FSA_V1

// The shared top state's members exist for exactly these two machines.
template class LabAutomationFSATop<FSA_V0::LabAutomationFSA, FSA_V0::Initial>;
// The template's members are defined in this file only, so these explicit instantiations give
// other files the code for the two tops.
template class LabAutomationFSATop<FSA_V1::LabAutomationFSA, FSA_V1::Initial>;

} // namespace DS434
} // namespace Kelvo
