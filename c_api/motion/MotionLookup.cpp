// Counting and look-up of axes and axis systems, and the axes' default
// units.
#include <c_api/motion/MotionApiSupport.h>

#include <common/SiUnits.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>
#include <device/axis/IAxisSystem.h>

#include <cstdint>
#include <stdexcept>

using namespace Vxl;
using namespace Vxl::MotionApi;

namespace {

// The low 8 bits of Prefix as a signed number.
int8_t prefixOf(int Prefix)
{
    return static_cast<int8_t>(static_cast<uint8_t>(static_cast<unsigned>(Prefix) & 0xFFu));
}

// Name look-up: the handle is 0 first, then the object (0) or -19 without
// log line or text. A null name gives what building a standard string from
// it reports (-515 through the ladder).
template <class T>
long lookUp(const SourceLocation& Where, const CNameServer<T*>& Server, const char* Name, dev_hdl* pHandle) noexcept
{
    if (!pHandle) {
        return ERR_INVALID;
    }
    *pHandle = 0;
    return CApi::guarded(Where, [&]() -> long {
        if (!Name) {
            throw std::logic_error("basic_string: construction from null is not valid");
        }
        return CApi::lookupByName(Server, Name, pHandle, ERR_NO_DEVICE);
    });
}

} // namespace

extern "C" {

long VXA_AxisCount(void)
{
    return CApi::countOf(IAxisInterface::NameServer);
}

long VXA_GetNoOfAxisSystems(void)
{
    return CApi::countOf(IAxisSystem::NameServer);
}

long VXA_LookupAxisSystemByName(const char* AxisSystemName, dev_hdl* AxisSystemHandle)
{
    return lookUp(VXL_CAPI_HERE, IAxisSystem::NameServer, AxisSystemName, AxisSystemHandle);
}

long VXA_LookupAxisByName(const char* AxisName, dev_hdl* AxisHandle)
{
    return lookUp(VXL_CAPI_HERE, IAxisInterface::NameServer, AxisName, AxisHandle);
}

long VXA_GetAxisSystemHandle(unsigned char Index, dev_hdl* AxisSystemHandle)
{
    // The count, not the highest index, follows "max. index: ".
    return CApi::guarded(VXL_CAPI_HERE, [&] {
        return CApi::lookupByIndex(IAxisSystem::NameServer, Index, AxisSystemHandle, "axis system");
    });
}

long VXA_GetAxisSystemAxisNumber(dev_hdl hAxisSystem)
{
    return withAxisSystem(VXL_CAPI_HERE, hAxisSystem,
                          [&](IAxisSystem* System) -> long { return System->axisNumber(); });
}

long VXA_GetAxisHandle(dev_hdl hAxisSystem, unsigned char AxisId, dev_hdl* AxisHandle)
{
    return withAxisSystem(VXL_CAPI_HERE, hAxisSystem, [&](IAxisSystem* System) -> long {
        if (!AxisHandle) {
            return ERR_INVALID;
        }
        *AxisHandle = 0;
        if (AxisId >= System->axisNumber()) {
            return ERR_RANGE;
        }
        *AxisHandle = CApi::toHandle(System->axisAt(AxisId));
        return OK;
    });
}

long VXA_SetDefaultPosUnit(dev_hdl hAxis, int Prefix, int Numerator)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) -> long {
        Axis->siUnits()->setPositionUnit(SiUnits::CUnit(prefixOf(Prefix), Numerator, 1));
        return OK;
    });
}

long VXA_GetDefaultPosUnit(dev_hdl hAxis, int* pPrefix, int* pNumerator)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) -> long {
        if (!pPrefix || !pNumerator) {
            return ERR_INVALID;
        }
        const int Prefix = Axis->siUnits()->positionUnit().prefix();
        const int Numerator = Axis->siUnits()->positionUnit().numerator();
        *pPrefix = Prefix;
        *pNumerator = Numerator;
        return OK;
    });
}

long VXA_SetDefaultVelUnit(dev_hdl hAxis, int Prefix, int Numerator, int Denominator)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) -> long {
        // The denominator counts the seconds of the time base: 0 would divide
        // by zero in every later conversion, a negative one reverse velocities.
        if (Denominator <= 0) {
            return ERR_INVALID;
        }
        Axis->siUnits()->setVelocityUnit(SiUnits::CUnit(prefixOf(Prefix), Numerator, Denominator));
        return OK;
    });
}

long VXA_GetDefaultVelUnit(dev_hdl hAxis, int* pPrefix, int* pNumerator, int* pDenominator)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) -> long {
        if (!pPrefix || !pNumerator || !pDenominator) {
            return ERR_INVALID;
        }
        const int Prefix = Axis->siUnits()->velocityUnit().prefix();
        const int Numerator = Axis->siUnits()->velocityUnit().numerator();
        const int Denominator = Axis->siUnits()->velocityUnit().denominator();
        *pPrefix = Prefix;
        *pNumerator = Numerator;
        *pDenominator = Denominator;
        return OK;
    });
}

} // extern "C"
