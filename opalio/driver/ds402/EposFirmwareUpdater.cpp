/*
 * Downloads a firmware image of fixed size into an EPOS drive. updateFirmware checks the size and
 * pointers, takes the drive's device-access lock, writes the four-byte programming password to
 * 0x2FFF:1, then has uploadFirmware write the four sectors in order to subs 2 to 5, each as one
 * transfer starting at a cursor into the image. The cursor, the step counter, the drive and the
 * listener are members because the SDO client calls notifyTransferStatus during each sector
 * transfer, and that call turns them into progress counted from the start of the image. The
 * password comes from the build setting at construction and can be replaced before an update.
 */
#include "EposFirmwareUpdater.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds402/EposDrive.h>

#include <cstring>

#ifndef VXL_EPOS_PROGRAMMING_PASSWORD
#error "VXL_EPOS_PROGRAMMING_PASSWORD must be defined by the build configuration"
#endif

namespace Kelvo {
namespace Epos {

using namespace ObjDicEntry;

namespace {

// Sector sizes in image order; sector n is written to sub n + 2 of 0x2FFF.
constexpr uint16_t SectorSizes[CEposFirmwareUpdater::SECTOR_COUNT] = {2048, 8192, 49152, 8192};

// 2048 + 8192 + 49152 + 8192 = 67584 = 0x10800, so stepping through the table uses up exactly the
// image whose size updateFirmware checks.
static_assert(SectorSizes[0] + SectorSizes[1] + SectorSizes[2] + SectorSizes[3] == CEposFirmwareUpdater::FIRMWARE_SIZE,
              "the sectors fill the image");
// sizeof of a string literal counts its terminating zero, so 5 means four characters.
static_assert(sizeof(VXL_EPOS_PROGRAMMING_PASSWORD) == 5, "the programming password has four characters");

bool isPasswordCharacter(char Character)
{
    // Printable ASCII only, from space (0x20) to tilde (0x7E).
    return Character >= 0x20 && Character <= 0x7E;
}

} // namespace

CEposFirmwareUpdater::CEposFirmwareUpdater(const uint8_t* pFirmwareData, uint32_t FirmwareDataSize)
    : m_FirmwareData(pFirmwareData),
      m_FirmwareDataSize(FirmwareDataSize),
      m_UpdateListener(nullptr),
      m_EposDrive(nullptr),
      m_FirmwareSectorPtr(pFirmwareData),
      m_UpdateStep(0),
      m_Password{}
{
    // Copies only the four characters and leaves out the literal's terminating zero.
    std::memcpy(m_Password.data(), VXL_EPOS_PROGRAMMING_PASSWORD, m_Password.size());
}

CEposFirmwareUpdater::~CEposFirmwareUpdater()
{
    // The setting is not left behind in freed memory.
    volatile uint8_t* pByte = m_Password.data();
    // The volatile access stops the compiler from dropping these stores as dead ones just before
    // the object goes away.
    for (size_t i = 0; i < m_Password.size(); ++i)
        pByte[i] = 0;
}

TErrCode CEposFirmwareUpdater::setProgrammingPassword(const std::string& Password)
{
    // A string of 3 or 5 characters fails here, before any character is looked at.
    if (Password.size() != m_Password.size())
        return -22;
    for (char Character : Password)
        if (!isPasswordCharacter(Character))
            return -22;
    std::memcpy(m_Password.data(), Password.data(), m_Password.size());
    return 0;
}

uint16_t CEposFirmwareUpdater::firmwareSectorSize(uint8_t Sector)
{
    // A sector outside 0 to 3 gives size 0.
    return Sector < SECTOR_COUNT ? SectorSizes[Sector] : 0;
}

TErrCode CEposFirmwareUpdater::updateFirmware(CEposDrive* pEposDrive, IEposFirmwareUpdateListener* pListener)
{
    // The size check comes first, so a wrong size returns -513 before any null check, and nothing
    // is sent.
    if (m_FirmwareDataSize != FIRMWARE_SIZE) {
        opaloLog(log4cplus::TRACE_LOG_LEVEL, "FWU ERR: FIMRWARE_SIZE != DataSize");
        return ERR_OUT_OF_RANGE;
    }
    if (m_FirmwareData == nullptr || pEposDrive == nullptr || pEposDrive->CANopenNode() == nullptr)
        return -22;
    // Kept for notifyTransferStatus, which the SDO client calls back during the sector writes.
    m_EposDrive = pEposDrive;
    m_UpdateListener = pListener;
    // The lock covers the password write and all four sectors and is released on every return.
    CLogicalDeviceAccessGuard Guard(m_EposDrive);
    // If the password write fails, no sector is sent.
    TErrCode Result = writeUploadStart();
    if (Result < 0) {
        // The failure line carries the code only, never the password.
        logReturnCode(Result);
        return Result;
    }
    Result = uploadFirmware();
    if (Result < 0)
        logReturnCode(Result);
    return Result;
}

TErrCode CEposFirmwareUpdater::writeUploadStart()
{
    // The bytes go as they are, in their order.
    return m_EposDrive->writeObjDicEntry(m_Password.data(), static_cast<uint16_t>(m_Password.size()), H2FFF_FIRMWARE,
                                         SUB_H2FFF_01_PROGRAMMING_START, IGNORE_ENDIAN);
}

TErrCode CEposFirmwareUpdater::uploadFirmware()
{
    // Reset so that a repeated update starts again at step 0 and at the image's first byte.
    m_UpdateStep = 0;
    m_FirmwareSectorPtr = m_FirmwareData;
    // The first failing sector stops the loop, so later sectors are not written and m_UpdateStep
    // stays at the failing sector.
    for (uint8_t Sector = 0; Sector < SECTOR_COUNT; ++Sector) {
        const TErrCode Result = uploadSector(Sector);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        ++m_UpdateStep;
    }
    return 0;
}

TErrCode CEposFirmwareUpdater::uploadSector(uint8_t Sector)
{
    const uint16_t Size = firmwareSectorSize(Sector);
    // Sector 0 goes to sub 2 and sector 3 to sub 5; passing this as the status listener makes
    // notifyTransferStatus run during the write.
    const TErrCode Result = m_EposDrive->CANopenNode()->writeObjDicEntry(
        m_FirmwareSectorPtr, Size, H2FFF_FIRMWARE, static_cast<uint8_t>(Sector + SUB_H2FFF_02_TOOLS), false, this);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // The cursor moves on only after a sector has succeeded, so while sector n is being sent it
    // points at that sector's first byte.
    m_FirmwareSectorPtr += Size;
    return Result;
}

void CEposFirmwareUpdater::notifyTransferStatus(uint32_t DataSize, uint32_t BytesTransfered)
{
    (void)DataSize;
    if (m_UpdateListener == nullptr)
        return;
    // Progress is counted against the whole image, not the sector: after 1000 bytes of sector 2,
    // Sent = (2048 + 8192) + 1000 = 11240 of 67584.
    const uint32_t Sent = static_cast<uint32_t>(m_FirmwareSectorPtr - m_FirmwareData) + BytesTransfered;
    m_UpdateListener->notifyUpdateStatus(m_EposDrive, static_cast<uint8_t>(m_UpdateStep), FIRMWARE_SIZE, Sent);
}

} // namespace Epos
} // namespace Kelvo
