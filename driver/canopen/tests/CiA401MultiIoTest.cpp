// The multi-I/O device over a CiA 401 node: its parts, their order, names,
// bus and lock.
#include "CiA401TestSupport.h"

#include <common/Exceptions.h>
#include <device/io/AnalogInInterface.h>
#include <device/io/AnalogOutInterface.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>
#include <device/io/MultiIoInterface.h>
#include <driver/canopen/IO/MultiIoCANopenDS401.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

using namespace VxlTest;
using Vxl::CMultiIoCANopenDS401;

namespace {

// Looks up a device in the multi-I/O name server. It yields null both when no object has that name
// and when the object is of another class, so a test can assert that a failed creation left
// nothing behind.
CMultiIoCANopenDS401* multiIo(const std::string& Name)
{
    return dynamic_cast<CMultiIoCANopenDS401*>(Vxl::IMultiIoInterface::NameServer.getObjectOrDefault(Name, nullptr));
}

// Parses an XML text and returns its top-level Device element, the tree the device factories take.
// read_xml throws on malformed text and get_child throws when there is no top-level Device.
boost::property_tree::ptree xml(const std::string& Text)
{
    std::istringstream In(Text);
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(In, Tree);
    return Tree.get_child("Device");
}

class CiA401MultiIoTest : public CiA401Fixture {
protected:
    void SetUp() override
    {
        CiA401Fixture::SetUp();
        // Node 12 of the peer bus gets the standard layout: 3 ports of 8 digital lines each way, 4
        // analog inputs and 2 analog outputs. Every test's IO12 device addresses it.
        Node = &addNode(12, standardLayout());
    }
    static std::string io12(const std::string& Keys)
    {
        // Builds the Device element of IO12 on node 12. Keys adds the part names, and as the first
        // two tests show, a part whose name key is absent is not built.
        return ds401Device("IO12", "Vxl::CMultiIoCANopenDS401", 12, Keys);
    }

    // Peer-side node 12, owned by the fixture's Nodes list. The tests read its SDO entries to see
    // what the drivers wrote.
    RecordingSdoPeer* Node = nullptr;
};

TEST_F(CiA401MultiIoTest, DigitalPartsAreBuiltOutputFirstAndJoinTheRegistries)
{
    // Only the digital part names are given, so the two analog parts stay null.
    configure(io12("<DigitalInName>DI12</DigitalInName><DigitalOutName>DO12</DigitalOutName>"));
    CMultiIoCANopenDS401* IO = multiIo("IO12");
    ASSERT_NE(nullptr, IO);
    ASSERT_NE(nullptr, IO->DigIn());
    ASSERT_NE(nullptr, IO->DigOut());
    EXPECT_EQ(nullptr, IO->AnalogIn());
    EXPECT_EQ(nullptr, IO->AnalogOut());
    EXPECT_EQ(IO->DigIn(), Vxl::IDigitalInInterface::NameServer.getObjectOrDefault("DI12", nullptr));
    EXPECT_EQ(IO->DigOut(), Vxl::IDigitalOutInterface::NameServer.getObjectOrDefault("DO12", nullptr));
    auto& Registry = env()->deviceRegistry();
    ASSERT_TRUE(Registry.exists("DI12"));
    ASSERT_TRUE(Registry.exists("DO12"));
    // Each part is the very object registered under its name, not a copy.
    EXPECT_EQ(IO->DigIn()->device(), Registry.get("DI12").get());
    EXPECT_EQ(IO->DigOut()->device(), Registry.get("DO12").get());
    // The parts are given the bus, but only the multi-I/O device is on it.
    EXPECT_EQ(bus(), IO->getBus().get());
    EXPECT_EQ(bus(), Registry.get("DI12")->getBus().get());
    EXPECT_EQ(bus(), Registry.get("DO12")->getBus().get());
    // The parts share the multi-I/O device's CANopen device object.
    EXPECT_EQ(IO->getCANopenDevice(), dynamic_cast<Vxl::ICANopenDeviceInterface*>(Registry.get("DI12").get())
                                          ->getCANopenDevice());
    // The device answers as its own device interface.
    EXPECT_EQ(IO, IO->deviceInterface());

    // Connecting the device connects its parts (the environment connects
    // them once more, which changes nothing).
    EXPECT_THROW(IO->DigOut()->getNoOfChannels(), Vxl::CDeviceAccessException);
    // Before this connect the output part raised on its channel count. Now it answers 24, that is
    // 3 output ports of 8 lines in the standard layout.
    env()->connect();
    EXPECT_EQ(24, IO->DigOut()->getNoOfChannels());
    EXPECT_EQ(24, IO->DigIn()->getNoOfChannels());
    // A second connect of the device leaves the counts as they were.
    IO->connectToDevice();
    EXPECT_EQ(24, IO->DigIn()->getNoOfChannels());
}

TEST_F(CiA401MultiIoTest, AllFourPartsAndNone)
{
    configure(io12("<AnalogInName>AI12</AnalogInName><AnalogOutName>AO12</AnalogOutName>"
                   "<DigitalInName>DI12</DigitalInName><DigitalOutName>DO12</DigitalOutName>") +
              ds401Device("IO13", "Vxl::CMultiIoCANopenDS401", 13));
    // Node 13 is added before the environment connects, so the part-less IO13 has a node behind
    // it.
    addNode(13, standardLayout());
    CMultiIoCANopenDS401* IO = multiIo("IO12");
    ASSERT_NE(nullptr, IO);
    EXPECT_EQ(IO->AnalogIn(), Vxl::IAnalogInInterface::NameServer.getObjectOrDefault("AI12", nullptr));
    EXPECT_EQ(IO->AnalogOut(), Vxl::IAnalogOutInterface::NameServer.getObjectOrDefault("AO12", nullptr));
    for (const char* Part : {"AI12", "AO12", "DI12", "DO12"})
        EXPECT_TRUE(env()->deviceRegistry().exists(Part)) << Part;
    env()->connect();
    EXPECT_EQ(4, IO->AnalogIn()->getNoOfChannels());
    EXPECT_EQ(2, IO->AnalogOut()->getNoOfChannels());
    // Channel 1 lands in sub-index 2 of 0x6411, since channels count from 0 and sub-indices from
    // 1. 7.0 becomes the 16-bit value 7, bytes 7 then 0.
    IO->AnalogOut()->writeOutput(1, 7.0);
    EXPECT_EQ((std::vector<uint8_t>{7, 0}), Node->bytes(0x6411, 2));

    CMultiIoCANopenDS401* Empty = multiIo("IO13");
    ASSERT_NE(nullptr, Empty);
    EXPECT_EQ(nullptr, Empty->AnalogIn());
    EXPECT_EQ(nullptr, Empty->AnalogOut());
    EXPECT_EQ(nullptr, Empty->DigIn());
    EXPECT_EQ(nullptr, Empty->DigOut());
    // A device with no parts connects without raising.
    Empty->connectToDevice();
}

TEST_F(CiA401MultiIoTest, PartNameClashes)
{
    configure(ds401Device("DI1", "Vxl::CDigitalInCANopenDS401", 10) +
              ds401Device("AI9", "Vxl::CAnalogInCANopenDS401", 11));
    // Returns a callable that creates IO12 straight from its factory, so that errorOf can catch
    // what creation raises without a full configure.
    auto Create = [](const std::string& Keys) {
        return [Keys] {
            env()->getDeviceFactoryRegistry().get("Vxl::CMultiIoCANopenDS401")->createObject(xml(io12(Keys)));
        };
    };
    // A digital input of that name exists.
    EXPECT_EQ("Object DI1 is already registered on this name server",
              errorOf<Vxl::CConfigurationException>(Create("<DigitalInName>DI1</DigitalInName>")));
    // The failed creation leaves neither the device in the name server nor node 12 on the bus.
    EXPECT_EQ(nullptr, multiIo("IO12"));
    EXPECT_FALSE(bus()->isNodeIdRegistered(12));

    // A device of another kind holds the name in the device registry: the
    // part is not built, the parts before it stay.
    EXPECT_EQ("Device name AI9 is already registered in the device registry",
              errorOf<Vxl::CConfigurationException>(
                  Create("<AnalogOutName>AO12</AnalogOutName><DigitalOutName>AI9</DigitalOutName>")));
    // The clashing digital output was not built, and AI9 in the device registry is still the
    // analog input.
    EXPECT_EQ(nullptr, Vxl::IDigitalOutInterface::NameServer.getObjectOrDefault("AI9", nullptr));
    EXPECT_NE(nullptr, dynamic_cast<Vxl::IAnalogInInterface*>(env()->deviceRegistry().get("AI9").get()));
    // AO12, built before the clashing part, stays in both registries although the device itself is
    // gone.
    ASSERT_TRUE(env()->deviceRegistry().exists("AO12"));
    EXPECT_NE(nullptr, Vxl::IAnalogOutInterface::NameServer.getObjectOrDefault("AO12", nullptr));
    EXPECT_EQ(nullptr, multiIo("IO12"));
}

TEST_F(CiA401MultiIoTest, TheDeviceLockHoldsOffThePartsWrites)
{
    configure(io12("<DigitalOutName>DO12</DigitalOutName>"));
    env()->connect();
    CMultiIoCANopenDS401* IO = multiIo("IO12");
    // The output part is read once before the lock is taken.
    IO->DigOut()->readOutputs();
    std::atomic<bool> Written(false);
    // This thread holds the device lock, so the writer's part write must wait. After 50 ms of
    // sleep it has still not finished.
    IO->lockDeviceAccess();
    std::thread Writer([&] {
        IO->DigOut()->writeOutput(1, true);
        Written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Written);
    IO->unlockDeviceAccess();
    Writer.join();
    EXPECT_TRUE(Written);
    EXPECT_EQ((std::vector<uint8_t>{2}), Node->bytes(0x6200, 1));
}

} // namespace
