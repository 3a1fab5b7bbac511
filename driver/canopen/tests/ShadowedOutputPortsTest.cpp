// The shadowed port-wise masked write of the CANopen digital outputs, over a
// port double that records every access.
#include <driver/canopen/DigitalOut/ShadowedOutputPorts.h>

#include <common/Exceptions.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using Vxl::CShadowedOutputPorts;

namespace {

// The double records each access in `Log` as "R<port>" or "W<port>=<value>" and checks that the
// lock is held on every call. A read refusal still logs the read and sets the value before
// returning its code. A write refusal returns before logging or changing the port.
class FakePorts : public Vxl::IShadowedOutputAccess {
public:
    explicit FakePorts(uint8_t Count) : Count(Count), Ports(Count, 0) {}

    uint8_t outputPortCount() const override { return Count; }
    TErrCode readOutputPort(uint8_t Port, uint8_t& rValue) const override
    {
        EXPECT_GT(Locks, 0) << "port read without the lock";
        Log.push_back("R" + std::to_string(Port));
        rValue = Ports.at(Port);
        return ReadRefusals.count(Port) ? ReadRefusals.at(Port) : 0;
    }
    TErrCode writeOutputPort(uint8_t Port, uint8_t Value) const override
    {
        EXPECT_GT(Locks, 0) << "port write without the lock";
        if (WriteRefusals.count(Port))
            return WriteRefusals.at(Port);
        Log.push_back("W" + std::to_string(Port) + "=" + std::to_string(Value));
        Ports.at(Port) = Value;
        return 0;
    }
    // `Locks` counts nesting; the tests expect it back at 0 after every call, so each lock must be
    // matched by an unlock.
    void lockOutputPorts() const override { ++Locks; }
    void unlockOutputPorts() const override { --Locks; }
    void outputLineChanged(uint16_t Channel) const override
    {
        EXPECT_GT(Locks, 0) << "event without the lock";
        Events.push_back(Channel);
    }

    uint8_t Count;
    // These are `mutable` because the interface's methods are `const`.
    mutable std::vector<uint8_t> Ports;
    mutable std::vector<std::string> Log;
    mutable std::vector<uint16_t> Events;
    mutable int Locks = 0;
    std::map<uint8_t, TErrCode> ReadRefusals;
    std::map<uint8_t, TErrCode> WriteRefusals;
};

struct Fixture {
    // The two strings start the error messages; for example, a refused write of 4 to port 1 reads
    // "digOutHw()->writeOutput(1,4 returned error: -1036".
    explicit Fixture(uint8_t Count) : Ports(Count), Shadow(Ports, "digOutHw()->readOutput(", "digOutHw()->writeOutput(") {}
    FakePorts Ports;
    CShadowedOutputPorts Shadow;
};

template <class E>
std::string errorOf(const std::function<void()>& Call)
{
    // Returns the message of an `E` thrown by the call, or "no error" if it returns normally; any
    // other exception propagates.
    try {
        Call();
    } catch (const E& e) {
        return e.what();
    }
    return "no error";
}

TEST(ShadowedOutputPortsTest, TheShadowIsReadOnceAndAnswersAfterwards)
{
    Fixture F(3);
    F.Ports.Ports = {0x12, 0x34, 0x56};
    EXPECT_FALSE(F.Shadow.isInitialized());
    EXPECT_TRUE(F.Shadow.isOn(1));  // 0x12 bit 1
    EXPECT_FALSE(F.Shadow.isOn(8)); // 0x34 bit 0
    // Port `n` fills bits `8n` to `8n+7`: 0x56 << 16 | 0x34 << 8 | 0x12.
    EXPECT_EQ(0x563412u, F.Shadow.shadowOutputs());
    // The first query reads every port once, in port order.
    EXPECT_EQ((std::vector<std::string>{"R0", "R1", "R2"}), F.Ports.Log);
    // Later changes on the node are not seen.
    F.Ports.Ports[0] = 0xFF;
    EXPECT_EQ(0x563412u, F.Shadow.shadowOutputs());
    EXPECT_EQ(3u, F.Ports.Log.size());
    EXPECT_EQ(0, F.Ports.Locks);
}

TEST(ShadowedOutputPortsTest, MoreThanFourPortsAreServedAsFour)
{
    Fixture F(6);
    // A 32-bit word holds four port bytes, so ports 4 and 5 are never read.
    EXPECT_EQ(4, F.Shadow.portCount());
    F.Shadow.shadowOutputs();
    EXPECT_EQ((std::vector<std::string>{"R0", "R1", "R2", "R3"}), F.Ports.Log);
}

// Masked writes on an all-off three-port node: writes sent and lines reported.
TEST(ShadowedOutputPortsTest, MaskedWritesSendWholePortBytesAndReportChangedLines)
{
    struct Case {
        uint32_t Mask;
        uint32_t States;
        std::vector<std::string> Writes;
        std::vector<uint16_t> Events;
    };
    const std::vector<Case> Cases = {
        {0x00000400, 0x00000400, {"W1=4"}, {10}},
        {0x00FF00FF, 0x00010001, {"W0=1", "W2=1"}, {0, 16}},
        // States outside the mask have no effect, in touched ports or not.
        {0x000000FF, 0x00000100, {"W0=0"}, {}},
        {0x0000000F, 0x000000F0, {"W0=0"}, {}},
        {0x000000F0, 0x000000F0, {"W0=240"}, {4, 5, 6, 7}},
        // Ports beyond the node's are ignored.
        {0xFF000000, 0xFF000000, {}, {}},
        {0xFF0000FF, 0xFF000003, {"W0=3"}, {0, 1}},
        {0, 0xFFFFFFFF, {}, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "mask 0x" << C.Mask << " states 0x" << C.States);
        Fixture F(3);
        // The shadow is read first and the log cleared, so only the writes are compared.
        F.Shadow.shadowOutputs();
        F.Ports.Log.clear();
        F.Shadow.writePorts(C.Mask, C.States);
        EXPECT_EQ(C.Writes, F.Ports.Log);
        EXPECT_EQ(C.Events, F.Ports.Events);
        EXPECT_EQ(0, F.Ports.Locks);
        uint32_t Node = 0;
        // The shadow is rebuilt from the double's ports and must match what the shadow now holds.
        for (uint8_t Port = 0; Port < 3; ++Port)
            Node |= uint32_t(F.Ports.Ports[Port]) << (8 * Port);
        EXPECT_EQ(Node, F.Shadow.shadowOutputs());
    }
}

TEST(ShadowedOutputPortsTest, LinesOutsideTheMaskKeepTheirState)
{
    Fixture F(2);
    F.Ports.Ports = {0xA5, 0x0F};
    F.Shadow.writePorts(0x00000180, 0x00000000); // line 7 off, line 8 off
    EXPECT_EQ((std::vector<std::string>{"R0", "R1", "W0=37", "W1=14"}), F.Ports.Log);
    EXPECT_EQ((std::vector<uint16_t>{7, 8}), F.Ports.Events);
    // Unchanged ports emit nothing.
    F.Ports.Events.clear();
    // Port 0 already holds 0x25, so no line changes and no event is raised.
    F.Shadow.writePorts(0x000000FF, 0x00000025);
    EXPECT_TRUE(F.Ports.Events.empty());
}

TEST(ShadowedOutputPortsTest, AFailedPortWriteKeepsTheEarlierPortsAndItsOldShadow)
{
    Fixture F(3);
    // Mask 0x0404 touches bit 2 of ports 0 and 1. Port 0 is written first, raising event 2 and
    // setting its shadow to 0x04. Port 1 is then refused, so its shadow stays 0 and the word reads
    // 0x04.
    F.Ports.WriteRefusals[1] = -1036;
    VxlTest::LogCapture Log({"ExceptionLogger"});
    EXPECT_EQ("digOutHw()->writeOutput(1,4 returned error: -1036",
              errorOf<Vxl::CDeviceAccessException>([&] { F.Shadow.writePorts(0x0404, 0x0404); }));
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CDeviceAccessException thrown: digOutHw()->writeOutput(1,4 returned error: -1036"));
    EXPECT_EQ((std::vector<uint16_t>{2}), F.Ports.Events);
    EXPECT_EQ(0x04u, F.Shadow.shadowOutputs());
    EXPECT_EQ(0, F.Ports.Locks);
}

TEST(ShadowedOutputPortsTest, AFailedReadLeavesTheShadowUninitialisedAndIsRepeated)
{
    Fixture F(3);
    F.Ports.Ports = {1, 2, 3};
    // Port 1's read fails after ports 0 and 1 have been read; port 2 is never reached.
    F.Ports.ReadRefusals[1] = -5;
    EXPECT_EQ("digOutHw()->readOutput(1 returned error: -5",
              errorOf<Vxl::CDeviceAccessException>([&] { F.Shadow.shadowOutputs(); }));
    EXPECT_FALSE(F.Shadow.isInitialized());
    // Nothing is written while the shadow cannot be read.
    EXPECT_THROW(F.Shadow.writePorts(0xFF, 0xFF), Vxl::CDeviceAccessException);
    // `writePorts` repeats the reads before throwing, which is why "R0" and "R1" appear twice and
    // no "W" entry does.
    EXPECT_EQ((std::vector<std::string>{"R0", "R1", "R0", "R1"}), F.Ports.Log);
    F.Ports.ReadRefusals.clear();
    // With the refusal gone, the next query reads all three ports and initialises the shadow.
    EXPECT_EQ(0x030201u, F.Shadow.shadowOutputs());
    EXPECT_TRUE(F.Shadow.isInitialized());
    EXPECT_EQ(0, F.Ports.Locks);
}

TEST(ShadowedOutputPortsTest, LinesOutsideTheWordAreOutOfRange)
{
    Fixture F(3);
    // The valid lines are 0–31; 32 and 255 throw with that value and a maximum of 31.
    // `checkChannel` is static, and no port is touched.
    for (uint8_t Channel : {uint8_t(32), uint8_t(255)}) {
        try {
            F.Shadow.isOn(Channel);
            ADD_FAILURE() << "channel " << int(Channel) << " accepted";
        } catch (const Vxl::COutOfRangeException& e) {
            EXPECT_EQ(Channel, e.value());
            EXPECT_EQ(31, e.maximum());
            EXPECT_NE(std::string(e.what()).find("Digital output channel out of range."), std::string::npos);
        }
    }
    EXPECT_NO_THROW(CShadowedOutputPorts::checkChannel(31));
    EXPECT_TRUE(F.Ports.Log.empty());
}

} // namespace
