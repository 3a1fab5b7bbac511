#pragma once
// Restores the emergency COB-ID (object 0x1014) of a remote node to the
// default of the node id it is about to get, for applications that change
// node ids on a CANopen bus (COpalioCANopenBus::opalioBus gives the stack
// bus).
#include <cstdint>

namespace Kelvo {
class CCANopenBus;
}

namespace Vxl {

class CEmcyMsgConfigPrivate;

class CEmcyMsgConfig {
public:
    explicit CEmcyMsgConfig(Kelvo::CCANopenBus* pBus);
    virtual ~CEmcyMsgConfig();
    CEmcyMsgConfig(const CEmcyMsgConfig&) = delete;
    CEmcyMsgConfig& operator=(const CEmcyMsgConfig&) = delete;

    // The node is addressed under CurrentNodeId; the COB-ID written is the
    // default of FutureNodeId.
    void setNodeId(uint8_t CurrentNodeId, uint8_t FutureNodeId);
    // SDO transfers on the caller's thread; a failure throws
    // CDeviceAccessException with the stack's code.
    void restoreDefaultCOBID();

private:
    CEmcyMsgConfigPrivate* d_ptr;
};

} // namespace Vxl
