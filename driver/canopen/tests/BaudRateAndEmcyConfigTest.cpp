// Bit-rate texts of the CANopen bus and the emergency COB-ID restore.
#include <CANopenTestDrivers.h>
#include <SimNetwork.h>

#include <common/Exceptions.h>
#include <driver/canopen/Bus/BaudRate.h>
#include <driver/canopen/Bus/EmcyMsgConfig.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Vxl::BaudRate;

namespace {

// The expected codes show how fromString reads the text. Leading blanks and a plus sign are
// accepted, and trailing text is ignored. Kbit values with no code of their own, such as 300 or 0,
// give BAUD_AUTO. Numbers past 16 bits match wrapping modulo 65536: 66036 - 65536 = 500, and
// -65036 + 65536 = 500.
TEST(BaudRateTest, TextsGiveTheirCodes)
{
    const struct {
        const char* Text;
        Kelvo::eBaudRate Rate;
    } Cases[] = {
        {"500", Kelvo::BAUD_KBIT_500},    {" 125", Kelvo::BAUD_KBIT_125}, {"250abc", Kelvo::BAUD_KBIT_250},
        {"300", Kelvo::BAUD_AUTO},        {"0", Kelvo::BAUD_AUTO},        {"66036", Kelvo::BAUD_KBIT_500},
        {"10", Kelvo::BAUD_KBIT_10},      {"1000", Kelvo::BAUD_KBIT_1000}, {"+800", Kelvo::BAUD_KBIT_800},
        {"-65036", Kelvo::BAUD_KBIT_500},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(Case.Rate, BaudRate::fromString(Case.Text)) << Case.Text;
}

// Texts with no digits, nothing but a sign or blanks, or a number too large to read are refused.
// Each refusal must throw CConfigurationException with the text in its message and also leave an
// ERROR record in ExceptionLogger.
TEST(BaudRateTest, TextsWithoutANumberInRangeAreRefused)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // Each text is taken as a std::string, so the expected message and log line can be built with
    // operator+.
    for (const std::string Text : {"abc", "", "99999999999", " ", "-"}) {
        try {
            BaudRate::fromString(Text);
            ADD_FAILURE() << "accepted: " << Text;
        } catch (const Vxl::CConfigurationException& e) {
            EXPECT_EQ("Invalid baudrate property: " + Text, e.what());
            EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                     "Exception CConfigurationException thrown: Invalid baudrate property: " + Text));
        }
    }
}

// toString turns codes back into kbit texts. BAUD_AUTO, BAUD_DEFAULT and a value outside the enum
// (77) all give "1000".
TEST(BaudRateTest, CodesGiveKbitTexts)
{
    EXPECT_EQ("125", BaudRate::toString(Kelvo::BAUD_KBIT_125));
    EXPECT_EQ("10", BaudRate::toString(Kelvo::BAUD_KBIT_10));
    EXPECT_EQ("1000", BaudRate::toString(Kelvo::BAUD_AUTO));
    EXPECT_EQ("1000", BaudRate::toString(Kelvo::BAUD_DEFAULT));
    EXPECT_EQ("1000", BaudRate::toString(static_cast<Kelvo::eBaudRate>(77)));
}

// A peer that refuses the second download it is asked for.
class SecondWriteRefusingPeer : public VxlTest::RecordingSdoPeer {
public:
    using RecordingSdoPeer::RecordingSdoPeer;
    // Every download is counted, even while Refuse is false. Only the second one is refused, and
    // only if Refuse is set; all the others go on to the recording base class.
    bool notifyObjDicWrite(uint16_t Index, uint8_t Sub, uint32_t& AbortCode) override
    {
        if (++m_Writes == 2 && Refuse) {
            AbortCode = 0x06010002;
            return false;
        }
        return RecordingSdoPeer::notifyObjDicWrite(Index, Sub, AbortCode);
    }
    bool Refuse = false;

private:
    int m_Writes = 0;
};

class EmcyMsgConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The peer is node 5, and its emergency COB-ID entry starts as 0x85, that is 0x80 plus the
        // node ID. The rewrite for node 6 below follows the same rule and writes 0x86.
        Peer.addEntry(0x1014, 0, 4, 0x85);
        // The peer listens on bus 0 while the configuration object under test talks over bus 1 of
        // the same simulated network.
        Net.bus(0).addListener(Peer);
        // A long pre-operational SDO time-out, so the tests that should succeed cannot fail on
        // timing.
        Net.bus(1).setSdoTransferTimeout(Kelvo::SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 10000);
    }

    KelvoTest::SimNetwork Net{2};
    // The peer answers as node 5, matching the old node ID passed to setNodeId in the tests.
    SecondWriteRefusingPeer Peer{5};
};

// The restore runs in three steps. It uploads the current value 0x85. It downloads the same value
// with its top byte set to 0x80 (little-endian 85 00 00 80). It then downloads 0x86 for the new
// node ID 6, and the peer ends up holding that value.
TEST_F(EmcyMsgConfigTest, RewritesTheCobIdForTheFutureNodeId)
{
    Vxl::CEmcyMsgConfig Config(&Net.bus(1));
    Config.setNodeId(5, 6);
    Config.restoreDefaultCOBID();
    EXPECT_EQ((std::vector<std::string>{"U:1014/0", "D:1014/0=85 00 00 80", "D:1014/0=86 00 00 00"}),
              Peer.logTexts());
    EXPECT_EQ((std::vector<uint8_t>{0x86, 0, 0, 0}), Peer.bytes(0x1014, 0));
}

// The refused write is the second download, the final 0x86 one, so the restore must throw with
// code 1035 and log that exception.
TEST_F(EmcyMsgConfigTest, ARefusedFinalWriteThrowsItsCode)
{
    Peer.Refuse = true;
    VxlTest::LogCapture Log({"ExceptionLogger"});
    Vxl::CEmcyMsgConfig Config(&Net.bus(1));
    Config.setNodeId(5, 6);
    try {
        Config.restoreDefaultCOBID();
        FAIL() << "no exception";
    } catch (const Vxl::CDeviceAccessException& e) {
        EXPECT_EQ(1035, e.getErrorCode());
        EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 std::string("Exception Vxl::CDeviceAccessException thrown: ") + e.what()));
    }
}

// With no node IDs set, the upload goes to a node that never answers. It ends by time-out with
// CDeviceAccessException, the peer sees no request, and its entry keeps 0x85.
TEST_F(EmcyMsgConfigTest, WithoutNodeIdsNothingIsRestored)
{
    // No node answers: the transfer ends by its time-out.
    Net.bus(1).setSdoTransferTimeout(Kelvo::SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 300);
    Vxl::CEmcyMsgConfig Config(&Net.bus(1));
    EXPECT_THROW(Config.restoreDefaultCOBID(), Vxl::CDeviceAccessException);
    EXPECT_TRUE(Peer.logTexts().empty());
    EXPECT_EQ((std::vector<uint8_t>{0x85, 0, 0, 0}), Peer.bytes(0x1014, 0));
}

} // namespace
