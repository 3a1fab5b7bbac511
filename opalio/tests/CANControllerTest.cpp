/*
 * Unit tests of the controller base, the CAN-ID filters and the RS232 placeholder. Most tests
 * drive the base class through CountingController, whose device hooks record each call and return
 * codes the test sets. The tests then check the base's own filter set, which hooks it called and
 * in what order, what it logged, and which frames come back through software self-reception.
 */
#include <opalio/controller/CANController.h>
#include <opalio/controller/rs232/RS232CanController.h>
#include <opalio/controller/socketcan/SocketCanController.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using namespace Kelvo;

namespace {

// Controller whose device hooks count their calls and fail on demand.
class CountingController : public ICANController {
public:
    // Records each frame even when WriteResult is non-zero, so a test sees what the base tried to
    // write.
    TErrCode writeMsg(const CCANMsg& rMsg) override
    {
        Written.push_back(rMsg);
        return WriteResult;
    }
    // Always yields ID 0x999, so a frame that came from the device is told apart from a
    // self-received one; Reads counts only the reads that reached the device.
    TErrCode readEvent(CCANMsg& rMsg, uint32_t*) override
    {
        ++Reads;
        rMsg = CCANMsg(0x999, 0);
        return 0;
    }
    // The ID goes into Added before the failure lookup, so a failing ID still shows up there; an
    // ID without an AddFailure entry succeeds.
    TErrCode addDeviceRxFilterID(uint32_t Id) override
    {
        Added.push_back(Id);
        auto It = AddFailure.find(Id);
        return It == AddFailure.end() ? 0 : It->second;
    }
    TErrCode removeDeviceRxFilterID(uint32_t Id) override
    {
        Removed.push_back(Id);
        auto It = RemoveFailure.find(Id);
        return It == RemoveFailure.end() ? 0 : It->second;
    }
    // Calls keeps the order of open and close for the baud rate test.
    TErrCode open(TBaudRate BaudRate) override
    {
        Calls.push_back("open");
        Baud = BaudRate;
        m_Open = true;
        return 0;
    }
    TErrCode close() override
    {
        Calls.push_back("close");
        m_Open = false;
        return CloseResult;
    }
    TBaudRate getBaudRate() override { return Baud; }

    // Turns on the base's software self-reception, which the first half of the self-reception test
    // shows is off by default.
    void enableSoftwareSelfReception() { m_SoftwareSelfReception = true; }

    std::vector<CCANMsg> Written;
    TErrCode WriteResult = 0;
    TErrCode CloseResult = 0;
    int Reads = 0;
    std::vector<uint32_t> Added;
    std::vector<uint32_t> Removed;
    std::map<uint32_t, TErrCode> AddFailure;
    std::map<uint32_t, TErrCode> RemoveFailure;
    std::vector<std::string> Calls;
    TBaudRate Baud = BAUD_KBIT_500;
};

TEST(CANControllerTest, StartsClosedWithDefaultTimeouts)
{
    CountingController c;
    uint32_t Rd = 0;
    uint32_t Wr = 0;
    c.getTimeouts(Rd, Wr);
    EXPECT_EQ(100u, Rd);
    EXPECT_EQ(500u, Wr);
    EXPECT_FALSE(c.isOpen());
    EXPECT_EQ(0u, c.getState());
    EXPECT_EQ(nullptr, c.bus());
    EXPECT_EQ("Reading device info not supported for this CAN controller", c.getDeviceInfo());
}

// The base keeps its own ID set: adding 0x181 a second time and removing the absent 0x182 both
// return 0 and never reach the device.
TEST(CANControllerTest, DuplicateAddAndAbsentRemoveCallNoHook)
{
    CountingController c;
    EXPECT_EQ(0, c.addRxFilter(0x181));
    EXPECT_EQ(0, c.addRxFilter(0x181));
    EXPECT_EQ(0, c.removeRxFilter(0x182));
    EXPECT_EQ(std::vector<uint32_t>{0x181}, c.Added);
    EXPECT_TRUE(c.Removed.empty());
    EXPECT_EQ(tCANIdSet{0x181}, c.rxFilters());
}

// A failing hook leaves the set unchanged, and the code is logged as "Return code" with its hex
// form, so -517 is logged as 0x0205.
TEST(CANControllerTest, FailingHooksLeaveTheSetAndLogTheCode)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    CountingController c;
    c.AddFailure[0x185] = -517;
    EXPECT_EQ(-517, c.addRxFilter(0x185));
    EXPECT_TRUE(c.rxFilters().empty());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL,
                             std::string("Return code  -517 0x0205 - ") + ErrorToString(-517)));

    c.addRxFilter(0x181);
    c.RemoveFailure[0x181] = -5;
    EXPECT_EQ(-5, c.removeRxFilter(0x181));
    EXPECT_EQ(tCANIdSet{0x181}, c.rxFilters());
}

// clearRxFilters removes IDs in ascending order and stops at the first failure. 0x181 and 0x182
// are tried and 0x183 is not, yet the set keeps all three, 0x181 included.
TEST(CANControllerTest, FailingClearKeepsTheWholeSet)
{
    CountingController c;
    c.addRxFilter(0x181);
    c.addRxFilter(0x182);
    c.addRxFilter(0x183);
    c.RemoveFailure[0x182] = -5;
    EXPECT_EQ(-5, c.clearRxFilters());
    EXPECT_EQ((tCANIdSet{0x181, 0x182, 0x183}), c.rxFilters());
    EXPECT_EQ((std::vector<uint32_t>{0x181, 0x182}), c.Removed);

    // setRxFilters after the failing clear returns that code and adds nothing.
    c.Added.clear();
    EXPECT_EQ(-5, c.setRxFilters({0x300}));
    EXPECT_TRUE(c.Added.empty());
    EXPECT_EQ((tCANIdSet{0x181, 0x182, 0x183}), c.rxFilters());
}

// setRxFilters first clears the old set, so 0x700 is removed. It then tries every new ID even
// after one fails, keeps the ones that were added and returns the first failure, -12.
TEST(CANControllerTest, SetRxFiltersReportsTheFirstFailureAndKeepsTheOthers)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    CountingController c;
    c.addRxFilter(0x700);
    c.AddFailure[0x182] = -12;
    EXPECT_EQ(-12, c.setRxFilters({0x181, 0x182, 0x183}));
    EXPECT_EQ((tCANIdSet{0x181, 0x183}), c.rxFilters());
    EXPECT_EQ((std::vector<uint32_t>{0x700, 0x181, 0x182, 0x183}), c.Added);
    EXPECT_EQ(std::vector<uint32_t>{0x700}, c.Removed);
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Return code  -12 0x000c"));

    c.AddFailure.clear();
    EXPECT_EQ(0, c.setRxFilters({0x201}));
    EXPECT_EQ(tCANIdSet{0x201}, c.rxFilters());
}

// While closed, changeBaudRate returns -517. At the current rate it does nothing; otherwise it
// closes and then opens again, and it stops after a close that fails.
TEST(CANControllerTest, ChangeBaudRate)
{
    CountingController c;
    EXPECT_EQ(-517, c.changeBaudRate(BAUD_KBIT_250));
    EXPECT_TRUE(c.Calls.empty());

    c.open(BAUD_KBIT_500);
    c.Calls.clear();
    EXPECT_EQ(0, c.changeBaudRate(BAUD_KBIT_500));
    EXPECT_TRUE(c.Calls.empty());

    EXPECT_EQ(0, c.changeBaudRate(BAUD_KBIT_250));
    EXPECT_EQ((std::vector<std::string>{"close", "open"}), c.Calls);
    EXPECT_EQ(BAUD_KBIT_250, c.getBaudRate());

    c.Calls.clear();
    c.CloseResult = -5;
    EXPECT_EQ(-5, c.changeBaudRate(BAUD_KBIT_125));
    EXPECT_EQ(std::vector<std::string>{"close"}, c.Calls);
}

// An empty name or the SocketCAN class name gives a SocketCAN controller, while the other names
// give null. platformDefaultControllers replaces the vector's content ("stale" is gone) rather
// than appending to it.
TEST(CANControllerTest, CreateControllerByTypeName)
{
    std::unique_ptr<ICANController> Empty(ICANController::createController(""));
    std::unique_ptr<ICANController> Named(ICANController::createController("CSocketCanController"));
    EXPECT_NE(nullptr, dynamic_cast<CSocketCanController*>(Empty.get()));
    EXPECT_NE(nullptr, dynamic_cast<CSocketCanController*>(Named.get()));
    EXPECT_EQ(nullptr, ICANController::createController("CEciUsbToCanController"));
    EXPECT_EQ(nullptr, ICANController::createController("socketcan"));

    tStringVector Names{"stale"};
    ICANController::platformDefaultControllers(Names);
    EXPECT_EQ((tStringVector{"CSocketCanController", "CEciUsbToCanController", "CEciUsbToCanV2Controller"}), Names);
}

// A frame that asks for self-reception comes back only when software self-reception is on and the
// write succeeded.
TEST(CANControllerTest, SoftwareSelfReceptionReturnsTheFrameBeforeReading)
{
    CountingController c;
    CCANMsg Own(0x181, 1);
    Own.enableSelfReception();
    CCANMsg Plain(0x182, 1);

    // Off: nothing comes back.
    EXPECT_EQ(0, c.writeCANMessage(Own));
    CCANMsg Rx;
    EXPECT_EQ(0, c.readCANEvent(Rx, nullptr));
    EXPECT_EQ(0x999u, Rx.getID());
    EXPECT_EQ(1, c.Reads);

    c.enableSoftwareSelfReception();
    EXPECT_EQ(0, c.writeCANMessage(Plain));
    EXPECT_EQ(0, c.writeCANMessage(Own));
    c.WriteResult = -770;
    EXPECT_EQ(-770, c.writeCANMessage(Own)); // not written: not returned
    // The one returned frame comes before any device read and carries the self-reception flag;
    // Reads stays at 1.
    EXPECT_EQ(0, c.readCANEvent(Rx, nullptr));
    EXPECT_EQ(0x181u, Rx.getID());
    EXPECT_TRUE(Rx.isSelfReceptionFlagSet());
    EXPECT_EQ(1, c.Reads);
    // With nothing left to return, the read reaches the device again.
    EXPECT_EQ(0, c.readCANEvent(Rx, nullptr));
    EXPECT_EQ(0x999u, Rx.getID());
    EXPECT_EQ(2, c.Reads);
}

// With no ID accepted, every frame passes, extended ones included. Once an ID is accepted, only
// standard frames with an accepted ID pass.
TEST(CanIdFilterTest, AcceptanceLevels)
{
    CStdCanIdFilter f;
    CCANMsg Std181(0x181, 0);
    CCANMsg Std182(0x182, 0);
    CCANMsg Ext181(0x181, 0, DATA_FRAME, EXTENDED_ID);
    CCANMsg Big(0x900, 0);
    EXPECT_TRUE(f.filterEvent(Std182));
    EXPECT_TRUE(f.filterEvent(Ext181));

    f.setMsgAccept(0x181, true);
    EXPECT_TRUE(f.filterEvent(Std181));
    EXPECT_FALSE(f.filterEvent(Std182));
    EXPECT_FALSE(f.filterEvent(Ext181));
    EXPECT_FALSE(f.filterEvent(Big));

    f.setMsgAccept(0x800, true); // outside the map: no effect
    EXPECT_FALSE(f.filterEvent(Big));
    EXPECT_TRUE(f.filterEvent(Std181));
    // 0x000 is inside the map but not accepted.
    CCANMsg Std000(0x000, 0);
    EXPECT_FALSE(f.filterEvent(Std000));

    f.setMsgAccept(0x181, false);
    EXPECT_FALSE(f.filterEvent(Std181));

    // setAcceptNone rejects every frame and setAcceptAll brings back the pass-everything state.
    f.setAcceptNone();
    EXPECT_FALSE(f.filterEvent(Std181));
    EXPECT_FALSE(f.filterEvent(Std182));
    f.setAcceptAll();
    EXPECT_TRUE(f.filterEvent(Std182));
}

// A bare ICANEventFilter passes every frame until a next filter is set, and then it returns that
// filter's verdict.
TEST(CanIdFilterTest, BaseFilterAsksTheNextOne)
{
    ICANEventFilter Head;
    CCANMsg Msg(0x181, 0);
    EXPECT_TRUE(Head.filterEvent(Msg));
    CStdCanIdFilter None;
    None.setAcceptNone();
    Head.setNextFilter(None);
    EXPECT_FALSE(Head.filterEvent(Msg));
}

// open returns 0 but the controller stays closed, writes succeed, and every read returns -790,
// through readCANEvent as well.
TEST(RS232CanControllerTest, PlaceholderNeverReceives)
{
    CRS232CanController c;
    CCANMsg Msg(0x181, 1);
    EXPECT_EQ(0, c.open(BAUD_KBIT_500));
    EXPECT_FALSE(c.isOpen());
    EXPECT_EQ(0, c.writeMsg(Msg));
    EXPECT_EQ(BAUD_AUTO, c.getBaudRate());
    EXPECT_EQ(-790, c.readEvent(Msg, nullptr));
    EXPECT_EQ(-790, c.readCANEvent(Msg, nullptr));
    EXPECT_EQ(0, c.close());
}

// The record is 12 bytes long. A data length of 12 reads back as 8, and changing one bit of the
// data after updateCrc makes the CRC check fail.
TEST(RS232CanControllerTest, FrameRecordFieldsAndCrc)
{
    CRS232CanFrame f;
    EXPECT_EQ(12u, sizeof(f));
    f.setOpcode(3);
    f.setCanId(0x7FF);
    f.setDataLen(12);
    EXPECT_EQ(3, f.opcode());
    EXPECT_EQ(0x7FF, f.canId());
    EXPECT_EQ(8, f.dataLen());
    f.data()[7] = 0x55;
    f.updateCrc();
    EXPECT_TRUE(f.isCrcValid());
    f.data()[0] ^= 1;
    EXPECT_FALSE(f.isCrcValid());
}

} // namespace
