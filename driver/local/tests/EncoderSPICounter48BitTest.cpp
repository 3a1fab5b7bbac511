/*
 * Tests an encoder on a 48-bit quadrature counter chip reached over a fake SPI bus: polarity,
 * position offset, count width, refusals and chip errors. The fixture routes each SPI record to a
 * fake counter, opens the bus, attaches the chip and configures counter 0 as 48-bit, in that
 * order, before any encoder is built.
 */
#include "StepperAxisFixture.h"

#include <testsupport/LogCapture.h>

#include <FakeSpiKernel.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

using Vxl::CEncoderSPICounter48Bit;

namespace {

// An encoder on counter 0 of a 48-bit counter chip on its own fake bus.
class EncoderSPICounter48Bit : public ::testing::Test {
protected:
    EncoderSPICounter48Bit()
    {
        kernel->setRxHandler([this](const PinoraTest::SpiRecord& Record) { return counter.onRecord(Record); });
        bus.setKernel(kernel);
        EXPECT_EQ(0, bus.open());
        chip->setBus(&bus);
        chip->setRegisterValue(Pinora::iC_MD::REG_COUNTER_INPUT_CONFIG, Pinora::iC_MD::BITMASK_REG0_CNTCFG,
                               Pinora::iC_MD::REG0_CNT0_48BIT);
    }
    std::unique_ptr<CEncoderSPICounter48Bit> encoder(CEncoderSPICounter48Bit::tGranularity Granularity)
    {
        return std::unique_ptr<CEncoderSPICounter48Bit>(new CEncoderSPICounter48Bit(chip, 0, Granularity));
    }

    std::shared_ptr<PinoraTest::FakeSpiKernel> kernel = std::make_shared<PinoraTest::FakeSpiKernel>();
    VxlLocalTest::FakeCounter counter;
    Pinora::CLinuxSpiBus bus;
    std::shared_ptr<Pinora::iC_MD::CSpiQuadratureCounter48Bit> chip =
        std::make_shared<Pinora::iC_MD::CSpiQuadratureCounter48Bit>();
};

// At 2000 pulses per revolution, a raw 100 with negative polarity is -100, or -0.05 revolutions.
// An offset of 1.2345 revolutions is 2469 pulses, and -100 + 2469 gives 2369.
TEST_F(EncoderSPICounter48Bit, CountsWithPolarityOffsetAndWidth)
{
    auto Encoder = encoder(CEncoderSPICounter48Bit::GRANULARITY_32);
    EXPECT_EQ(2000, Encoder->pulsesPerRevolution());
    EXPECT_EQ(CEncoderSPICounter48Bit::POLARITY_POSITVE, Encoder->polarity());
    counter.Raw = 100;
    EXPECT_EQ(100, Encoder->counterValue());
    Encoder->setPolarity(CEncoderSPICounter48Bit::POLARITY_NEGATIVE);
    EXPECT_EQ(-100, Encoder->counterValue());
    EXPECT_DOUBLE_EQ(-0.05, Encoder->revolutions());

    Encoder->setPositionOffset(1.2345);
    EXPECT_EQ(2469, Encoder->positionOffset());
    EXPECT_EQ(2369, Encoder->counterValue());
    Encoder->setPositionOffset(-1.2345);
    EXPECT_EQ(-2469, Encoder->positionOffset());

    // At 16-bit granularity the raw 0xFFFE is taken as a signed 16-bit count, -2.
    auto Narrow = encoder(CEncoderSPICounter48Bit::GRANULARITY_16);
    counter.Raw = 0xFFFE;
    EXPECT_EQ(-2, Narrow->counterValue());

    // The offset wraps in 32 bits, as the count does.
    Encoder->setPolarity(CEncoderSPICounter48Bit::POLARITY_POSITVE);
    Encoder->setPulsesPerRevolution(1);
    // At one pulse per revolution, an offset of 2^32 + 5 wraps to 5. Raw 0x7FFFFFFF plus 5 passes
    // the int32 maximum and lands on its minimum plus 4.
    Encoder->setPositionOffset(4294967296.0 + 5);
    EXPECT_EQ(5, Encoder->positionOffset());
    counter.Raw = 0x7FFFFFFF;
    EXPECT_EQ(std::numeric_limits<int32_t>::min() + 4, Encoder->counterValue());
}

// Each refusal keeps the previous value: the pulses stay at 2000, and the offset stays 2000 pulses
// after NaN, infinity and ±1e16 revolutions.
TEST_F(EncoderSPICounter48Bit, RefusedValuesKeepTheOldState)
{
    auto Encoder = encoder(CEncoderSPICounter48Bit::GRANULARITY_32);
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        Encoder->setPulsesPerRevolution(0);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& Error) {
        EXPECT_STREQ("Pulses per revolution must not be 0", Error.what());
    }
    EXPECT_EQ(2000, Encoder->pulsesPerRevolution());

    Encoder->setPositionOffset(1.0);
    for (const double Revolutions : {std::nan(""), std::numeric_limits<double>::infinity(), 1e16, -1e16}) {
        SCOPED_TRACE(Revolutions);
        EXPECT_THROW(Encoder->setPositionOffset(Revolutions), std::out_of_range);
        EXPECT_EQ(2000, Encoder->positionOffset());
    }

    // An unsupported granularity is accepted at construction and refused only when a count is
    // read; the refusal is also logged to ExceptionLogger.
    auto Odd = encoder(static_cast<CEncoderSPICounter48Bit::tGranularity>(7));
    try {
        Odd->counterValue();
        FAIL() << "no exception";
    } catch (const std::invalid_argument& Error) {
        EXPECT_STREQ("Granularity 7 not supported.", Error.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::invalid_argument thrown: Granularity 7 not supported."));
}

// reset sends the command that the fake counter records and keeps the offset. A failed SPI call
// surfaces as a device access exception with EIO, 5. A reset of counter 3 on this chip is refused
// with code 22.
TEST_F(EncoderSPICounter48Bit, ChipFailuresAndReset)
{
    auto Encoder = encoder(CEncoderSPICounter48Bit::GRANULARITY_32);
    Encoder->setPositionOffset(1.0);
    Encoder->reset();
    EXPECT_TRUE(counter.received({0x30, 0x01}));
    EXPECT_EQ(2000, Encoder->positionOffset());

    kernel->failCall("MESSAGE", 1, EIO);
    try {
        Encoder->counterValue();
        FAIL() << "no exception";
    } catch (const Vxl::CDeviceAccessException& Error) {
        EXPECT_EQ(5, Error.getErrorCode());
    }
    CEncoderSPICounter48Bit ThirdCounter(chip, 3, CEncoderSPICounter48Bit::GRANULARITY_32);
    try {
        ThirdCounter.reset();
        FAIL() << "no exception";
    } catch (const Vxl::CDeviceAccessException& Error) {
        EXPECT_EQ(22, Error.getErrorCode());
    }
}

} // namespace
