/*
 * Tests the simulated device behaviour through a CSimDigitalInDevice. Its object dictionary is
 * keyed by index and subindex and holds whatever bytes were last written. Reads, writes, state
 * changes and connects check the bus first, while addObjDicEntry and the error texts work without
 * it. Entries survive a disconnect unchanged, and failed accesses leave no trace line. The factory
 * names the device from an attribute or element and attaches it to the simulated bus.
 */
#include "SimTestSupport.h"

#include <driver/sim/DigitalIn/SimDigitalIn.h>
#include <driver/sim/SimDeviceInterface.h>

#include <common/Exceptions.h>
#include <testsupport/LogCapture.h>

#include <array>
#include <cstring>

using namespace Vxl;
using VxlTest::LogCapture;

namespace VxlSimTest {

class SimDeviceTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        m_Device = create<CSimDigitalInDevice>(m_Factory, deviceTree("D1"));
    }
    void TearDown() override
    {
        m_Device.reset();
        SimFixture::TearDown();
    }

    CSimDigitalInDeviceFactory m_Factory;
    std::unique_ptr<CSimDigitalInDevice> m_Device;
};

TEST_F(SimDeviceTest, DictionaryKeepsTheLengthLastWritten)
{
    bus().connect();
    const uint8_t Four[4] = {1, 2, 3, 4};
    const uint8_t Two[2] = {9, 8};
    EXPECT_EQ(4u, m_Device->writeObjDicEntry(Four, 4, 0x2000, 0, false));
    // The second write replaces the entry with 2 bytes; each write returns the byte count written.
    EXPECT_EQ(2u, m_Device->writeObjDicEntry(Two, 2, 0x2000, 0, false));

    std::array<uint8_t, 4> Buffer = {0xAA, 0xBB, 0xCC, 0xDD};
    LogCapture Log({"SimLogger"});
    // Reading 4 bytes returns the requested size but copies only the 2 stored bytes; the rest of
    // the buffer is untouched.
    EXPECT_EQ(4u, m_Device->readObjDicEntry(Buffer.data(), 4, 0x2000, 0, false));
    EXPECT_EQ((std::array<uint8_t, 4>{9, 8, 0xCC, 0xDD}), Buffer);
    // The trace gives the index in decimal (0x2000 is 8192) and the endian flag false as 0.
    EXPECT_TRUE(Log.contains("SimLogger", log4cplus::TRACE_LOG_LEVEL,
                             "CSimDeviceInterface D1readObjDicEntry BufSize 4 ObjDicIndex 8192 ObjDicSub 0 AdjustEndian 0"));

    // An entry never written leaves the buffer alone and still reports the size.
    EXPECT_EQ(4u, m_Device->readObjDicEntry(Buffer.data(), 4, 0x3000, 7, true));
    EXPECT_EQ((std::array<uint8_t, 4>{9, 8, 0xCC, 0xDD}), Buffer);
}

TEST_F(SimDeviceTest, ZeroByteWriteLeavesAnEmptyEntry)
{
    bus().connect();
    const uint8_t Data[2] = {5, 6};
    m_Device->writeObjDicEntry(Data, 2, 0x2001, 3, false);
    // A null pointer with size 0 is accepted and replaces the entry with an empty one.
    m_Device->writeObjDicEntry(nullptr, 0, 0x2001, 3, false);
    std::array<uint8_t, 2> Buffer = {0x11, 0x22};
    m_Device->readObjDicEntry(Buffer.data(), 2, 0x2001, 3, false);
    // The empty entry copies nothing, so the buffer keeps its contents.
    EXPECT_EQ((std::array<uint8_t, 2>{0x11, 0x22}), Buffer);
}

TEST_F(SimDeviceTest, IndexAndSubIndexAddressDistinctEntries)
{
    bus().connect();
    const uint8_t A = 1, B = 2, C = 3;
    m_Device->writeObjDicEntry(&A, 1, 0x1000, 1, false);
    m_Device->writeObjDicEntry(&B, 1, 0x1000, 2, false);
    m_Device->writeObjDicEntry(&C, 1, 0x1001, 0, false);
    uint8_t Value = 0;
    m_Device->readObjDicEntry(&Value, 1, 0x1000, 1, false);
    EXPECT_EQ(1, Value);
    m_Device->readObjDicEntry(&Value, 1, 0x1000, 2, false);
    EXPECT_EQ(2, Value);
    m_Device->readObjDicEntry(&Value, 1, 0x1001, 0, false);
    // Each index and subindex pair holds its own value.
    EXPECT_EQ(3, Value);
}

TEST_F(SimDeviceTest, DisconnectedBusFailsEveryDeviceAccessAndChangesNothing)
{
    bus().connect();
    const uint8_t Stored = 0x5A;
    m_Device->writeObjDicEntry(&Stored, 1, 0x2000, 0, false);
    bus().disconnect();

    LogCapture Log({"SimLogger"});
    uint8_t Buffer = 0;
    const uint8_t Other = 0x33;
    EXPECT_THROW(m_Device->readObjDicEntry(&Buffer, 1, 0x2000, 0, false), CDeviceAccessException);
    EXPECT_THROW(m_Device->writeObjDicEntry(&Other, 1, 0x2000, 0, false), CDeviceAccessException);
    EXPECT_THROW(m_Device->setCommState(CCommunicationStateRequest::START), CDeviceAccessException);
    EXPECT_THROW(m_Device->connectToDevice(), CDeviceAccessException);
    EXPECT_THROW(m_Device->readLastDevErr(), CDeviceAccessException);
    EXPECT_EQ(0, Buffer);
    // Every access throws before its trace line, so nothing is logged and the buffer stays 0.
    EXPECT_TRUE(Log.records("SimLogger").empty());

    // Stored without check while the bus is down.
    const uint8_t Added = 0x77;
    m_Device->addObjDicEntry(&Added, 1, Kelvo::CObjDicIndex(0x2002, 1));

    bus().connect();
    m_Device->readObjDicEntry(&Buffer, 1, 0x2000, 0, false);
    // The refused write of 0x33 left the stored 0x5A in place.
    EXPECT_EQ(0x5A, Buffer);
    m_Device->readObjDicEntry(&Buffer, 1, 0x2002, 1, false);
    EXPECT_EQ(0x77, Buffer);
}

TEST_F(SimDeviceTest, ErrorTextsAndLastErrorAndCommState)
{
    // Error texts need no bus, and both codes tried give the same text.
    EXPECT_EQ("unknown error", m_Device->getDevErrMsg(0));
    EXPECT_EQ("unknown error", m_Device->getDevErrMsg(42));
    bus().connect();
    EXPECT_EQ(0u, m_Device->readLastDevErr());
    EXPECT_NO_THROW(m_Device->connectToDevice());
    // The device serves as its own object dictionary interface.
    EXPECT_EQ(static_cast<IObjectDictionaryInterface*>(m_Device.get()), m_Device->getObjectDictionaryInterface());
    LogCapture Log({"SimLogger"});
    m_Device->setCommState(CCommunicationStateRequest::RESET_DEVICE);
    EXPECT_TRUE(Log.contains("SimLogger", log4cplus::TRACE_LOG_LEVEL,
                             "CSimDeviceInterface D1 Communication state request: RESET_DEVICE"));
}

TEST_F(SimDeviceTest, NullBufferWithSizeIsRefused)
{
    bus().connect();
    EXPECT_THROW(m_Device->readObjDicEntry(nullptr, 4, 0x2000, 0, false), CNullPointerException);
    // A null buffer is accepted only with size 0.
    EXPECT_THROW(m_Device->writeObjDicEntry(nullptr, 4, 0x2000, 0, false), CNullPointerException);
}

TEST_F(SimDeviceTest, DeviceWithoutSimulatedBusFailsItsChecks)
{
    CSimDigitalInDevice Loose("Loose");
    try {
        Loose.connectToDevice();
        FAIL() << "no exception";
    } catch (const CDeviceAccessException& e) {
        EXPECT_STREQ("Data link layer error - device Loose is not on a simulated bus", e.what());
        // Same text and code as checkConnection gives for a null bus.
        EXPECT_EQ(515, e.getErrorCode());
    }
    uint8_t Buffer = 0;
    EXPECT_THROW(Loose.readObjDicEntry(&Buffer, 1, 0x1000, 0, false), CDeviceAccessException);
    EXPECT_THROW(Loose.getInputs(), CDeviceAccessException);
}

TEST_F(SimDeviceTest, FactoryTakesTheNameAttributeAndAttachesToTheSimulatedBus)
{
    LogCapture Log({"CfgLogger"});
    boost::property_tree::ptree Properties = deviceTree("X", "<DeviceName>Y</DeviceName><Bus>OtherBus</Bus>");
    auto Device = create<CSimDigitalInDevice>(m_Factory, Properties);
    // The name attribute X wins over the DeviceName element Y.
    EXPECT_EQ("X", Device->getName());
    // The device joins the fixture's simulated bus; the Bus element OtherBus is only kept in its
    // properties.
    EXPECT_EQ(m_Bus, Device->getBus());
    EXPECT_EQ(&bus(), Device->simBus());
    EXPECT_TRUE(Log.contains("CfgLogger", log4cplus::INFO_LOG_LEVEL, "Device X added to bus SimulatedBus"));
    EXPECT_EQ("OtherBus", Device->properties().get<std::string>("Bus"));

    boost::property_tree::ptree ByElement;
    ByElement.put("DeviceName", "Y");
    auto Second = create<CSimDigitalInDevice>(m_Factory, ByElement);
    // Without the attribute, the DeviceName element gives the name.
    EXPECT_EQ("Y", Second->getName());
}

TEST_F(SimDeviceTest, FactoryWithoutSimulatedBusFailsAndLeavesNothing)
{
    // Clears the bus registry so the simulated bus cannot be found.
    env()->busRegistry().clear();
    LogCapture Log({"ExceptionLogger"});
    try {
        m_Factory.createObject(deviceTree("Z"));
        FAIL() << "no exception";
    } catch (const CConfigurationException& e) {
        EXPECT_STREQ("Bus SimulatedBus does not exist in bus registry", e.what());
    }
    // The name is free again: the device was destroyed.
    EXPECT_FALSE(IDigitalInInterface::NameServer.isNameRegistered("Z"));
    // A tree with no name at all fails on the missing path.
    EXPECT_THROW(m_Factory.createObject(boost::property_tree::ptree()), boost::property_tree::ptree_bad_path);
}

} // namespace VxlSimTest
