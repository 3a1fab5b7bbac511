#pragma once
// What every C library of the system shares: the handler that turns an
// exception into a status code (with log line and last-error text), the copy
// of texts into caller buffers, the look-ups over name servers and the
// checking of handles. Used by the bus library and every library that links
// it.
#include <c_api/bus/CallGate.h>
#include <c_api/vorlixCAN_Bus_API.h>

#include <common/NameServer.h>

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace Vxl {

class IDeviceInterface;

namespace CApi {

// Status codes of the C API.
enum : long {
    OK = 0,
    ERR_NOT_FOUND = -2,
    ERR_AGAIN = -11,
    ERR_NO_DEVICE = -19,
    ERR_NOT_DIRECTORY = -20,
    ERR_INVALID = -22,
    ERR_NOT_SUPPORTED = -95,
    ERR_RANGE = -513,
    ERR_FAILURE = -515,
    ERR_PLUGIN = -521
};

// Where a C function stands in the source, for the log lines of the handler.
struct SourceLocation {
    const char* File;
    int Line;
    const char* Function;
};

#define VXL_CAPI_HERE ::Vxl::CApi::SourceLocation{__FILE__, __LINE__, __PRETTY_FUNCTION__}

// Which kinds the handler tries before the common ones.
enum class LadderKind {
    Plain,
    // VXB_Open: a plug-in loading failure gives -521.
    Open,
    // The device-property functions: a property failure gives -95 without a
    // log line.
    Property
};

// Translates the exception being handled (call it only inside a catch
// block) into a status code; logs on "CApiLogger" and sets the last-error
// text as the ladder says. Never throws.
long handleCurrentException(const SourceLocation& Where, LadderKind Kind = LadderKind::Plain) noexcept;

// Runs Body (returning long) and turns any exception into a status code,
// without passing the call gate: for the life-cycle functions, which hold the
// life cycle instead.
template <class Body>
long handled(const SourceLocation& Where, LadderKind Kind, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return handleCurrentException(Where, Kind);
    }
}

// Runs Body (returning long) as one call through the call gate and turns any
// exception into a status code. A call that finds no open system (a close or
// an open runs on another thread, or the exit has closed the system) does not
// run Body: -22 with the last-error text "No device configuration is open.".
template <class Body>
long guarded(const SourceLocation& Where, LadderKind Kind, Body&& body) noexcept
{
    const CCallAdmission Admission;
    if (!Admission.admitted()) {
        return refuseClosedSystem();
    }
    return handled(Where, Kind, std::forward<Body>(body));
}

template <class Body>
long guarded(const SourceLocation& Where, Body&& body) noexcept
{
    return guarded(Where, LadderKind::Plain, std::forward<Body>(body));
}

// The calling thread's last-error text.
void setLastError(const std::string& Text) noexcept;
const std::string& lastError() noexcept;

// Copies Text into Buffer, Size bytes in all: the text, cut to Size - 1 bytes
// when longer, then zero bytes up to Size, so the copy always ends with a
// zero inside the buffer. 0 (also for Size 0, which writes nothing), or -22
// (nothing written) for a null buffer or a negative size.
long copyText(const std::string& Text, char* Buffer, int Size) noexcept;

// Thrown for a null name or path; the handler gives -515.
[[noreturn]] void throwNullArgument(const char* What);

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

// The object that Handle names on the name server, or null. The handle is
// compared with the registered addresses, never dereferenced.
template <class T>
T* findOn(const CNameServer<T*>& Server, dev_hdl Handle)
{
    if (Handle == 0) {
        return nullptr;
    }
    T* Object = toPointer<T>(Handle);
    return Server.isObjectRegistered(Object) ? Object : nullptr;
}

// The number of entries of the name server, as one call through the call
// gate; 0, as for a closed system, when the call finds no open system.
template <class T>
long countOf(const CNameServer<T*>& Server) noexcept
{
    const CCallAdmission Admission;
    return Admission.admitted() ? static_cast<long>(Server.size()) : 0;
}

// Logs "Invalid <Kind> index <Index> (max. index: <Count>)" on "CApiLogger".
void logInvalidIndex(const char* Kind, unsigned Index, size_t Count);

// Index look-up: *pHandle = 0, then the object Index steps from the first in
// name order (0), or -513 with the index line; -22 for a null pHandle.
template <class T>
long lookupByIndex(const CNameServer<T*>& Server, unsigned char Index, dev_hdl* pHandle, const char* Kind)
{
    if (!pHandle) {
        return ERR_INVALID;
    }
    *pHandle = 0;
    const size_t Count = Server.size();
    if (Index >= Count) {
        logInvalidIndex(Kind, Index, Count);
        return ERR_RANGE;
    }
    auto It = Server.namesBegin();
    for (unsigned Step = 0; Step < Index; ++Step) {
        ++It;
    }
    *pHandle = toHandle(It->second);
    return OK;
}

// Name look-up: *pHandle = 0, then the registered object (0) or NotFound
// without log line or text; a null name throws (-515 through the handler).
// Run it inside guarded(); -22 for a null pHandle.
template <class T>
long lookupByName(const CNameServer<T*>& Server, const char* Name, dev_hdl* pHandle, long NotFound)
{
    if (!pHandle) {
        return ERR_INVALID;
    }
    *pHandle = 0;
    if (!Name) {
        throwNullArgument("name");
    }
    T* Object = Server.getObjectOrDefault(Name, nullptr);
    if (!Object) {
        return NotFound;
    }
    *pHandle = toHandle(Object);
    return OK;
}

// The device of the I/O device registered under Name, or null when the name
// is not there or the I/O device has no device.
template <class T>
IDeviceInterface* deviceOfNamed(const CNameServer<T*>& Server, const std::string& Name)
{
    T* IoDevice = Server.getObjectOrDefault(Name, nullptr);
    return IoDevice ? IoDevice->device() : nullptr;
}

// Device look-up by name over an input-side and an output-side name server:
// the device's address (0), else *pHandle = 0 and -2. The handle is written
// only then; a null name throws before anything is written (-515 through the
// handler). Run it inside guarded(); -22 for a null pHandle.
template <class In, class Out>
long lookupDeviceByName(const CNameServer<In*>& InServer, const CNameServer<Out*>& OutServer, const char* Name,
                        dev_hdl* pHandle)
{
    if (!pHandle) {
        return ERR_INVALID;
    }
    if (!Name) {
        throwNullArgument("name");
    }
    const std::string Key(Name);
    IDeviceInterface* Device = deviceOfNamed(InServer, Key);
    if (!Device) {
        Device = deviceOfNamed(OutServer, Key);
    }
    *pHandle = toHandle(Device);
    return Device ? OK : ERR_NOT_FOUND;
}

// The device that a device handle names: a device of the environment's
// device registry, the device of an I/O device on the analog, digital or
// controller name servers, or a valve, axis or pump that is a device itself.
// Null for anything else; the handle is not dereferenced before it is found.
IDeviceInterface* resolveDevice(dev_hdl Handle);

// resolveDevice, and for an unknown handle the line "Invalid device handle"
// on the diagnostics logger and the last-error text "Invalid device handle
// parameter".
IDeviceInterface* resolveDeviceOrReport(dev_hdl Handle);

} // namespace CApi
} // namespace Vxl
