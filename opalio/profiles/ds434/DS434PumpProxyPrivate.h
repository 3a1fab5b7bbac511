#pragma once
// The steps both syringe-pump proxies share: the toggle-bit handshakes of the
// control word and the direct command, the status waits and the FSA-status
// change. The firmware generations differ in the pump-status sub-index.
#include <opalio/device/LogicalDevice.h>
#include <opalio/profiles/ds434/DS434_pump_common.h>

#include <cstdint>

namespace Kelvo {
namespace DS434Pump {

class CSyringePumpProxyCore {
public:
    CSyringePumpProxyCore(CLogicalDevice* Device, uint8_t PumpStatusSubIndex)
        : m_Device(Device), m_PumpStatusSubIndex(PumpStatusSubIndex)
    {
    }

    // The copy's value from the device by SDO (only the first time).
    TErrCode read_H6010_DIRECT_COMMAND_Once();
    TErrCode read_H6001_CTRL_WORD_Once();
    TErrCode write_H6010_DIRECT_COMMAND();
    // The direct-command handshake; the caller holds the device-access lock.
    TErrCode executeDirectCommand(uint8_t Command);
    // The FSA-command handshake under the device-access lock.
    TErrCode executeFSACommand(uint8_t FSACommand);
    // 0 once all bits of the mask are set (or all clear) in the pump status;
    // -1633 after the time-out. A status that does not hold at the first
    // look is not waited for on the dispatch thread of the node's bus, which
    // would have to deliver the next one: -16 at once with a log line. On
    // the bus's event thread the status is read by SDO, at most once every
    // 10 ms (CWaitScope).
    TErrCode waitForPumpStatusWordBitsSet(uint16_t Mask, uint32_t TimeoutMs);
    TErrCode waitForPumpStatusWordBitsCleared(uint16_t Mask, uint32_t TimeoutMs);
    TErrCode waitForFSAStatus(uint8_t FSAStatus, uint32_t TimeoutMs);

    TErrCode readFSAStatus(DS434::CStatusWord& StatusWord);
    TErrCode readPumpStatus(CStatusWord& StatusWord);
    // Dosing and change-of-flow steps up to the wait; each failure logged.
    TErrCode sendDosing(int32_t Volume, int32_t Flow, uint8_t Command);
    TErrCode sendFlow(int32_t Flow);
    // Received FSA status: events 4, 5, 7 and 8.
    void handleFSAStatusChange();

    DS434::COperationCommand H6010DirectCommandEntry;
    DS434::CControlWord H6001ControlWordEntry;
    DS434::CStatusWord LastStatusWord;
    CStatusWord LastPumpStatus;

private:
    TErrCode waitForPumpStatus(uint16_t Mask, bool Set, uint32_t TimeoutMs);

    CLogicalDevice* m_Device;
    uint8_t m_PumpStatusSubIndex;
};

} // namespace DS434Pump
} // namespace Kelvo
