/*
 * Exposes the valve name server as C functions that return long result codes. The count and both
 * lookups hand off to shared helpers from CApiSupport. The per-handle functions resolve the handle
 * with findOn and answer ERR_INVALID when it names no registered valve. Every function except the
 * count runs its body inside guarded, together with the call site.
 */
#include <c_api/vorlixCAN_Valve_API.h>

#include <c_api/bus/CApiSupport.h>

#include <device/valve/IValve.h>

using namespace Vxl;
using namespace Vxl::CApi;

extern "C" {

long VXV_GetNoOfValves(void)
{
    return countOf(IValve::NameServer);
}

long VXV_LookupValveByName(const char* pValveName, dev_hdl* ValveHandle)
{
    // ERR_NO_DEVICE is the result for an unknown name, which the tests see as -19.
    return guarded(VXL_CAPI_HERE,
                   [&] { return lookupByName(IValve::NameServer, pValveName, ValveHandle, ERR_NO_DEVICE); });
}

long VXV_GetValveHandle(unsigned char Index, dev_hdl* ValveHandle)
{
    // "valve" names the kind of device in the out-of-range log message, e.g. "Invalid valve index
    // 1 (max. index: 1)".
    return guarded(VXL_CAPI_HERE, [&] { return lookupByIndex(IValve::NameServer, Index, ValveHandle, "valve"); });
}

long VXV_NumberOfValvePositions(dev_hdl hValve)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        IValve* Valve = findOn(IValve::NameServer, hValve);
        if (!Valve) {
            return ERR_INVALID;
        }
        return Valve->numberOfValvePositions();
    });
}

long VXV_ActualValvePosition(dev_hdl hValve)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        IValve* Valve = findOn(IValve::NameServer, hValve);
        if (!Valve) {
            return ERR_INVALID;
        }
        // -1 and -2 are the valve's own answers (unknown, not initialised).
        return Valve->actualValvePosition();
    });
}

long VXV_SwitchValveToPosition(dev_hdl hValve, int LogicalValvePosition)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        IValve* Valve = findOn(IValve::NameServer, hValve);
        if (!Valve) {
            return ERR_INVALID;
        }
        // This function does no range check; the valve checks the position, and the tests see -513
        // with the last-error text set.
        Valve->switchToPosition(LogicalValvePosition);
        return OK;
    });
}

} // extern "C"
