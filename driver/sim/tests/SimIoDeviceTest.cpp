/*
 * Checks the simulated multi-IO rack. Setting properties builds an analog input, analog output,
 * digital input and digital output only for the part names that the configuration gives, and
 * registers each part under its name. Each part's device() points back at the rack. Factory
 * creation registers the rack on the bus but builds no parts, so the configured helper follows it
 * with setProperties. Further tests cover the object dictionary stubs, a clash with a taken part
 * name, reconfiguration that leaves existing parts alone, and destruction freeing every name.
 */
#include "SimTestSupport.h"

#include <driver/sim/IO/SimIoDevice.h>

#include <device/io/AnalogInInterface.h>
#include <device/io/AnalogOutInterface.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>

#include <common/Exceptions.h>
#include <testsupport/LogCapture.h>

#include <array>
#include <cmath>

using namespace Vxl;
using VxlTest::LogCapture;

namespace VxlSimTest {

// Names all four parts, sets input bits 0 and 1, and gives analog input channel 3 the value 2.5.
const char* const RACK0 = "<AnalogInName>AI0</AnalogInName><AnalogOutName>AO0</AnalogOutName>"
                          "<DigitalInName>DI0</DigitalInName><DigitalOutName>DO0</DigitalOutName>"
                          "<DigitalInStates>0x3</DigitalInStates>"
                          "<AnalogInValues><Channel3>2.5</Channel3></AnalogInValues>";

class SimIoDeviceTest : public SimFixture {
protected:
    std::unique_ptr<CSimIoDevice> configured(const std::string& Name, const std::string& Body)
    {
        const auto Properties = deviceTree(Name, Body);
        auto Device = create<CSimIoDevice>(m_Factory, Properties);
        // Needed because creation through the factory leaves all parts absent; see the factory
        // test below.
        Device->setProperties(Properties);
        return Device;
    }

    CSimIoDeviceFactory m_Factory;
};

TEST_F(SimIoDeviceTest, NamedPartsAreBuiltFromTheConfiguration)
{
    auto Rack = configured("Rack0", RACK0);
    IDeviceInterface* const Device = Rack.get();
    EXPECT_EQ(Rack.get(), IMultiIoInterface::NameServer.getObject("Rack0"));
    EXPECT_EQ(Rack->AnalogIn(), IAnalogInInterface::NameServer.getObject("AI0"));
    EXPECT_EQ(Rack->AnalogOut(), IAnalogOutInterface::NameServer.getObject("AO0"));
    EXPECT_EQ(Rack->DigIn(), IDigitalInInterface::NameServer.getObject("DI0"));
    EXPECT_EQ(Rack->DigOut(), IDigitalOutInterface::NameServer.getObject("DO0"));
    EXPECT_EQ(Device, Rack->AnalogIn()->device());
    EXPECT_EQ(Device, Rack->AnalogOut()->device());
    EXPECT_EQ(Device, Rack->DigIn()->device());
    EXPECT_EQ(Device, Rack->DigOut()->device());
    EXPECT_EQ(m_Bus, Rack->getBus());

    bus().connect();
    // Unlike the stand-alone input device, the rack applies DigitalInStates when its parts are
    // built.
    EXPECT_EQ(0x3u, Rack->DigIn()->getInputs());
    for (int i = 0; i < 50; ++i) {
        // Each reading must sit on a 0.1 grid from -2.5 to 7.4, so that (v + 2.5) * 10 is a whole
        // number from 0 to 99. The configured 2.5, for example, gives step 50.
        const double Step = (Rack->AnalogIn()->readInput(3) + 2.5) * 10.0;
        ASSERT_NEAR(std::round(Step), Step, 1e-9);
        ASSERT_GE(std::round(Step), 0.0);
        ASSERT_LE(std::round(Step), 99.0);
    }
    Rack->DigOut()->writeOutput(2, true);
    // Output channel 2 is bit 2, giving 0x4.
    EXPECT_EQ(0x4u, Rack->DigOut()->readOutputs());
}

TEST_F(SimIoDeviceTest, UnnamedPartsAreAbsentAndConnectNeedsNoBus)
{
    auto Rack = configured("Rack2", "<DigitalOutName>DO2</DigitalOutName>");
    EXPECT_EQ(nullptr, Rack->AnalogIn());
    EXPECT_EQ(nullptr, Rack->AnalogOut());
    EXPECT_EQ(nullptr, Rack->DigIn());
    EXPECT_EQ(Rack->DigOut(), IDigitalOutInterface::NameServer.getObject("DO2"));

    auto Rack0 = configured("Rack0", RACK0);
    // connectToDevice succeeds with the bus down, but part reads still fail because the bus stays
    // unconnected.
    EXPECT_NO_THROW(Rack0->connectToDevice());
    EXPECT_THROW(Rack0->DigIn()->isOn(0), CDeviceAccessException);
}

TEST_F(SimIoDeviceTest, ObjectDictionaryStoresNothingAndOnlyTraces)
{
    auto Rack = configured("Rack0", RACK0);
    LogCapture Log({"SimLogger"});
    std::array<uint8_t, 4> Buffer = {1, 2, 3, 4};
    const std::array<uint8_t, 4> Written = {9, 9, 9, 9};
    // Each access returns the buffer size. The read leaves the buffer as it was, and the write
    // between the two reads stores nothing.
    EXPECT_EQ(4u, Rack->readObjDicEntry(Buffer.data(), 4, 0x2000, 1, false));
    EXPECT_EQ(4u, Rack->writeObjDicEntry(Written.data(), 4, 0x2000, 1, true));
    EXPECT_EQ(4u, Rack->readObjDicEntry(Buffer.data(), 4, 0x2000, 1, false));
    EXPECT_EQ((std::array<uint8_t, 4>{1, 2, 3, 4}), Buffer);
    EXPECT_EQ("unknown", Rack->getDevErrMsg(0));
    EXPECT_EQ("unknown", Rack->getDevErrMsg(9));
    EXPECT_EQ(0u, Rack->readLastDevErr());
    Rack->connectToDevice();
    Rack->setCommState(CCommunicationStateRequest::START);
    EXPECT_EQ(static_cast<IObjectDictionaryInterface*>(Rack.get()), Rack->getObjectDictionaryInterface());
    // The traces print the index in decimal (0x2000 is 8192) and the endian flag as 0 or 1, with
    // the rack name run straight into the call name.
    const std::vector<std::string> Expected = {
        "CSimIoDevice Rack0readObjDicEntry BufSize 4 ObjDicIndex 8192 ObjDicSub 1 AdjustEndian 0",
        "CSimIoDevice Rack0writeObjDicEntry BufSize 4 ObjDicIndex 8192 ObjDicSub 1 AdjustEndian 1",
        "CSimIoDevice Rack0readObjDicEntry BufSize 4 ObjDicIndex 8192 ObjDicSub 1 AdjustEndian 0",
        "CSimIoDevice Rack0readLastDevErr()",
        "CSimIoDevice Rack0init",
        "CSimIoDevice Rack0 Communication state request: START"};
    EXPECT_EQ(Expected, Log.texts("SimLogger"));
}

TEST_F(SimIoDeviceTest, TakenPartNameFailsConfigurationAndKeepsEarlierParts)
{
    auto Rack = configured("Rack0", RACK0);
    // AO3 is free, but DI0 already belongs to Rack0.
    const auto Properties = deviceTree("Rack3", "<AnalogOutName>AO3</AnalogOutName><DigitalInName>DI0</DigitalInName>");
    auto Second = create<CSimIoDevice>(m_Factory, Properties);
    try {
        Second->setProperties(Properties);
        FAIL() << "no exception";
    } catch (const CConfigurationException& e) {
        EXPECT_STREQ("Object DI0 is already registered on this name server", e.what());
    }
    // The analog output built before the clash is kept, while the digital input stays null.
    EXPECT_NE(nullptr, Second->AnalogOut());
    EXPECT_EQ(nullptr, Second->DigIn());
    EXPECT_EQ(Rack->DigIn(), IDigitalInInterface::NameServer.getObject("DI0"));
}

TEST_F(SimIoDeviceTest, LaterConfigurationBuildsOnlyNewParts)
{
    auto Rack = configured("Rack4", "<DigitalInName>DI4</DigitalInName><DigitalInStates>0x1</DigitalInStates>");
    IDigitalInInterface* const Input = Rack->DigIn();
    // The digital input already exists, so its new name DI4b and states 0xF are ignored. Only AO4
    // is new.
    Rack->setProperties(deviceTree("Rack4", "<DigitalInName>DI4b</DigitalInName><DigitalInStates>0xF</DigitalInStates>"
                                            "<AnalogOutName>AO4</AnalogOutName>"));
    EXPECT_EQ(Input, Rack->DigIn());
    EXPECT_EQ(Rack->AnalogOut(), IAnalogOutInterface::NameServer.getObject("AO4"));
    EXPECT_FALSE(IDigitalInInterface::NameServer.isNameRegistered("DI4b"));
    bus().connect();
    // Still the 0x1 from the first configuration.
    EXPECT_EQ(0x1u, Rack->DigIn()->getInputs());
}

TEST_F(SimIoDeviceTest, FactoryAttachesWithoutPartsAndDestructionFreesEveryName)
{
    LogCapture Log({"CfgLogger"});
    auto Rack = create<CSimIoDevice>(m_Factory, deviceTree("Rack0", RACK0));
    EXPECT_EQ("Vxl::CSimIoDevice", m_Factory.getTypeName());
    // Creation alone attaches the rack to the bus, as logged.
    EXPECT_TRUE(Log.contains("CfgLogger", log4cplus::INFO_LOG_LEVEL, "Device Rack0 added to bus SimulatedBus"));
    EXPECT_EQ(nullptr, Rack->AnalogIn());
    EXPECT_EQ(nullptr, Rack->DigOut());
    Rack->setProperties(deviceTree("Rack0", RACK0));
    // Once the parts are built, destroying the rack frees all five names on every name server.
    Rack.reset();
    for (const char* Name : {"AI0", "AO0", "DI0", "DO0", "Rack0"}) {
        EXPECT_FALSE(IAnalogInInterface::NameServer.isNameRegistered(Name) ||
                     IAnalogOutInterface::NameServer.isNameRegistered(Name) ||
                     IDigitalInInterface::NameServer.isNameRegistered(Name) ||
                     IDigitalOutInterface::NameServer.isNameRegistered(Name) ||
                     IMultiIoInterface::NameServer.isNameRegistered(Name))
            << Name;
    }
}

TEST_F(SimIoDeviceTest, FactoryWithoutSimulatedBusFails)
{
    // With no SimulatedBus registered, creation fails and leaves no rack name behind.
    env()->busRegistry().clear();
    EXPECT_THROW(m_Factory.createObject(deviceTree("Rack5")), CConfigurationException);
    EXPECT_FALSE(IMultiIoInterface::NameServer.isNameRegistered("Rack5"));
}

} // namespace VxlSimTest
