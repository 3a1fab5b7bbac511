#pragma once
// The spidev calls of the SPI bus, behind one interface so that tests can
// script the device node. Every call reports failure as the C library does:
// a negative result with errno set.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>

struct spi_ioc_transfer;

namespace Pinora {

class ISpiKernel {
public:
    virtual ~ISpiKernel() = default;
    virtual int open(const char* Path, int Flags) = 0;
    virtual int close(int Fd) = 0;
    virtual ssize_t write(int Fd, const void* Data, size_t Size) = 0;
    virtual int writeMode32(int Fd, uint32_t Mode) = 0;           // SPI_IOC_WR_MODE32
    virtual int readMode32(int Fd, uint32_t* Mode) = 0;           // SPI_IOC_RD_MODE32
    virtual int writeMode(int Fd, uint8_t Mode) = 0;              // SPI_IOC_WR_MODE
    virtual int writeLsbFirst(int Fd, uint8_t LsbFirst) = 0;      // SPI_IOC_WR_LSB_FIRST
    virtual int writeBitsPerWord(int Fd, uint8_t Bits) = 0;       // SPI_IOC_WR_BITS_PER_WORD
    virtual int readBitsPerWord(int Fd, uint8_t* Bits) = 0;       // SPI_IOC_RD_BITS_PER_WORD
    virtual int writeMaxSpeedHz(int Fd, uint32_t Hz) = 0;         // SPI_IOC_WR_MAX_SPEED_HZ
    virtual int readMaxSpeedHz(int Fd, uint32_t* Hz) = 0;         // SPI_IOC_RD_MAX_SPEED_HZ
    // SPI_IOC_MESSAGE(Count): Count records run back to back (1..511).
    virtual int message(int Fd, struct spi_ioc_transfer* Transfers, unsigned Count) = 0;
};

// The real calls on spidev nodes.
class CLinuxSpiKernel : public ISpiKernel {
public:
    int open(const char* Path, int Flags) override;
    int close(int Fd) override;
    ssize_t write(int Fd, const void* Data, size_t Size) override;
    int writeMode32(int Fd, uint32_t Mode) override;
    int readMode32(int Fd, uint32_t* Mode) override;
    int writeMode(int Fd, uint8_t Mode) override;
    int writeLsbFirst(int Fd, uint8_t LsbFirst) override;
    int writeBitsPerWord(int Fd, uint8_t Bits) override;
    int readBitsPerWord(int Fd, uint8_t* Bits) override;
    int writeMaxSpeedHz(int Fd, uint32_t Hz) override;
    int readMaxSpeedHz(int Fd, uint32_t* Hz) override;
    int message(int Fd, struct spi_ioc_transfer* Transfers, unsigned Count) override;
};

// The largest record count one spidev message can carry.
constexpr unsigned MAX_SPI_MESSAGE_RECORDS = 511;

// The kernel that buses created from now on use.
std::shared_ptr<ISpiKernel> spiKernel();
// Replaces it; null restores the real calls.
void setSpiKernel(std::shared_ptr<ISpiKernel> Kernel);

} // namespace Pinora
