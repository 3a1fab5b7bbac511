// The Elmo drive proxy's maker objects and emergency texts against an SDO
// peer as node 5, on the simulated bus.
#include "DriveProxyTestUtil.h"

#include <DrivePeers.h>

#include <opalio/driver/ds402/ElmoDrive.h>
#include <opalio/emcy/DS301EmcyErrorCodes.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/profiles/ds402/DS402Emergency.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace Kelvo;
using namespace Kelvo::Elmo;
using namespace KelvoTest;

namespace {

typedef std::vector<std::string> Strings;

class ElmoDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The wire connects the peer before the drive proxy is built on Dev.
        Wire.start(Peer, Dev);
        Elmo.reset(new CElmoDrive(&Dev));
    }
    void TearDown() override { Elmo.reset(); }
    // Returns only the requests sent by Call: the wire position is marked first, and after the
    // result check the test waits until the bus has settled, so late frames are still counted.
    Strings requestsOf(const std::function<TErrCode()>& Call, TErrCode Expected = 0)
    {
        const size_t From = Wire.mark();
        EXPECT_EQ(Expected, Call());
        Wire.settled();
        return Wire.requestsSince(From);
    }

    DriveNetwork Wire;
    ElmoPeer Peer{5};
    CRemoteDevice Dev{5};
    std::unique_ptr<CElmoDrive> Elmo;
};

} // namespace

TEST_F(ElmoDriveTest, AbsoluteEncoderResetsWriteOneToTheSensorFunction)
{
    // Each request is an SDO frame as laid out in CiA 301: 0x2B downloads two bytes, followed by
    // index 0x20FC low byte first, the sub-index and the value 1.
    EXPECT_EQ(Strings{"2B FC 20 01 01 00 00 00"}, requestsOf([&] { return Elmo->resetAbsoluteEncoderPosition(); }));
    EXPECT_EQ(Strings{"2B FC 20 02 01 00 00 00"}, requestsOf([&] { return Elmo->resetAbsoluteEncoderError(); }));
    EXPECT_EQ((Strings{"20FC:01=1", "20FC:02=1"}), Peer.writeTexts());

    // The peer answers the next write to 0x20FC:02 with this abort code, and the proxy must return
    // a negative result.
    Peer.refuseNextWrite(0x20FC, 2, 0x08000022);
    EXPECT_LT(Elmo->resetAbsoluteEncoderError(), 0) << "the drive's refusal is passed on";
}

TEST_F(ElmoDriveTest, UserFloatsAreIeeeSinglesLeastSignificantByteFirst)
{
    // 1.5f is 0x3FC00000 in IEEE single precision, sent as 00 00 C0 3F under 0x23 for four bytes;
    // array index 2 goes to sub-index 3.
    EXPECT_EQ(Strings{"23 01 2F 03 00 00 C0 3F"}, requestsOf([&] { return Elmo->writeUserFloatArray(2, 1.5f); }));
    EXPECT_EQ(0x3FC00000u, Peer.value(0x2F01, 3));

    const float Expected = -0.15625f;
    uint32_t Bits = 0;
    std::memcpy(&Bits, &Expected, sizeof(Bits));
    Peer.setValue(0x2F01, 24, Bits);
    float Value = 0;
    // Index 23 reads sub-index 24, where the peer holds the bits of -0.15625f.
    ASSERT_EQ(0, Elmo->readUserFloatArray(23, Value));
    EXPECT_EQ(Expected, Value);
}

TEST_F(ElmoDriveTest, UserIntegersAtSubIndexIndexPlusOne)
{
    Peer.setValue(0x2F00, 1, 0xFFFFFFFE);
    Peer.setValue(0x2F00, 24, 123456);
    int32_t Value = 0;
    // 0x40 is an upload request; index 0 maps to sub-index 1, and the stored 0xFFFFFFFE is taken
    // as signed, giving -2.
    EXPECT_EQ(Strings{"40 00 2F 01 00 00 00 00"}, requestsOf([&] { return Elmo->readUserIntegerArray(0, Value); }));
    EXPECT_EQ(-2, Value);
    EXPECT_EQ(Strings{"40 00 2F 18 00 00 00 00"}, requestsOf([&] { return Elmo->readUserIntegerArray(23, Value); }));
    EXPECT_EQ(123456, Value);
    // -7 goes out as F9 FF FF FF to sub-index 5.
    EXPECT_EQ(Strings{"23 00 2F 05 F9 FF FF FF"}, requestsOf([&] { return Elmo->writeUserIntergerArray(4, -7); }));
}

TEST_F(ElmoDriveTest, ArrayIndexOutsideZeroToTwentyThreeSendsNothing)
{
    // -256 would become 0, a valid index, if cut to a byte. Each call must return -513, send
    // nothing and leave its output unchanged.
    for (int Index : {24, 25, -1, -5, -256, 255, 1000}) {
        SCOPED_TRACE(Index);
        int32_t Integer = 42;
        float Real = 4.2f;
        EXPECT_TRUE(requestsOf([&] { return Elmo->readUserIntegerArray(Index, Integer); }, -513).empty());
        EXPECT_TRUE(requestsOf([&] { return Elmo->writeUserIntergerArray(Index, 1); }, -513).empty());
        EXPECT_TRUE(requestsOf([&] { return Elmo->readUserFloatArray(Index, Real); }, -513).empty());
        EXPECT_TRUE(requestsOf([&] { return Elmo->writeUserFloatArray(Index, 1.0f); }, -513).empty());
        EXPECT_EQ(42, Integer);
        EXPECT_EQ(4.2f, Real);
    }
    EXPECT_TRUE(Peer.writes().empty());
}

TEST(ElmoEmcyTextTest, MakerTextsThenTheCiA402Chain)
{
    CRemoteDevice Dev(5);
    CElmoDrive Drive(&Dev);
    // The maker's texts are compared character for character, spacing included.
    EXPECT_STREQ("Motor stuck - the motor is powered but is not  moving according to the definition of CL[2] and CL[3]",
                 Drive.getEmcyErrMsg(0x7121));
    EXPECT_STREQ("CPU exception - fatal exception. Either an attempt to divide in zero or another fatal firmware "
                 "error has occurred. Use the CDcommand to get the CPU dump and report to your service center.",
                 Drive.getEmcyErrMsg(0x6181));
    EXPECT_STREQ("A difference is too large in ECAM table", Drive.getEmcyErrMsg(0x5280));
    EXPECT_STREQ("Gantry slave disabled", Drive.getEmcyErrMsg(0xFF40));
    const std::string Tracking = Drive.getEmcyErrMsg(0x8611);
    // The 0x8611 text ends in a space, and the lookup by message returns the same text.
    EXPECT_EQ(' ', Tracking.back());
    EXPECT_NE(std::string::npos, Tracking.find("controllerToo tight"));
    EXPECT_NE(std::string::npos, std::string(Drive.getEmcyErrMsg(0x6320)).find("inconsistentdatabase"));
    EXPECT_EQ(Tracking, Drive.getEmcyErrMsgEx(CEmcyMsg(0x8611, 0, 0)));

    // Codes without a maker's text: the CiA 402 text, then the CiA 301 one.
    EXPECT_STREQ(DS402::EmcyErrCode::toString(0x2310), Drive.getEmcyErrMsg(0x2310));
    // 0x7121 has a maker's text, so the result differs from the CiA 402 one.
    EXPECT_STRNE(DS402::EmcyErrCode::toString(0x7121), Drive.getEmcyErrMsg(0x7121));
    EXPECT_STREQ(DS301::EmcyErrCode::toString(0x1000), Drive.getEmcyErrMsg(0x1000));
    // The unqualified EmcyErrCode lookup also falls back to the CiA 402 text for 0xFF41.
    EXPECT_STREQ(DS402::EmcyErrCode::toString(0xFF41), EmcyErrCode::toString(0xFF41));
}
