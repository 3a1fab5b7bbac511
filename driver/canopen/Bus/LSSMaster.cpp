/*
 * Wraps the stack's LSS master for the device model. Every method checks the pointer and forwards
 * to the stack call of the same name. On a negative result it logs the message to ExceptionLogger
 * and throws CDeviceAccessException with the code. Values that the stack hands back through
 * reference arguments come back as return values. No method enforces an order of LSS steps, such
 * as switching to configuration state before configuring; the caller keeps it.
 */
#include "LSSMaster.h"

#include <common/Exceptions.h>

#include <opalio/lss/LSSMaster.h>
#include <opalio/lss/LSSMsg.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace Vxl {

namespace {

// A negative stack result: logged at the caller's place, then raised.
#define VXL_CHECK_LSS_RESULT(Call)                                                                        \
    do {                                                                                                  \
        const TErrCode Result_ = (Call);                                                                  \
        if (Result_ < 0) {                                                                                \
            LOG4CPLUS_ERROR(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ExceptionLogger")),            \
                            "Exception Vxl::CDeviceAccessException thrown: "                              \
                                << CDeviceAccessException::buildErrorMessage(Result_, &defaultErrorToString)); \
            throw CDeviceAccessException(Result_);                                                        \
        }                                                                                                 \
    } while (false)

Kelvo::CLSSMaster& lss(Kelvo::CLSSMaster* pMaster)
{
    // A null master throws CNullPointerException before any stack call, so no method dereferences
    // a null pointer.
    CNullPointerException::throwIfNull(pMaster, "No LSS master");
    return *pMaster;
}

} // namespace

CLSSMaster::CLSSMaster(Kelvo::CLSSMaster* pOpalioLSSMaster) : m_OpalioLSSMaster(pOpalioLSSMaster) {}

CLSSMaster::~CLSSMaster() = default;

uint8_t CLSSMaster::inquireNodeId()
{
    // Starts at 255, outside the 1 to 127 node id range.
    uint8_t NodeId = 255;
    VXL_CHECK_LSS_RESULT(lss(m_OpalioLSSMaster).inquireNodeId(NodeId));
    return NodeId;
}

void CLSSMaster::switchToStateWaitingGlobal()
{
    VXL_CHECK_LSS_RESULT(lss(m_OpalioLSSMaster).switchToStateWaitingGlobal());
}

void CLSSMaster::switchToStateConfigurationGlobal()
{
    VXL_CHECK_LSS_RESULT(lss(m_OpalioLSSMaster).switchToStateConfigurationGlobal());
}

void CLSSMaster::switchToStateConfiguration(const Kelvo::CIdentityObject& Address)
{
    VXL_CHECK_LSS_RESULT(lss(m_OpalioLSSMaster).switchToStateConfiguration(Address));
}

Kelvo::CIdentityObject CLSSMaster::inquireLSSAddress()
{
    Kelvo::CIdentityObject Identity;
    VXL_CHECK_LSS_RESULT(lss(m_OpalioLSSMaster).inquireLSSAddress(Identity));
    return Identity;
}

void CLSSMaster::configureNodeId(int8_t NodeId)
{
    // The id travels as a signed 8-bit value; every id from 1 to 127 fits without change.
    VXL_CHECK_LSS_RESULT(lss(m_OpalioLSSMaster).configureNodeId(NodeId));
}

bool CLSSMaster::identifyNonConfigured()
{
    // Returned only when the stack call succeeds; a negative result throws before the return.
    bool Identified = false;
    VXL_CHECK_LSS_RESULT(lss(m_OpalioLSSMaster).identifyNonConfigured(Identified));
    return Identified;
}

bool CLSSMaster::identify(const Kelvo::CLSSAddressRange& AddressRange)
{
    bool Identified = false;
    VXL_CHECK_LSS_RESULT(lss(m_OpalioLSSMaster).identify(AddressRange, Identified));
    return Identified;
}

void CLSSMaster::storeConfiguration()
{
    VXL_CHECK_LSS_RESULT(lss(m_OpalioLSSMaster).storeConfiguration());
}

void CLSSMaster::configureBaudRate(Kelvo::eBaudRate BaudRate)
{
    // Only hands the rate to the stack; activateBaudRate is the separate step that switches to it.
    VXL_CHECK_LSS_RESULT(lss(m_OpalioLSSMaster).configureBaudRate(BaudRate));
}

void CLSSMaster::activateBaudRate()
{
    VXL_CHECK_LSS_RESULT(lss(m_OpalioLSSMaster).activateBaudRate());
}

void CLSSMaster::selectBaudRate(Kelvo::eBaudRate BaudRate)
{
    VXL_CHECK_LSS_RESULT(lss(m_OpalioLSSMaster).selectBaudRate(BaudRate));
}

} // namespace Vxl
