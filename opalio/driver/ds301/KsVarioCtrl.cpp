/*
 * Proxies a multi-channel controller from the master side. Each channel operation turns a 0-based
 * channel into the object's sub-index channel + 1 and reads or writes one 16-bit value, mostly
 * through the process-data image. PDOs come from one of two paths: setupPDOs builds one transmit
 * and one receive PDO with a fixed channel-multiplexed layout. Alternatively, readRxPdoCommParam
 * and readTxPdoCommParam read a node's existing COB-ID and mapping and pick a multiplexed or plain
 * PDO from the first mapped object. Either way the lists own the PDOs, and a transmit PDO is
 * registered on the bus only after its list has taken it.
 */
#include "KsVarioCtrl.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds301/KsVarioCmRemoteRxPDO.h>
#include <opalio/driver/ds301/KsVarioCmRemoteTxPDO.h>
#include <opalio/pdo/RemotePDO.h>

namespace Kelvo {

namespace {
// In units of 100 µs, so 10000 gives 1 s as the inhibit time.
constexpr uint16_t CONFIGURED_TX_INHIBIT_TIME_100US = 10000;
constexpr uint8_t VALUE_BYTES = 2;
constexpr uint8_t CHANNEL_BITS = 16;
constexpr uint8_t ALARM_STATUS_CHANNELS = 8;
constexpr TErrCode ERR_OUT_OF_RANGE = -513;
constexpr TErrCode ERR_INVALID_ARGUMENT = -22;

// Channels count from 0 and sub-indices from 1: channel 0 is sub-index 1, channel 29 is sub-index
// 30.
uint8_t channelSub(uint8_t Channel)
{
    return static_cast<uint8_t>(Channel + 1);
}
} // namespace

CKsVarioCtrl::CKsVarioCtrl(CRemoteDevice* CANopenNode, uint8_t NoOfChannels)
    : CLogicalDevice(CANopenNode, 0), m_NoOfChannels(NoOfChannels)
{
}

CKsVarioCtrl::~CKsVarioCtrl() = default;

// ---------------------------------------------------------------------------
// Channel operations

TErrCode CKsVarioCtrl::readWord(uint16_t Index, uint8_t Sub, uint16_t& Value)
{
    return readProcData(&Value, sizeof(Value), Index, Sub, CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CKsVarioCtrl::writeWord(uint16_t Index, uint8_t Sub, uint16_t Value)
{
    return writeProcData(&Value, sizeof(Value), Index, Sub, TRANSMIT_NOW, CONSIDER_ENDIAN);
}

TErrCode CKsVarioCtrl::writeSetpoint(uint8_t Channel, int16_t Setpoint)
{
    return writeWord(OD_H2476_SETPOINT, channelSub(Channel), static_cast<uint16_t>(Setpoint));
}

TErrCode CKsVarioCtrl::readSetpoint(uint8_t Channel, int16_t& Setpoint)
{
    // The set point is read from the object itself rather than through readProcData, unlike the
    // other channel reads here.
    return readObjDicEntry(&Setpoint, sizeof(Setpoint), OD_H2476_SETPOINT, channelSub(Channel), CONSIDER_ENDIAN);
}

TErrCode CKsVarioCtrl::readProcessValue(uint8_t Channel, int16_t& ProcessValue)
{
    return readProcData(&ProcessValue, sizeof(ProcessValue), OD_H24C0_EFFECTIVE_PROCESS_VALUE, channelSub(Channel),
                        CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CKsVarioCtrl::readPIDControlValue(uint8_t Channel, int16_t& ControlValue)
{
    return readProcData(&ControlValue, sizeof(ControlValue), OD_H24BF_PID_CONTROLLER_OUTPUT, channelSub(Channel),
                        CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CKsVarioCtrl::writeManualControlValue(uint8_t Channel, int16_t ControlValue)
{
    return writeWord(OD_H24C5_MANUAL_CONTROLLER_OUTPUT, channelSub(Channel), static_cast<uint16_t>(ControlValue));
}

TErrCode CKsVarioCtrl::readStatus(uint8_t Channel, uint32_t& Status)
{
    uint16_t Word = 0;
    // Status word 2 is widened to 32 bits; Status keeps its old value on failure.
    const TErrCode Result = readWord(OD_H24D6_STATUSWORD_2, channelSub(Channel), Word);
    if (Result == 0)
        Status = Word;
    return Result;
}

TErrCode CKsVarioCtrl::writeCtrlword(uint8_t Channel, uint16_t Ctrlword)
{
    return writeWord(OD_H25DF_CTRLWORD, channelSub(Channel), Ctrlword);
}

TErrCode CKsVarioCtrl::readCtrlword(uint8_t Channel, uint16_t& Ctrlword)
{
    return readWord(OD_H25DF_CTRLWORD, channelSub(Channel), Ctrlword);
}

TErrCode CKsVarioCtrl::readGroupAlarm(uint8_t AlarmGroup, uint16_t& Alarm)
{
    // Groups count from 0 like channels: group 0 is sub-index 1.
    return readWord(OD_H25C4_GROUP_ALARM, static_cast<uint8_t>(AlarmGroup + 1), Alarm);
}

TErrCode CKsVarioCtrl::readGroupAlarms(uint8_t& Alarms)
{
    // Alarms is cleared before the read, so it is 0 even when the read fails; only group 0 is
    // consulted.
    Alarms = 0;
    uint16_t Alarm = 0;
    const TErrCode Result = readGroupAlarm(0, Alarm);
    if (Result == 0 && Alarm != 0)
        Alarms = 1;
    return Result;
}

TErrCode CKsVarioCtrl::readChannelBit(uint16_t Index, uint8_t Sub, uint8_t Channel, bool& Bit)
{
    uint16_t Word = 0;
    const TErrCode Result = readWord(Index, Sub, Word);
    if (Result == 0)
        Bit = Channel < CHANNEL_BITS && ((Word >> Channel) & 1u) != 0;
    return Result;
}

TErrCode CKsVarioCtrl::readAnalogInFail(uint8_t Channel, bool& Failed)
{
    return readChannelBit(OD_H22D4_ANALOG_IN_FAIL_1_TO_16, 0, Channel, Failed);
}

TErrCode CKsVarioCtrl::readInputStatus(uint8_t Channel, bool& InputStatus)
{
    // The sub-index follows the channel and the bit is the channel too: channel 3 reads bit 3 of
    // sub-index 4.
    return readChannelBit(OD_H25C2_INPUT_STATUS, channelSub(Channel), Channel, InputStatus);
}

TErrCode CKsVarioCtrl::readAlarmStatus(uint8_t Channel, uint8_t& AlarmStatus)
{
    // Four objects, two channels each: beyond channel 7 lies no alarm status.
    if (Channel >= ALARM_STATUS_CHANNELS)
        return ERR_OUT_OF_RANGE;
    // Even channels share an object with the next odd one. Channel 5 gives 0x23A4 + 4 = 0x23A8
    // and, being odd, its high byte; channel 4 gets the low byte of the same word.
    const uint16_t Index = static_cast<uint16_t>(OD_H23A4_STATUS_ALARM_CTRL_1_2 + (Channel & ~1u));
    uint16_t Word = 0;
    const TErrCode Result = readWord(Index, 0, Word);
    if (Result == 0)
        AlarmStatus = static_cast<uint8_t>((Channel & 1u) != 0 ? Word >> 8 : Word & 0xFF);
    return Result;
}

TErrCode CKsVarioCtrl::getNoOfChannels(uint8_t& NoOfChannels)
{
    NoOfChannels = m_NoOfChannels;
    return 0;
}

// ---------------------------------------------------------------------------
// PDOs

CKsVarioCmRemoteRxPDO* CKsVarioCtrl::createKsVarioCmRemoteRxPDO(uint8_t PdoNum)
{
    auto* pPdo = new CKsVarioCmRemoteRxPDO(this, PdoNum, m_NoOfChannels);
    if (!m_RemoteRxPDOList->addItem(pPdo)) {
        delete pPdo;
        return nullptr;
    }
    return pPdo;
}

CKsVarioCmRemoteTxPDO* CKsVarioCtrl::createRemoteTxPDO(uint8_t PdoNum, uint16_t InhibitTime100us)
{
    auto* pPdo = new CKsVarioCmRemoteTxPDO(this, PdoNum, InhibitTime100us, m_NoOfChannels);
    if (!m_RemoteTxPDOList->addItem(pPdo)) {
        delete pPdo;
        return nullptr;
    }
    // Registered only after the list accepts it, so a refused PDO is never handed to the bus.
    registerListenerOnBus(pPdo);
    return pPdo;
}

TErrCode CKsVarioCtrl::setupRemoteDeviceTxPDOs()
{
    CKsVarioCmRemoteTxPDO* pPdo = createRemoteTxPDO(0, CONFIGURED_TX_INHIBIT_TIME_100US);
    if (pPdo == nullptr)
        return logIfError(ERR_INVALID_ARGUMENT);
    // Mapping order is frame order: set point first, then control word, 2 bytes each.
    pPdo->mapChannelProcessData(VALUE_BYTES, OD_H2476_SETPOINT);
    pPdo->mapChannelProcessData(VALUE_BYTES, OD_H25DF_CTRLWORD);
    return 0;
}

TErrCode CKsVarioCtrl::setupRemoteDeviceRxPDOs()
{
    CKsVarioCmRemoteRxPDO* pPdo = createKsVarioCmRemoteRxPDO(0);
    if (pPdo == nullptr)
        return logIfError(ERR_INVALID_ARGUMENT);
    pPdo->mapChannelProcessData(VALUE_BYTES, OD_H24D6_STATUSWORD_2);
    pPdo->mapChannelProcessData(VALUE_BYTES, OD_H24C0_EFFECTIVE_PROCESS_VALUE);
    return 0;
}

TErrCode CKsVarioCtrl::setupPDOs()
{
    // The receive PDO is set up only when the transmit PDO succeeded, and the base setup only when
    // both did; the first negative code is returned.
    TErrCode Result = setupRemoteDeviceTxPDOs();
    if (Result >= 0)
        Result = setupRemoteDeviceRxPDOs();
    if (Result < 0)
        return Result;
    return CLogicalDevice::setupPDOs();
}

TErrCode CKsVarioCtrl::readPdoLayout(uint16_t CommIndex, uint16_t MappingIndex, SPdoLayout& rLayout)
{
    // Sub-index 1 of the communication parameter holds the COB-ID; sub-index 0 of the mapping
    // holds the count of mapped objects.
    TErrCode Result = readObjDicEntry(&rLayout.CobId, sizeof(rLayout.CobId), CommIndex, IPDO::PDO_PARAM_SUB1_COBID,
                                      CONSIDER_ENDIAN);
    if (Result < 0)
        return logIfError(Result);
    uint8_t Count = 0;
    Result = readObjDicEntry(&Count, sizeof(Count), MappingIndex, 0, CONSIDER_ENDIAN);
    if (Result < 0)
        return logIfError(Result);
    // With no mapped objects the layout stays non-multiplexed, and LastReadResult is the count
    // read's result.
    rLayout.LastReadResult = Result;
    if (Count != 0) {
        uint32_t First = 0;
        // A failed read of the first entry is only recorded in LastReadResult and leaves the PDO
        // non-multiplexed; the method still returns the count read's result.
        rLayout.LastReadResult = readObjDicEntry(&First, sizeof(First), MappingIndex, 1, CONSIDER_ENDIAN);
        rLayout.Multiplexed = rLayout.LastReadResult == 0
                              && IPDO::getObjDicIdxFromMapping(First) == OD_H2FFE_CHANNEL_MAPPING_DUMMY;
    }
    return Result;
}

TErrCode CKsVarioCtrl::readRxPdoCommParam(uint8_t PdoNumber)
{
    SPdoLayout Layout;
    const TErrCode Result = readPdoLayout(IPDO::rxPdoObjDicIndexCommParam(PdoNumber, m_LogicalDeviceIndex),
                                          IPDO::rxPdoObjDicIndexMapping(PdoNumber, m_LogicalDeviceIndex), Layout);
    if (Result < 0)
        return Result;
    // A new read of a PDO that the list holds renews its COB-ID.
    if (IPDO* pKnown = findPdo(m_RemoteRxPDOList, PdoNumber)) {
        pKnown->changeCOBID(Layout.CobId);
        return 0;
    }
    IPDO* pPdo = nullptr;
    if (Layout.Multiplexed) {
        pPdo = new CKsVarioCmRemoteRxPDO(this, PdoNumber, Layout.CobId, m_NoOfChannels);
    } else {
        auto* pPlain = new CRemoteRxPDO(this, PdoNumber, PDO_TRANSMISSION_TYPE_EVENT_DRIVEN_MANUF);
        pPlain->setCOBID(CCobId(Layout.CobId));
        pPdo = pPlain;
    }
    // A PDO the list refuses is deleted, and the read still reports 0.
    if (!m_RemoteRxPDOList->addItem(pPdo))
        delete pPdo;
    return 0;
}

TErrCode CKsVarioCtrl::readTxPdoCommParam(uint8_t PdoNumber)
{
    SPdoLayout Layout;
    const TErrCode Result = readPdoLayout(IPDO::txPdoObjDicIndexCommParam(PdoNumber, m_LogicalDeviceIndex),
                                          IPDO::txPdoObjDicIndexMapping(PdoNumber, m_LogicalDeviceIndex), Layout);
    if (Result < 0)
        return Result;
    // A new read of a PDO that the list holds renews its COB-ID; the PDO
    // holds its slot only while the COB-ID gives it one.
    if (IPDO* pKnown = findPdo(m_RemoteTxPDOList, PdoNumber)) {
        pKnown->changeCOBID(Layout.CobId);
        // Unlike the receive side, the result of the first-entry read is passed on, so a failure
        // there shows up even for a known PDO.
        return Layout.LastReadResult;
    }
    // Both classes reach CCANListener and IPDO through separate bases, so each pointer is taken
    // from the concrete type rather than converted from the other.
    CCANListener* pListener = nullptr;
    IPDO* pPdo = nullptr;
    if (Layout.Multiplexed) {
        auto* pCm = new CKsVarioCmRemoteTxPDO(this, PdoNumber, Layout.CobId, m_NoOfChannels);
        pListener = pCm;
        pPdo = pCm;
    } else {
        auto* pPlain = new CRemoteTxPDO(this, PdoNumber, Layout.CobId);
        pListener = pPlain;
        pPdo = pPlain;
    }
    if (!m_RemoteTxPDOList->addItem(pPdo)) {
        delete pPdo;
        return Layout.LastReadResult;
    }
    registerListenerOnBus(pListener);
    return Layout.LastReadResult;
}

} // namespace Kelvo
