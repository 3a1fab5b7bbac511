#include <c_api/bus/CApiSupport.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <core/IDeviceInterface.h>
#include <device/controller/ControllerInterface.h>
#include <device/io/AnalogInInterface.h>
#include <device/io/AnalogOutInterface.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>
#include <device/axis/IAxisInterface.h>
#include <device/pump/IPumpInterface.h>
#include <device/valve/IValve.h>

#include <kelvo/Diag.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include <pthread.h>

namespace Vxl {
namespace CApi {

namespace {

void freeLastError(void* Text) noexcept;

// The calling thread's last-error text lives on the heap, and a pthread key
// (never deleted) frees it when the thread ends. The thread runs the
// destructors of its keys after those of its thread_local objects, and again
// for keys set meanwhile: a text set by a call from either kind of
// destructor is freed too, and a call from a key destructor never meets a
// text destroyed before it.
struct LastErrorKey {
    LastErrorKey() : Made(::pthread_key_create(&Key, &freeLastError) == 0) {}
    pthread_key_t Key;
    const bool Made;
};

const LastErrorKey& lastErrorKey()
{
    // Never destroyed: calls on other threads use it while the exiting
    // thread destroys the statics.
    static const LastErrorKey* const Key = new LastErrorKey();
    return *Key;
}

thread_local std::string* t_LastError = nullptr;
// The thread_local text kept without a key has been destroyed.
thread_local bool t_KeptGone = false;

struct KeptText {
    std::string Text;
    ~KeptText()
    {
        t_LastError = nullptr;
        t_KeptGone = true;
    }
};

void freeLastError(void* Text) noexcept
{
    delete static_cast<std::string*>(Text);
    t_LastError = nullptr;
}

// The calling thread's text, made on first use; null when none can be had.
std::string* ownLastError() noexcept
{
    if (t_LastError) {
        return t_LastError;
    }
    try {
        const LastErrorKey& Key = lastErrorKey();
        std::unique_ptr<std::string> Text(new std::string());
        if (Key.Made && ::pthread_setspecific(Key.Key, Text.get()) == 0) {
            t_LastError = Text.release();
        } else if (!t_KeptGone) {
            // No key to free it (the process has used up its keys): a
            // thread_local text.
            thread_local KeptText Kept;
            t_LastError = &Kept.Text;
        }
    } catch (...) {
        return nullptr;
    }
    return t_LastError;
}

log4cplus::Logger& capiLogger()
{
    static log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CApiLogger"));
    return Logger;
}

void logError(const SourceLocation& Where, const std::string& Text)
{
    log4cplus::Logger& Logger = capiLogger();
    if (Logger.isEnabledFor(log4cplus::ERROR_LOG_LEVEL)) {
        Logger.forcedLog(log4cplus::ERROR_LOG_LEVEL, Text, Where.File, Where.Line, Where.Function);
    }
}

// Logs Text, stores Stored as last-error text and returns Result.
long fail(const SourceLocation& Where, const std::string& Text, const char* Stored, long Result)
{
    logError(Where, Text);
    setLastError(Stored);
    return Result;
}

long unexpected(const SourceLocation& Where, const std::exception& e)
{
    return fail(Where, std::string("unexpected exception: ") + e.what(), e.what(), ERR_FAILURE);
}

template <class Server>
bool isDeviceOfIoDevice(const Server& IoDevices, const IDeviceInterface* Candidate)
{
    for (auto It = IoDevices.namesBegin(); It != IoDevices.namesEnd(); ++It) {
        if (It->second && It->second->device() == Candidate) {
            return true;
        }
    }
    return false;
}

// The device of a valve, axis or pump registered under exactly this
// address, when it is a device itself.
template <class T>
IDeviceInterface* deviceOfServed(const CNameServer<T*>& Server, dev_hdl Handle)
{
    T* Object = findOn(Server, Handle);
    return Object ? dynamic_cast<IDeviceInterface*>(Object) : nullptr;
}

} // namespace

long handleCurrentException(const SourceLocation& Where, LadderKind Kind) noexcept
{
    try {
        try {
            throw;
        } catch (const CPluginLoadingException& e) {
            if (Kind != LadderKind::Open) {
                return unexpected(Where, e);
            }
            return fail(Where, e.what(), e.what(), ERR_PLUGIN);
        } catch (const CPropertyException& e) {
            if (Kind != LadderKind::Property) {
                return unexpected(Where, e);
            }
            setLastError(e.what());
            return ERR_NOT_SUPPORTED;
        } catch (const CDeviceAccessException& e) {
            const long Code = e.getErrorCode();
            // A code of 0 would read as success.
            const long Result = Code < 0 ? Code : (Code > 0 ? -Code : ERR_FAILURE);
            return fail(Where, e.what(), e.what(), Result);
        } catch (const std::range_error& e) {
            return fail(Where, e.what(), e.what(), ERR_RANGE);
        } catch (const std::exception& e) {
            return unexpected(Where, e);
        } catch (...) {
            return fail(Where, "unknown exception", "unknown exception", ERR_FAILURE);
        }
    } catch (...) {
        // Logging or storing the text failed (out of memory): the code still
        // tells the caller that the call failed.
        return ERR_FAILURE;
    }
}

void setLastError(const std::string& Text) noexcept
{
    std::string* Stored = ownLastError();
    if (!Stored) {
        return;
    }
    try {
        *Stored = Text;
    } catch (...) {
        Stored->clear();
    }
}

const std::string& lastError() noexcept
{
    // Never destroyed, as the key.
    static const std::string* const NoText = new std::string();
    return t_LastError ? *t_LastError : *NoText;
}

long copyText(const std::string& Text, char* Buffer, int Size) noexcept
{
    if (!Buffer || Size < 0) {
        return ERR_INVALID;
    }
    if (Size == 0) {
        return OK;
    }
    // One byte is kept for the terminating zero.
    const size_t Count = static_cast<size_t>(Size);
    const size_t Copied = Text.size() < Count ? Text.size() : Count - 1;
    std::memcpy(Buffer, Text.data(), Copied);
    std::memset(Buffer + Copied, 0, Count - Copied);
    return OK;
}

void throwNullArgument(const char* What)
{
    throw std::invalid_argument(std::string("Null pointer passed as ") + What);
}

void logInvalidIndex(const char* Kind, unsigned Index, size_t Count)
{
    LOG4CPLUS_ERROR(capiLogger(), "Invalid " << Kind << " index " << Index << " (max. index: " << Count << ")");
}

IDeviceInterface* resolveDevice(dev_hdl Handle)
{
    if (Handle == 0) {
        return nullptr;
    }
    // A valve, axis or pump that is a device itself serves as that device.
    if (IDeviceInterface* Device = deviceOfServed(IValve::NameServer, Handle)) {
        return Device;
    }
    if (IDeviceInterface* Device = deviceOfServed(IAxisInterface::NameServer, Handle)) {
        return Device;
    }
    if (IDeviceInterface* Device = deviceOfServed(IPumpInterface::NameServer, Handle)) {
        return Device;
    }
    IDeviceInterface* Candidate = toPointer<IDeviceInterface>(Handle);
    if (CEnvironment::getInstance()->deviceRegistry().containsObject(Candidate)) {
        return Candidate;
    }
    if (isDeviceOfIoDevice(IAnalogInInterface::NameServer, Candidate) ||
        isDeviceOfIoDevice(IAnalogOutInterface::NameServer, Candidate) ||
        isDeviceOfIoDevice(IDigitalInInterface::NameServer, Candidate) ||
        isDeviceOfIoDevice(IDigitalOutInterface::NameServer, Candidate) ||
        isDeviceOfIoDevice(IControllerInterface::NameServer, Candidate)) {
        return Candidate;
    }
    return nullptr;
}

IDeviceInterface* resolveDeviceOrReport(dev_hdl Handle)
{
    IDeviceInterface* Device = resolveDevice(Handle);
    if (!Device) {
        LOG4CPLUS_ERROR(Kelvo::Diag::diagLogger(), "Invalid device handle");
        setLastError("Invalid device handle parameter");
    }
    return Device;
}

} // namespace CApi
} // namespace Vxl
