/*
 * Tests an SPI EEPROM driver and an SPI 16-bit potentiometer driver against fake SPI and GPIO
 * hardware, checking the exact bytes, words and pin edges each call produces. The fixture opens
 * one bus at 1000 kHz, gives the EEPROM a chip selector on inverted pin 12 and the potentiometer a
 * latch on pin 30, then clears the trace. Answers are queued on the fake SPI before a call and
 * used in order, and sent() and words() read back what went out. Failures are injected by message
 * number to check the returned negated errno values, untouched outputs and a released chip.
 */
#include <FakeHardware.h>

#include <pinora/chips/SpiMemoryChips.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

using namespace Pinora;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

namespace {

class MemoryChipTest : public ::testing::Test {
protected:
    MemoryChipTest()
    {
        bus.reset(new CLinuxSpiBus);
        bus->setSpiSpeedKHz(1000);
        EXPECT_EQ(bus->open(), 0);
        selector.ioPin().configure(12, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT);
        eeprom.setBus(bus.get());
        eeprom.setChipSelector(&selector);
        latch.configure(30, Kelvo::OUTPUT_PIN);
        pot.setBus(bus.get());
        pot.setLatchPin(&latch);
        // Clearing after setup keeps the bus open and pin configuration out of every test's trace
        // and log.
        clear();
    }
    void clear()
    {
        hw.trace->clear();
        hw.spi->clearCalls();
        log.clear();
    }
    Bytes sent() const
    {
        // Concatenates the Tx bytes of every record, so a frame sent one byte per message reads as
        // a single byte string.
        Bytes bytes;
        for (const auto& r : hw.spi->records())
            bytes.insert(bytes.end(), r.Tx.begin(), r.Tx.end());
        return bytes;
    }
    // Every record must be a 16-bit, mode-1 transfer; a two-byte buffer is joined low byte first,
    // so the buffer 00 06 gives word 0x0600.
    std::vector<uint16_t> words() const
    {
        std::vector<uint16_t> w;
        for (const auto& r : hw.spi->records()) {
            EXPECT_EQ(r.BitsPerWord, 16);
            EXPECT_EQ(r.Mode, 1u);
            if (r.Tx.size() == 2)
                w.push_back(static_cast<uint16_t>(r.Tx[0] | (r.Tx[1] << 8)));
        }
        return w;
    }
    // A 16-bit word answered by the chip, in the buffer's host order.
    void answerWord(uint16_t Word) { hw.spi->queueRx({static_cast<uint8_t>(Word), static_cast<uint8_t>(Word >> 8)}); }

    PinoraTest::FakeHardware hw;
    VxlTest::LogCapture log{{"DiagLogger"}};
    std::unique_ptr<CLinuxSpiBus> bus;
    CGpioPinChipSelector selector;
    EEPROM::C64kByte_At25640B eeprom;
    Kelvo::CLinuxIoPin latch;
    CSpiPotentiometer16Bit_AD529x pot;
};

TEST_F(MemoryChipTest, EepromFramesKeepTheChipSelectedFromInstructionToData)
{
    // The address 0x1234 goes out high byte first after the instruction byte, and pin 12 stays low
    // from the instruction until after the data.
    EXPECT_EQ(eeprom.writeByte(0x1234, 0xAB), 0);
    EXPECT_EQ(sent(), (Bytes{0x02, 0x12, 0x34, 0xAB}));
    EXPECT_EQ(hw.trace->events("gpio"), (Strings{"gpio 12 write 0", "gpio 12 write 1"}));
    EXPECT_EQ(hw.trace->events().back(), "gpio 12 write 1");

    clear();
    // Four answers for the four bytes of the frame; the fourth, 0xCD, becomes the value read.
    for (uint8_t b : {0x00, 0x00, 0x77, 0xCD})
        hw.spi->queueRx({b});
    uint8_t value = 0;
    EXPECT_EQ(eeprom.readByte(0x1234, value), 0);
    EXPECT_EQ(sent(), (Bytes{0x03, 0x12, 0x34, 0x77})) << "the last byte repeats the byte received before it";
    EXPECT_EQ(value, 0xCD);

    clear();
    // The status frame is two bytes: the answer to the instruction, 0x42, goes back out as the
    // second byte, and the second answer is the status.
    hw.spi->queueRx({0x42});
    hw.spi->queueRx({0x8F});
    uint8_t status = 0;
    EXPECT_EQ(eeprom.readStatus(status), 0);
    EXPECT_EQ(sent(), (Bytes{0x05, 0x42}));
    EXPECT_EQ(status, 0x8F);

    clear();
    // Each write-enable change is its own chip-select frame of one instruction byte: 0x06 to set,
    // 0x04 to clear.
    EXPECT_EQ(eeprom.setWriteEnable(true), 0);
    EXPECT_EQ(eeprom.setWriteEnable(false), 0);
    EXPECT_EQ(sent(), (Bytes{0x06, 0x04}));
    EXPECT_EQ(hw.trace->events("gpio"),
              (Strings{"gpio 12 write 0", "gpio 12 write 1", "gpio 12 write 0", "gpio 12 write 1"}));
}

TEST_F(MemoryChipTest, EepromFailureReleasesTheChipAndKeepsTheOutput)
{
    // The first message fails with EIO, so readByte returns -5 before writing the output, and pin
    // 12 still goes back high.
    hw.spi->failCall("MESSAGE", 1, EIO);
    uint8_t value = 0x11;
    EXPECT_EQ(eeprom.readByte(0x1234, value), -5);
    EXPECT_EQ(value, 0x11);
    EXPECT_EQ(hw.trace->events(),
              (Strings{"gpio 12 write 0", "spi message 1 FAILED", "gpio 12 write 1"}));
    EXPECT_EQ(log.texts("DiagLogger").size(), 1u);

    clear();
    // Failing the third message cuts writeByte(1, 2) after the instruction and the address high
    // byte 0x00; the failed byte leaves no record, and pin 12 still ends high.
    hw.spi->failCall("MESSAGE", 3, EIO);
    EXPECT_EQ(eeprom.writeByte(1, 2), -5);
    EXPECT_EQ(sent(), (Bytes{0x02, 0x00}));
    EXPECT_EQ(hw.trace->events().back(), "gpio 12 write 1");
}

TEST_F(MemoryChipTest, PotentiometerWordsAndLatch)
{
    // 512 is 0x200 and the word is 0x0600, so the command adds 0x0400; it goes out low byte first
    // as 00 06 in one mode-1 message, and the latch is then pulsed high and back low.
    EXPECT_EQ(pot.writeRDAC(512), 0);
    EXPECT_EQ(hw.trace->events(), (Strings{"gpio 30 write 0", "spi WR_MODE 1", "spi message 1", "spi tx 00 06",
                                           "gpio 30 write 1", "gpio 30 write 0"}));
    clear();
    // writeControlWord(0x13) sends 0x1803, dropping the 0x10 bit; the second storeRDAC repeats the
    // word last sent and is skipped, which is why only three words appear.
    EXPECT_EQ(pot.writeControlWord(0x13), 0);
    EXPECT_EQ(pot.storeRDAC(), 0);
    EXPECT_EQ(pot.storeRDAC(), 0) << "equal to the word last sent";
    EXPECT_EQ(pot.loadRdacFromTpMem(), 0);
    EXPECT_EQ(words(), (std::vector<uint16_t>{0x1803, 0x0C00, 0x1000}));

    clear();
    // A read takes two words: the read command 0x0800, then a NOOP 0 whose answer 0xFFFF is masked
    // to the 10-bit value 0x3FF.
    answerWord(0);
    answerWord(0xFFFF);
    EXPECT_EQ(pot.readData(CSpiPotentiometer16Bit_AD529x::CW_READ_RDAC), 0x3FF);
    EXPECT_EQ(pot.storeRDAC(), 0) << "the read left NOOP as the word last sent";
    EXPECT_EQ(words(), (std::vector<uint16_t>{0x0800, 0x0000, 0x0C00}));

    clear();
    // readControlWord sends 0x1C00 and a NOOP; the answer 0x0013 comes back as 3, the same bits
    // kept on write.
    answerWord(0);
    answerWord(0x0013);
    EXPECT_EQ(pot.readControlWord(), 0x03);
    EXPECT_EQ(words(), (std::vector<uint16_t>{0x1C00, 0x0000}));
}

TEST_F(MemoryChipTest, PotentiometerMemoryRecord)
{
    // An out-of-range location returns -513 before any pin or bus activity.
    EXPECT_EQ(pot.readTpMem(20), -513);
    EXPECT_TRUE(hw.trace->events().empty());

    // The record is read from locations 0x14 and 0x15, one command word and one NOOP each; the
    // answers 0x003 and 0 hold two set bits, so two locations are programmed and the last is 1.
    for (uint16_t w : {0, 0x003, 0, 0})
        answerWord(w);
    EXPECT_EQ(pot.readLastProgrammedMemoryAddress(), 1);
    EXPECT_EQ(words(), (std::vector<uint16_t>{0x1414, 0x0000, 0x1415, 0x0000}));

    clear();
    // The record answers 0x0FF and 0x007 lead to location 10, which the fifth word reads; its
    // answer 0x2AB is returned as it is.
    for (uint16_t w : {0, 0x0FF, 0, 0x007, 0, 0x2AB})
        answerWord(w);
    EXPECT_EQ(pot.readLastProgrammedTpMem(), 0x2AB);
    EXPECT_EQ(words().at(4), 0x1400 | 10) << "8 + 3 locations programmed: the last is 10";

    clear();
    // With no answers queued the record shows no programmed location: the address reads 255, and
    // readLastProgrammedTpMem returns -513 after its four record words.
    EXPECT_EQ(pot.readLastProgrammedMemoryAddress(), 255);
    EXPECT_EQ(pot.readLastProgrammedTpMem(), -513);
    EXPECT_EQ(words().size(), 8u) << "no memory read after the record";

    clear();
    // A failed transfer in readControlWord comes back as -5 in place of the value and is logged.
    hw.spi->failCall("MESSAGE", 1, EIO);
    EXPECT_EQ(pot.readControlWord(), -5);
    EXPECT_FALSE(log.texts("DiagLogger").empty());
}

TEST_F(MemoryChipTest, PotentiometerFailuresAndMissingLatch)
{
    // The only message of storeRDAC fails, so no latch edge follows; the word is not kept as last
    // sent, so the retry sends 0x0C00.
    hw.spi->failCall("MESSAGE", 1, EIO);
    EXPECT_EQ(pot.storeRDAC(), -5);
    EXPECT_EQ(hw.trace->events().back(), "spi message 1 FAILED") << "no latch edge after a failed transfer";
    EXPECT_EQ(pot.storeRDAC(), 0) << "the failed word was not cached";
    EXPECT_EQ(words(), (std::vector<uint16_t>{0x0C00}));

    clear();
    hw.gpio->failCall("write", 30, -5, 2);
    EXPECT_EQ(pot.writeRDAC(3), -5) << "the failed HIGH write is reported after the pause";
    EXPECT_EQ(pot.setRegister(0x0403, false), 0) << "not cached after the failure, and not written";

    // With a bus but no latch pin, storeRDAC returns -22, logs one line and touches neither bus
    // nor pins.
    CSpiPotentiometer16Bit_AD529x noLatch;
    noLatch.setBus(bus.get());
    clear();
    EXPECT_EQ(noLatch.storeRDAC(), -22);
    EXPECT_EQ(log.texts("DiagLogger"), (Strings{"Return code  -22 0x0016 - Invalid argument"}));
    EXPECT_TRUE(hw.trace->events().empty());
}

} // namespace
