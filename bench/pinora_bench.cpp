// Benchmarks of the SPI layer: the library's own cost of a transfer, measured
// over a spidev kernel and GPIO lines that do nothing.
#include <pinora/common/LinuxSpiBus.h>
#include <pinora/common/LinuxSpiDevice.h>
#include <pinora/common/SpiKernel.h>

#include <kelvo/Gpio.h>
#include <kelvo/LinuxIoPin.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>

using namespace Pinora;

namespace {

// Answers every call with success and counts them.
class NoOpSpiKernel : public ISpiKernel {
public:
    int open(const char*, int) override
    {
        ++opens;
        return 3;
    }
    int close(int) override { return 0; }
    ssize_t write(int, const void*, size_t Size) override { return static_cast<ssize_t>(Size); }
    int writeMode32(int, uint32_t Mode) override
    {
        mode = Mode;
        return count();
    }
    int readMode32(int, uint32_t* Mode) override
    {
        *Mode = mode;
        return count();
    }
    int writeMode(int, uint8_t Mode) override
    {
        mode = Mode;
        return count();
    }
    int writeLsbFirst(int, uint8_t) override { return count(); }
    int writeBitsPerWord(int, uint8_t) override { return count(); }
    int readBitsPerWord(int, uint8_t* Bits) override
    {
        *Bits = 8;
        return count();
    }
    int writeMaxSpeedHz(int, uint32_t Hz) override
    {
        speed = Hz;
        return count();
    }
    int readMaxSpeedHz(int, uint32_t* Hz) override
    {
        *Hz = speed;
        return count();
    }
    int message(int, struct spi_ioc_transfer*, unsigned) override { return count(); }

    int count()
    {
        ++ioctls;
        return 0;
    }

    uint64_t opens = 0;
    uint64_t ioctls = 0;
    uint32_t mode = 0;
    uint32_t speed = 500000;
};

class NoOpGpioBackend : public Kelvo::IGpioBackend {
public:
    TErrCode exportLine(unsigned) override { return 0; }
    TErrCode connectLine(unsigned, Kelvo::ePinDirection) override { return 0; }
    int readLine(unsigned) override { return 0; }
    TErrCode writeLine(unsigned, Kelvo::ePinValue) override
    {
        ++writes;
        return 0;
    }
    TErrCode releaseLine(unsigned) override { return 0; }
    uint64_t writes = 0;
};

class BenchDevice : public CLinuxSpiDevice {
public:
    BenchDevice(CLinuxSpiBus* Bus, ILinuxSpiChipSelector* ChipSelect, uint32_t SpeedHz)
        : CLinuxSpiDevice(Bus, ChipSelect)
    {
        m_TransferSettings.ioc_transfer.tx_buf = reinterpret_cast<uintptr_t>(&m_Tx);
        m_TransferSettings.ioc_transfer.rx_buf = reinterpret_cast<uintptr_t>(&m_Rx);
        m_TransferSettings.ioc_transfer.len = 1;
        m_SpeedHz = SpeedHz;
    }
    TErrCode transfer(eCS_Handling Handling)
    {
        // A transfer writes the speed it ran at into the record.
        m_TransferSettings.ioc_transfer.speed_hz = m_SpeedHz;
        return executeManagedTransfer(Handling);
    }

private:
    uint8_t m_Tx = 0x5A;
    uint8_t m_Rx = 0;
    uint32_t m_SpeedHz;
};

struct Rig {
    Rig()
        : kernel(std::make_shared<NoOpSpiKernel>())
        , gpio(std::make_shared<NoOpGpioBackend>())
    {
        Kelvo::setGpioBackend(gpio);
        bus.setKernel(kernel);
        selector.setIoPin(Kelvo::CLinuxIoPin(5, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT));
        otherSelector.setIoPin(Kelvo::CLinuxIoPin(6, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT));
    }
    ~Rig() { Kelvo::setGpioBackend(nullptr); }

    std::shared_ptr<NoOpSpiKernel> kernel;
    std::shared_ptr<NoOpGpioBackend> gpio;
    CLinuxSpiBus bus;
    CGpioPinChipSelector selector;
    CGpioPinChipSelector otherSelector;
};

// One byte, framed by a chip select on a GPIO pin, at the bus speed.
void BM_ManagedTransferOneByte(benchmark::State& State)
{
    Rig rig;
    if (rig.bus.open() != 0) {
        State.SkipWithError("open failed");
        return;
    }
    BenchDevice device(&rig.bus, &rig.selector, CLinuxSpiDevice::USE_DEFAULT_BUS_SPEED);
    const uint64_t ioctlsBefore = rig.kernel->ioctls;
    for (auto _ : State) {
        TErrCode rc = device.transfer(CS_SELECT_DESELECT);
        benchmark::DoNotOptimize(rc);
    }
    const double transfers = static_cast<double>(State.iterations());
    State.counters["ioctls/transfer"] = static_cast<double>(rig.kernel->ioctls - ioctlsBefore) / transfers;
    State.counters["pin writes/transfer"] = static_cast<double>(rig.gpio->writes) / transfers;
}
BENCHMARK(BM_ManagedTransferOneByte);

// Two devices on one 1 MHz bus, one at 1 MHz and one at 200 kHz, taking
// turns: every speed change re-opens the node at the next managed transfer.
void BM_TwoDevicesAlternating(benchmark::State& State)
{
    Rig rig;
    rig.bus.setSpiSpeedKHz(1000);
    if (rig.bus.open() != 0) {
        State.SkipWithError("open failed");
        return;
    }
    BenchDevice fast(&rig.bus, &rig.selector, 1000000);
    BenchDevice slow(&rig.bus, &rig.otherSelector, 200000);
    const uint64_t opensBefore = rig.kernel->opens;
    const uint64_t ioctlsBefore = rig.kernel->ioctls;
    for (auto _ : State) {
        TErrCode a = fast.transfer(CS_SELECT_DESELECT);
        TErrCode b = slow.transfer(CS_SELECT_DESELECT);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
    const double transfers = 2.0 * static_cast<double>(State.iterations());
    State.counters["ns/transfer"] =
        benchmark::Counter(transfers, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    State.counters["reopens/1000 transfers"] =
        1000.0 * static_cast<double>(rig.kernel->opens - opensBefore) / transfers;
    State.counters["ioctls/transfer"] = static_cast<double>(rig.kernel->ioctls - ioctlsBefore) / transfers;
}
BENCHMARK(BM_TwoDevicesAlternating);

} // namespace

BENCHMARK_MAIN();
