#pragma once
// Rewrites a remote node's EMCY COB-ID (object 0x1014) so that it follows
// the node's new node id.
#include <kelvo/ErrorCodes.h>

#include <cstdint>
#include <memory>

namespace Kelvo {

class CCANopenBus;
class CEmcyMsgConfigPrivate;

class CEmcyMsgConfig {
public:
    explicit CEmcyMsgConfig(CCANopenBus* Bus);
    virtual ~CEmcyMsgConfig();
    CEmcyMsgConfig(const CEmcyMsgConfig&) = delete;
    CEmcyMsgConfig& operator=(const CEmcyMsgConfig&) = delete;

    // No bus traffic.
    void setNodeId(uint8_t CurrentNodeId, uint8_t FutureNodeId);
    // Reads 0x1014 from the current node, invalidates it, then writes the
    // default identifier of the future node id with the validity bit as
    // read. 0, or the negative SDO error of the read or the final write.
    TErrCode restoreDefaultCOBID();

private:
    std::unique_ptr<CEmcyMsgConfigPrivate> d_ptr;
};

} // namespace Kelvo
