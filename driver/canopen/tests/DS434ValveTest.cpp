// The CiA 434 valve on a pump node; the node stays pre-operational, so every
// access is an SDO transfer.
#include <driver/canopen/Pump/DS434SyringePump.h>
#include <driver/canopen/Pump/DS434SyringePumpV0.h>
#include <driver/canopen/valve/DS434Valve.h>

#include "CiA401TestSupport.h"

#include <opalio/tests/BusTestUtil.h>
#include <opalio/tests/Ds434TestPeer.h>

#include <SimNetwork.h>

#include <common/Exceptions.h>
#include <device/pump/IPumpInterface.h>
#include <device/pump/PumpSiUnits.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/master/CANopenMaster.h>
#include <opalio/profiles/ds434/DS434SyringePumpDevice.h>
#include <opalio/profiles/ds434/DS434SyringePumpDeviceV0.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// The Name attribute is the only content; the pump is found by this name, which a valve's
// PumpDevice entry must match.
boost::property_tree::ptree pumpConfig(const std::string& Name)
{
    boost::property_tree::ptree Config;
    Config.put("<xmlattr>.Name", Name);
    return Config;
}

// Positions stays a string so tests can pass values that do not parse as a byte; the default pump
// P1 is the fixture's pump.
boost::property_tree::ptree valveConfig(const std::string& Positions, const std::string& Pump = "P1")
{
    boost::property_tree::ptree Config;
    Config.put("NumberOfValvePositions", Positions);
    Config.put("InputPositionIndex", "2");
    Config.put("OutputPositionIndex", "0");
    Config.put("PumpDevice", Pump);
    return Config;
}

// Pump node 5 on bus 0 carrying valve V1 with three positions.
class DS434ValveTest : public ::testing::Test {
protected:
    // The peer listens before the master connects so node 5 can answer, and the device is added
    // only once the master is pre-operational. The valve is configured but not connected; each
    // test calls connectToDevice itself, and one test relies on that to try the operations before
    // a pump is assigned.
    void SetUp() override
    {
        Net.bus(0).addListener(Peer);
        ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
        ASSERT_TRUE(waitUntil([&] { return Master.getNmtState() == NMT_PREOPERATIONAL; }, 30000));
        ASSERT_EQ(0, Master.addDevice(Dev, false));
        Proxy.reset(new DS434Pump::CSyringePumpDevice(&Dev));
        Pump.reset(new Vxl::CDS434SyringePump(Proxy.get(), pumpConfig("P1")));
        // createObjectImpl yields a base pointer; the factory's type name is Vxl::CDS434Valve, and
        // creation registers the valve under V1 in IValve::NameServer.
        Valve.reset(static_cast<Vxl::CDS434Valve*>(Factory.createObjectImpl(NamedConfig("V1"))));
        Valve->setProperties(valveConfig("3"));
    }
    // Release runs opposite to construction: the valve before the pump it uses, the pump before
    // the proxy it was given, the proxy before Dev leaves the master.
    void TearDown() override
    {
        Valve.reset();
        Pump.reset();
        Proxy.reset();
        Master.removeDevice(Dev);
        // The device thread may not exist, so it is joined only when present, after the device is
        // removed.
        if (Master.deviceThread() != nullptr)
            Master.deviceThread()->join();
        Net.bus(0).removeListener(Peer);
    }
    static boost::property_tree::ptree NamedConfig(const std::string& Name)
    {
        boost::property_tree::ptree Config;
        Config.put("<xmlattr>.Name", Name);
        return Config;
    }
    // Downloads of the valve objects and the direct commands as "IIII:s=v".
    std::vector<std::string> valveDownloads()
    {
        std::vector<std::string> Out;
        // Keeps, in order of arrival, the objects the expected lists show the valve writing:
        // 0x6064 target position, 0x6060 sub 1 initial position, 0x2085 method and 0x6010 command.
        // Only the low byte of the value is printed, so a download of 3 to 0x6064 sub 0 reads
        // "6064:0=3".
        for (const auto& A : Peer.downloads()) {
            if (A.Index == 0x6064 || A.Index == 0x6060 || A.Index == 0x2085 || A.Index == 0x6010) {
                char Buf[48];
                snprintf(Buf, sizeof(Buf), "%04X:%d=%lld", A.Index, A.Sub, static_cast<long long>(A.Value & 0xFF));
                Out.push_back(Buf);
            }
        }
        return Out;
    }

    SimNetwork Net{1};
    Ds434TestPeer Peer{5};
    CSimCANopenMaster Master{&Net.simBus()};
    // Node id 5 matches the peer's.
    CRemoteDevice Dev{5};
    std::unique_ptr<DS434Pump::CSyringePumpDevice> Proxy;
    std::unique_ptr<Vxl::CDS434SyringePump> Pump;
    Vxl::CDS434ValveFactory Factory;
    std::unique_ptr<Vxl::CDS434Valve> Valve;
};

TEST_F(DS434ValveTest, FactoryAndConfiguration)
{
    EXPECT_EQ("Vxl::CDS434Valve", Factory.getTypeName());
    EXPECT_EQ(Valve.get(), Vxl::IValve::NameServer.getObject("V1"));
    EXPECT_EQ("V1", Valve->getName());
    EXPECT_EQ(3, Valve->numberOfValvePositions());
    EXPECT_EQ(2, Valve->inputPositionIndex());
    EXPECT_EQ(0, Valve->outputPositionIndex());
    // The roles are the device model's defaults, not the configured indices.
    EXPECT_EQ(1, Valve->namedPositionIndex(Vxl::ValvePositionIn));

    // Each names the index's type, a byte, as the other valves do.
    for (const char* Bad : {"300", "-1", "x"}) {
        // "300" is beyond a byte, "-1" negative and "x" not a number; each makes setProperties
        // throw ptree_bad_data.
        try {
            Valve->setProperties(valveConfig(Bad));
            ADD_FAILURE() << Bad << " was taken";
        } catch (const boost::property_tree::ptree_bad_data& e) {
            EXPECT_STREQ("conversion of data to type \"h\" failed", e.what()) << Bad;
        }
    }
    // InputPositionIndex is required: without it setProperties throws ptree_bad_path.
    boost::property_tree::ptree Missing = valveConfig("3");
    Missing.erase("InputPositionIndex");
    EXPECT_THROW(Valve->setProperties(Missing), boost::property_tree::ptree_bad_path);
}

TEST_F(DS434ValveTest, WithoutPumpTheValveOperationsFail)
{
    // connectToDevice has not run, so none of the three operations has a pump and each throws the
    // same runtime_error.
    for (auto Operation : std::vector<std::function<void()>>{[&] { Valve->toggle(); },
                                                             [&] { Valve->switchToPosition(1); },
                                                             [&] { Valve->initializeHardware(0, 0); }}) {
        try {
            Operation();
            ADD_FAILURE() << "no pump-check error";
        } catch (const std::runtime_error& E) {
            EXPECT_STREQ("CDS434Valve - CANopen pump device not assigned yet.", E.what());
        }
    }
    // The failures leave the position uninitialised, download nothing and never upload the
    // position object 0x6062 sub 1.
    EXPECT_EQ(Vxl::IValve::POS_NOT_INITIALIZED, Valve->actualValvePosition());
    EXPECT_TRUE(valveDownloads().empty());
    EXPECT_EQ(0u, Peer.uploadsOf(0x6062, 1));

    // An unknown pump name fails only at connectToDevice; the message is matched by prefix because
    // the name server's address follows 0x.
    Valve->setProperties(valveConfig("3", "X"));
    try {
        Valve->connectToDevice();
        ADD_FAILURE() << "unknown pump accepted";
    } catch (const Vxl::CConfigurationException& E) {
        EXPECT_EQ(0u, std::string(E.what()).find("Object X is not registered on this name server 0x"));
    }
}

TEST_F(DS434ValveTest, PumpOfTheOlderFirmwareIsNoValvePump)
{
    // An older-firmware pump named P0 on the same node is accepted at connect but refused on
    // switching, with nothing downloaded.
    DS434Pump::CSyringePumpDeviceV0 OldProxy(&Dev);
    Vxl::CDS434SyringePumpV0 Old(&OldProxy, pumpConfig("P0"));
    Valve->setProperties(valveConfig("3", "P0"));
    Valve->connectToDevice();
    EXPECT_THROW(Valve->switchToPosition(1), std::runtime_error);
    EXPECT_TRUE(valveDownloads().empty());
}

TEST_F(DS434ValveTest, SwitchingSendsTheCommandTwiceOnAChange)
{
    Valve->connectToDevice();
    // The device reports 1, which the valve reads as position 0: device values are one above
    // position indices.
    Peer.set(0x6062, 1, 1);
    {
        VxlTest::LogCapture Log({"ExceptionLogger"});
        // Indices 3 and -1 lie outside the three positions and throw before any download; the log
        // check covers the first.
        for (int Bad : {3, -1})
            EXPECT_THROW(Valve->switchToPosition(Bad), Vxl::COutOfRangeException);
        EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL, "Exception COutOfRangeExceptionthrown - value 3 out of range [0 - 3] - "
                                 "Valve position index out of range."));
    }
    EXPECT_TRUE(valveDownloads().empty());

    // Going from 0 to 2 sends target 3 and command 80 twice; after the peer is cleared, switching
    // to the cached 2 again sends the pair once.
    Valve->switchToPosition(2);
    EXPECT_EQ((std::vector<std::string>{"6064:0=3", "6010:0=80", "6064:0=3", "6010:0=80"}), valveDownloads());
    Peer.clear();
    Valve->switchToPosition(2);
    EXPECT_EQ((std::vector<std::string>{"6064:0=3", "6010:0=80"}), valveDownloads());
    EXPECT_EQ(2, Valve->actualValvePosition());
}

TEST_F(DS434ValveTest, TheFirstReadPositionIsCached)
{
    Valve->connectToDevice();
    // Device value 2 reads as position 1 and is cached: the later device value 3 is never seen,
    // and only one upload happens.
    Peer.set(0x6062, 1, 2);
    EXPECT_EQ(1, Valve->actualValvePosition());
    Peer.set(0x6062, 1, 3);
    EXPECT_EQ(1, Valve->actualValvePosition());
    EXPECT_EQ(1u, Peer.uploadsOf(0x6062, 1));

    // Initialising leaves the cached position.
    Valve->initializeHardware(0, 0);
    // Initial position 0 goes out as 1, method 0 unchanged, followed by command 50.
    EXPECT_EQ((std::vector<std::string>{"6060:1=1", "2085:0=0", "6010:0=50"}), valveDownloads());
    EXPECT_EQ(1, Valve->actualValvePosition());
}

// Initial position and method go to the module as unsigned bytes: a
// position the valve does not have, or a method beyond the byte, is refused
// before anything is sent, never cut to its low byte.
TEST_F(DS434ValveTest, InitialisationRefusesValuesTheModulesBytesCannotHold)
{
    Valve->connectToDevice();
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // Positions -1, 3 and 255 fall outside the three positions and methods -1 and 256 outside a
    // byte; each throws with nothing downloaded.
    for (const auto& Args : std::vector<std::pair<int, int>>{{-1, 0}, {3, 0}, {255, 0}, {0, -1}, {0, 256}})
        EXPECT_THROW(Valve->initializeHardware(Args.first, Args.second), Vxl::COutOfRangeException)
            << Args.first << " " << Args.second;
    EXPECT_TRUE(valveDownloads().empty());
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception COutOfRangeExceptionthrown - value -1 out of range [0 - 3] - "
                             "Valve position index out of range."));
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception COutOfRangeExceptionthrown - value 256 out of range [0 - 255] - "
                             "Valve initialization method out of range."));
    // The highest accepted values: position 2 goes out as 3, method 255 unchanged.
    Valve->initializeHardware(2, 255);
    EXPECT_EQ((std::vector<std::string>{"6060:1=3", "2085:0=255", "6010:0=50"}), valveDownloads());
}

TEST_F(DS434ValveTest, MovingOrInvalidHeadReadsAsUnknownAndIsAskedAgain)
{
    Valve->connectToDevice();
    // Device values 254 and 255 read as POS_UNKNOWN and are not cached, so each read uploads
    // again.
    for (int DeviceValue : {254, 255}) {
        Peer.set(0x6062, 1, DeviceValue);
        EXPECT_EQ(Vxl::IValve::POS_UNKNOWN, Valve->actualValvePosition()) << DeviceValue;
    }
    EXPECT_EQ(2u, Peer.uploadsOf(0x6062, 1));
    // The initial position reads as unknown and is kept; toggling goes to 0.
    Peer.set(0x6062, 1, 0);
    EXPECT_EQ(Vxl::IValve::POS_UNKNOWN, Valve->actualValvePosition());
    Valve->toggle();
    EXPECT_EQ(0, Valve->actualValvePosition());
    // The third upload is the last: the toggle and the read after it use the value cached from
    // device value 0.
    EXPECT_EQ(3u, Peer.uploadsOf(0x6062, 1));
    // From unknown the toggle goes to 0, sent as 1; as that is a change, target and command go out
    // twice.
    EXPECT_EQ((std::vector<std::string>{"6064:0=1", "6010:0=80", "6064:0=1", "6010:0=80"}), valveDownloads());
}

TEST_F(DS434ValveTest, ToggleWrapsFromTheLastPosition)
{
    Valve->connectToDevice();
    // Device value 3 is position 2, the last of three, so the first toggle wraps to 0 and the next
    // moves to 1.
    Peer.set(0x6062, 1, 3);
    Valve->toggle();
    EXPECT_EQ(0, Valve->actualValvePosition());
    Valve->toggle();
    EXPECT_EQ(1, Valve->actualValvePosition());

    // With zero positions no index is valid, so toggle and switch to 0 both throw and download
    // nothing.
    Valve->setProperties(valveConfig("0"));
    Peer.clear();
    EXPECT_THROW(Valve->toggle(), Vxl::COutOfRangeException);
    EXPECT_THROW(Valve->switchToPosition(0), Vxl::COutOfRangeException);
    EXPECT_TRUE(valveDownloads().empty());
}

TEST_F(DS434ValveTest, DeviceAccessIsThePumps)
{
    Valve->connectToDevice();
    EXPECT_EQ(Pump->getObjectDictionaryInterface(), Valve->getObjectDictionaryInterface());
    EXPECT_EQ(Pump->getBus(), Valve->getBus());
    // The peer aborts the write of 0x6064 sub 0; the abort surfaces as CDeviceAccessException and
    // the sequence stops there.
    Peer.refuseWrite(0x6064, 0, 0x08000022);
    EXPECT_THROW(Valve->switchToPosition(1), Vxl::CDeviceAccessException);
    EXPECT_EQ(1u, valveDownloads().size()) << "the second command is not sent";
}

class DS434ValveRegistrationTest : public VxlTest::CiA401Fixture {
};

TEST_F(DS434ValveRegistrationTest, TheCANopenPluginRegistersTheValveFactory)
{
    // Even with no devices configured, the registry holds the valve factory under its type name.
    configure("");
    EXPECT_EQ("Vxl::CDS434Valve", VxlTest::env()->getDeviceFactoryRegistry().get("Vxl::CDS434Valve")->getTypeName());
}

} // namespace
