#pragma once
// Writes a firmware image into an EPOS: the programming password to 0x2FFF:1,
// then the image's four sectors, each as one segmented SDO download.
#include <opalio/sdo/SDOClient.h>

#include <array>
#include <cstdint>
#include <string>

namespace Kelvo {
namespace Epos {

class CEposDrive;

class IEposFirmwareUpdateListener {
public:
    virtual ~IEposFirmwareUpdateListener() = default;
    // BytesSent counts from the start of the image.
    virtual void notifyUpdateStatus(CEposDrive* pEposDrive, uint8_t Sector, uint32_t ImageSize,
                                    uint32_t BytesSent) = 0;
};

class CEposFirmwareUpdater : public ISdoTransferStatusListener {
public:
    // Size of every image the drive takes.
    static constexpr uint32_t FIRMWARE_SIZE = 0x10800;
    static constexpr uint8_t SECTOR_COUNT = 4;

    // The image is not copied: it must stay valid while an update runs. Its
    // size is checked when an update starts.
    CEposFirmwareUpdater(const uint8_t* pFirmwareData, uint32_t FirmwareDataSize);
    ~CEposFirmwareUpdater() override;
    CEposFirmwareUpdater(const CEposFirmwareUpdater&) = delete;
    CEposFirmwareUpdater& operator=(const CEposFirmwareUpdater&) = delete;

    // The password that unlocks the drive's programming function: exactly
    // four printable ASCII characters, else -22 and the setting stays.
    TErrCode setProgrammingPassword(const std::string& Password);

    // The whole download, with the drive's device-access lock held; the
    // listener (may be null) is called inside the transfers.
    TErrCode updateFirmware(CEposDrive* pEposDrive, IEposFirmwareUpdateListener* pListener);

    void notifyTransferStatus(uint32_t DataSize, uint32_t BytesTransfered) override;

private:
    TErrCode writeUploadStart();
    TErrCode uploadFirmware();
    TErrCode uploadSector(uint8_t Sector);
    static uint16_t firmwareSectorSize(uint8_t Sector);

    const uint8_t* m_FirmwareData;
    uint32_t m_FirmwareDataSize;
    IEposFirmwareUpdateListener* m_UpdateListener;
    CEposDrive* m_EposDrive;
    const uint8_t* m_FirmwareSectorPtr;
    int m_UpdateStep;
    std::array<uint8_t, 4> m_Password;
};

} // namespace Epos
} // namespace Kelvo
