/*
 * Tests the SPI analog-input drivers against fake spidev and GPIO hardware. Each test uses a bus
 * opened at 2000 kHz in mode 1 and a chip selector on an inverted line. Model structs answer
 * register writes, reads and conversion frames from maps and queues the test fills. The checks
 * cover the bytes sent, the chip-select edges per frame, each record's speed and mode, cached
 * settings, and the codes, log lines and chip release of failing calls.
 */
#include <FakeHardware.h>

#include <pinora/chips/SpiAnalogIn.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Pinora;
using PinoraTest::SpiRecord;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

namespace {

constexpr unsigned CsLine = 6, StartLine = 13, DrdyLine = 14, ResetLine = 15;

class AnalogInTest : public ::testing::Test {
protected:
    // Speed and mode are set while the bus is closed and applied by open. clear() then drops the
    // setup traffic, so each test sees only its own.
    AnalogInTest()
    {
        bus.reset(new CLinuxSpiBus);
        bus->setSpiSpeedKHz(2000);
        bus->setMode(1);
        EXPECT_EQ(bus->open(), 0);
        // With PIN_MODE_INVERT, a select shows in the trace as "gpio 6 write 0" and a release as
        // "write 1".
        selector.ioPin().configure(CsLine, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT);
        hw.gpio->setLevel(DrdyLine, 0);
        clear();
    }
    void clear()
    {
        hw.trace->clear();
        hw.spi->clearCalls();
        log.clear();
    }
    Strings transmitted() const { return hw.trace->events("spi tx"); }

    PinoraTest::FakeHardware hw;
    VxlTest::LogCapture log{{"DiagLogger"}};
    std::unique_ptr<CLinuxSpiBus> bus;
    CGpioPinChipSelector selector;
};

// Register map and conversion results of an ADS1248 on the bus.
struct Ads1248Model {
    explicit Ads1248Model(PinoraTest::FakeSpiKernel& Kernel)
    {
        // A 3-byte record with high nibble 0x4 writes the register named by its low nibble with
        // the third byte, so "43 00 72" stores 0x72 in register 3. A 3-byte record with high
        // nibble 0x2 answers that register in the third byte. A 10-byte record answers the next
        // queued code in bytes 1 to 3.
        Kernel.setRxHandler([this](const SpiRecord& r) {
            Bytes rx(r.Len, 0);
            if (r.Len == 3 && (r.Tx[0] & 0xF0) == 0x40) {
                const uint8_t reg = r.Tx[0] & 0x0F;
                // A stuck register keeps its forced value, so the driver's read-back sees a
                // mismatch.
                regs[reg] = stuck.count(reg) ? stuck[reg] : r.Tx[2];
            } else if (r.Len == 3 && (r.Tx[0] & 0xF0) == 0x20) {
                rx[2] = regs[r.Tx[0] & 0x0F];
            } else if (r.Len == 10 && !codes.empty()) {
                rx[1] = codes.front()[0];
                rx[2] = codes.front()[1];
                rx[3] = codes.front()[2];
                codes.pop_front();
            }
            return rx;
        });
    }
    std::map<uint8_t, uint8_t> regs;
    std::map<uint8_t, uint8_t> stuck;  // registers that read back this value
    std::deque<Bytes> codes;
};

TEST_F(AnalogInTest, Ads1248ConversionReadsAndSwitchesInOneFrame)
{
    Ads1248Model chip(*hw.spi);
    CSpiAnalogIn2x24Bit_ADS1248 adc;
    adc.setBus(bus.get());
    adc.setChipSelector(&selector);
    adc.configurePins(StartLine, DrdyLine, ResetLine);
    EXPECT_EQ(adc.numberOfChannels(), 2);

    chip.codes = {{0xFF, 0xFF, 0xFF}, {0x12, 0x34, 0x56}};
    ASSERT_EQ(adc.doConversion(), 0);
    // Each 10-byte record reads one result and writes the next registers in the same bytes. Both
    // records sit inside one select and release.
    EXPECT_EQ(transmitted(), (Strings{"spi tx 12 FF FF FF 40 00 3E 42 00 28", "spi tx 12 FF FF FF 40 00 01 42 00 20"}));
    EXPECT_EQ(hw.trace->events("gpio 6"), (Strings{"gpio 6 write 0", "gpio 6 write 1"})) << "one frame";
    EXPECT_EQ(adc.readChannel(0), 16777215) << "not sign-extended";
    EXPECT_EQ(adc.readChannel(1), 0x123456);
    EXPECT_EQ(adc.readChannel(2), 0);
    // The records run at the bus's own 2 MHz and mode 1.
    for (const auto& r : hw.spi->records()) {
        EXPECT_EQ(r.SpeedHz, 2000000u);
        EXPECT_EQ(r.Mode, 1u);
    }

    clear();
    hw.gpio->setLevel(DrdyLine, 1);
    EXPECT_EQ(adc.doConversion(), -36);
    EXPECT_TRUE(transmitted().empty());
    // The two spaces come from the prefix's trailing space plus the format's own space.
    EXPECT_EQ(log.texts("DiagLogger"), (Strings{std::string("Return code  -36 0x0024 - ") + ErrorToString(-36)}));
    EXPECT_EQ(hw.trace->events("gpio 14 read").size(), 2u) << "a second look after the pause";

    clear();
    hw.gpio->setLevel(DrdyLine, 0);
    // The second MESSAGE call fails with EIO and comes back as -5. Channel 0 keeps the code of the
    // first frame and channel 1 its old value.
    hw.spi->failCall("MESSAGE", 2, EIO);
    chip.codes = {{0, 0, 1}, {0, 0, 2}};
    EXPECT_EQ(adc.doConversion(), -5);
    EXPECT_EQ(adc.readChannel(0), 1);
    EXPECT_EQ(adc.readChannel(1), 0x123456) << "only successful frames store results";
    EXPECT_EQ(hw.gpio->level(CsLine), 1) << "the chip is released after a mid-frame failure";
}

TEST_F(AnalogInTest, Ads1248OpenAndRegisterWrites)
{
    Ads1248Model chip(*hw.spi);
    CSpiAnalogIn2x24Bit_ADS1248 adc;
    adc.setBus(bus.get());
    adc.setChipSelector(&selector);
    adc.configurePins(StartLine, DrdyLine, ResetLine);
    ASSERT_EQ(adc.open(), 0);
    Strings pins;
    for (const auto& e : hw.trace->events("gpio"))
        if (e.rfind("gpio 6", 0) != 0)
            pins.push_back(e);
    EXPECT_EQ(pins, (Strings{"gpio 15 connect out", "gpio 13 connect out", "gpio 14 connect in", "gpio 15 write 1",
                             "gpio 13 write 1", "gpio 15 write 0", "gpio 15 write 1"}));
    EXPECT_EQ(chip.regs, (std::map<uint8_t, uint8_t>{{0, 0x01}, {2, 0x20}, {3, 0x34}, {4, 0}, {5, 0}, {6, 0},
                                                      {10, 0x06}, {11, 0x89}, {12, 0}, {13, 0}}));
    EXPECT_EQ(transmitted().back(), "spi tx 16");

    clear();
    // The out-of-range rate and gain fail with -22 before any bus or pin traffic.
    EXPECT_EQ(adc.setDataRate(10), -22);
    EXPECT_EQ(adc.setPGAGain(8), -22);
    EXPECT_TRUE(hw.trace->events().empty());
    EXPECT_EQ(adc.setDataRate(9), 0);
    // Register 3 holds the gain in its high nibble and the rate in its low one: 0x34 after open,
    // 0x39 after rate 9, and 0x79 after gain 128 (field 7).
    EXPECT_EQ(chip.regs[3], 0x39);
    EXPECT_EQ(adc.dataRate(), 9);
    EXPECT_EQ(adc.setPGAGain(CSpiAnalogIn2x24Bit_ADS1248::PGA_GAIN_128), 0);
    EXPECT_EQ(chip.regs[3], 0x79);
    EXPECT_EQ(adc.pGAGain(), 7);

    // A register that keeps reading back wrong.
    chip.stuck[3] = 0x00;
    clear();
    // Register 3 holds 0x79, so rate 2 is written as 0x72. Two write-and-read attempts fail, and
    // the call returns -201.
    EXPECT_EQ(adc.setDataRate(2), -201);
    EXPECT_EQ(adc.dataRate(), 9) << "the cache keeps its value";
    EXPECT_EQ(transmitted(), (Strings{"spi tx 43 00 72", "spi tx 23 00 FF", "spi tx 43 00 72", "spi tx 23 00 FF"}));

    clear();
    // open stops at the stuck register, so register 4 is never written and one log line results.
    EXPECT_EQ(adc.open(), -201);
    for (const auto& e : transmitted())
        EXPECT_EQ(e.find("spi tx 44"), std::string::npos) << "OFC0 follows SYS0 and is not written";
    EXPECT_EQ(log.texts("DiagLogger").size(), 1u);
}

// Registers and conversions of an ADS1256: a conversion answers the code
// 0x0M0M0M for the multiplexer setting M.
struct Ads1256Model {
    explicit Ads1256Model(PinoraTest::FakeSpiKernel& Kernel)
    {
        // A 3-byte record with high nibble 0x5 writes a register. A 2-byte record with 0x1 names a
        // register that the next single 0xFF byte reads. A 19-byte conversion answers register 1's
        // value in its last three bytes.
        Kernel.setRxHandler([this](const SpiRecord& r) {
            Bytes rx(r.Len, 0);
            if (r.Len == 3 && (r.Tx[0] & 0xF0) == 0x50) {
                regs[r.Tx[0] & 0x0F] = r.Tx[2];
            } else if (r.Len == 2 && (r.Tx[0] & 0xF0) == 0x10) {
                readReg = r.Tx[0] & 0x0F;
            } else if (r.Len == 1 && r.Tx.size() == 1 && r.Tx[0] == 0xFF && readReg >= 0) {
                rx[0] = regs[static_cast<uint8_t>(readReg)];
                readReg = -1;
            } else if (r.Len == 19) {
                rx[16] = rx[17] = rx[18] = regs[1];
            }
            return rx;
        });
    }
    std::map<uint8_t, uint8_t> regs;
    int readReg = -1;
};

TEST_F(AnalogInTest, Ads1256ConvertsTheUsedChannelsInTurn)
{
    // The bus at the chip's speed: no speed change around each transfer.
    ASSERT_EQ(bus->setSpiSpeedKHz(200), 0);
    Ads1256Model chip(*hw.spi);
    CSpiAnalogIn4x24Bit_ADS1256 adc;
    adc.setBus(bus.get());
    adc.setChipSelector(&selector);
    adc.configurePins(ResetLine, DrdyLine);
    EXPECT_EQ(adc.numberOfChannels(), 4);
    // An empty list and input 4 are rejected with -22.
    EXPECT_EQ(adc.setUsedChannels({}), -22);
    EXPECT_EQ(adc.setUsedChannels({1, 4}), -22);
    EXPECT_EQ(adc.numberOfChannels(), 4) << "the list is kept";
    ASSERT_EQ(adc.setUsedChannels({2, 0}), 0);
    EXPECT_EQ(adc.numberOfChannels(), 2);

    ASSERT_EQ(adc.open(), 0);
    EXPECT_EQ(chip.regs, (std::map<uint8_t, uint8_t>{{0, 0x02}, {1, 0x45}, {2, 0x01}, {3, 0xB0}, {4, 0xE0}}));
    Strings sent = transmitted();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], "spi tx 0F");
    EXPECT_EQ(sent.back(), "spi tx F0");
    auto records = hw.spi->records();
    bool sawReadMessage = false;
    for (const auto& message : hw.spi->messages())
        if (message.size() == 2)
            sawReadMessage = true;
    EXPECT_TRUE(sawReadMessage) << "register reads are one two-record message";
    EXPECT_EQ(records.back().SpeedHz, 200000u);

    clear();
    ASSERT_EQ(adc.doConversion(), 0);
    const std::string frame = "spi tx FC 00 FF FF FF FF FF FF FF FF FF FF FF FF FF 01 FF FF FF";
    // The model answers with register 1's current value. So the frames alternate 0x454545 and
    // 0x010101 as the writes switch the multiplexer, and the last write sets 0x01.
    EXPECT_EQ(transmitted(), (Strings{frame, "spi tx 51 00 01", frame, "spi tx 51 00 45", frame, "spi tx 51 00 01",
                                      frame}));
    EXPECT_EQ(hw.trace->events("gpio 6"), (Strings{"gpio 6 write 0", "gpio 6 write 1"})) << "one frame";
    EXPECT_EQ(adc.readChannel(0), 0x454545) << "position 0 is input 2";
    EXPECT_EQ(adc.readChannel(1), 0x010101);
    EXPECT_EQ(adc.readChannel(2), 0);

    clear();
    ASSERT_EQ(adc.doConversion(), 0);
    EXPECT_EQ(transmitted()[1], "spi tx 51 00 45") << "the next call starts where the last one ended";
}

TEST_F(AnalogInTest, Mcp3201KeepsTheLowTwelveBits)
{
    CSpiAnalogIn1x12Bit_MCP3201 adc;
    adc.setBus(bus.get());
    adc.setChipSelector(&selector);
    uint16_t value = 99;
    EXPECT_EQ(adc.readInput(&value, false), 0);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(hw.trace->events().empty());

    // 0xBC then 0x7A form the word 0x7ABC, whose low twelve bits are 0xABC.
    hw.spi->queueRx({0xBC, 0x7A});
    EXPECT_EQ(adc.readInput(&value, true), 0);
    EXPECT_EQ(value, 0xABC);
    auto records = hw.spi->records();
    ASSERT_EQ(records.size(), 1u);
    // The record is receive-only, 15 bits per word, at 100 kHz in mode 0, not the bus's 2 MHz mode
    // 1.
    EXPECT_FALSE(records[0].HasTx);
    EXPECT_EQ(records[0].BitsPerWord, 15);
    EXPECT_EQ(records[0].SpeedHz, 100000u);
    EXPECT_EQ(records[0].Mode, 0u);
    EXPECT_EQ(hw.trace->events("gpio"), (Strings{"gpio 6 write 0", "gpio 6 write 1"}));

    hw.spi->failCall("MESSAGE", 1, EIO);
    // A failed read leaves the value as it was; a null target is refused with -22.
    EXPECT_EQ(adc.readInput(&value, true), -5);
    EXPECT_EQ(value, 0xABC);
    EXPECT_EQ(adc.readInput(nullptr, true), -22);
}

} // namespace
