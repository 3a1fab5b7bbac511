/*
 * Checks the emergency message wrapper over a CAN frame and the CiA 301 error code texts. A
 * CEmcyMsg reads its error code from data bytes 0–1 lowest byte first, its error register from
 * byte 2 and a 40-bit manufacturer field from bytes 3–7. It can be filled by assignment from a
 * plain CCANMsg, by node id or from the three fields. The parameterised suite checks sample codes
 * against DS301::EmcyErrCode::toString.
 */
#include <opalio/emcy/DS301EmcyErrorCodes.h>
#include <opalio/emcy/EmcyMsg.h>

#include <gtest/gtest.h>

using namespace Kelvo;

namespace {

// The data length is the number of bytes given, so frameOf(1, {0x01, 0x20}) is a 2-byte frame,
// which is still enough for getEmergencyErrorCode.
CCANMsg frameOf(uint32_t Id, std::initializer_list<uint8_t> Bytes)
{
    CCANMsg Msg(Id, static_cast<uint8_t>(Bytes.size()));
    unsigned i = 0;
    for (uint8_t b : Bytes)
        Msg[i++] = b;
    return Msg;
}

TEST(EmcyMsgTest, DecodesTheThreeFields)
{
    CEmcyMsg Emcy;
    // Bytes 01 20 give code 0x2001, byte 04 gives the register, and 11 22 33 44 55 read lowest
    // byte first give 0x5544332211.
    Emcy = frameOf(0x085, {0x01, 0x20, 0x04, 0x11, 0x22, 0x33, 0x44, 0x55});
    EXPECT_EQ(0x2001, Emcy.emergencyErrorCode());
    EXPECT_EQ(0x04, Emcy.errorRegister());
    EXPECT_EQ(0x5544332211ull, Emcy.manufacturerErrField());
    EXPECT_EQ(0x2001, CEmcyMsg::getEmergencyErrorCode(frameOf(1, {0x01, 0x20})));
    EXPECT_EQ("[ID:085] [R:0] [E:0] [L:8] [01 20 04 11 22 33 44 55] - ec: 0x2001 reg: 0x4 mef: 0x5544332211",
              Emcy.toString());
}

TEST(EmcyMsgTest, ManufacturerFieldKeepsFortyBits)
{
    CEmcyMsg Emcy(0x85);
    Emcy[0] = 0xAA;
    Emcy[1] = 0xBB;
    Emcy[2] = 0xCC;
    // Only the low 40 bits, 0x4455667788, land in bytes 3–7, lowest byte first; bytes 0–2 keep
    // what was written before.
    Emcy.setManufacturerErrField(0x1122334455667788ull);
    EXPECT_EQ(0x88, Emcy[3]);
    EXPECT_EQ(0x77, Emcy[4]);
    EXPECT_EQ(0x44, Emcy[7]);
    EXPECT_EQ(0xAA, Emcy[0]);
    EXPECT_EQ(0xCC, Emcy[2]);
    EXPECT_EQ(0x4455667788ull, Emcy.manufacturerErrField());
}

TEST(EmcyMsgTest, Constructors)
{
    CEmcyMsg ById(0x85);
    EXPECT_EQ(0x85u, ById.getID());
    EXPECT_EQ(8, ById.getDataLen());
    EXPECT_EQ(0u, ById.m_Data.qword);

    CEmcyMsg ByFields(0x8110, ERR_REG_COMM_ERR, 0x0102030405ull);
    EXPECT_EQ(0u, ByFields.getID());
    EXPECT_EQ(8, ByFields.getDataLen());
    EXPECT_EQ(0x8110, ByFields.emergencyErrorCode());
    EXPECT_EQ(16, ByFields.errorRegister());
    EXPECT_EQ(0x0102030405ull, ByFields.manufacturerErrField());

    CCANMsg Ext(0x1234567, 3, REMOTE_FRAME, EXTENDED_ID);
    Ext.setTimestamp(77);
    Ext.m_Data.qword = 0x0807060504030201ull;
    CEmcyMsg Copy;
    // Assignment from a plain frame keeps its raw id word, timestamp, 3-byte length and data
    // instead of forcing 8 bytes.
    Copy = Ext;
    EXPECT_EQ(Ext.m_CanID.m_Data, Copy.m_CanID.m_Data);
    EXPECT_EQ(77u, Copy.getTimestamp());
    EXPECT_EQ(3, Copy.getDataLen());
    EXPECT_EQ(Ext.m_Data.qword, Copy.m_Data.qword);
}

struct TextCase {
    int32_t Code;
    const char* Text;
};

class EmcyTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(EmcyTextTest, CiA301Texts)
{
    EXPECT_STREQ(GetParam().Text, DS301::EmcyErrCode::toString(GetParam().Code));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, EmcyTextTest,
    ::testing::Values(TextCase{0, "All previous errors have been resolved and the device is now working properly."},
                      TextCase{0x8240, "Unexpected SNYC data length"}, TextCase{0xFF00, "Device Specific"},
                      TextCase{0x8110, "CAN Overrun (Object lost)"},
                      TextCase{0x8101, "Unknown emergency error code"},
                      TextCase{-1, "Unknown emergency error code"}));

} // namespace
