// A chip command that fails after its chip was selected releases the chip
// again, in every driver that selects one: a chip left selected would take
// the next device's bytes on the bus for its own.
#include <FakeHardware.h>

#include <pinora/chips/STMicroSteppingMotorDriver.h>
#include <pinora/chips/SpiAnalogIn.h>
#include <pinora/chips/SpiMemoryChips.h>
#include <pinora/chips/SpiOutputChips.h>
#include <pinora/chips/SpiQuadratureCounter48Bit.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Pinora;
using Strings = std::vector<std::string>;

namespace {

// The select line is inverted: 0 while the chip is selected, 1 released.
constexpr unsigned CsLine = 9, LatchLine = 22, StartLine = 13, DrdyLine = 14, ResetLine = 15;

// Public: the cases below reach the fixture through a reference.
class ChipSelectReleaseTest : public ::testing::Test {
public:
    // The select line is configured as an inverted output before any case runs; the selector
    // itself does not configure its pin, so without this the select and release writes checked
    // below would not be 0 and 1.
    ChipSelectReleaseTest() { selector.ioPin().configure(CsLine, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT); }

    // A bus already at the driver's mode and speed, so that no re-open and
    // no settling message comes between the scripted messages.
    void openBus(uint8_t Mode, uint16_t SpeedKHz)
    {
        // Each case gets a new bus, and replacing the pointer destroys the previous case's bus.
        bus.reset(new CLinuxSpiBus);
        bus->setMode(Mode);
        bus->setSpiSpeedKHz(SpeedKHz);
        // Opening applies the mode and speed stored just above, so the driver's own transfers find
        // the bus already at its settings.
        ASSERT_EQ(bus->open(), 0);
        // Clearing after the open keeps the open's calls from consuming a scripted failure or
        // showing in the trace, so call ordinals in failCall count from the driver's first step.
        hw.spi->clearFailures();
        hw.gpio->clearFailures();
        hw.trace->clear();
    }
    // Every case must attach its driver before running a command, or the driver has neither this
    // bus nor the select line on pin 9.
    void attach(CLinuxSpiDevice& Device)
    {
        Device.setBus(bus.get());
        Device.setChipSelector(&selector);
    }

    // Declared first, so it is constructed before and destroyed after the log capture, bus,
    // selector and latch pin.
    PinoraTest::FakeHardware hw;
    VxlTest::LogCapture log{{"DiagLogger"}};
    // Held by pointer so that openBus can replace the bus for every case.
    std::unique_ptr<CLinuxSpiBus> bus;
    CGpioPinChipSelector selector;
    // Latch line shared by the TLC5947 and LV165A cases.
    Kelvo::CLinuxIoPin latch{LatchLine, Kelvo::OUTPUT_PIN};
};

TEST_F(ChipSelectReleaseTest, FailedStepAfterTheSelectLeavesTheChipReleased)
{
    // Mode and SpeedKHz must match what the driver uses, or the transfer would re-open the bus and
    // add messages that shift the scripted call ordinals.
    struct Case {
        const char* Name;
        uint8_t Mode;
        uint16_t SpeedKHz;
        // Sets the driver up, scripts one failing step and runs one command.
        std::function<TErrCode(ChipSelectReleaseTest&)> Run;
    };
    const Case cases[] = {
        {"stepper, value byte of a run", 3, 1000,
         [](ChipSelectReleaseTest& t) {
             // The second SPI message fails, so the first one has already gone out with the chip
             // selected.
             auto driver = CSTMicroSteppingMotorDriver::create("Pinora::CMotorDriver1ChnL6470");
             t.attach(*driver);
             t.hw.spi->failCall("MESSAGE", 2, EIO);
             return driver->run(100, ST::DIRECTION_FORWARD);
         }},
        {"stepper, register byte of a read", 3, 1000,
         [](ChipSelectReleaseTest& t) {
             auto driver = CSTMicroSteppingMotorDriver::create("Pinora::CMotorDriver1ChnPowerSTEP01");
             t.attach(*driver);
             // The third SPI message of the position read fails.
             t.hw.spi->failCall("MESSAGE", 3, EIO);
             int32_t position = 0;
             return driver->getPosition(position);
         }},
        {"EEPROM, address byte inside the frame", 0, 1000,
         [](ChipSelectReleaseTest& t) {
             EEPROM::C64kByte_At25640B eeprom;
             t.attach(eeprom);
             // The third SPI message of the byte read at address 0x1234 fails.
             t.hw.spi->failCall("MESSAGE", 3, EIO);
             uint8_t value = 0;
             return eeprom.readByte(0x1234, value);
         }},
        {"counter, last byte of a register read", 0, 1000,
         [](ChipSelectReleaseTest& t) {
             iC_MD::CSpiQuadratureCounter48Bit counter;
             t.attach(counter);
             // The second SPI message of the read of register 1 fails.
             t.hw.spi->failCall("MESSAGE", 2, EIO);
             uint8_t value = 0;
             return counter.readRegister(1, value);
         }},
        {"MCP4822, word of channel B", 3, 500,
         [](ChipSelectReleaseTest& t) {
             CSpiAnalogOut2x12Bit_MCP4822 dac;
             t.attach(dac);
             // The second message fails, after the first word has been sent.
             t.hw.spi->failCall("MESSAGE", 2, EIO);
             return dac.write();
         }},
        {"ADS1248, register write", 1, 2000,
         [](ChipSelectReleaseTest& t) {
             CSpiAnalogIn2x24Bit_ADS1248 adc;
             t.attach(adc);
             // The very first message fails; the select is written before it.
             t.hw.spi->failCall("MESSAGE", 1, EIO);
             return adc.setDataRate(CSpiAnalogIn2x24Bit_ADS1248::DRATE_2000_SPS);
         }},
        {"ADS1248, data not ready inside the conversion frame", 1, 2000,
         [](ChipSelectReleaseTest& t) {
             CSpiAnalogIn2x24Bit_ADS1248 adc;
             t.attach(adc);
             adc.configurePins(StartLine, DrdyLine, ResetLine);
             // The ready line starts low before any read is scripted to fail.
             t.hw.gpio->setLevel(DrdyLine, 0);
             // Ready for the first read, then not ready at both looks.
             t.hw.gpio->failCall("read", DrdyLine, -5, 2);
             t.hw.gpio->failCall("read", DrdyLine, -5, 3);
             return adc.doConversion();
         }},
        {"ADS1256, transfer inside the conversion frame", 1, 200,
         [](ChipSelectReleaseTest& t) {
             CSpiAnalogIn4x24Bit_ADS1256 adc;
             t.attach(adc);
             // The second message of the conversion fails.
             t.hw.spi->failCall("MESSAGE", 2, EIO);
             return adc.doConversion();
         }},
        {"MCP3201, read after the select", 0, 100,
         [](ChipSelectReleaseTest& t) {
             CSpiAnalogIn1x12Bit_MCP3201 adc;
             t.attach(adc);
             t.hw.spi->failCall("MESSAGE", 1, EIO);
             uint16_t value = 0;
             return adc.readInput(&value, true);
         }},
        {"TLC5947, values after the select", 0, 500,
         [](ChipSelectReleaseTest& t) {
             CSpiLedDriver12Bit_TLC5947 leds(24);
             t.attach(leds);
             leds.setLatchPin(&t.latch);
             // The first message fails; the latch pin is set but the failure comes before any
             // latch pulse.
             t.hw.spi->failCall("MESSAGE", 1, EIO);
             return leds.setPWM(0, 100, true);
         }},
        {"LV165A, latch pulse after the select", 0, 500,
         [](ChipSelectReleaseTest& t) {
             CSpiDigIn8Bit_LV165A inputs;
             t.attach(inputs);
             inputs.setLatchPin(&t.latch);
             // Here the failing step is a GPIO write, not a message: the second write to the latch
             // line returns -5.
             t.hw.gpio->failCall("write", LatchLine, -5, 2);
             return inputs.readInputs(true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        openBus(c.Mode, c.SpeedKHz);
        // Each case must report the failure as a negative code.
        EXPECT_LT(c.Run(*this), 0);
        // Filtering by this prefix keeps only the writes to the select line, in order.
        const Strings selects = hw.trace->events("gpio 9 write");
        // ASSERT stops the case here, so front() and back() are never called on an empty list.
        ASSERT_FALSE(selects.empty());
        EXPECT_EQ(selects.front(), "gpio 9 write 0") << "the chip was selected before the failing step";
        // The last select-line write must be the release, whatever happened in between.
        EXPECT_EQ(selects.back(), "gpio 9 write 1");
        EXPECT_EQ(hw.gpio->level(CsLine), 1) << "the chip is released after the failure";
    }
}

} // namespace
