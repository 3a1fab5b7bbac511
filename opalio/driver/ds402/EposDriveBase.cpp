/*
 * Implements what the EPOS drives share: the node id and CAN bit rate objects, the controller
 * version taken from the product code, the homed status bit, and the choice of velocity source.
 * initCommParam runs the CiA 402 set-up and then inspects the process data image to pick between
 * demand and actual velocity, a choice the derived classes may refine. Profile position and homing
 * are built as EPOS-specific mode objects.
 */
#include "EposDriveBase.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds402/EposHomingMode.h>
#include <opalio/driver/ds402/EposProfilePositionMode.h>
#include <opalio/pdo/ProcessDataImage.h>

namespace Kelvo {
namespace Epos {

using namespace ObjDicEntry;

namespace {
constexpr uint16_t H1018_IDENTITY = 0x1018;
constexpr uint8_t SUB_H1018_02_PRODUCT_CODE = 2;
} // namespace

// When pOk is given it tells an unsupported rate apart from BAUD_AUTO, since both return
// KBIT_AUTO; it is set true first and cleared only in the default case.
uint8_t toEposCANBitRate(eBaudRate BaudRate, bool* pOk)
{
    if (pOk != nullptr)
        *pOk = true;
    switch (BaudRate) {
    case BAUD_KBIT_1000: return KBIT_1000;
    case BAUD_KBIT_800: return KBIT_800;
    case BAUD_KBIT_500: return KBIT_500;
    case BAUD_KBIT_250: return KBIT_250;
    case BAUD_KBIT_125: return KBIT_125;
    case BAUD_KBIT_50: return KBIT_50;
    case BAUD_KBIT_20: return KBIT_20;
    case BAUD_AUTO: return KBIT_AUTO;
    default:
        if (pOk != nullptr)
            *pOk = false;
        return KBIT_AUTO;
    }
}

CEposDriveBase::CEposDriveBase(CRemoteDevice* pCANopenNode)
    : DS402::CDriveDevice(pCANopenNode), m_VelocityReadMode(VelocityReadDemand), m_SimplifiedHandshake(false)
{
}

CEposDriveBase::~CEposDriveBase() = default;

TErrCode CEposDriveBase::writeNodeId(uint8_t NodeId)
{
    return writeObjDicEntry(&NodeId, sizeof(NodeId), H2000_NODE_ID, 0, CONSIDER_ENDIAN);
}

TErrCode CEposDriveBase::readNodeId(uint8_t& NodeId)
{
    return readObjDicEntry(&NodeId, sizeof(NodeId), H2000_NODE_ID, 0, CONSIDER_ENDIAN);
}

TErrCode CEposDriveBase::writeCANBitrate(eBaudRate BaudRate)
{
    bool bOk = false;
    // The 8-bit code is widened and written as two bytes to 0x2001; for example, BAUD_KBIT_500
    // becomes KBIT_500. An unsupported rate returns ERR_UNSUPPORTED_BITRATE with nothing written.
    const uint16_t Code = toEposCANBitRate(BaudRate, &bOk);
    if (!bOk)
        return ERR_UNSUPPORTED_BITRATE;
    return writeObjDicEntry(&Code, sizeof(Code), H2001_CAN_BITRATE, 0, CONSIDER_ENDIAN);
}

TErrCode CEposDriveBase::readEposVersion()
{
    uint32_t ProductCode = 0;
    const TErrCode Result =
        readObjDicEntry(&ProductCode, sizeof(ProductCode), H1018_IDENTITY, SUB_H1018_02_PRODUCT_CODE, CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // The version is bits 20 to 23 of the product code: 0x01234567 gives 2.
    return static_cast<TErrCode>((ProductCode >> 20) & 0x0F);
}

TErrCode CEposDriveBase::readVelocityDemandValue(int32_t& Velocity)
{
    return readProcData(&Velocity, sizeof(Velocity), DS402::ObjDicEntry::H606B_VELOCITY_DEMAND_VALUE, 0,
                        CONSIDER_ENDIAN, PDO_TRANSFER);
}

long CEposDriveBase::readIsPositionReferencedToHome()
{
    DS402::CStatusWord Word;
    // Read by SDO rather than from process data; the result is 1 or 0, or the negative error after
    // logging.
    const TErrCode Result = readStatusWord(Word, SDO_TRANSFER);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return Word.isBitmaskSet(STATUS_WORD_BIT_REFERENCED_TO_HOME) ? 1 : 0;
}

CEposHomingMode* CEposDriveBase::homingMode() const
{
    // Null when the homing mode object is not a CEposHomingMode.
    return dynamic_cast<CEposHomingMode*>(operationMode(DS402::COperationMode::HOMING));
}

DS402::COperationMode* CEposDriveBase::createOperationMode(int8_t ModeId)
{
    switch (ModeId) {
    case DS402::COperationMode::PROFILE_POSITION: return new CEposProfilePositionMode(this);
    case DS402::COperationMode::HOMING: return new CEposHomingMode(this, CEposHomingMode::EPOS1_2);
    default: return DS402::CDriveDevice::createOperationMode(ModeId);
    }
}

bool CEposDriveBase::isInputProcessData(uint16_t ObjDicIndex, uint8_t ObjDicSub) const
{
    // Without a process data image nothing counts as mapped; the index is passed through
    // logicalDeviceObjDictIdx before the lookup.
    const CProcessDataImage* pImage = processDataImage();
    return pImage != nullptr
        && pImage->containsProcDataEntry(logicalDeviceObjDictIdx(ObjDicIndex), ObjDicSub,
                                         CProcessDataImage::LocalInputProcessData);
}

TErrCode CEposDriveBase::initCommParam()
{
    const TErrCode Result = DS402::CDriveDevice::initCommParam();
    if (Result < 0)
        return Result;
    // Demand velocity wins when both are mapped; with neither, the mode stays as it was, which is
    // VelocityReadDemand after construction.
    if (isInputProcessData(DS402::ObjDicEntry::H606B_VELOCITY_DEMAND_VALUE, 0))
        m_VelocityReadMode = VelocityReadDemand;
    else if (isInputProcessData(DS402::ObjDicEntry::H606C_ACTUAL_VELOCITY, 0))
        m_VelocityReadMode = VelocityReadActual;
    return 0;
}

} // namespace Epos
} // namespace Kelvo
