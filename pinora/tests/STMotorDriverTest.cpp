/*
 * Tests the stepper driver classes for the powerSTEP01 and L6470 against a fake chip on fake SPI
 * and GPIO. attach() builds the driver through the name-based factory, opens the bus at 1000 kHz
 * in mode 3, wires chip select on pin 8 and connects a FakeStChip of the matching type, which
 * records the bytes it receives, decodes commands and holds registers. Tests check command bytes
 * with values clamped to register ranges, one-byte chip-select frames, register conversions,
 * failure handling per byte, status word decoding, and the factory's register tables and limits.
 */
#include <FakeHardware.h>
#include <FakeStChip.h>

#include <pinora/chips/STMicroSteppingMotorDriver.h>
#include <pinora/chips/STMotorDriverChips.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Pinora;
using PinoraTest::FakeStChip;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

namespace {

constexpr unsigned CsLine = 8;

class StDriverTest : public ::testing::Test {
protected:
    // Each test starts with a powerSTEP01; StatusReadAndClear later re-attaches an L6470.
    void SetUp() override { attach(FakeStChip::POWERSTEP01, "Pinora::CMotorDriver1ChnPowerSTEP01"); }

    void attach(FakeStChip::Chip Type, const std::string& Name)
    {
        chip.reset();
        driver = CSTMicroSteppingMotorDriver::create(Name);
        bus.reset(new CLinuxSpiBus);
        // The bus opened at the chips' speed and mode: no re-open and no
        // settling byte later.
        bus->setSpiSpeedKHz(1000);
        bus->setMode(3);
        ASSERT_EQ(bus->open(), 0);
        selector.ioPin().configure(CsLine, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT);
        driver->setBus(bus.get());
        driver->setChipSelector(&selector);
        chip.reset(new FakeStChip(Type, hw.spi, hw.gpio, CsLine, 0));
    }
    void clear()
    {
        chip->clear();
        hw.trace->clear();
        hw.spi->clearCalls();
        log.clear();
    }

    PinoraTest::FakeHardware hw;
    VxlTest::LogCapture log{{"DiagLogger"}};
    std::unique_ptr<CLinuxSpiBus> bus;
    CGpioPinChipSelector selector;
    std::unique_ptr<CSTMicroSteppingMotorDriver> driver;
    std::unique_ptr<FakeStChip> chip;
};

TEST_F(StDriverTest, CommandsPutTheseBytesOnTheBus)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CSTMicroSteppingMotorDriver& d = *driver;
    struct Case {
        const char* call;
        std::function<TErrCode()> action;
        Bytes bytes;
        TErrCode result;
    };
    // Values are clamped before sending, most significant byte first: move(3000000) becomes
    // 2097151 (0x1FFFFF), goTo(-5000000) becomes -2097152, sent as 22-bit 0x200000, and goTo(-1)
    // as 0x3FFFFF. Negative or NaN speeds send 0; infinity and 20000 send 0x3FF, run(1e30) sends
    // 0x0FFFFF. run(100) sends 6710, 0x001A36. The direction is the opcode's low bit, 0x51 forward
    // and 0x50 reverse. Registers 0 and 28 and directions other than 0 or 1 are refused with -22
    // before any byte.
    const Case cases[] = {
        {"run(100, FORWARD)", [&] { return d.run(100, ST::DIRECTION_FORWARD); }, {0x51, 0x00, 0x1A, 0x36}, 0},
        {"move(3000000, REVERSE)", [&] { return d.move(3000000, ST::DIRECTION_REVERSE); }, {0x40, 0x1F, 0xFF, 0xFF}, 0},
        {"goTo(-1)", [&] { return d.goTo(-1); }, {0x60, 0x3F, 0xFF, 0xFF}, 0},
        {"goTo(-5000000)", [&] { return d.goTo(-5000000); }, {0x60, 0x20, 0x00, 0x00}, 0},
        {"goToDirection(5, FORWARD)", [&] { return d.goToDirection(5, 1); }, {0x69, 0x00, 0x00, 0x05}, 0},
        {"setMaximumVelocity(1000)", [&] { return d.setMaximumVelocity(1000); }, {0x07, 0x00, 0x41}, 0},
        {"setMaximumVelocity(20000)", [&] { return d.setMaximumVelocity(20000); }, {0x07, 0x03, 0xFF}, 0},
        {"setMaximumVelocity(-5)", [&] { return d.setMaximumVelocity(-5); }, {0x07, 0x00, 0x00}, 0},
        {"setMaximumVelocity(NaN)", [&] { return d.setMaximumVelocity(nan); }, {0x07, 0x00, 0x00}, 0},
        {"setMaximumVelocity(inf)",
         [&] { return d.setMaximumVelocity(std::numeric_limits<float>::infinity()); }, {0x07, 0x03, 0xFF}, 0},
        {"run(1e30, REVERSE)", [&] { return d.run(1e30f, 0); }, {0x50, 0x0F, 0xFF, 0xFF}, 0},
        {"setAcceleration(1000)", [&] { return d.setAcceleration(1000); }, {0x05, 0x00, 0x44}, 0},
        {"setDeceleration(1e9)", [&] { return d.setDeceleration(1e9f); }, {0x06, 0x0F, 0xFF}, 0},
        {"setMinimumVelocity(100)", [&] { return d.setMinimumVelocity(100); }, {0x08, 0x01, 0xA3}, 0},
        {"writePosition(-2)", [&] { return d.writePosition(-2); }, {0x01, 0x3F, 0xFF, 0xFE}, 0},
        {"setParameter(STEP_MODE, 0x1F7)", [&] { return d.setParameter(ST::STEP_MODE, 0x1F7); }, {0x16, 0xF7}, 0},
        {"hardStop()", [&] { return d.hardStop(); }, {0xB8}, 0},
        {"softStop()", [&] { return d.softStop(); }, {0xB0}, 0},
        {"softHiZ()", [&] { return d.softHiZ(); }, {0xA0}, 0},
        {"hardHiZ()", [&] { return d.hardHiZ(); }, {0xA8}, 0},
        {"goHome()", [&] { return d.goHome(); }, {0x70}, 0},
        {"goMark()", [&] { return d.goMark(); }, {0x78}, 0},
        {"resetPosition()", [&] { return d.resetPosition(); }, {0xD8}, 0},
        {"resetDevice()", [&] { return d.resetDevice(); }, {0xC0}, 0},
        {"getParameter(0)", [&] { uint32_t v = 0; return d.getParameter(0, v); }, {}, -22},
        {"getParameter(28)", [&] { uint32_t v = 0; return d.getParameter(28, v); }, {}, -22},
        {"setParameter(28)", [&] { return d.setParameter(28, 1); }, {}, -22},
        {"run(100, 2)", [&] { return d.run(100, 2); }, {}, -22},
        {"move(1, 0x80)", [&] { return d.move(1, 0x80); }, {}, -22},
        {"goToDirection(1, 2)", [&] { return d.goToDirection(1, 2); }, {}, -22},
    };
    Strings commands;
    for (const auto& c : cases) {
        clear();
        EXPECT_EQ(c.action(), c.result) << c.call;
        EXPECT_EQ(chip->bytes(), c.bytes) << c.call;
        EXPECT_EQ(hw.trace->events("spi tx").size(), c.bytes.size()) << c.call << ": nothing else on the bus";
        for (const auto& command : chip->commands())
            commands.push_back(command);
    }
    // The fake decodes only these fourteen motion and reset commands; parameter writes such as
    // writePosition and the refused calls add no entry.
    EXPECT_EQ(commands, (Strings{"RUN 1 6710", "MOVE 0 2097151", "GOTO 4194303", "GOTO 2097152",
                                         "GOTO_DIR 1 5", "RUN 0 1048575", "HARD_STOP", "SOFT_STOP", "SOFT_HIZ",
                                         "HARD_HIZ", "GO_HOME", "GO_MARK", "RESET_POS", "RESET_DEVICE"}));
    EXPECT_EQ(chip->reg(ST::STEP_MODE), 0xF7u) << "bits above the register are sent as they are, one byte";
}

TEST_F(StDriverTest, EveryByteIsItsOwnChipSelectFrameAtOneMegahertzInModeThree)
{
    // The opcode and three value bytes each get their own select frame on pin 8: four one-byte
    // messages at 1 MHz in mode 3, MSB first.
    ASSERT_EQ(driver->run(100, ST::DIRECTION_FORWARD), 0);
    Strings framed;
    for (const auto& e : hw.trace->events())
        if (e.rfind("gpio", 0) == 0 || e.rfind("spi tx", 0) == 0)
            framed.push_back(e);
    EXPECT_EQ(framed, (Strings{"gpio 8 write 0", "spi tx 51", "gpio 8 write 1", "gpio 8 write 0",
                               "spi tx 00", "gpio 8 write 1", "gpio 8 write 0", "spi tx 1A", "gpio 8 write 1",
                               "gpio 8 write 0", "spi tx 36", "gpio 8 write 1"}))
        ;
    auto records = hw.spi->records();
    ASSERT_EQ(records.size(), 4u);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].SpeedHz, 1000000u);
        EXPECT_EQ(records[i].Mode, 3u);
        EXPECT_EQ(records[i].LsbFirst, 0);
        EXPECT_EQ(records[i].BitsPerWord, 8);
        EXPECT_EQ(records[i].Len, 1u);
    }
}

TEST_F(StDriverTest, ReadsConvertRegisterValues)
{
    struct Case {
        uint32_t absPos;
        int32_t position;
    };
    // ABS_POS is 22-bit two's complement: 0x3FFFFF reads as -1, 0x200000 as -2097152, 0x1FFFFF as
    // 2097151; each read is opcode 0x21 and three filler bytes.
    for (const Case& c : {Case{0x3FFFFF, -1}, Case{0x200000, -2097152}, Case{0x1FFFFF, 2097151}, Case{0, 0}}) {
        chip->setRegister(ST::ABS_POS, c.absPos);
        clear();
        int32_t position = 12345;
        EXPECT_EQ(driver->getPosition(position), 0);
        EXPECT_EQ(position, c.position) << c.absPos;
        EXPECT_EQ(chip->bytes(), (Bytes{0x21, 0x00, 0x00, 0x00}));
    }

    // MAX_SPEED 65, what setMaximumVelocity(1000) sent, reads back as about 991.82, and SPEED 6710
    // as about 99.99, so conversions do not round-trip exactly.
    chip->setRegister(ST::MAX_SPEED, 65);
    float speed = 0;
    EXPECT_EQ(driver->getMaximumVelocity(speed), 0);
    EXPECT_FLOAT_EQ(speed, 991.8213f);
    chip->setRegister(ST::SPEED, 6710);
    EXPECT_EQ(driver->getSpeed(speed), 0);
    EXPECT_NEAR(speed, 99.9868f, 1e-3);

    // getParameter keeps the caller's bytes above the register's.
    chip->setRegister(ST::MAX_SPEED, 0x0123);
    // MAX_SPEED spans two bytes, so only the low 16 bits of 0xAABBCCDD are replaced, giving
    // 0xAABB0123.
    uint32_t value = 0xAABBCCDD;
    EXPECT_EQ(driver->getParameter(ST::MAX_SPEED, value), 0);
    EXPECT_EQ(value, 0xAABB0123u);
}

TEST_F(StDriverTest, FailingBytesEndTheCommandWithOneLine)
{
    // Bytes count from 1 within a command: failing byte 1 stops run() before any value byte and
    // logs one line.
    chip->failByte(1, EIO);
    EXPECT_EQ(driver->run(100, ST::DIRECTION_FORWARD), -5);
    EXPECT_TRUE(chip->bytes().empty());
    EXPECT_EQ(hw.trace->events("spi tx").size(), 0u) << "no value byte after the failed opcode";
    EXPECT_EQ(log.texts("DiagLogger"), (Strings{"Return code  -5 0x0005 - Input/output error"}));

    clear();
    // Failing byte 3 of goTo(7) leaves only the opcode and the first value byte received.
    chip->failByte(3, EIO);
    EXPECT_EQ(driver->goTo(7), -5);
    EXPECT_EQ(chip->bytes(), (Bytes{0x60, 0x00}));
    EXPECT_EQ(log.texts("DiagLogger").size(), 1u);

    clear();
    chip->failByte(1, EIO);
    EXPECT_EQ(driver->hardStop(), -5);
    EXPECT_TRUE(log.texts("DiagLogger").empty()) << "single-byte commands log nothing";

    clear();
    chip->setRegister(ST::ABS_POS, 5);
    // A failed read leaves the caller's position untouched.
    chip->failByte(2, EIO);
    int32_t position = 77;
    EXPECT_EQ(driver->getPosition(position), -5);
    EXPECT_EQ(position, 77);
}

TEST_F(StDriverTest, StatusReadAndClear)
{
    chip->queueStatus(0xE002);
    EXPECT_TRUE(driver->status().isBusy()) << "a fresh word reads busy";
    // The powerSTEP01 reads status with opcode 0x3B and two filler bytes.
    EXPECT_EQ(driver->readStatus(), 0);
    EXPECT_EQ(chip->bytes(), (Bytes{0x3B, 0x00, 0x00}));
    EXPECT_EQ(driver->status().m_Data, 0xE002);
    EXPECT_FALSE(driver->status().isBusy());

    clear();
    chip->queueStatus(0x8123);
    EXPECT_EQ(driver->clearStatus(), 0);
    EXPECT_EQ(chip->bytes(), (Bytes{0xD0, 0x00, 0x00}));
    EXPECT_EQ(driver->status().m_Data, 0x8123) << "first byte received is the high byte";

    clear();
    chip->failByte(2, EIO);
    EXPECT_EQ(driver->readStatus(), -5);
    EXPECT_EQ(driver->status().m_Data, 0x8123) << "the word stays on failure";
    EXPECT_EQ(log.texts("DiagLogger").size(), 1u);

    clear();
    chip->queueStatus(0x4455);
    // Byte 3 fails after the new high byte arrived, so 0x44 joins the old low byte 0x23 as 0x4423.
    chip->failByte(3, EIO);
    EXPECT_EQ(driver->clearStatus(), -5);
    EXPECT_EQ(driver->status().m_Data, 0x4423) << "new high byte, old low byte";

    // The L6470 reads status with 0x39 instead of 0x3B, and setAcceleration(1000) writes ACC as
    // 68, the same 0x44 sent for the powerSTEP01.
    attach(FakeStChip::L6470, "Pinora::CMotorDriver1ChnL6470");
    chip->queueStatus(0x7C02);
    EXPECT_EQ(driver->readStatus(), 0);
    EXPECT_EQ(chip->bytes(), (Bytes{0x39, 0x00, 0x00}));
    EXPECT_EQ(driver->status().m_Data, 0x7C02);
    EXPECT_EQ(driver->setAcceleration(1000), 0) << "L6470 registers are reachable";
    EXPECT_EQ(chip->reg(ST::ACC), 68u);
}

TEST(StStatusTest, QueriesOfBothChips)
{
    // 0xE002 raises no flag; the busy, over-current and step-loss flags read as set when their bit
    // is 0, as 0xA002 and the all-zero words below show.
    ST::powerSTEP01::CStatus p(0xE002);
    EXPECT_FALSE(p.isBusy());
    EXPECT_FALSE(p.overCurrentDetected());
    EXPECT_FALSE(p.stepLossDetected());
    EXPECT_EQ(p.thermalStatus(), 0);
    EXPECT_FALSE(p.commandError());
    EXPECT_EQ(p.motionStatus(), 0);
    struct Th {
        uint16_t word;
        uint8_t thermal;
    };
    for (Th t : {Th{0xE002 | 0x0800, 0}, Th{0xE002 | 0x1000, 2}, Th{0xE002 | 0x1800, 2}}) {
        p.m_Data = t.word;
        EXPECT_EQ(p.thermalStatus(), t.thermal) << t.word;
    }
    p.m_Data = 0xE002 | 0x0080 | 0x0040;
    EXPECT_TRUE(p.commandError());
    EXPECT_EQ(p.motionStatus(), 2);
    p.m_Data = 0xA002;
    EXPECT_TRUE(p.stepLossDetected());

    ST::L6470::CStatus l(0x7C02);
    EXPECT_EQ(l.thermalStatus(), 0);
    EXPECT_FALSE(l.isBusy());
    EXPECT_FALSE(l.overCurrentDetected());
    EXPECT_FALSE(l.stepLossDetected());
    EXPECT_FALSE(l.commandError());
    l.m_Data = 0x7802;
    EXPECT_EQ(l.thermalStatus(), 1);
    l.m_Data = 0x7402;
    EXPECT_EQ(l.thermalStatus(), 2);
    l.m_Data = 0x7C02 | 0x0100;
    EXPECT_TRUE(l.commandError());
    l.m_Data = 0x7C02 | 0x0040;
    EXPECT_EQ(l.motionStatus(), 0x40);

    // Default status words are zero, so both chips report busy, over-current and step loss, and
    // differ only in thermal status: 2 for L6470, 0 for powerSTEP01.
    ST::L6470::CStatus zeroL;
    ST::powerSTEP01::CStatus zeroP;
    for (const ST::CStatus* s : {static_cast<const ST::CStatus*>(&zeroL), static_cast<const ST::CStatus*>(&zeroP)}) {
        EXPECT_TRUE(s->isBusy());
        EXPECT_TRUE(s->overCurrentDetected());
        EXPECT_TRUE(s->stepLossDetected());
    }
    EXPECT_EQ(zeroL.thermalStatus(), 2);
    EXPECT_EQ(zeroP.thermalStatus(), 0);
}

TEST(StFactoryTest, CreatesBothChipsAndRefusesOtherNames)
{
    auto p = CSTMicroSteppingMotorDriver::create("Pinora::CMotorDriver1ChnPowerSTEP01");
    ASSERT_NE(dynamic_cast<CMotorDriver1ChnPowerSTEP01*>(p.get()), nullptr);
    ASSERT_EQ(p->registerBitLength().size(), 27u);
    EXPECT_EQ(p->registerBitLength()[0], 22);
    EXPECT_EQ(p->registerBitLength()[26], 16);
    auto l = CSTMicroSteppingMotorDriver::create("Pinora::CMotorDriver1ChnL6470");
    ASSERT_NE(dynamic_cast<CMotorDriver1ChnL6470*>(l.get()), nullptr);
    EXPECT_EQ(l->registerBitLength(),
              (CSTMicroSteppingMotorDriver::tRegisterBitLength{22, 9, 22, 20, 12, 12, 10, 13, 8, 8, 8, 8, 14,
                                                               8,  8, 8,  4,  5,  4,  7,  10, 8, 8, 16, 16}));
    // Exactly two names are registered; any other name, even a short form, throws invalid_argument
    // naming the type.
    EXPECT_EQ(CSTMicroSteppingMotorDriver::motorDriverFactoryRegistry().size(), 2u);
    try {
        CSTMicroSteppingMotorDriver::create("L6470");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Motor driver type L6470 not supported");
    }
    // The position limits are the 22-bit signed range, -2^21 to 2^21 - 1.
    EXPECT_EQ(CSTMicroSteppingMotorDriver::maximumPosition(), 2097151);
    EXPECT_EQ(CSTMicroSteppingMotorDriver::minimumPosition(), -2097152);
    EXPECT_EQ(CSTMicroSteppingMotorDriver::maximumSpeed(), 15625u);
    EXPECT_EQ(CSTMicroSteppingMotorDriver::minimumSpeed(), 16u);
    EXPECT_FLOAT_EQ(CSTMicroSteppingMotorDriver::maximumAcceleration(), 59590.0f);
    EXPECT_FLOAT_EQ(CSTMicroSteppingMotorDriver::minimumAcceleration(), 14.55f);
}

} // namespace
