/*
 * Wraps the spidev calls one to one over open, close, write and ioctl, and holds the process-wide
 * current kernel that new buses take. The real kernel and the current pointer are function-local
 * statics, and one mutex guards each read and swap of the current pointer.
 */
#include "pinora/common/SpiKernel.h"

#include <linux/spi/spidev.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Pinora {

namespace {

std::mutex& kernelMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<ISpiKernel> realKernel()
{
    // There is one real instance per process, so every setSpiKernel(nullptr) installs the same
    // object.
    static const std::shared_ptr<ISpiKernel> kernel = std::make_shared<CLinuxSpiKernel>();
    return kernel;
}

std::shared_ptr<ISpiKernel>& currentKernel()
{
    static std::shared_ptr<ISpiKernel> kernel = realKernel();
    return kernel;
}

} // namespace

int CLinuxSpiKernel::open(const char* Path, int Flags)
{
    return ::open(Path, Flags);
}

int CLinuxSpiKernel::close(int Fd)
{
    return ::close(Fd);
}

ssize_t CLinuxSpiKernel::write(int Fd, const void* Data, size_t Size)
{
    return ::write(Fd, Data, Size);
}

int CLinuxSpiKernel::writeMode32(int Fd, uint32_t Mode)
{
    return ::ioctl(Fd, SPI_IOC_WR_MODE32, &Mode);
}

int CLinuxSpiKernel::readMode32(int Fd, uint32_t* Mode)
{
    return ::ioctl(Fd, SPI_IOC_RD_MODE32, Mode);
}

int CLinuxSpiKernel::writeMode(int Fd, uint8_t Mode)
{
    return ::ioctl(Fd, SPI_IOC_WR_MODE, &Mode);
}

int CLinuxSpiKernel::writeLsbFirst(int Fd, uint8_t LsbFirst)
{
    return ::ioctl(Fd, SPI_IOC_WR_LSB_FIRST, &LsbFirst);
}

int CLinuxSpiKernel::writeBitsPerWord(int Fd, uint8_t Bits)
{
    return ::ioctl(Fd, SPI_IOC_WR_BITS_PER_WORD, &Bits);
}

int CLinuxSpiKernel::readBitsPerWord(int Fd, uint8_t* Bits)
{
    return ::ioctl(Fd, SPI_IOC_RD_BITS_PER_WORD, Bits);
}

int CLinuxSpiKernel::writeMaxSpeedHz(int Fd, uint32_t Hz)
{
    return ::ioctl(Fd, SPI_IOC_WR_MAX_SPEED_HZ, &Hz);
}

int CLinuxSpiKernel::readMaxSpeedHz(int Fd, uint32_t* Hz)
{
    return ::ioctl(Fd, SPI_IOC_RD_MAX_SPEED_HZ, Hz);
}

int CLinuxSpiKernel::message(int Fd, struct spi_ioc_transfer* Transfers, unsigned Count)
{
    // SPI_MSGSIZE yields 0 once Count records reach 16384 bytes (512 × 32). So counts outside
    // 1..511 fail with EINVAL before any ioctl.
    if (Count == 0 || Count > MAX_SPI_MESSAGE_RECORDS) {
        errno = EINVAL;
        return -1;
    }
    // SPI_IOC_MESSAGE(Count) for a count known only at run time.
    const unsigned long request = _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, SPI_MSGSIZE(Count));
    return ::ioctl(Fd, request, Transfers);
}

std::shared_ptr<ISpiKernel> spiKernel()
{
    // The caller gets its own reference, so a later setSpiKernel cannot destroy the kernel it is
    // using.
    std::lock_guard<std::mutex> lock(kernelMutex());
    return currentKernel();
}

void setSpiKernel(std::shared_ptr<ISpiKernel> Kernel)
{
    if (!Kernel)
        Kernel = realKernel();
    std::lock_guard<std::mutex> lock(kernelMutex());
    // After the swap the parameter holds the old kernel, whose reference is dropped only after the
    // lock is released.
    currentKernel().swap(Kernel);
}

} // namespace Pinora
