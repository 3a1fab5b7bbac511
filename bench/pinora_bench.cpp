// Benchmarks of the SPI layer and its chip drivers: the library's own cost of
// a transfer or a chip command, measured over a spidev kernel and GPIO lines
// that do nothing.
#include <pinora/chips/STMicroSteppingMotorDriver.h>
#include <pinora/chips/SpiAnalogIn.h>
#include <pinora/chips/SpiQuadratureCounter48Bit.h>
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
    // Counts each open so a benchmark can see re-opens; the fixed descriptor it returns is ignored
    // by every other call here, since they all take the descriptor unnamed.
    int open(const char*, int) override
    {
        ++opens;
        return 3;
    }
    int close(int) override { return 0; }
    // Reports every byte as written, so a caller that checks for a short write never sees one.
    ssize_t write(int, const void*, size_t Size) override { return static_cast<ssize_t>(Size); }
    int writeMode32(int, uint32_t Mode) override
    {
        mode = Mode;
        return count();
    }
    // Hands back whatever the last writeMode32 or writeMode stored, so reading the mode back after
    // setting it gives the same value.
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
    // Always reports 8 bits per word, whatever writeBitsPerWord was given.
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
    // Reports the last speed written, or the initial 500000 before any write.
    int readMaxSpeedHz(int, uint32_t* Hz) override
    {
        *Hz = speed;
        return count();
    }
    // Transfers move no data, so a device's receive byte keeps whatever it held.
    int message(int, struct spi_ioc_transfer*, unsigned) override { return count(); }

    // Shared return of every ioctl-style call: each one adds one to ioctls and succeeds with 0.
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

// GPIO backend whose every call succeeds; only line writes are counted, and the pin-write counters
// read that count.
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

// Device with a one-byte transfer whose send and receive buffers are its own members, so the
// pointers in the transfer record stay valid for as long as the device lives.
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
        // The speed is set again on every call, so two devices with different speeds on one bus
        // each hand their own value to the managed transfer.
        return executeManagedTransfer(Handling);
    }

private:
    uint8_t m_Tx = 0x5A;
    uint8_t m_Rx = 0;
    uint32_t m_SpeedHz;
};

// Members are built in declaration order, so kernel and gpio exist before the constructor body
// hands them to the bus and the GPIO layer; the backend is installed before either pin is made.
struct Rig {
    Rig()
        : kernel(std::make_shared<NoOpSpiKernel>())
        , gpio(std::make_shared<NoOpGpioBackend>())
    {
        Kelvo::setGpioBackend(gpio);
        bus.setKernel(kernel);
        // Pins 5 and 6 give the two selectors separate lines, so in the two-device benchmark each
        // device is framed on its own pin.
        selector.setIoPin(Kelvo::CLinuxIoPin(5, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT));
        otherSelector.setIoPin(Kelvo::CLinuxIoPin(6, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT));
    }
    // The destructor body runs before the members are destroyed, so the global backend is cleared
    // while bus and selectors still exist; the Rig's own gpio pointer keeps the backend object
    // alive until then.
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
    // Taken after open, so the ioctls made by open are left out of the per-transfer figure.
    const uint64_t ioctlsBefore = rig.kernel->ioctls;
    for (auto _ : State) {
        TErrCode rc = device.transfer(CS_SELECT_DESELECT);
        benchmark::DoNotOptimize(rc);
    }
    const double transfers = static_cast<double>(State.iterations());
    State.counters["ioctls/transfer"] = static_cast<double>(rig.kernel->ioctls - ioctlsBefore) / transfers;
    // Divides all pin writes since the Rig was built by the iteration count; for example 2000
    // writes over 1000 transfers gives 2.
    State.counters["pin writes/transfer"] = static_cast<double>(rig.gpio->writes) / transfers;
}
BENCHMARK(BM_ManagedTransferOneByte);

// Two devices on one 1 MHz bus, one at 1 MHz and one at 200 kHz, taking
// turns: every speed change re-opens the node at the next managed transfer.
void BM_TwoDevicesAlternating(benchmark::State& State)
{
    Rig rig;
    // Set before open, so the node is opened at 1 MHz and the fast device matches the bus speed.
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
    // Two transfers per iteration, so every per-transfer figure divides by twice the iteration
    // count.
    const double transfers = 2.0 * static_cast<double>(State.iterations());
    // kIsRate divides the count by elapsed time and kInvert takes the reciprocal, so the counter
    // holds elapsed time per transfer.
    State.counters["ns/transfer"] =
        benchmark::Counter(transfers, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Example: 2000 iterations are 4000 transfers, and 4000 opens over them give 1000, one re-open
    // per transfer.
    State.counters["reopens/1000 transfers"] =
        1000.0 * static_cast<double>(rig.kernel->opens - opensBefore) / transfers;
    State.counters["ioctls/transfer"] = static_cast<double>(rig.kernel->ioctls - ioctlsBefore) / transfers;
}
BENCHMARK(BM_TwoDevicesAlternating);

// Chip commands on a bus opened at the chip's speed and mode, so that the
// figures are the library's cost per command.
template <typename Command>
void runChipCommand(benchmark::State& State, Rig& R, Command&& Do)
{
    // Counting starts here, after the caller's set-up command, so only commands in the timed loop
    // count; the pin-write figure relies on the caller having zeroed gpio->writes first.
    const uint64_t ioctlsBefore = R.kernel->ioctls;
    for (auto _ : State) {
        // The returned TErrCode is kept from being optimised away but is not checked.
        TErrCode rc = Do();
        benchmark::DoNotOptimize(rc);
    }
    const double commands = static_cast<double>(State.iterations());
    State.counters["ioctls/command"] = static_cast<double>(R.kernel->ioctls - ioctlsBefore) / commands;
    State.counters["pin writes/command"] = static_cast<double>(R.gpio->writes) / commands;
}

void BM_StepperRun(benchmark::State& State)
{
    Rig rig;
    // Speed and mode go on the bus before open, so the node opens with the settings this chip
    // uses.
    rig.bus.setSpiSpeedKHz(1000);
    rig.bus.setMode(3);
    auto driver = CSTMicroSteppingMotorDriver::create("Pinora::CMotorDriver1ChnPowerSTEP01");
    driver->setBus(&rig.bus);
    driver->setChipSelector(&rig.selector);
    // One run before timing checks that the whole chain works and keeps first-command work out of
    // the figures; the || stops at a failed open, so run is never called on an unopened bus.
    if (rig.bus.open() != 0 || driver->run(100, ST::DIRECTION_FORWARD) != 0) {
        State.SkipWithError("set-up failed");
        return;
    }
    // Zeroed after set-up, so pin writes/command counts only the timed commands.
    rig.gpio->writes = 0;
    runChipCommand(State, rig, [&] { return driver->run(100, ST::DIRECTION_FORWARD); });
}
BENCHMARK(BM_StepperRun);

void BM_CounterReadPosition32(benchmark::State& State)
{
    Rig rig;
    rig.bus.setSpiSpeedKHz(1000);
    iC_MD::CSpiQuadratureCounter48Bit counter;
    counter.setBus(&rig.bus);
    counter.setChipSelector(&rig.selector);
    // Selects 48-bit counting in the counter input configuration before the first read.
    counter.setRegisterValue(iC_MD::REG_COUNTER_INPUT_CONFIG, iC_MD::BITMASK_REG0_CNTCFG, iC_MD::REG0_CNT0_48BIT);
    int32_t value = 0;
    // value is reused by every read; as in BM_StepperRun, a failed open skips the first read.
    if (rig.bus.open() != 0 || counter.readPosition32(0, value) != 0) {
        State.SkipWithError("set-up failed");
        return;
    }
    rig.gpio->writes = 0;
    runChipCommand(State, rig, [&] { return counter.readPosition32(0, value); });
}
BENCHMARK(BM_CounterReadPosition32);

void BM_Ads1256Conversion(benchmark::State& State)
{
    Rig rig;
    // Speed and mode are set before open, as for the other chips, here 200 kHz and mode 1.
    rig.bus.setSpiSpeedKHz(200);
    rig.bus.setMode(1);
    CSpiAnalogIn4x24Bit_ADS1256 adc;
    adc.setBus(&rig.bus);
    adc.setChipSelector(&rig.selector);
    if (rig.bus.open() != 0 || adc.doConversion() != 0) {
        State.SkipWithError("set-up failed");
        return;
    }
    rig.gpio->writes = 0;
    runChipCommand(State, rig, [&] { return adc.doConversion(); });
}
BENCHMARK(BM_Ads1256Conversion);

} // namespace

BENCHMARK_MAIN();
