/*
 * Gives each TMCM axis a CiA 402 drive with a fixed PDO layout placed in its own logical device's
 * object range. The constructor records the axis number, which offsets both object indices and PDO
 * communication indices. When setupPDOs finds a PDO list empty, it creates three receive and three
 * transmit PDOs from the tables below, maps each to one object, and then lets the base write them.
 * Receive PDOs are always TMCM receive PDOs, so their configuration skips the transmission type.
 * Emergency texts come from the TMCM table, and actual velocity and current read 0.
 */
#include "TmcmLogicalDrive.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds402/TmcmEmergency.h>
#include <opalio/driver/ds402/TmcmProfilePositionMode.h>
#include <opalio/driver/ds402/TmcmRemoteRxPDO.h>

namespace Kelvo {
namespace Trinamic {

using namespace DS402::ObjDicEntry;

namespace {

constexpr uint16_t RX_PDO_COMM_PARAM = 0x1400;

// One PDO per entry: the object it maps, its size in bytes, and its inhibit time in units of 100
// µs. The actual-position entry's 1000 gives 100 ms.
struct PdoLayout {
    uint16_t Object;
    uint8_t Size;
    uint16_t InhibitTime100us;
};

constexpr PdoLayout RxLayout[] = {
    {H6040_CTRL_WORD, 2, 0},
    {H607A_TARGET_POSITION, 4, 0},
    {H6060_OP_MODE, 1, 0},
};

constexpr PdoLayout TxLayout[] = {
    {H6041_STATUS_WORD, 2, 0},
    {H6064_ACTUAL_POSITION, 4, 1000},
    {H6061_OP_MODE_DISPLAY, 1, 0},
};

constexpr TErrCode ERR_NO_PDO = -22;

} // namespace

CTmcmLogicalDrive::CTmcmLogicalDrive(CRemoteDevice* pCANopenNode, uint8_t DeviceNumber)
    : CDriveDevice(pCANopenNode)
{
    // m_LogicalDeviceIndex is set before any PDO or object index is built; logicalDeviceObjDictIdx
    // and readRxPdoCommParam both depend on it.
    m_LogicalDeviceIndex = DeviceNumber;
    addOperationMode(DS402::COperationMode::PROFILE_POSITION);
    addOperationMode(DS402::COperationMode::HOMING);
}

CTmcmLogicalDrive::~CTmcmLogicalDrive() = default;

DS402::COperationMode* CTmcmLogicalDrive::createOperationMode(int8_t ModeId)
{
    if (ModeId == DS402::COperationMode::PROFILE_POSITION)
        return new CTmcmProfilePositionMode(this);
    return CDriveDevice::createOperationMode(ModeId);
}

CRemoteRxPDO* CTmcmLogicalDrive::createRemoteRxPDO(uint8_t PdoNum)
{
    CTmcmRemoteRxPDO* pPdo = new CTmcmRemoteRxPDO(this, PdoNum);
    // When the list refuses the PDO, it is deleted here, and the null result reaches
    // createRemoteRxPDOs as ERR_NO_PDO.
    if (!m_RemoteRxPDOList->addItem(pPdo)) {
        delete pPdo;
        return nullptr;
    }
    return pPdo;
}

TErrCode CTmcmLogicalDrive::readRxPdoCommParam(uint8_t PdoNumber)
{
    if (m_CANopenNode == nullptr)
        return -22;
    uint32_t CobId = 0;
    // The index is 0x1400 plus the axis offset times the axis number plus the PDO number. Only
    // sub-index 1, the COB-ID, is read.
    const uint16_t Index = static_cast<uint16_t>(RX_PDO_COMM_PARAM + IPDO::LOGICAL_DEVICE_PDO_OBJDICT_OFFSET *
                                                                         m_LogicalDeviceIndex + PdoNumber);
    const TErrCode Result = m_CANopenNode->readObjDicEntry(&CobId, sizeof(CobId), Index, 1, true);
    if (Result < 0)
        return Result;
    // A new read of a PDO that the list holds renews its COB-ID.
    if (IPDO* pKnown = findPdo(m_RemoteRxPDOList, PdoNumber)) {
        pKnown->changeCOBID(CobId);
        return Result;
    }
    CTmcmRemoteRxPDO* pPdo = new CTmcmRemoteRxPDO(this, PdoNumber);
    pPdo->setCOBID(CCobId(CobId));
    // A PDO the list refuses is dropped quietly, and the read's result is still returned.
    if (!m_RemoteRxPDOList->addItem(pPdo))
        delete pPdo;
    return Result;
}

TErrCode CTmcmLogicalDrive::createRemoteRxPDOs()
{
    // The new PDOs are taken to sit right after the entries already in the list, at First, First +
    // 1 and First + 2. The mapping loop indexes them that way.
    const uint16_t First = m_RemoteRxPDOList->size();
    for (uint8_t PdoNum = 0; PdoNum < 3; ++PdoNum) {
        if (createRemoteRxPDO(PdoNum) == nullptr) {
            logReturnCode(ERR_NO_PDO);
            return ERR_NO_PDO;
        }
    }
    for (uint8_t i = 0; i < 3; ++i) {
        IPDO* pPdo = (*m_RemoteRxPDOList)[static_cast<uint8_t>(First + i)];
        // Table entry i goes to the i-th new PDO, at sub-index 0 of the axis's copy of the object.
        // The first mapping failure stops the rest.
        const TErrCode Result = pPdo->mapProcessData(RxLayout[i].Size, logicalDeviceObjDictIdx(RxLayout[i].Object), 0);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    return 0;
}

TErrCode CTmcmLogicalDrive::createRemoteTxPDOs()
{
    for (uint8_t PdoNum = 0; PdoNum < 3; ++PdoNum) {
        CRemoteTxPDO* pPdo = createRemoteTxPDO(PdoNum);
        if (pPdo == nullptr) {
            logReturnCode(ERR_NO_PDO);
            return ERR_NO_PDO;
        }
        // The inhibit time is set before mapping. A failure part way through leaves the transmit
        // PDOs created so far in the list.
        pPdo->setInhibitTime(TxLayout[PdoNum].InhibitTime100us);
        const TErrCode Result =
            pPdo->mapProcessData(TxLayout[PdoNum].Size, logicalDeviceObjDictIdx(TxLayout[PdoNum].Object), 0);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    return 0;
}

TErrCode CTmcmLogicalDrive::setupPDOs()
{
    TErrCode Result;
    // PDOs are only created when the list is empty, so a repeated setup does not add a second set.
    if (m_RemoteRxPDOList->size() == 0) {
        Result = createRemoteRxPDOs();
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    if (m_RemoteTxPDOList->size() == 0) {
        Result = createRemoteTxPDOs();
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    return CLogicalDevice::setupPDOs();
}

// The code is looked up in the TMCM table first; anything else gets the CiA 402 text.
const char* CTmcmLogicalDrive::getEmcyErrMsg(int32_t EmcyCode)
{
    return EmcyErrCode::toString(EmcyCode);
}

std::string CTmcmLogicalDrive::getEmcyErrMsgEx(const CEmcyMsg& rEmcyMsg)
{
    return std::string(EmcyErrCode::toStringEx(rEmcyMsg));
}

TErrCode CTmcmLogicalDrive::readActualVelocity(int32_t& Velocity)
{
    // The call is traced and still reports success (0) with a value of 0.
    traceUnsupportedRegister("Actual velocity");
    Velocity = 0;
    return 0;
}

TErrCode CTmcmLogicalDrive::readActualCurrent(int16_t& Current)
{
    traceUnsupportedRegister("Actual current");
    Current = 0;
    return 0;
}

} // namespace Trinamic
} // namespace Kelvo
