/*
 * Declares the abstract CAN bus that controllers and listeners talk to. A controller is attached
 * with setController and sends outgoing frames through writeMsg. Received frames, device errors
 * and stack errors come back in through the notify methods, and listeners are added and removed by
 * reference.
 */
#pragma once
// Interface of a CAN bus as controllers and listeners see it.
#include <kelvo/ErrorCodes.h>
#include <opalio/common/CANMsg.h>

#include <cstdint>

namespace Kelvo {

class ICANController;
class CCANListener;

class ICANBus {
public:
    virtual ~ICANBus() = default;
    virtual void setController(ICANController* pController) = 0;
    virtual ICANController* CANController() = 0;
    virtual TErrCode writeMsg(const CCANMsg& rMsg) = 0;
    virtual void notifyRecvMsg(const CCANMsg& rMsg) = 0;
    virtual CCANListener* addListener(CCANListener& rListener) = 0;
    virtual void removeListener(CCANListener& rListener) = 0;
    virtual void notifyDllEvent(uint32_t DevErrCode) = 0;
    virtual void notifyErrEvent(TErrCode ErrCode) = 0;
};

} // namespace Kelvo
