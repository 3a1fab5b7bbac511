/*
 * Supports the pump C functions with refusal texts, ERROR logging and last-error text, and a
 * translation of the exception in flight into a negative result code. It also finds pump handles
 * on the pump name server, casts a pump to its syringe, drive and force-monitoring interfaces, and
 * checks volumes and flows. The checks throw range exceptions before the pump is asked.
 * checkPumpVolume runs this file's finite and non-zero tests first and only then the pump's own
 * checkVolumeDosage. handleCurrentException is meant to run inside a catch block: it rethrows and
 * sorts the exception, logs it, sets the text and returns the code.
 */
#include <c_api/pump/PumpApiSupport.h>

#include <c_api/bus/CApiSupport.h>
#include <common/Exceptions.h>
#include <core/IDeviceInterface.h>
#include <device/axis/IAxisInterface.h>
#include <device/pump/IPumpInterface.h>
#include <device/pump/IPumpWithDrive.h>
#include <device/pump/ISyringePumpInterface.h>
#include <device/pump/PumpExceptions.h>
#include <driver/canopen/Pump/Dosira4AxisInterface.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cmath>
#include <stdexcept>

namespace Vxl {
namespace PumpApi {

const char* const TextNotAPump = "The given device handle is not a pump handle.";
const char* const TextNotASyringePump = "The given device handle is not a syringe pump handle.";
const char* const TextNotAPumpWithDrive = "The given device handle is not a handle for a pump with drive.";
const char* const TextNotAContinuousFlowPump = "The given device handle is not continuous flow pump handle.";
const char* const TextNotAValve = "The given device handle is not a valve handle.";
const char* const TextNoForceMonitoring = "The given pump does not support force monitoring.";

namespace {

// The order is: log, set the last-error text, then copy it for the caller. The logged string may
// differ from the stored one, as with the "unexpected exception: " prefix.
long fail(const std::string& Logged, const std::string& Text, long Result, std::string* pText)
{
    logError(Logged);
    setLastErrorText(Text);
    if (pText != nullptr) {
        *pText = Text;
    }
    return Result;
}

} // namespace

void logError(const std::string& Text)
{
    LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("CApiLogger"), Text);
}

void setLastErrorText(const std::string& Text) noexcept
{
    VXB_SetLastErrorString(Text.c_str());
}

long refuse(const char* Text) noexcept
{
    VXB_SetLastErrorString(Text);
    return ERR_INVALID;
}

long handleCurrentException(std::string* pText) noexcept
{
    try {
        try {
            // This must run while an exception is being handled; otherwise the bare throw calls
            // std::terminate. The catch order matters: range_error derives from std::exception and
            // must stay above it, or it would get ERR_FAILURE instead of ERR_RANGE.
            throw;
        } catch (const CDeviceAccessException& e) {
            const long code = e.getErrorCode();
            // A code of 0 would read as success.
            const long result = code == 0 ? ERR_FAILURE : (code < 0 ? code : -code);
            return fail(e.what(), e.what(), result, pText);
        } catch (const std::range_error& e) {
            return fail(e.what(), e.what(), ERR_RANGE, pText);
        } catch (const std::exception& e) {
            // Only the log line gets the prefix; the last-error text and *pText carry e.what()
            // alone.
            return fail(std::string("unexpected exception: ") + e.what(), e.what(), ERR_FAILURE, pText);
        } catch (...) {
            return fail("unknown exception", "unknown exception", ERR_FAILURE, pText);
        }
    } catch (...) {
        // Logging or storing the text failed: the code still reports it.
        return ERR_FAILURE;
    }
}

IPumpInterface* findPump(dev_hdl Handle)
{
    // Handle 0 is answered without conversion.
    if (Handle == 0) {
        return nullptr;
    }
    IPumpInterface* pump = toPointer<IPumpInterface>(Handle);
    // The converted pointer is only compared with the registered objects and is returned only if
    // it is one of them.
    return IPumpInterface::NameServer.isObjectRegistered(pump) ? pump : nullptr;
}

long copyText(const std::string& Text, char* Buffer, int Size) noexcept
{
    // A size of 0 returns OK without touching Buffer, so a null buffer is accepted there.
    return Size == 0 ? OK : CApi::copyText(Text, Buffer, Size);
}

namespace {

[[noreturn]] void throwVolumeOutOfRange(IPumpInterface* Pump, double Volume, double Maximum)
{
    const std::string Message = "Volume of pump " + Pump->device()->getName() + " out of range.";
    // The range is symmetric, from -Maximum to +Maximum. Note the argument order: the log call
    // takes (value, min, max), while the exception takes (min, value, max).
    logOutOfRangeThrown("COutOfRangeException", Volume, -Maximum, Maximum, Message);
    throw COutOfRangeException(-Maximum, Volume, Maximum, Message);
}

} // namespace

void checkVolumeDosage(IPumpInterface* Pump, double Volume, double Flow)
{
    // Only non-finite volumes are refused here, for example infinity or NaN, reported against
    // ±maximumVolume(). A finite volume beyond the maximum is left to the pump's own check.
    if (!std::isfinite(Volume)) {
        throwVolumeOutOfRange(Pump, Volume, Pump->maximumVolume());
    }
    checkDosageFlow(Pump, Flow);
}

void checkDosageFlow(IPumpInterface* Pump, double Flow)
{
    // NaN, ±infinity and exactly 0 are refused; a finite negative flow passes this check. For flow
    // 0 the message gains a second sentence; for NaN it does not, since NaN == 0.0 is false.
    if (!std::isfinite(Flow) || Flow == 0.0) {
        const double Maximum = Pump->maximumFlow();
        std::string Message = "Flow of pump " + Pump->device()->getName() + " out of range.";
        if (Flow == 0.0) {
            Message += " A volume dosage at flow 0 never ends.";
        }
        logOutOfRangeThrown("CFlowOutOfRangeException", Flow, 0.0, Maximum, Message);
        throw CFlowOutOfRangeException(0.0, Flow, Maximum, Message);
    }
}

void checkPumpVolume(IPumpInterface* Pump, double Volume, double Flow)
{
    // These checks run first, so the pump's own check never sees a non-finite volume or flow, or a
    // zero flow.
    checkVolumeDosage(Pump, Volume, Flow);
    asValueRefusal([&] { Pump->checkVolumeDosage(Volume, Flow); });
}

ISyringePumpInterface* asSyringePump(IPumpInterface* Pump)
{
    // Null for a pump that is not a syringe pump, and for a null Pump.
    return dynamic_cast<ISyringePumpInterface*>(Pump);
}

IPumpWithDrive* asPumpWithDrive(IPumpInterface* Pump)
{
    return dynamic_cast<IPumpWithDrive*>(Pump);
}

IDosira4AxisInterface* forceMonitoringOf(IPumpWithDrive* Pump)
{
    // Pump must not be null. A pump without a drive, or one whose drive is not a Dosira4 axis,
    // gives null.
    IAxisInterface* drive = Pump->drive();
    return drive != nullptr ? dynamic_cast<IDosira4AxisInterface*>(drive) : nullptr;
}

} // namespace PumpApi
} // namespace Vxl
