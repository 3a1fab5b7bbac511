/*
 * Tests the output-side SPI chip drivers against fake SPI and GPIO: a two-channel 12-bit DAC, a
 * 12-bit LED driver, 8-bit input-reading and output-writing shift registers, and a shift register
 * used as a chip selector. The fixture opens one bus, sets an inverted chip-select pin 5 and a
 * latch pin 21 and clears the trace; each test builds its chip locally and wires bus, selector or
 * latch itself. seen() reduces the trace to sent bytes and pin writes, so expectations read as the
 * order of frames and latch edges. The tests also check which calls are skipped when nothing
 * changed, what stays marked for resend after a failure, and that a missing latch gives -22.
 */
#include "SpiTestUtil.h"

#include <FakeHardware.h>

#include <pinora/chips/SpiOutputChips.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Pinora;
using PinoraTest::TestDevice;
using Strings = std::vector<std::string>;

namespace {

class OutputChipTest : public ::testing::Test {
protected:
    OutputChipTest()
    {
        bus.reset(new CLinuxSpiBus);
        EXPECT_EQ(bus->open(), 0);
        selector.ioPin().configure(5, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT);
        latch.configure(21, Kelvo::OUTPUT_PIN);
        clear();
    }
    void clear()
    {
        hw.trace->clear();
        hw.spi->clearCalls();
        log.clear();
    }
    // Trace without the message counts and mode changes.
    Strings seen() const
    {
        Strings s;
        // rfind(prefix, 0) == 0 is a prefix test, keeping only spi tx and gpio events.
        for (const auto& e : hw.trace->events())
            if (e.rfind("spi tx", 0) == 0 || e.rfind("gpio", 0) == 0)
                s.push_back(e);
        return s;
    }

    PinoraTest::FakeHardware hw;
    VxlTest::LogCapture log{{"DiagLogger"}};
    std::unique_ptr<CLinuxSpiBus> bus;
    CGpioPinChipSelector selector;
    Kelvo::CLinuxIoPin latch;
};

TEST_F(OutputChipTest, Mcp4822SendsBothWordsThenPulsesLdac)
{
    CSpiAnalogOut2x12Bit_MCP4822 dac;
    dac.setBus(bus.get());
    dac.setChipSelector(&selector);
    // open() connects pin 40 as an output, deselects the chip with pin 5 high and leaves pin 40
    // high.
    dac.configurePins(40);
    EXPECT_EQ(dac.open(), 0);
    EXPECT_EQ(seen(), (Strings{"gpio 40 connect out", "gpio 5 write 1", "gpio 40 write 1"}));

    clear();
    // Both channel words go out though only channel 1 changed: 0x3000 for channel 0 still at 0,
    // and 0xBFFF for channel 1, where 5000 is clamped to 0xFFF and the top bit 0x8000 is set; each
    // word is its own select frame, and pin 40 is pulsed low then high after both.
    EXPECT_EQ(dac.setValue(1, 5000, true), 0);
    // The bus re-opens in mode 3 first and settles with no chip selected.
    EXPECT_EQ(seen(), (Strings{"spi tx FF FF", "gpio 5 write 0", "spi tx 00 30", "gpio 5 write 1", "gpio 5 write 0", "spi tx FF BF",
                               "gpio 5 write 1", "gpio 40 write 0", "gpio 40 write 1"}));
    for (const auto& r : hw.spi->records()) {
        EXPECT_EQ(r.BitsPerWord, 16);
        EXPECT_EQ(r.Mode, 3u);
        EXPECT_FALSE(r.Tx.empty());
    }

    clear();
    // Channel 2 is refused with -22, and a value stored with false is kept without any transfer.
    EXPECT_EQ(dac.setValue(2, 0, true), -22);
    EXPECT_EQ(dac.setValue(0, 7, false), 0);
    EXPECT_TRUE(hw.trace->events().empty());

    // With the second message failing, write() returns -5 and leaves pin 40 alone.
    hw.spi->failCall("MESSAGE", 2, EIO);
    EXPECT_EQ(dac.write(), -5);
    EXPECT_TRUE(hw.trace->events("gpio 40").empty()) << "no LDAC pulse after a failed word";
}

TEST_F(OutputChipTest, Tlc5947ChannelsAndTransfer)
{
    CSpiLedDriver12Bit_TLC5947 leds(48);
    leds.setBus(bus.get());
    leds.setLatchPin(&latch);
    EXPECT_EQ(leds.outputEnablePin().pinNumber(), 47u);
    // 16 LEDs of three PWM channels make 48; refused counts return -22 and leave the previous
    // layout in place.
    EXPECT_EQ(leds.setChannelCount(16, 3), 0);
    EXPECT_EQ(leds.channelCount(), 16);
    EXPECT_EQ(leds.pwmChannelCount(), 48);
    EXPECT_EQ(leds.channelsPerLed(), 3);
    EXPECT_EQ(leds.setChannelCount(16, 0), -22);
    EXPECT_EQ(leds.setChannelCount(65535, 2), -22);
    EXPECT_EQ(leds.channelsPerLed(), 3);
    EXPECT_EQ(leds.pwmChannelCount(), 48);

    // setPWM addresses LEDs, so LED 15 sets PWM channels 45 to 47; LED 16 is past the end, and
    // setPWMs refuses a first LED above the last or a last LED out of range. Passing false only
    // stores the value.
    EXPECT_EQ(leds.setPWM(15, 100, false), 0);
    EXPECT_EQ(leds.setPWM(16, 100, true), -22);
    EXPECT_EQ(leds.setPWMs(2, 1, 5, true), -22);
    EXPECT_EQ(leds.setPWMs(15, 16, 5, true), -22);
    EXPECT_TRUE(hw.trace->events().empty());

    // The whole frame is one message of 48 12-bit words, 96 bytes, each word two buffer bytes low
    // first; the latch pin is written low, high, low.
    EXPECT_EQ(leds.transferData(true), 0);
    auto records = hw.spi->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Len, 96u);
    EXPECT_EQ(records[0].BitsPerWord, 12);
    std::vector<uint16_t> words;
    for (size_t i = 0; i + 1 < records[0].Tx.size(); i += 2)
        words.push_back(static_cast<uint16_t>(records[0].Tx[i] | (records[0].Tx[i + 1] << 8)));
    std::vector<uint16_t> expected(48, 0);
    expected[45] = expected[46] = expected[47] = 100;
    EXPECT_EQ(words, expected);
    EXPECT_EQ(hw.trace->events("gpio"), (Strings{"gpio 21 write 0", "gpio 21 write 1", "gpio 21 write 0"}));

    clear();
    // A second transfer with nothing changed sends nothing.
    EXPECT_EQ(leds.transferData(true), 0);
    EXPECT_TRUE(hw.trace->events().empty()) << "nothing changed";

    // LEDs 0 and 1 set channels 0 to 5 to 9000, sent clamped to 4095; the failed transfer leaves
    // the data marked changed, so the next call resends it.
    EXPECT_EQ(leds.setPWMs(0, 1, 9000, false), 0);
    hw.spi->failCall("MESSAGE", 1, EIO);
    EXPECT_EQ(leds.transferData(true), -5);
    hw.spi->clearCalls();
    EXPECT_EQ(leds.transferData(true), 0) << "still marked changed after the failure";
    ASSERT_EQ(hw.spi->records().size(), 1u);
    EXPECT_EQ(hw.spi->records()[0].Tx[0] | (hw.spi->records()[0].Tx[1] << 8), 4095);

    // Without a latch pin transferData returns -22 with one log line, while setOutputEnable(true)
    // still sets pin 47 to 1.
    CSpiLedDriver12Bit_TLC5947 noLatch(24);
    noLatch.setBus(bus.get());
    log.clear();
    EXPECT_EQ(noLatch.transferData(true), -22);
    EXPECT_EQ(log.texts("DiagLogger").size(), 1u);
    EXPECT_EQ(noLatch.setOutputEnable(true), 0);
    EXPECT_EQ(hw.gpio->level(47), 1);
}

TEST_F(OutputChipTest, ShiftRegisters)
{
    CSpiDigIn8Bit_LV165A inputs;
    inputs.setBus(bus.get());
    inputs.setLatchPin(&latch);
    // readInputs(true) pulses the latch low, high, low before a receive-only message and returns
    // the byte read; with false it returns the last value with no bus traffic.
    hw.spi->queueRx({0xA5});
    EXPECT_EQ(inputs.readInputs(true), 0xA5);
    EXPECT_EQ(seen(), (Strings{"gpio 21 write 0", "gpio 21 write 1", "gpio 21 write 0", "spi tx -"}));
    clear();
    EXPECT_EQ(inputs.readInputs(false), 0xA5);
    EXPECT_TRUE(hw.trace->events().empty());
    // A failed read returns a negative code.
    hw.spi->failCall("MESSAGE", 1, EIO);
    EXPECT_LT(inputs.readInputs(true), 0);

    CSpiDigOut8Bit_HC595 outputs;
    outputs.setBus(bus.get());
    outputs.setLatchPin(&latch);
    clear();
    // The output register starts as if 0xFF were sent, so writing 0xFF sends nothing, and a
    // repeated 0x5A goes out once inside a latch frame.
    EXPECT_EQ(outputs.writeOutputs(0xFF, true), 0);
    EXPECT_TRUE(hw.trace->events().empty()) << "0xFF counts as sent at the start";
    EXPECT_EQ(outputs.writeOutputs(0x5A, true), 0);
    EXPECT_EQ(outputs.writeOutputs(0x5A, true), 0);
    EXPECT_EQ(seen(), (Strings{"gpio 21 write 0", "spi tx 5A", "gpio 21 write 1", "gpio 21 write 0"}));

    clear();
    // A failed value is not kept as sent, so the same value goes out on the next call.
    hw.spi->failCall("MESSAGE", 1, EIO);
    EXPECT_EQ(outputs.writeOutputs(0x3C, true), -5);
    EXPECT_EQ(outputs.writeOutputs(0x3C, true), 0);
    EXPECT_EQ(hw.trace->events("spi tx"), (Strings{"spi tx 3C"})) << "the failed value was sent again";

    // Either shift register without a latch pin refuses with -22.
    CSpiDigOut8Bit_HC595 noLatch;
    noLatch.setBus(bus.get());
    EXPECT_EQ(noLatch.writeOutputs(1, true), -22);
    CSpiDigIn8Bit_LV165A noLatchIn;
    noLatchIn.setBus(bus.get());
    EXPECT_EQ(noLatchIn.readInputs(true), -22);
}

TEST_F(OutputChipTest, ShiftRegisterChipSelection)
{
    CHC595ChipSelectDevice cs;
    cs.setBus(bus.get());
    cs.setLatchPin(&latch);
    // Attaching x at output address 2 in explicit mode gives x a chip selector and a chain of the
    // selector device followed by x.
    TestDevice x(bus.get(), {0xCC});
    EXPECT_EQ(cs.attachSpiDevice(&x, 2, CHC595ChipSelectDevice::ExplicitTransfer), 0);
    ASSERT_NE(x.chipSelector(), nullptr);
    EXPECT_EQ(*x.deviceChain(), (CLinuxSpiDevice::tDeviceChain{&cs, &x}));

    // Without a first write the previous address reads 0, which has no device.
    EXPECT_THROW(x.enableChipSelect(true), std::out_of_range);
    // The throw still released the bus transfer mutex; tryLock takes it and the next line gives it
    // back.
    EXPECT_TRUE(bus->transferMutex().tryLock()) << "the lock is released";
    bus->transferMutex().unlock();

    EXPECT_EQ(cs.writeOutputs(7, true), 0);
    clear();
    // Once 7 is written, selecting x shifts out its address 2 in one latch frame; selecting again
    // is skipped, and deselecting sends x's own byte 0xCC and then the saved outputs 7 in one
    // latch frame.
    EXPECT_EQ(x.enableChipSelect(true), 0);
    EXPECT_EQ(seen(), (Strings{"gpio 21 write 0", "spi tx 02", "gpio 21 write 1", "gpio 21 write 0"}));
    clear();
    EXPECT_EQ(x.enableChipSelect(true), 0);
    EXPECT_TRUE(hw.trace->events().empty()) << "already selected";
    EXPECT_EQ(x.enableChipSelect(false), 0);
    EXPECT_EQ(seen(), (Strings{"gpio 21 write 0", "spi tx CC", "spi tx 07", "gpio 21 write 1", "gpio 21 write 0"}));

    // A managed transfer of X selects and releases it around its bytes.
    clear();
    EXPECT_EQ(x.executeManagedTransfer(CS_SELECT_DESELECT), 0);
    EXPECT_EQ(hw.trace->events("spi tx"), (Strings{"spi tx 02", "spi tx CC", "spi tx CC", "spi tx 07"}));

    TestDevice y(bus.get(), {0xDD});
    // A second device on address 2 is refused with -17 and gets no selector; a null device gets
    // -22.
    EXPECT_EQ(cs.attachSpiDevice(&y, 2, CHC595ChipSelectDevice::ExplicitTransfer), -17);
    EXPECT_EQ(y.chipSelector(), nullptr);
    EXPECT_EQ(cs.attachSpiDevice(nullptr, 3, CHC595ChipSelectDevice::ExplicitTransfer), -22);

    // Implicit mode only stores the address.
    TestDevice z(bus.get(), {0xEE});
    EXPECT_EQ(cs.attachSpiDevice(&z, 4, CHC595ChipSelectDevice::ImplicitTransfer), 0);
    clear();
    EXPECT_EQ(z.enableChipSelect(true), 0);
    EXPECT_TRUE(hw.trace->events().empty());
    // In implicit mode the address follows the device's own byte inside its transfer: EE then 04.
    EXPECT_EQ(z.transferData(true), 0);
    EXPECT_EQ(hw.trace->events("spi tx"), (Strings{"spi tx EE", "spi tx 04"}));
}

} // namespace
