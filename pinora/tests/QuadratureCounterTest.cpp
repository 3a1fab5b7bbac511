/*
 * Tests the SPI 48-bit quadrature counter driver against fake SPI and GPIO: how a counter
 * configuration splits one read frame into counters, which arguments are refused before any
 * traffic, how shadow registers are written, and what a failure mid-frame leaves behind. The
 * fixture opens the bus at 1000 kHz, selects the chip through inverted pin 4 and clears the trace.
 * answer() queues one filler byte for the opcode and then the data bytes, matching a frame of an
 * opcode followed by one message per data byte inside one chip select. The driver keeps shadow
 * copies of registers 0 to 7 and the counters of the last good read, which later calls reuse.
 */
#include <FakeHardware.h>

#include <pinora/chips/SpiQuadratureCounter48Bit.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

using namespace Pinora;
using namespace Pinora::iC_MD;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

namespace {

class CounterTest : public ::testing::Test {
protected:
    CounterTest()
    {
        bus.reset(new CLinuxSpiBus);
        bus->setSpiSpeedKHz(1000);
        EXPECT_EQ(bus->open(), 0);
        selector.ioPin().configure(4, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT);
        counter.setBus(bus.get());
        counter.setChipSelector(&selector);
        clear();
    }
    void clear()
    {
        hw.trace->clear();
        hw.spi->clearCalls();
        log.clear();
    }
    // The frame's answer: nothing during the opcode, then Data.
    void answer(const Bytes& Data)
    {
        hw.spi->queueRx({0x00});
        for (uint8_t b : Data)
            hw.spi->queueRx({b});
    }
    Bytes sent() const
    {
        Bytes bytes;
        for (const auto& r : hw.spi->records())
            bytes.insert(bytes.end(), r.Tx.begin(), r.Tx.end());
        return bytes;
    }

    PinoraTest::FakeHardware hw;
    VxlTest::LogCapture log{{"DiagLogger"}};
    std::unique_ptr<CLinuxSpiBus> bus;
    CGpioPinChipSelector selector;
    CSpiQuadratureCounter48Bit counter;
};

TEST_F(CounterTest, FortyEightBitCounterIsReadInOneFrame)
{
    counter.setRegisterValue(REG_COUNTER_INPUT_CONFIG, BITMASK_REG0_CNTCFG, REG0_CNT0_48BIT);
    // Counter 0 is read as six bytes, most significant first: 00 00 00 01 02 03 is 0x010203,
    // 66051.
    answer({0x00, 0x00, 0x00, 0x01, 0x02, 0x03});
    int32_t value = 0;
    ASSERT_EQ(counter.readPosition32(0, value), 0);
    EXPECT_EQ(value, 66051);
    // Opcode 0x88 and six filler bytes each go out as their own message, all inside one pin-4
    // low-to-high frame, at 1 MHz in mode 0.
    EXPECT_EQ(hw.trace->events(), (Strings{"gpio 4 write 0", "spi message 1", "spi tx 88", "spi message 1", "spi tx 00",
                                           "spi message 1", "spi tx 00", "spi message 1", "spi tx 00", "spi message 1",
                                           "spi tx 00", "spi message 1", "spi tx 00", "spi message 1", "spi tx 00",
                                           "gpio 4 write 1"}));
    for (const auto& r : hw.spi->records()) {
        EXPECT_EQ(r.SpeedHz, 1000000u);
        EXPECT_EQ(r.Mode, 0u);
    }
}

TEST_F(CounterTest, ConfigurationsSplitTheBytesIntoCounters)
{
    struct Case {
        uint8_t config;
        Bytes data;
        int64_t counters[3];
    };
    // Counter 0 comes from the last bytes of the frame and counter 1 from those before; in the
    // 32+16 case 00 09 00 00 01 00 gives counter 1 = 9 and counter 0 = 0x00000100 = 256. Counters
    // a configuration does not read keep earlier values, so counter 1 stays 5 through the
    // single-counter cases, and 24- and 32-bit values stay unsigned in readPosition64.
    const Case cases[] = {
        {REG0_CNT0_24BIT, {0xFF, 0xFF, 0xFE}, {0xFFFFFE, 0, 0}},
        {REG0_CNT0_24BIT_CNT1_24BIT, {0x00, 0x00, 0x05, 0x00, 0x00, 0x07}, {7, 5, 0}},
        {REG0_CNT0_16BIT, {0xFF, 0xFE}, {0xFFFE, 5, 0}},
        {REG0_CNT0_32BIT, {0x80, 0x00, 0x00, 0x01}, {0x80000001, 5, 0}},
        {REG0_CNT0_32BIT_CNT1_16BIT, {0x00, 0x09, 0x00, 0x00, 0x01, 0x00}, {256, 9, 0}},
        {REG0_CNT0_16BIT_CNT1_16BIT, {0x00, 0x0A, 0x00, 0x0B}, {11, 10, 0}},
        {REG0_CNT0_16BIT_CNT1_16BIT_CNT2_16BIT, {0x00, 0x01, 0x00, 0x02, 0x00, 0x03}, {3, 2, 1}},
    };
    for (const auto& c : cases) {
        counter.setRegisterValue(REG_COUNTER_INPUT_CONFIG, 0xFF, c.config);
        answer(c.data);
        clear();
        int64_t v = -1;
        ASSERT_EQ(counter.readPosition64(0, v), 0) << int(c.config);
        // One record per data byte plus one for the opcode.
        EXPECT_EQ(hw.spi->records().size(), c.data.size() + 1) << int(c.config);
        for (uint8_t n = 0; n < 3; ++n) {
            // Later reads need no bytes: the chip answers zeros, which leaves
            // only the counters of this configuration at zero.
            int64_t counterValue = -1;
            hw.spi->clearCalls();
            answer(c.data);
            ASSERT_EQ(counter.readPosition64(n, counterValue), 0);
            EXPECT_EQ(counterValue, c.counters[n]) << int(c.config) << " counter " << int(n);
        }
    }

    // Widths of the reads: a 16-bit counter is signed only through readPosition16.
    counter.setRegisterValue(REG_COUNTER_INPUT_CONFIG, 0xFF, REG0_CNT0_16BIT);
    answer({0xFF, 0xFE});
    int16_t v16 = 0;
    // readPosition16 sign-extends 0xFFFE to -2, while readPosition32 returns the same bytes as
    // 65534.
    ASSERT_EQ(counter.readPosition16(0, v16), 0);
    EXPECT_EQ(v16, -2);
    answer({0xFF, 0xFE});
    int32_t v32 = 0;
    ASSERT_EQ(counter.readPosition32(0, v32), 0);
    EXPECT_EQ(v32, 65534);
}

TEST_F(CounterTest, RefusedArgumentsSendNothing)
{
    int16_t v16 = 1;
    int32_t v32 = 1;
    int64_t v64 = 1;
    // Counter index 3, and index clearing for counter 2, are refused with -22 before the chip is
    // selected, and the output is left as it was.
    EXPECT_EQ(counter.readPosition16(3, v16), -22);
    EXPECT_EQ(counter.readPosition32(3, v32), -22);
    EXPECT_EQ(counter.readPosition64(3, v64), -22);
    EXPECT_EQ(counter.clearCounter(3), -22);
    EXPECT_EQ(counter.setClearCounterOnIndex(2, true), -22);
    EXPECT_TRUE(hw.trace->events().empty());
    EXPECT_EQ(v32, 1);

    // Shadow registers beyond 7 do not exist.
    counter.setRegisterValue(8, 0xFF, 0xFF);
    // Register 200 and bit 9 are ignored as well, so connect() still writes registers 0 to 7 as
    // address and value pairs, every value zero.
    counter.setRegisterBitValue(200, 1, true);
    counter.setRegisterBitValue(0, 9, true);
    ASSERT_EQ(counter.connect(), 0);
    EXPECT_EQ(hw.trace->events("spi tx"), (Strings{"spi tx 00", "spi tx 00", "spi tx 01", "spi tx 00", "spi tx 02",
                                                   "spi tx 00", "spi tx 03", "spi tx 00", "spi tx 04", "spi tx 00",
                                                   "spi tx 05", "spi tx 00", "spi tx 06", "spi tx 00", "spi tx 07",
                                                   "spi tx 00"}));
}

TEST_F(CounterTest, RegisterWritesAndIndexClearing)
{
    // clearCounter(n) sends 0x30 then 1 << n: counter 2 gives 0x04.
    EXPECT_EQ(counter.clearCounter(2), 0);
    EXPECT_EQ(sent(), (Bytes{0x30, 0x04}));
    EXPECT_EQ(hw.trace->events("gpio"), (Strings{"gpio 4 write 0", "gpio 4 write 1"}));

    clear();
    // Index clearing is bit 5 + n of register 1, and each call rewrites the whole register:
    // counter 1 gives 0x40, adding counter 0 gives 0x60, dropping counter 1 leaves 0x20.
    EXPECT_EQ(counter.setClearCounterOnIndex(1, true), 0);
    EXPECT_EQ(counter.setClearCounterOnIndex(0, true), 0);
    EXPECT_EQ(counter.setClearCounterOnIndex(1, false), 0);
    EXPECT_EQ(sent(), (Bytes{0x01, 0x40, 0x01, 0x60, 0x01, 0x20}));

    clear();
    // Only masked bits change, so 0xFE under mask 0x07 leaves register 0 at 0x06; register 1 keeps
    // 0x20 from above, and bit 7 of register 7 gives 0x80.
    counter.setRegisterValue(REG_COUNTER_INPUT_CONFIG, 0x07, 0xFE);
    counter.setRegisterBitValue(7, 7, true);
    ASSERT_EQ(counter.connect(), 0);
    EXPECT_EQ(sent(), (Bytes{0x00, 0x06, 0x01, 0x20, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00,
                             0x07, 0x80}));

    clear();
    hw.spi->queueRx({0x00});
    hw.spi->queueRx({0x5C});
    uint8_t value = 0;
    // Reads set bit 7 of the address, so 0x10 goes out as 0x90; addresses with bit 7 already set
    // are refused with -22 for reads and writes.
    EXPECT_EQ(counter.readRegister(0x10, value), 0);
    EXPECT_EQ(value, 0x5C);
    EXPECT_EQ(sent(), (Bytes{0x90, 0x00}));
    EXPECT_EQ(counter.writeRegister(0x80, 1), -22);
    EXPECT_EQ(counter.readRegister(0x88, value), -22);
}

TEST_F(CounterTest, FailureInsideAFrameReleasesTheChipAtOnce)
{
    // With two 16-bit counters, 00 01 00 02 gives counter 1 = 1 and counter 0 = 2.
    counter.setRegisterValue(REG_COUNTER_INPUT_CONFIG, 0xFF, REG0_CNT0_16BIT_CNT1_16BIT);
    answer({0x00, 0x01, 0x00, 0x02});
    int32_t value = 0;
    ASSERT_EQ(counter.readPosition32(1, value), 0);
    ASSERT_EQ(value, 1);

    clear();
    // Failing the third message stops the frame after the opcode and one data byte; pin 4 goes
    // high at once and the output keeps 77.
    hw.spi->failCall("MESSAGE", 3, EIO);
    answer({0x00, 0x09, 0x00, 0x09});
    value = 77;
    EXPECT_EQ(counter.readPosition32(1, value), -5);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(hw.trace->events(), (Strings{"gpio 4 write 0", "spi message 1", "spi tx 88", "spi message 1",
                                           "spi tx 00", "spi message 1 FAILED", "gpio 4 write 1"}));
    EXPECT_FALSE(log.texts("DiagLogger").empty());

    hw.spi->clearFailures();
    hw.spi->clearCalls();
    hw.spi->queueRx({0});  // discard what the failed frame left queued
    hw.spi->queueRx({0});
    hw.spi->queueRx({0});
    counter.setRegisterValue(REG_COUNTER_INPUT_CONFIG, 0xFF, REG0_CNT0_16BIT);  // counter 1 not read
    answer({0x00, 0x00});
    int32_t kept = 0;
    ASSERT_EQ(counter.readPosition32(1, kept), 0);
    EXPECT_EQ(kept, 1) << "the failed read left the counters of the read before";

    clear();
    // The register read fails on its data byte, leaves the output unchanged and still releases the
    // chip.
    hw.spi->failCall("MESSAGE", 2, EIO);
    uint8_t unchanged = 9;
    EXPECT_EQ(counter.readRegister(1, unchanged), -5);
    EXPECT_EQ(unchanged, 9);
    EXPECT_EQ(hw.trace->events("gpio"), (Strings{"gpio 4 write 0", "gpio 4 write 1"}));

    clear();
    // The first call uses messages 1 and 2, so the second fails on its first message; its shadow
    // of register 1 was already 0x60, which connect() sends as its fourth byte.
    hw.spi->failCall("MESSAGE", 3, EIO);
    EXPECT_EQ(counter.setClearCounterOnIndex(0, true), 0);
    EXPECT_EQ(counter.setClearCounterOnIndex(1, true), -5);
    hw.spi->clearCalls();
    EXPECT_EQ(counter.connect(), 0);
    EXPECT_EQ(sent().at(3), 0x60) << "the shadow kept its new value";
}

} // namespace
