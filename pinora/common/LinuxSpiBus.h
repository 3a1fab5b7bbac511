#pragma once
// One Linux spidev node: its mode, bit order, word size and clock speed, and
// the full-duplex transfers that the chip drivers prepare.
#include <kelvo/ErrorCodes.h>
#include <kelvo/Mutex.h>

#include <linux/spi/spidev.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Pinora {

class CLinuxSpiDevice;
class ISpiKernel;
class CLinuxSpiBusPrivate;

// Bits of the SPI mode: clock polarity (bit 0) and clock phase (bit 1).
enum eSpiModeFlags {
    SPI_CLOCK_IDLE_LOW = 0,
    SPI_CLOCK_IDLE_HIGH = 1,
    SPI_CAPTURE_FIRST_TRANSITION = 0,
    SPI_CAPTURE_SECOND_TRANSITION = 2,
};

// The mode and bit order one transfer needs.
struct stBusSettings {
    uint32_t Mode = 0;     // spidev mode bits; modes 0..3 from eSpiModeFlags
    uint8_t LSBFirst = 0;  // 0: most significant bit first
};

// One transfer: the kernel's record plus the settings of the addressed chip.
// A transfer writes the speed it ran at into ioc_transfer.speed_hz.
struct stSpiTransferSettings {
    struct spi_ioc_transfer ioc_transfer;
    stBusSettings bus_settings;
};

// Several records run as one spidev message; the array is not owned.
struct stSpiMultipleTransferSettings {
    struct spi_ioc_transfer* ioc_transfer = nullptr;
    uint16_t transfer_count = 0;  // 1..511
    stBusSettings bus_settings;
};

// What a managed transfer does with the device's chip select.
enum eCS_Handling {
    CS_SELECT_DESELECT = 0,  // assert before, release after
    CS_JUST_SELECT = 1,      // assert before, keep asserted
    CS_JUST_DESELECT = 2,    // release after
    CS_NOTHING = 3,          // leave it alone
};

class CLinuxSpiBus {
public:
    CLinuxSpiBus();
    // Closes the node if it is open and removes the bus from the registry.
    virtual ~CLinuxSpiBus();
    CLinuxSpiBus(const CLinuxSpiBus&) = delete;
    CLinuxSpiBus& operator=(const CLinuxSpiBus&) = delete;

    // Process-wide map from a bus name to a bus (not owned). The first bus
    // added under a name keeps it; a destroyed bus leaves the map.
    static void addBus(const std::string& Name, CLinuxSpiBus* SpiBus);
    static CLinuxSpiBus* getBus(const std::string& Name);

    // The spidev calls of this bus; null returns to the process-wide kernel.
    // Set before the bus is opened.
    void setKernel(std::shared_ptr<ISpiKernel> Kernel);

    // Device node path, used by the next open (default "/dev/spidev1.0").
    void setSPIDevice(const std::string& DeviceName);
    // Opens the node (closing it first when open) and applies mode, bit
    // order, word size and speed, reading each back.
    TErrCode open();
    TErrCode close();
    bool isOpen() const;
    int fileDescriptor() const;
    stBusSettings busSettings() const;

    // Closed: the value is stored and applied by the next open.
    TErrCode setMode(uint8_t Mode);
    TErrCode setLSBFirst(uint8_t LSBFirst);
    TErrCode setSpiSpeedKHz(uint16_t KHz);

    // Plain transfers: no chip select, no re-open.
    TErrCode transferData(stSpiTransferSettings& TransferSettings);
    TErrCode transferMultipleData(stSpiMultipleTransferSettings& TransferSettings);
    // Transfers framed by the device's chip select; the node is re-opened
    // first when its settings changed since the last managed transfer. A
    // failed managed transfer releases the chip, whatever the handling: the
    // frame it belonged to is lost, and a chip left selected would take the
    // next device's bytes as its own.
    TErrCode executeManagedTransfer(CLinuxSpiDevice* SPIDevice, stSpiTransferSettings& TransferSettings,
                                    eCS_Handling ChipSelectHandling);
    TErrCode executeManagedTransferMultipleData(CLinuxSpiDevice* SPIDevice,
                                                stSpiMultipleTransferSettings& TransferSettings,
                                                eCS_Handling ChipSelectHandling);
    // Writes exactly 8 bytes from Data to the node.
    TErrCode writeData(const void* Data);

    // Held by chip drivers for a whole chip command.
    Kelvo::CMutex& transferMutex();

private:
    std::unique_ptr<CLinuxSpiBusPrivate> d_ptr;
    friend class CLinuxSpiBusPrivate;
};

} // namespace Pinora
