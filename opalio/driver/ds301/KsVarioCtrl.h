#pragma once
// Master-side proxy of a KS Vario multi-channel controller: logical device
// 0 of its node, up to 30 PID control channels whose objects are indexed by
// channel (sub-index = channel + 1, channels counted from 0). Its PDOs are
// channel-multiplexed.
#include <opalio/device/LogicalDevice.h>

#include <cstdint>

namespace Kelvo {

class CKsVarioCmRemoteRxPDO;
class CKsVarioCmRemoteTxPDO;

class CKsVarioCtrl : public CLogicalDevice {
public:
    // The largest channel count of the controller; not enforced.
    static constexpr uint8_t ChannelsMax = 30;

    enum eObjDicId : uint16_t {
        OD_H22D4_ANALOG_IN_FAIL_1_TO_16 = 0x22D4,
        OD_H23A4_STATUS_ALARM_CTRL_1_2 = 0x23A4,
        OD_H23A6_STATUS_ALARM_CTRL_3_4 = 0x23A6,
        OD_H23A8_STATUS_ALARM_CTRL_5_6 = 0x23A8,
        OD_H23AA_STATUS_ALARM_CTRL_7_8 = 0x23AA,
        OD_H2476_SETPOINT = 0x2476,
        OD_H24BF_PID_CONTROLLER_OUTPUT = 0x24BF,
        OD_H24C0_EFFECTIVE_PROCESS_VALUE = 0x24C0,
        OD_H24C5_MANUAL_CONTROLLER_OUTPUT = 0x24C5,
        OD_H24D6_STATUSWORD_2 = 0x24D6,
        OD_H25C2_INPUT_STATUS = 0x25C2,
        OD_H25C4_GROUP_ALARM = 0x25C4,
        OD_H25D8_CTRL_MANUAL = 0x25D8,
        OD_H25DE_CTRL_SIGNAL_SUMMARY = 0x25DE,
        OD_H25DF_CTRLWORD = 0x25DF,
        OD_H2FFE_CHANNEL_MAPPING_DUMMY = 0x2FFE
    };

    // Bits of a channel's control word (0x25DF).
    enum eCtrlwordBits : uint16_t {
        CW_2ND_SETPOINT = 0x0001,
        CW_2ND_PARAM_SET_ACTIVE = 0x0002,
        CW_CONTROLLER_OFF = 0x0004,
        CW_BOOST_ACTIVE = 0x0008,
        CW_SIGNAL_MANUAL_OPERATION = 0x0010,
        CW_2ND_ACTUATOR_VALUE = 0x0020,
        CW_ALARM_RESET = 0x0040,
        CW_START_OPTIMIZATION = 0x4000,
        CW_TAKE_OPTIM_PARAM = 0x8000
    };

    CKsVarioCtrl(CRemoteDevice* CANopenNode, uint8_t NoOfChannels);
    ~CKsVarioCtrl() override;

    // The node's PDOs: a first mapping entry for object 0x2FFE makes the PDO
    // channel-multiplexed, else it is an ordinary one.
    TErrCode readRxPdoCommParam(uint8_t PdoNumber) override;
    TErrCode readTxPdoCommParam(uint8_t PdoNumber) override;
    // The configured PDOs, written to the node.
    TErrCode setupPDOs() override;
    // Transmit PDO 0: set point and control word of every channel.
    virtual TErrCode setupRemoteDeviceTxPDOs();
    // Receive PDO 0: status word 2 and effective process value.
    virtual TErrCode setupRemoteDeviceRxPDOs();

    // Channel operations: 0 or the transfer's negative code; out values are
    // defined only on 0.
    TErrCode writeSetpoint(uint8_t Channel, int16_t Setpoint);
    TErrCode readSetpoint(uint8_t Channel, int16_t& Setpoint);
    TErrCode readProcessValue(uint8_t Channel, int16_t& ProcessValue);
    TErrCode readPIDControlValue(uint8_t Channel, int16_t& ControlValue);
    TErrCode writeManualControlValue(uint8_t Channel, int16_t ControlValue);
    TErrCode readStatus(uint8_t Channel, uint32_t& Status);
    TErrCode writeCtrlword(uint8_t Channel, uint16_t Ctrlword);
    TErrCode readCtrlword(uint8_t Channel, uint16_t& Ctrlword);
    TErrCode readGroupAlarm(uint8_t AlarmGroup, uint16_t& Alarm);
    // 1 when group 0 reports an alarm, else 0.
    TErrCode readGroupAlarms(uint8_t& Alarms);
    // Channels 0-15; false for the others.
    TErrCode readAnalogInFail(uint8_t Channel, bool& Failed);
    // Channels 0-7; -513 for the others, nothing transferred.
    TErrCode readAlarmStatus(uint8_t Channel, uint8_t& AlarmStatus);
    // Channels 0-15; false for the others.
    TErrCode readInputStatus(uint8_t Channel, bool& InputStatus);
    TErrCode getNoOfChannels(uint8_t& NoOfChannels);

    // Appended to the PDO lists, which own them; null when a list is full.
    CKsVarioCmRemoteRxPDO* createKsVarioCmRemoteRxPDO(uint8_t PdoNum);
    // Registered on the node's bus at once.
    CKsVarioCmRemoteTxPDO* createRemoteTxPDO(uint8_t PdoNum, uint16_t InhibitTime100us);

protected:
    // Image read / write of a 16-bit value.
    TErrCode readWord(uint16_t Index, uint8_t Sub, uint16_t& Value);
    TErrCode writeWord(uint16_t Index, uint8_t Sub, uint16_t Value);
    // Bit Channel of the channel-indexed word at the object; false beyond 15.
    TErrCode readChannelBit(uint16_t Index, uint8_t Sub, uint8_t Channel, bool& Bit);

    uint8_t m_NoOfChannels;

private:
    struct SPdoLayout {
        uint32_t CobId = 0;
        // The first mapped object is the channel-multiplexing dummy.
        bool Multiplexed = false;
        // The result of the last read of the mapping.
        TErrCode LastReadResult = 0;
    };
    // COB-ID and mapping of one PDO; negative (logged) when the COB-ID or the
    // number of mapped objects cannot be read.
    TErrCode readPdoLayout(uint16_t CommIndex, uint16_t MappingIndex, SPdoLayout& rLayout);
};

} // namespace Kelvo
