#pragma once
// The frame of the pump C functions: status codes, handle checks, the
// exception ladder and the copy of texts into caller buffers.
#include <c_api/bus/CallGate.h>
#include <c_api/vorlixCAN_Pump_API.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace Vxl {

class IDosira4AxisInterface;
class IPumpInterface;
class IPumpWithDrive;
class ISyringePumpInterface;

namespace PumpApi {

enum : long {
    OK = 0,
    ERR_NOT_FOUND = -2,
    ERR_NO_DEVICE = -19,
    ERR_INVALID = -22,
    ERR_ABSOLUTE_ENCODER = -202,
    ERR_RANGE = -513,
    ERR_FAILURE = -515
};

// Handle-check texts.
extern const char* const TextNotAPump;
extern const char* const TextNotASyringePump;
extern const char* const TextNotAPumpWithDrive;
extern const char* const TextNotAContinuousFlowPump;
extern const char* const TextNotAValve;
extern const char* const TextNoForceMonitoring;

// The exception being handled (call only inside a catch block) as a status
// code: one ERROR line on "CApiLogger" and the last-error text as the
// ladder says. The text set is stored in *pText when given. Never throws.
long handleCurrentException(std::string* pText = nullptr) noexcept;

// Runs Body (returning long) under the ladder, as one call through the bus
// library's call gate: a call that finds no open system gives -22 with the
// text "No device configuration is open." and does not run Body.
template <class Body>
long guarded(Body&& body) noexcept
{
    const CApi::CCallAdmission Admission;
    if (!Admission.admitted()) {
        return CApi::refuseClosedSystem();
    }
    try {
        return body();
    } catch (...) {
        return handleCurrentException();
    }
}

// Sets the last-error text and returns -22.
long refuse(const char* Text) noexcept;
void setLastErrorText(const std::string& Text) noexcept;
// One ERROR line on "CApiLogger".
void logError(const std::string& Text);

template <class T>
T* toPointer(dev_hdl Handle)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(Handle));
}

template <class T>
dev_hdl toHandle(T* Object)
{
    return static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(Object));
}

// The pump that Handle names on the pump name server, else null. The
// handle is not dereferenced before it is found there.
IPumpInterface* findPump(dev_hdl Handle);

// Copies Text by the bus library's copy rule (always terminated inside the
// buffer): 0, also for size 0 with any buffer, or -22 (nothing written) for a
// negative size or a null buffer of non-zero size.
long copyText(const std::string& Text, char* Buffer, int Size) noexcept;

// Raises the range error of a volume dosage that no pump can run: a volume
// that is not finite, or a flow that is not finite or is 0 (a dosage at flow
// 0 never ends).
void checkVolumeDosage(IPumpInterface* Pump, double Volume, double Flow);
// The flow part of that check, for the other dosages that end at a volume
// or level.
void checkDosageFlow(IPumpInterface* Pump, double Flow);
// A dosage of pumpVolume, now or when a timed dosage is added: what
// checkVolumeDosage refuses, then the pump's own rule, which its pumpVolume
// applies as well before its dosing changes. So a timed dosage is refused
// when added exactly when the pump would refuse it for its values when due,
// with the same error; what depends on the state then (fill level, travel
// left) is checked when it runs.
void checkPumpVolume(IPumpInterface* Pump, double Volume, double Flow);

// Runs Body, a call of the pump that refuses only values out of its range.
// The continuous-flow pump refuses them with std::out_of_range; the C API
// answers every pump's refusal of a value alike, with -513 and the pump's
// text.
template <class Body>
void asValueRefusal(Body&& Call)
{
    try {
        Call();
    } catch (const std::out_of_range& e) {
        throw std::range_error(e.what());
    }
}

// Runs Body(pump) for a valid pump handle, else -22 with the pump text.
template <class Body>
long withPump(dev_hdl Handle, Body&& body) noexcept
{
    return guarded([&]() -> long {
        IPumpInterface* pump = findPump(Handle);
        if (pump == nullptr) {
            return refuse(TextNotAPump);
        }
        return body(pump);
    });
}

// Runs Body(syringe pump); a pump of another kind gives -22 with the
// syringe text.
template <class Body>
long withSyringePump(dev_hdl Handle, Body&& body) noexcept;

// Runs Body(pump with drive, pump); a pump of another kind gives -22 with
// the drive text.
template <class Body>
long withPumpWithDrive(dev_hdl Handle, Body&& body) noexcept;

// Runs Body(force interface) over pump, its drive and the drive's force
// side; -22 with the matching text where a link is missing.
template <class Body>
long withForceMonitoring(dev_hdl Handle, Body&& body) noexcept;

ISyringePumpInterface* asSyringePump(IPumpInterface* Pump);
IPumpWithDrive* asPumpWithDrive(IPumpInterface* Pump);
// The force side of the pump's drive, or null.
IDosira4AxisInterface* forceMonitoringOf(IPumpWithDrive* Pump);

template <class Body>
long withSyringePump(dev_hdl Handle, Body&& body) noexcept
{
    return withPump(Handle, [&](IPumpInterface* pump) -> long {
        ISyringePumpInterface* syringePump = asSyringePump(pump);
        if (syringePump == nullptr) {
            return refuse(TextNotASyringePump);
        }
        return body(syringePump);
    });
}

template <class Body>
long withPumpWithDrive(dev_hdl Handle, Body&& body) noexcept
{
    return withPump(Handle, [&](IPumpInterface* pump) -> long {
        IPumpWithDrive* withDrive = asPumpWithDrive(pump);
        if (withDrive == nullptr) {
            return refuse(TextNotAPumpWithDrive);
        }
        return body(withDrive, pump);
    });
}

template <class Body>
long withForceMonitoring(dev_hdl Handle, Body&& body) noexcept
{
    return withPumpWithDrive(Handle, [&](IPumpWithDrive* withDrive, IPumpInterface*) -> long {
        IDosira4AxisInterface* force = forceMonitoringOf(withDrive);
        if (force == nullptr) {
            return refuse(TextNoForceMonitoring);
        }
        return body(force);
    });
}

} // namespace PumpApi
} // namespace Vxl
