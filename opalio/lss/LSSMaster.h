#pragma once
// Master side of the layer setting services: blocking requests on 0x7E5,
// answers on 0x7E4 through a one-slot box filled by the dispatch thread.
// Services are serialised: one runs at a time. A service that waits for an
// answer fails at once with -16 and a log line, nothing sent, when called on
// the bus's dispatch thread, which would have to deliver the answer.
#include <opalio/common/CANListener.h>
#include <opalio/common/CANopenTypes.h>
#include <opalio/device/IdentityObject.h>
#include <opalio/lss/LSSMsg.h>

#include <memory>

namespace Kelvo {

class CCANopenBus;
class LSSMasterPrivate;

class CLSSMaster : public CCANListener {
public:
    enum eCobId : uint32_t { LSS_COBID_RX = 2020, LSS_COBID_TX = 2021 };
    static constexpr uint16_t TRANSFER_TIMEOUT_DEFAULT_MS = 200;
    static constexpr uint16_t STORE_TIMEOUT_DEFAULT_MS = 1000;
    static constexpr uint16_t SWITCH_DELAY_MS = 200;

    // Listener for 0x7E4 bound to pBus; the creator registers it.
    explicit CLSSMaster(CCANopenBus* pBus);
    ~CLSSMaster() override;

    // Answer reception on the dispatch thread.
    void processRxMsg(const CCANMsg& rMsg) override;

    TErrCode switchToStateWaitingGlobal();
    TErrCode switchToStateConfigurationGlobal();
    // Selective switch; -1283 unless the node acknowledges.
    TErrCode switchToStateConfiguration(const CIdentityObject& Identity);
    TErrCode inquireNodeId(uint8_t& rNodeId);
    TErrCode inquireLSSAddress(CIdentityObject& rIdentity);
    TErrCode inquireLSSAddressPart(CIdentityObject::Index Part, uint32_t& rValue);
    TErrCode configureNodeId(int8_t NodeId);
    // -22 for a rate without a CiA index; nothing is sent then.
    TErrCode configureBaudRate(eBaudRate BaudRate);
    TErrCode activateBaudRate();
    // Waits at least 1000 ms for the answer.
    TErrCode storeConfiguration();
    // No answer counts as "no node" (false, 0).
    TErrCode identifyNonConfigured(bool& rIdentified);
    TErrCode identify(const CLSSAddressRange& Range, bool& rIdentified);
    // Closes the master's own bus and connects it again at the rate.
    TErrCode selectBaudRate(eBaudRate BaudRate);

    void setDefaultTransferTimeout();
    void setTransferTimeout(uint16_t Timeout_ms);
    uint16_t transferTimeout() const;

private:
    std::unique_ptr<LSSMasterPrivate> d_ptr;
};

} // namespace Kelvo
