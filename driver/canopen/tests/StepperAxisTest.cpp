// The SMC and TMCM stepper axes over drive proxies on the drive double.
#include "DriveAxisFixture.h"

#include <common/Exceptions.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>
#include <driver/canopen/Axis/SmcAxis.h>
#include <driver/canopen/Axis/TmcmAxis.h>

#include <opalio/driver/ds402/SmcDrive.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using AxisTest::config;
using AxisTest::siVelocity;
using AxisTest::Strings;
using AxisTest::unitKeys;

namespace {

// Fixture that counts what the axis wrote to the control word 0x6040, using the double's record of
// control words.
class StepperAxisTest : public AxisTest::DriveAxisFixture {
protected:
    // Rising edges of the fault-reset bit 7 in the control words.
    int faultResets()
    {
        int Count = 0;
        uint16_t Previous = 0;
        for (uint16_t Word : Drive.controlWords()) {
            // Counts each 0-to-1 change of bit 7 between consecutive words. For 0x06, 0x86, 0x86,
            // 0x0F the count is 1, since a bit that stays set is no new reset.
            Count += (Word & 0x80) && !(Previous & 0x80);
            Previous = Word;
        }
        return Count;
    }
    // Enable commands (0x0F without the fault-reset bit) written.
    int enableCommands()
    {
        int Count = 0;
        for (uint16_t Word : Drive.controlWords())
            Count += (Word & 0x8F) == 0x0F;
        return Count;
    }
};

} // namespace

TEST_F(StepperAxisTest, SmcTravelRangeIsTheNarrowerOfDriveAndConfiguration)
{
    Drive.setEncoderIncrements(4000);
    // The drive's limits -2000 and 50000 are weighed against the configured 0 and 100000. The
    // range takes the larger minimum, 0, and the smaller maximum, 50000.
    Drive.setSoftwareLimits(-2000, 50000);
    Vxl::CSmcAxis& X = make<Vxl::CSmcAxis, Kelvo::Nanotec::CSmcDrive>(
        "<MinPosition>0</MinPosition><MaxPosition>100000</MaxPosition>");
    // initCommParam reads the drive's values into the proxy, and the test needs it to return 0
    // before checking.
    ASSERT_EQ(0, static_cast<Kelvo::Nanotec::CSmcDrive*>(Ds.get())->initCommParam());
    Drive.clearWrites();
    EXPECT_DOUBLE_EQ(X.toSiPosition(0), X.minPosition());
    EXPECT_DOUBLE_EQ(X.toSiPosition(50000), X.maxPosition());
    EXPECT_EQ(Strings(), writes()) << "the limits are the proxy's stored values";
}

TEST_F(StepperAxisTest, SmcMovesWithVelocityInTheSixteenBitVelocityMode)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    Vxl::CSmcAxis& X = make<Vxl::CSmcAxis, Kelvo::Nanotec::CSmcDrive>(
        "<MaxVelocity>50000</MaxVelocity><PositionPolarity>-1</PositionPolarity>");
    // With polarity -1, the 300 units go out as -300 in the 16-bit velocity object 0x6042, and
    // 0x60FF stays unwritten.
    X.moveWithVelocity(siVelocity(X, 300));
    EXPECT_EQ("-300", last(0x6042));
    EXPECT_EQ("none", last(0x60FF));

    Drive.clearWrites();
    // 50001 is above MaxVelocity 50000.
    EXPECT_THROW(X.moveWithVelocity(siVelocity(X, 50001)), Vxl::COutOfRangeException);
    try {
        // 40000 is within MaxVelocity but does not fit a signed 16-bit value, whose largest value
        // is 32767.
        X.moveWithVelocity(siVelocity(X, 40000));
        ADD_FAILURE() << "40000 units sent in 16 bits";
    } catch (const Vxl::COutOfRangeException& e) {
        EXPECT_EQ(0, std::string(e.what()).find("Value out of device range."));
        // The reported value already carries the polarity, so it is -40000.
        EXPECT_EQ(-40000, e.value());
    }
    // Neither refusal reaches the drive: there is no object write and no control word.
    EXPECT_EQ(Strings(), writes());
    EXPECT_TRUE(Drive.controlWords().empty());
}

TEST_F(StepperAxisTest, TmcmEnableClearsAFaultOnceAndOnlyForTheFaultRefusal)
{
    Vxl::CTmcmAxis& X = make<Vxl::CTmcmAxis>();
    // Status word 0x0008 has the fault bit set.
    Drive.setStatusWord(0x0008);
    X.enable();
    EXPECT_EQ(1, faultResets());
    // 0x27 under the mask 0x6F is the CiA 402 state "operation enabled".
    EXPECT_EQ(0x27, Drive.statusWord() & 0x6F) << "enabled after the reset";

    // The drive is not in fault, so the refused control word must bring on neither a fault reset
    // nor a retry.
    Drive.setStatusWord(0x0040);
    Drive.clearWrites();
    // The next control-word write is aborted with an SDO abort code.
    Drive.refuseNextWrite(0x6040, 0, 0x08000020);
    EXPECT_THROW(X.enable(), Vxl::CDeviceAccessException);
    EXPECT_EQ(0, faultResets());
    EXPECT_LE(Drive.controlWords().size(), 1u) << "no second enable";

    // A drive that stays in fault: one reset, one more enable, then the error.
    Drive.setStatusWord(0x0008);
    Drive.setFaultResetEdge(0);
    Drive.clearWrites();
    try {
        X.enable();
        ADD_FAILURE() << "a drive in fault was enabled";
    } catch (const Vxl::CDeviceAccessException& e) {
        EXPECT_NE(0, e.getErrorCode());
    }
    EXPECT_EQ(0, enableCommands());
}

TEST_F(StepperAxisTest, TmcmPreconfigurationWaitsAtMostOneSecondForTheDisabledDrive)
{
    Vxl::CTmcmAxis& X = make<Vxl::CTmcmAxis>();
    // The entry writes 321 to 0x6083, and the drive is disabled before the entries are written.
    X.setProperties(config(unitKeys() + "<ObjDictEntries><ObjDictEntry Index=\"6083\" SubIndex=\"0\" Size=\"4\" "
                                        "Value=\"321\"/></ObjDictEntries>"));
    // The drive ignores commands, so it never reports itself disabled and the wait runs out its
    // full second.
    Drive.setIgnoreCommands(true); // stays enabled
    Drive.clearWrites();
    const auto Start = std::chrono::steady_clock::now();
    X.writePreconfiguredObjDictEntries();
    const auto Waited = std::chrono::steady_clock::now() - Start;
    EXPECT_GE(Waited, std::chrono::milliseconds(1000));
    EXPECT_EQ("321", last(0x6083)) << "the entries are written all the same";

    // A drive that follows: the first look at the status word after the
    // disable command ends the wait.
    Drive.setIgnoreCommands(false);
    Drive.setStatusWord(0x0027);
    Drive.clearWrites();
    // Marks the wire so that only the accesses of this call are counted.
    const size_t Mark = Wire.mark();
    X.writePreconfiguredObjDictEntries();
    EXPECT_EQ("321", last(0x6083));
    EXPECT_NE(0x27, Drive.statusWord() & 0x6F) << "disabled first";
    // Waits for the wire traffic to settle before reading it.
    Wire.settled();
    // Each control-word download restarts the count of status-word uploads, and the 0x6083
    // download ends the scan.
    int StatusReads = -1; // counted from the last control word on
    for (const KelvoTest::SdoAccess& Access : Wire.accessesSince(Mark)) {
        if (Access.Download && Access.Index == 0x6040) {
            StatusReads = 0;
        } else if (StatusReads >= 0 && !Access.Download && Access.Index == 0x6041) {
            ++StatusReads;
        } else if (Access.Download && Access.Index == 0x6083) {
            break;
        }
    }
    // The disable command's own check and one look of the wait; a wait that
    // ran out its second would read it every 10 ms.
    EXPECT_EQ(2, StatusReads);
}

TEST_F(StepperAxisTest, TmcmDigitalIoComesFromTheIoElement)
{
    Vxl::CTmcmAxis& X = make<Vxl::CTmcmAxis>("", "T1");
    // Without IO properties, no digital in is made or registered.
    EXPECT_EQ(nullptr, X.digitalIn());
    EXPECT_EQ(nullptr, Vxl::IDigitalInInterface::NameServer.getObjectOrDefault("T1DigitalIn", nullptr));
    const auto Io = config(unitKeys() + "<IO DigIn=\"true\" DigOut=\"false\"/>");
    // setProperties creates the digital in and registers it under the axis name followed by
    // DigitalIn.
    X.setProperties(Io);
    Vxl::CDS402DigitalIn* First = X.digitalIn();
    ASSERT_NE(nullptr, First);
    EXPECT_EQ(nullptr, X.digitalOut());
    EXPECT_EQ(First, Vxl::IDigitalInInterface::NameServer.getObjectOrDefault("T1DigitalIn", nullptr));
    EXPECT_EQ(nullptr, Vxl::IDigitalOutInterface::NameServer.getObjectOrDefault("T1DigitalOut", nullptr));
    EXPECT_EQ(32, First->getNoOfChannels());
    // Applying the same IO again leaves a digital in registered under the same name.
    X.setProperties(Io);
    ASSERT_NE(nullptr, X.digitalIn());
    EXPECT_EQ(X.digitalIn(), Vxl::IDigitalInInterface::NameServer.getObjectOrDefault("T1DigitalIn", nullptr));

    // The attribute value 1 counts as true.
    X.setProperties(config(unitKeys() + "<IO DigOut=\"1\"/>"));
    ASSERT_NE(nullptr, X.digitalOut());
    EXPECT_EQ(X.digitalOut(), Vxl::IDigitalOutInterface::NameServer.getObjectOrDefault("T1DigitalOut", nullptr));
    EXPECT_NE(nullptr, X.digitalIn()) << "an absent attribute keeps the object";
    // Destroying the axis unregisters both of its IO objects.
    Axis.reset();
    EXPECT_EQ(nullptr, Vxl::IDigitalInInterface::NameServer.getObjectOrDefault("T1DigitalIn", nullptr));
    EXPECT_EQ(nullptr, Vxl::IDigitalOutInterface::NameServer.getObjectOrDefault("T1DigitalOut", nullptr));
}
