#pragma once
// NMT slave of a slave node: takes the NMT commands addressed to the node,
// carries every one out in the order received through the NMT state machine,
// sends the boot-up message and reports every state the node enters.
#include <kelvo/ErrorCodes.h>
#include <opalio/common/CANListener.h>
#include <opalio/common/NmtTypes.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>

namespace Kelvo {

class CSlaveDevice;
class CNmtSlave;
class NmtSlavePrivate;

namespace NmtFSA {
class StateMachine;
// Data of the NMT state machine's top state.
struct StateMachineBox {
    CNmtSlave* NmtSlave = nullptr;
};
} // namespace NmtFSA

class CNmtSlave : public CCANListener {
public:
    // The low byte is the 8-bit NMT state; the initialisation sub-states
    // differ only in the high byte.
    enum eNodeState : uint16_t {
        NODE_STATE_INITIALISING = 0,
        NODE_STATE_STOPPED = 4,
        NODE_STATE_OPERATIONAL = 5,
        NODE_STATE_PREOPERATIONAL = 127,
        NODE_STATE_APP_RESET = 256,
        NODE_STATE_COMM_RESET = 512
    };
    enum eNmtMsgIdx { NMT_MSG_IDX_SERVICE_REQ = 0, NMT_MSG_IDX_NODE_ID = 1 };

    // Starts the state machine: the node is in Initialising afterwards.
    explicit CNmtSlave(CSlaveDevice* pOwner);
    ~CNmtSlave() override;
    CNmtSlave(const CNmtSlave&) = delete;
    CNmtSlave& operator=(const CNmtSlave&) = delete;

    // NMT command frame (bus dispatch thread): byte 1 = own id or 0 queues
    // byte 0 for the next step.
    void processRxMsg(const CCANMsg& rMsg) override;
    // Queues a command for the next step, behind those not yet carried out;
    // a byte that is no NMT command is ignored.
    void processNmtRequest(uint8_t Command);
    // One step: the automatic step, then the queued commands in order. A
    // command that resets the node ends the step's commands: the ones behind
    // it wait until the node is back in Pre-operational. Returns 0.
    TErrCode process();

    eNodeState nodeState() const;
    uint8_t getNmtState() const;
    TErrCode sendBootupMessage();
    // Takes the NMT slave out of its bus's listener table.
    void leave();

    boost::signals2::signal<void(unsigned short)> nodeStateChanged;

private:
    friend class NmtFSA::StateMachine;
    void nodeStateEntered(eNodeState State);
    void setNodeState(eNodeState State);
    // Takes the oldest queued command; false when none is queued.
    bool takeNmtRequest(uint8_t& Command);
    bool isInitialising() const;
    void applyNmtRequest(uint8_t Command);

    std::unique_ptr<NmtSlavePrivate> d;
};

} // namespace Kelvo
