/*
 * Tests the stepper axis on a fake SPI chip and fake GPIO lines from the StepperAxisFixture.
 * registerBus() makes the SPI bus known, createAxis() builds the axis from axisXml, and
 * connectAxis() does both and connects. chip records every byte sent and can fail a chosen byte or
 * queue status words, and events records the device events raised. siPosition and siVelocity turn
 * steps and steps/s into the axis's SI values. The tests fix the chip-side limits, value checks
 * that run before anything is sent, the order of writes on connect and move, status and error
 * decoding, homing restore and an external encoder.
 */
#include "StepperAxisFixture.h"

#include <common/Exceptions.h>
#include <device/pump/PeristalticPump.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;
using VxlLocalTest::STATUS_BUSY;
using VxlLocalTest::STATUS_IDLE;
using VxlLocalTest::axisXml;

namespace {

class STMicroSteppingAxis : public VxlLocalTest::StepperAxis {};

TEST_F(STMicroSteppingAxis, ConnectReleasesTheLinesResetsTheChipAndWritesThePresets)
{
    registerBus();
    createAxis();
    // The axis takes the registered LocalBus as its bus; events 3 and 6 are the ones the move and
    // restore tests below expect.
    EXPECT_EQ("LocalBus", axis->getBus()->getName());
    EXPECT_TRUE(axis->supportsDeviceEvents());
    EXPECT_TRUE(axis->isEventSupported(3));
    EXPECT_TRUE(axis->isEventSupported(6));
    axis->connectToDevice();

    EXPECT_TRUE(hw.gpio->connected(5));
    EXPECT_EQ(1, hw.gpio->level(5));
    EXPECT_TRUE(hw.gpio->connected(6));
    EXPECT_EQ(std::vector<int>{0}, hw.gpio->writes(6));
    const auto Gpio = hw.trace->events("gpio");
    EXPECT_EQ((Strings{"gpio 5 connect out", "gpio 5 write 1", "gpio 6 connect out", "gpio 6 write 0"}),
              Strings(Gpio.begin(), Gpio.begin() + 4));
    // After connect, the chip has received exactly these six bytes and nothing else.
    EXPECT_EQ((Bytes{0xC0, 0x05, 0x00, 0x80, 0x14, 0x10}), chip->bytes());
}

TEST_F(STMicroSteppingAxis, ConnectWithoutTheSpiBusFailsBeforeAnyLineIsTouched)
{
    // No registerBus here: the bus lookup fails first, so no GPIO call is made and no byte is
    // sent.
    createAxis();
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        axis->connectToDevice();
        FAIL() << "no exception";
    } catch (const Vxl::CConfigurationException& Error) {
        EXPECT_STREQ("SPI bus spi0 is not registered", Error.what());
    }
    EXPECT_TRUE(hw.gpio->calls().empty());
    EXPECT_TRUE(chip->bytes().empty());
}

TEST_F(STMicroSteppingAxis, FailingPresetStopsTheConnect)
{
    registerBus();
    createAxis();
    // Reset, then the ACC preset's opcode.
    chip->failByte(2, EIO);
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // The error names the failing setParameter call with its opcode and value, and register 0x14
    // keeps 0, so presets after the failure are never written.
    EXPECT_THROW(axis->connectToDevice(), Vxl::CDeviceAccessException);
    EXPECT_TRUE(Log.containsFragment("ExceptionLogger", "Error when calling SPIDrive->setParameter(5, 128)."));
    EXPECT_EQ(0u, chip->reg(0x14));
}

TEST_F(STMicroSteppingAxis, LimitsAreNarrowedToTheDriver)
{
    registerBus();
    createAxis();
    // The limits come from the driver: positions 0 to 2097151 steps, at most 15625 steps/s, at
    // least 16 steps/s, and accelerations from 14 to 59590 in chip units.
    EXPECT_DOUBLE_EQ(siPosition(0), axis->minPosition());
    EXPECT_DOUBLE_EQ(siPosition(2097151), axis->maxPosition());
    EXPECT_DOUBLE_EQ(siVelocity(15625), axis->maxVelocity());
    EXPECT_DOUBLE_EQ(siVelocity(16), axis->minAbsoluteVelocity());
    EXPECT_DOUBLE_EQ(axis->siUnits()->toAccelerationUnit(59590), axis->maxAcceleration());
    EXPECT_DOUBLE_EQ(axis->siUnits()->toAccelerationUnit(14), axis->minAcceleration());

    axis.reset();
    // A configured maximum above the driver's is cut to 15625, while a configured minimum of 100,
    // above the driver's 16, is kept.
    createAxis(axisXml("<MaxVelocity>20000</MaxVelocity><MinimumAbsoluteVelocity>100</MinimumAbsoluteVelocity>"));
    EXPECT_DOUBLE_EQ(siVelocity(15625), axis->maxVelocity());
    EXPECT_DOUBLE_EQ(siVelocity(100), axis->minAbsoluteVelocity());
}

TEST_F(STMicroSteppingAxis, ConfigurationErrors)
{
    const std::string Good = axisXml();
    auto replace = [&](const std::string& From, const std::string& To) {
        std::string Xml = Good;
        Xml.replace(Xml.find(From), From.size(), To);
        return Xml;
    };
    // A missing ChipSelect attribute throws bad_path.
    EXPECT_THROW(createAxis(replace("ChipSelect=\"5\"", "")), boost::property_tree::ptree_bad_path);
    // A number out of range or no number names the element's type, a 32-bit
    // unsigned integer.
    for (const std::string& Bad :
         {replace("ChipSelect=\"5\"", "ChipSelect=\"-1\""), replace("Enable=\"6\"", "Enable=\"six\"")}) {
        try {
            createAxis(Bad);
            ADD_FAILURE() << Bad << " was taken";
        } catch (const boost::property_tree::ptree_bad_data& e) {
            // "j" is the type name of unsigned int as the standard library prints it, so -1 and
            // "six" fail the same conversion.
            EXPECT_STREQ("conversion of data to type \"j\" failed", e.what());
        }
    }
    // An unknown driver type is refused with invalid_argument.
    EXPECT_THROW(createAxis(replace("Pinora::CMotorDriver1ChnPowerSTEP01", "Pinora::Other")), std::invalid_argument);
    std::string NoPresets = Good;
    // Erases from "<Registers>" up to the end of "</Registers>" (12 characters), so the whole
    // presets element is gone and creation throws bad_path.
    NoPresets.erase(NoPresets.find("<Registers>"), NoPresets.find("</Registers>") + 12 - NoPresets.find("<Registers>"));
    EXPECT_THROW(createAxis(NoPresets), boost::property_tree::ptree_bad_path);
}

TEST_F(STMicroSteppingAxis, MovesCheckTheVelocityAndStopARunningMotorFirst)
{
    connectAxis();
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        // A velocity of 0 is refused before any byte is sent.
        axis->moveToPos(siPosition(100), 0.0);
        FAIL() << "no exception";
    } catch (const Vxl::COutOfRangeException& Error) {
        EXPECT_EQ(0u, std::string(Error.what()).find("Cannot move X due velocity out of range."));
    }
    EXPECT_TRUE(chip->bytes().empty());

    // A move before any profile writes the acceleration limit.
    axis->moveToPos(siPosition(100), siVelocity(1000));
    // The first move with no motion profile set sends the acceleration and deceleration limits
    // before the move itself; the target of 100 steps ends the move command.
    EXPECT_EQ((Bytes{0x3B, 0x05, 0x06, 0x07, 0x60}), opcodes());
    EXPECT_EQ((Bytes{0x05, 0x0F, 0xFE}), command(0x05));
    EXPECT_EQ((Bytes{0x06, 0x0F, 0xFE}), command(0x06));
    EXPECT_EQ((Bytes{0x60, 0x00, 0x00, 0x64}), command(0x60));
    EXPECT_EQ(std::vector<int>{3}, events.events());

    clear();
    chip->queueStatus(STATUS_BUSY);
    axis->moveToPos(siPosition(200), siVelocity(1000));
    // A queued busy status makes the axis send one extra command right after the status read and
    // before the move.
    EXPECT_EQ((Bytes{0x3B, 0xA8, 0x05, 0x06, 0x07, 0x60}), opcodes());
    EXPECT_EQ(std::vector<int>{3}, events.events());
}

TEST_F(STMicroSteppingAxis, TargetsAreRoundedAndDistancesTakeTheirSignFromTheSiValue)
{
    connectAxis();
    // Targets are rounded to whole steps: 1000.4 is sent as 0x03E8 = 1000 and 1000.5 as 0x03E9 =
    // 1001.
    axis->moveToPos(siPosition(1000.4), siVelocity(1000));
    EXPECT_EQ((Bytes{0x60, 0x00, 0x03, 0xE8}), command(0x60));
    clear();
    axis->moveToPos(siPosition(1000.5), siVelocity(1000));
    EXPECT_EQ((Bytes{0x60, 0x00, 0x03, 0xE9}), command(0x60));
    clear();
    // A distance of -1000.4 goes out with command 0x40 and magnitude 1000, and a distance of +20
    // with command 0x41 and magnitude 0x14 = 20.
    axis->moveDistance(siPosition(-1000.4), siVelocity(1000));
    EXPECT_EQ((Bytes{0x40, 0x00, 0x03, 0xE8}), command(0x40));
    clear();
    axis->moveDistance(siPosition(20), siVelocity(1000));
    EXPECT_EQ((Bytes{0x41, 0x00, 0x00, 0x14}), command(0x41));

    clear();
    // A velocity of 0 is still sent as a run with speed 0.
    axis->moveWithVelocity(0.0);
    EXPECT_EQ((Bytes{0x51, 0x00, 0x00, 0x00}), command(0x51));
    clear();
    axis->moveWithVelocity(siVelocity(1000));
    const Bytes Forward = command(0x51);
    const Bytes ForwardSpeed = command(0x07);
    clear();
    axis->moveWithVelocity(-siVelocity(1000));
    Bytes Reverse = command(0x50);
    ASSERT_EQ(4u, Reverse.size());
    // Forward runs use 0x51 and reverse runs 0x50; after swapping the opcode, the payload and the
    // speed command must be identical.
    Reverse[0] = 0x51;
    EXPECT_EQ(Forward, Reverse);
    EXPECT_EQ(ForwardSpeed, command(0x07));
    EXPECT_EQ((std::vector<int>{3}), events.events());
}

TEST_F(STMicroSteppingAxis, PositionsOutside32BitsAreRefusedBeforeAnythingIsSent)
{
    connectAxis();
    // NaN, infinity and ±3e9 steps are each refused with the position text, for targets and
    // distances alike; nothing is sent and no event is raised.
    for (const double Target : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                siPosition(3e9), siPosition(-3e9)}) {
        SCOPED_TRACE(Target);
        try {
            axis->moveToPos(Target, siVelocity(1000));
            FAIL() << "no exception";
        } catch (const Vxl::COutOfRangeException& Error) {
            EXPECT_EQ(0u, std::string(Error.what()).find("Cannot move X due position out of range."));
        }
        EXPECT_THROW(axis->moveDistance(Target, siVelocity(1000)), Vxl::COutOfRangeException);
    }
    EXPECT_TRUE(chip->bytes().empty());
    EXPECT_TRUE(events.events().empty());
    // Inside 32 bits the driver limits the target.
    axis->moveToPos(siPosition(3e6), siVelocity(1000));
    EXPECT_EQ((Bytes{0x60, 0x1F, 0xFF, 0xFF}), command(0x60));
}

// The value checks refuse exactly what the moves refuse for their values,
// with the same text, and send nothing; the velocity of a run has no
// minimum.
TEST_F(STMicroSteppingAxis, ValueChecksRefuseWhatTheMovesRefuse)
{
    connectAxis();
    // Returns the refusal text, or an empty string when the call passes, so equal results mean
    // both refused with the same text or both passed.
    const auto refusal = [](const std::function<void()>& Call) -> std::string {
        try {
            Call();
        } catch (const Vxl::COutOfRangeException& Error) {
            return Error.what();
        }
        return "";
    };
    // 8 steps/s lies below the minimum of 16, and 20000 steps/s lies above the maximum of 15625.
    const double Slow = siVelocity(8);
    const double Fast = siVelocity(20000);
    const double Far = siPosition(3e9);
    const struct {
        const char* Move;
        std::function<void()> Check;
        std::function<void()> Run;
        const char* Text;
    } Refused[] = {
        {"to a position below the minimum speed", [&] { axis->checkMoveToPosValues(siPosition(10), Slow); },
         [&] { axis->moveToPos(siPosition(10), Slow); }, "Cannot move X due velocity out of range."},
        {"to a position beyond 32 bits", [&] { axis->checkMoveToPosValues(Far, siVelocity(1000)); },
         [&] { axis->moveToPos(Far, siVelocity(1000)); }, "Cannot move X due position out of range."},
        {"by a distance below the minimum speed", [&] { axis->checkMoveDistanceValues(siPosition(10), Slow); },
         [&] { axis->moveDistance(siPosition(10), Slow); }, "Cannot move X due velocity out of range."},
        {"by a distance above the maximum speed", [&] { axis->checkMoveDistanceValues(siPosition(10), Fast); },
         [&] { axis->moveDistance(siPosition(10), Fast); }, "Cannot move X due velocity out of range."},
        {"by a distance beyond 32 bits", [&] { axis->checkMoveDistanceValues(-Far, siVelocity(1000)); },
         [&] { axis->moveDistance(-Far, siVelocity(1000)); }, "Cannot move X due position out of range."},
        {"at a velocity beyond the maximum", [&] { axis->checkMoveWithVelocityValue(-Fast); },
         [&] { axis->moveWithVelocity(-Fast); }, "Cannot move X due velocity out of range."},
    };
    for (const auto& C : Refused) {
        SCOPED_TRACE(C.Move);
        const std::string Checked = refusal(C.Check);
        // The check's text must begin with the expected sentence, and the move must refuse with
        // exactly that text.
        EXPECT_EQ(0u, Checked.rfind(C.Text, 0)) << Checked;
        EXPECT_EQ(Checked, refusal(C.Run));
    }
    EXPECT_TRUE(chip->bytes().empty());
    EXPECT_TRUE(events.events().empty());
    // 16 steps/s is accepted for moves, and a run accepts 8 steps/s, below that minimum.
    EXPECT_NO_THROW(axis->checkMoveDistanceValues(siPosition(10), siVelocity(16)));
    EXPECT_NO_THROW(axis->checkMoveToPosValues(siPosition(10), siVelocity(16)));
    EXPECT_NO_THROW(axis->checkMoveWithVelocityValue(Slow));
}

// A peristaltic pump on the stepper (1 ml per revolution, flows in ml/min):
// the stepper's 16 steps/s are 0.016 ml/min. A flow below them is refused
// by the pump's rule and by its dosing alike, with the stepper's text,
// before the target and flow of the dosage running change.
TEST_F(STMicroSteppingAxis, PeristalticPumpRefusesAFlowBelowTheMinimumSpeedBeforeItsDosingChanges)
{
    connectAxis();
    Vxl::CPeristalticPump Pump(axis.get(), "PP");
    EXPECT_DOUBLE_EQ(0.016, Pump.minimumFlow());
    // A prior dosing of 0.5 ml at 0.032 ml/min sets the target and flow that the refused call must
    // leave unchanged.
    Pump.pumpVolume(0.5, 0.032);
    clear();
    std::string Checked;
    try {
        // 0.008 ml/min is 8 steps/s, half the minimum, so the stepper's velocity text comes back
        // from the check and from pumpVolume alike.
        Pump.checkVolumeDosage(0.25, 0.008);
    } catch (const Vxl::COutOfRangeException& Error) {
        Checked = Error.what();
    }
    EXPECT_EQ(0u, Checked.rfind("Cannot move X due velocity out of range.", 0)) << Checked;
    try {
        Pump.pumpVolume(0.25, 0.008);
        ADD_FAILURE() << "no exception";
    } catch (const Vxl::COutOfRangeException& Error) {
        EXPECT_EQ(Checked, Error.what());
    }
    EXPECT_DOUBLE_EQ(0.5, Pump.targetVolume());
    EXPECT_DOUBLE_EQ(0.032, Pump.targetFlow());
    EXPECT_TRUE(chip->bytes().empty());
    EXPECT_NO_THROW(Pump.checkVolumeDosage(0.25, 0.016));
}

TEST_F(STMicroSteppingAxis, MotionProfileRangeAndReport)
{
    connectAxis();
    const double Max = axis->maxAcceleration();
    // An acceleration 1e-6 above the maximum is accepted and ends up within one chip unit of the
    // maximum; 1e-4 above it is refused. A NaN deceleration is refused with its own text.
    axis->setMotionProfile(Max * (1 + 1e-6), Max);
    EXPECT_NEAR(Max, axis->acceleration(), axis->siUnits()->toAccelerationUnit(1));
    try {
        axis->setMotionProfile(Max * (1 + 1e-4), Max);
        FAIL() << "no exception";
    } catch (const Vxl::COutOfRangeException& Error) {
        EXPECT_EQ(0u, std::string(Error.what()).find("Cannot set motion profile of X due acceleration out of range."));
    }
    try {
        axis->setMotionProfile(Max, std::nan(""));
        FAIL() << "no exception";
    } catch (const Vxl::COutOfRangeException& Error) {
        EXPECT_EQ(0u, std::string(Error.what()).find("Cannot set motion profile of X due deceleration out of range."));
    }
    axis->setMotionProfile(axis->siUnits()->toAccelerationUnit(1000), axis->siUnits()->toAccelerationUnit(2000));
    EXPECT_DOUBLE_EQ(axis->siUnits()->toAccelerationUnit(1000), axis->acceleration());
    EXPECT_DOUBLE_EQ(axis->siUnits()->toAccelerationUnit(2000), axis->deceleration());
    axis->moveWithVelocity(siVelocity(100));
    // 1000 and 2000 steps/s^2 in units of 14.55 steps/s^2.
    EXPECT_EQ((Bytes{0x05, 0x00, 0x44}), command(0x05));
    EXPECT_EQ((Bytes{0x06, 0x00, 0x89}), command(0x06));
}

TEST_F(STMicroSteppingAxis, StatusAndErrorCodes)
{
    connectAxis();
    EXPECT_TRUE(axis->isStopped());
    EXPECT_TRUE(axis->isTargetPosReached());
    EXPECT_TRUE(axis->isEnabled());
    EXPECT_FALSE(axis->isInFaultState());
    EXPECT_EQ(0u, axis->readLastDevErr());

    // Over-current and thermal warning together.
    chip->setRegister(27, 0xC802);
    EXPECT_EQ(0xFF20u, axis->readLastDevErr());
    EXPECT_TRUE(axis->isInFaultState());
    chip->setRegister(27, 0xF002);
    EXPECT_EQ(0xFF12u, axis->readLastDevErr());
    chip->setRegister(27, 0xE082);
    EXPECT_EQ(0xFF30u, axis->readLastDevErr());
    // A busy status word makes the axis report that it is moving.
    chip->setRegister(27, STATUS_BUSY);
    EXPECT_FALSE(axis->isStopped());

    // Codes without their own text fall back to the generic emergency message, and 0 maps to the
    // resolved message.
    EXPECT_EQ("Unknown emergency error code", axis->getDevErrMsg(0xFF10));
    EXPECT_EQ("Thermal warning", axis->getDevErrMsg(0xFF11));
    EXPECT_EQ("Overcurrent detected", axis->getDevErrMsg(0xFF20));
    EXPECT_EQ("Drive following error - Encoder position does not match drive position", axis->getDevErrMsg(0xFF40));
    EXPECT_EQ("No error - error resolved", axis->getDevErrMsg(0));

    // The position register is read as a 22-bit two's complement value, so 0x3FFFFF gives -1.
    chip->setRegister(1, 0x3FFFFF);
    EXPECT_EQ(-1, axis->readDevicePositionCounter());
    chip->setRegister(4, 67109);  // about 1000 steps/s
    EXPECT_NEAR(siVelocity(1000), axis->actualVelocity(), siVelocity(1));
    // The speed register carries no sign; the reported velocity is never negative.
    EXPECT_GE(axis->actualVelocity(), 0.0);
}

TEST_F(STMicroSteppingAxis, StopsAndUnsupportedOperations)
{
    connectAxis();
    axis->stopMove();
    axis->stopQuickly();
    // stopMove sends a soft stop and stopQuickly a hard stop, in call order, and neither raises an
    // event.
    EXPECT_EQ((Strings{"SOFT_STOP", "HARD_STOP"}), chip->commands());
    EXPECT_TRUE(events.events().empty());

    VxlTest::LogCapture Log({"ExceptionLogger", "LocalLogger"});
    auto expectRuntimeError = [](const std::function<void()>& Call, const std::string& Text) {
        try {
            Call();
            FAIL() << "no exception";
        } catch (const std::runtime_error& Error) {
            EXPECT_EQ(Text, Error.what());
        }
    };
    expectRuntimeError([&] { axis->getObjectDictionaryInterface(); },
                       "CSTMicroSteppingAxis does not support object dictionary access");
    expectRuntimeError([&] { axis->setMotionParameter(Vxl::IAxisInterface::MotionVelocity, 1.0); },
                       "CSTMicroSteppingAxis::setMotionParameter(eMotionParameter ParamId,     double Value) not "
                       "supported);");
    expectRuntimeError([&] { axis->startMotion(Vxl::IAxisInterface::ModeVelocity); },
                       "CSTMicroSteppingAxis::startMotion(eMotionMode Mode) not supported)");
    // enable and disable only write trace records.
    axis->enable();
    axis->disable();
    EXPECT_TRUE(Log.contains("LocalLogger", log4cplus::TRACE_LOG_LEVEL,
                             "X->enable(). No special operation enabling CSTMicroSteppingAxis."));
    EXPECT_TRUE(Log.contains("LocalLogger", log4cplus::TRACE_LOG_LEVEL,
                             "X->disable(). No special operation disabling CSTMicroSteppingAxis."));
}

TEST_F(STMicroSteppingAxis, RestorePositionCounter)
{
    connectAxis(axisXml("", "SwitchSpeed_steps_per_second=\"150\" STALL_TH=\"3\" ACC=\"100\" Direction=\"1\" "
                            "HomingMethod=\"-3\""));
    Vxl::CHomingInterfaceSTMicroStepping* Homing = axis->stHomingInterface();
    EXPECT_EQ(-3, Homing->homingMethod());

    // A busy axis refuses the restore with error code 517, and the homing method stays as
    // configured.
    chip->queueStatus(STATUS_BUSY);
    try {
        axis->restorePositionCounter(10);
        FAIL() << "no exception";
    } catch (const Vxl::CDeviceAccessException& Error) {
        EXPECT_EQ(517, Error.getErrorCode());
    }
    EXPECT_EQ(-3, Homing->homingMethod());

    axis->restorePositionCounter(-2);
    // -2 is written as 0x3FFFFE in the 22-bit counter; homing counts as attained and event 6 is
    // raised.
    EXPECT_EQ(0x3FFFFEu, chip->reg(1));
    EXPECT_EQ(-3, Homing->homingMethod());
    EXPECT_TRUE(Homing->isHomingAttained());
    EXPECT_EQ(std::vector<int>{6}, events.events());

    // The status read (three bytes) passes, the counter write fails.
    chip->failByte(4, EIO);
    try {
        axis->restorePositionCounter(7);
        FAIL() << "no exception";
    } catch (const Vxl::CDeviceAccessException& Error) {
        EXPECT_EQ(5, Error.getErrorCode());
    }
    EXPECT_TRUE(Homing->isStateActive(Vxl::ST_Axis::HOMING_STATE_ERROR));
    EXPECT_TRUE(axis->isInFaultState());
    EXPECT_EQ(-3, Homing->homingMethod());
}

TEST_F(STMicroSteppingAxis, EncoderFollowingErrorAndRealignment)
{
    auto CounterKernel = std::make_shared<PinoraTest::FakeSpiKernel>();
    VxlLocalTest::FakeCounter Counter;
    CounterKernel->setRxHandler([&](const PinoraTest::SpiRecord& Record) { return Counter.onRecord(Record); });
    Pinora::CLinuxSpiBus CounterBus;
    CounterBus.setKernel(CounterKernel);
    ASSERT_EQ(0, CounterBus.open());
    Pinora::CGpioPinChipSelector CounterSelect;
    CounterSelect.ioPin().configure(9, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT);
    auto Chip = std::make_shared<Pinora::iC_MD::CSpiQuadratureCounter48Bit>();
    Chip->setBus(&CounterBus);
    Chip->setChipSelector(&CounterSelect);
    Chip->setRegisterValue(Pinora::iC_MD::REG_COUNTER_INPUT_CONFIG, Pinora::iC_MD::BITMASK_REG0_CNTCFG,
                           Pinora::iC_MD::REG0_CNT0_48BIT);

    registerBus();
    createAxis(axisXml("<Encoder PulsesPerRevolution=\"2000\" Polarity=\"1\" PositionTolerance_Rev=\"0.1\"/>"));
    EXPECT_FALSE(axis->followingError());
    // setEncoder takes the raw pointer, and the axis then owns it; replacing it or setting nullptr
    // releases the previous one.
    auto* Encoder = new Vxl::CEncoderSPICounter48Bit(Chip, 0, Vxl::CEncoderSPICounter48Bit::GRANULARITY_32);
    axis->setEncoder(Encoder);
    EXPECT_TRUE(axis->axisFlags().isBitNoSet(Vxl::CAxisFlags::ADDITIONAL_ENCODER));
    EXPECT_EQ(axis.get(), Encoder->axis());
    axis->connectToDevice();
    EXPECT_EQ(2000, Encoder->pulsesPerRevolution());
    EXPECT_EQ(Vxl::CEncoderSPICounter48Bit::POLARITY_NEGATIVE, Encoder->polarity());

    // Motor at 0 revolutions; the encoder at -0.15 (polarity 1).
    Counter.Raw = 300;
    EXPECT_TRUE(axis->followingError());
    EXPECT_TRUE(axis->isInFaultState());
    EXPECT_EQ(0xFF40u, axis->readLastDevErr());
    Counter.Raw = 150;
    EXPECT_FALSE(axis->followingError());

    Counter.Raw = 300;
    chip->setRegister(1, 400);  // the motor at 400 revolutions
    // clearFault sends a realignment command to the counter and sets the encoder offset to the
    // motor position: 400 x 2000 = 800000 pulses.
    axis->clearFault();
    EXPECT_TRUE(Counter.received({0x30, 0x01}));
    EXPECT_EQ(400 * 2000, Encoder->positionOffset());
    Counter.Raw = 0;
    EXPECT_FALSE(axis->followingError());
    EXPECT_FALSE(axis->isInFaultState());

    // A replacing encoder destroys the first (the leak check sees it).
    axis->setEncoder(new Vxl::CEncoderSPICounter48Bit(Chip, 0, Vxl::CEncoderSPICounter48Bit::GRANULARITY_16));
    axis->setEncoder(nullptr);
    // Removing the encoder flips the encoder flag and ends the following-error checks.
    EXPECT_FALSE(axis->axisFlags().isBitNoSet(Vxl::CAxisFlags::ADDITIONAL_ENCODER));
    EXPECT_FALSE(axis->followingError());
    axis.reset();
}

TEST_F(STMicroSteppingAxis, FactoryWithoutLocalBus)
{
    env()->busRegistry().clear();
    const auto Factory = env()->getDeviceFactoryRegistry().getVal("Vxl::CSTMicroSteppingAxis");
    // With no LocalBus registered, the factory throws a configuration error. The direct creator
    // still returns an axis, but it has no motor driver, and connecting it throws.
    EXPECT_THROW(Factory->createObject(VxlLocalTest::element(axisXml())), Vxl::CConfigurationException);
    std::unique_ptr<Vxl::CSTMicroSteppingAxis> Direct(
        dynamic_cast<Vxl::CSTMicroSteppingAxisFactory&>(*Factory).createSTMicroSteppingAxis("Direct"));
    EXPECT_FALSE(Direct->motorDriver());
    EXPECT_THROW(Direct->connectToDevice(), Vxl::CConfigurationException);
}

} // namespace
