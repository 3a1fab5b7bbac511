/*
 * Private part of CEmcyMsgConfig: the back pointer and the stack's emergency configuration object
 * built on the bus.
 */
#pragma once
#include <driver/canopen/Bus/EmcyMsgConfig.h>

#include <opalio/emcy/EmcyMsgConfig.h>

namespace Vxl {

class CEmcyMsgConfigPrivate {
public:
    CEmcyMsgConfigPrivate(CEmcyMsgConfig* q, Kelvo::CCANopenBus* pBus) : q_ptr(q), OpalioEmcyMsgConfig(pBus) {}

    CEmcyMsgConfig* q_ptr;
    Kelvo::CEmcyMsgConfig OpalioEmcyMsgConfig;
};

} // namespace Vxl
