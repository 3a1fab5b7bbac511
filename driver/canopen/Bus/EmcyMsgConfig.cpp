/*
 * Forwards node id selection and the COB-ID restore to the stack's emergency configuration object
 * held in the private part. A negative stack result is logged to ExceptionLogger and thrown as
 * CDeviceAccessException.
 */
#include <driver/canopen/Bus/EmcyMsgConfigPrivate.h>

#include <common/Exceptions.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace Vxl {

CEmcyMsgConfig::CEmcyMsgConfig(Kelvo::CCANopenBus* pBus) : d_ptr(new CEmcyMsgConfigPrivate(this, pBus)) {}

CEmcyMsgConfig::~CEmcyMsgConfig()
{
    // The private part has this object as its only owner; copying is deleted, so no second delete
    // can happen.
    delete d_ptr;
}

void CEmcyMsgConfig::setNodeId(uint8_t CurrentNodeId, uint8_t FutureNodeId)
{
    d_ptr->OpalioEmcyMsgConfig.setNodeId(CurrentNodeId, FutureNodeId);
}

void CEmcyMsgConfig::restoreDefaultCOBID()
{
    const TErrCode Result = d_ptr->OpalioEmcyMsgConfig.restoreDefaultCOBID();
    // Only negative results fail; zero and positive results pass.
    if (Result < 0) {
        LOG4CPLUS_ERROR(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ExceptionLogger")),
                        "Exception Vxl::CDeviceAccessException thrown: "
                            << CDeviceAccessException::buildErrorMessage(Result, &defaultErrorToString));
        throw CDeviceAccessException(Result);
    }
}

} // namespace Vxl
