// The bus-coupler analog-input channel and the analog-input mixin that sets
// the inhibit time of a channel's transmit PDO.
#include <common/Exceptions.h>
#include <device/io/AnalogInInterface.h>
#include <driver/canopen/AnalogIn/AnalogInCANopenDS401.h>
#include <driver/canopen/AnalogIn/BeckhoffAnalogInChannel.h>
#include <driver/canopen/AnalogIn/CANopenAnalogIn.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/pdo/PdoList.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {

// An analog input device whose every channel reads Value.
class FakeAnalogIn : public Vxl::IAnalogInInterface {
public:
    explicit FakeAnalogIn(const std::string& Name) : IAnalogInInterface(Name) {}
    // Records which channel was asked for and how often, so a test can check that a refused read
    // never reached the device.
    double readInput(uint8_t Channel) override
    {
        LastChannel = Channel;
        ++Reads;
        return Value;
    }
    // One channel for every 8-bit channel number, 0 to 255.
    uint16_t getNoOfChannels() const override { return 256; }
    // There is no underlying device, so this input is not a CANopen driver.
    Vxl::IDeviceInterface* device() override { return nullptr; }

    double Value = 0.0;
    int LastChannel = -1;
    int Reads = 0;
};

// Builds the flat property tree the Beckhoff channel factory reads: type, channel name, the name
// of the analog input device to read from, and the channel number.
boost::property_tree::ptree channelConfig(const std::string& Name, const std::string& Device, int ChannelNo)
{
    boost::property_tree::ptree Tree;
    Tree.put("Type", "Vxl::CBeckhoffAnalogInChannel");
    Tree.put("ChannelName", Name);
    Tree.put("Device", Device);
    Tree.put("ChannelNo", ChannelNo);
    return Tree;
}

class BeckhoffAnalogInChannelTest : public ::testing::Test {
protected:
    // Creates a channel through the factory, then applies the same configuration with
    // setProperties. Present false leaves UnsignedValues out entirely, which differs from an empty
    // text. Returns null if the factory makes some other type.
    std::unique_ptr<Vxl::CBeckhoffAnalogInChannel> make(const std::string& UnsignedValues, bool Present = true,
                                                        int ChannelNo = 1)
    {
        boost::property_tree::ptree Config = channelConfig("BK1", "BKAI", ChannelNo);
        if (Present)
            Config.put("UnsignedValues", UnsignedValues);
        std::unique_ptr<Vxl::CBeckhoffAnalogInChannel> Channel(
            dynamic_cast<Vxl::CBeckhoffAnalogInChannel*>(Factory.createObject(Config)));
        if (Channel)
            Channel->setProperties(Config);
        return Channel;
    }

    // The channels find this device through the name BKAI given in channelConfig.
    FakeAnalogIn Device{"BKAI"};
    Vxl::CBeckhoffAnalogInChannelFactory Factory;
};

// Without UnsignedValues a reading passes through as is. With it, the reading is rounded to the
// nearest integer, halves away from zero, and its low 16 bits are kept: -1 gives 65535, 65536
// gives 0, 2.5 gives 3, and -2.5 gives -3, which is 65533.
TEST_F(BeckhoffAnalogInChannelTest, UnsignedValuesTakeTheLow16BitsOfTheNearestInteger)
{
    auto Plain = make("", false);
    ASSERT_NE(nullptr, Plain);
    EXPECT_FALSE(Plain->unsignedValues());
    Device.Value = -1.0;
    EXPECT_EQ(-1.0, Plain->readRawDeviceInput());
    EXPECT_EQ(-1.0, Plain->readInput());
    EXPECT_EQ(1, Device.LastChannel);
    Plain.reset();

    const std::vector<std::pair<double, double>> Table = {
        {-1.0, 65535.0}, {-32768.0, 32768.0}, {32767.0, 32767.0}, {1000.0, 1000.0},
        {65536.0, 0.0},  {2.5, 3.0},          {-2.5, 65533.0},
    };
    // Surrounding blanks are ignored, so " true " counts as true.
    for (const std::string Text : {"1", "true", " true "}) {
        SCOPED_TRACE("UnsignedValues '" + Text + "'");
        auto Channel = make(Text);
        ASSERT_NE(nullptr, Channel);
        EXPECT_TRUE(Channel->unsignedValues());
        for (const auto& Row : Table) {
            Device.Value = Row.first;
            EXPECT_EQ(Row.second, Channel->readRawDeviceInput()) << Row.first;
        }
        Device.Value = -1.0;
        EXPECT_EQ(65535.0, Channel->readInput()) << "filtered and scaled from the unsigned value";
    }
    // "yes" is not understood; it yields false here only because false is the starting value.
    for (const std::string Text : {"yes", "0", "false", ""}) {
        auto Channel = make(Text);
        EXPECT_FALSE(Channel->unsignedValues()) << Text;
    }
    // An unreadable text keeps the value set before.
    auto Channel = make("1");
    boost::property_tree::ptree Again = channelConfig("BK1", "BKAI", 1);
    Again.put("UnsignedValues", "yes");
    Channel->setProperties(Again);
    EXPECT_TRUE(Channel->unsignedValues());
}

// NaN, infinity and ±3e9 lie outside the 32-bit signed range and are refused. 2147483647
// (0x7FFFFFFF) is accepted and keeps its low 16 bits, 0xFFFF = 65535.
TEST_F(BeckhoffAnalogInChannelTest, ReadingsAndChannelsOutsideTheRangeAreRefused)
{
    auto Channel = make("1");
    VxlTest::LogCapture Log({"ExceptionLogger"});
    for (double Value : {std::nan(""), std::numeric_limits<double>::infinity(), 3e9, -3e9}) {
        Device.Value = Value;
        EXPECT_THROW(Channel->readRawDeviceInput(), Vxl::COutOfRangeException) << Value;
    }
    Device.Value = 2147483647.0;
    EXPECT_EQ(65535.0, Channel->readRawDeviceInput());

    Channel.reset();
    // The snapshot is taken after the first channel is gone, so only reads by the wide channel
    // could change the count.
    const int Reads = Device.Reads;
    auto Wide = make("0", true, 256);
    ASSERT_NE(nullptr, Wide);
    // Channel 256 does not fit the 8-bit channel number of readInput. It is refused with maximum
    // 255 before the device is asked, even with unsigned values off.
    try {
        Wide->readRawDeviceInput();
        FAIL() << "channel 256 read";
    } catch (const Vxl::COutOfRangeException& e) {
        EXPECT_EQ(256.0, e.value());
        EXPECT_EQ(255.0, e.maximum());
    }
    EXPECT_EQ(Reads, Device.Reads) << "no channel was read";
}

// The device name is looked up on the analog input name server when the channel is made, so an
// unknown name fails in createObject, not at the first read.
TEST_F(BeckhoffAnalogInChannelTest, AnUnknownDeviceMakesNoChannel)
{
    try {
        Factory.createObject(channelConfig("BK2", "X", 0));
        FAIL() << "channel made";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(0u, std::string(e.what()).find("Object X is not registered on this name server 0x")) << e.what();
    }
    EXPECT_EQ("Vxl::CBeckhoffAnalogInChannel", Factory.getTypeName());
}

// ---------------------------------------------------------------------------
// The analog-input mixin

class MixinAnalogIn : public Vxl::CAnalogInCANopenDS401, public Vxl::ICANopenAnalogIn {
public:
    using CAnalogInCANopenDS401::CAnalogInCANopenDS401;
    // Channel n maps to entry 0x6401 subindex n+1: channel 0 to 0x6401/1, channel 3 to 0x6401/4.
    Kelvo::CObjDicIndex channelObjDicIndex(uint8_t Channel) override
    {
        return Kelvo::CObjDicIndex(0x6401, static_cast<uint8_t>(Channel + 1));
    }
};

class CANopenAnalogInMixinTest : public ::testing::Test {
protected:
    // First maps only subindex 1, Second maps subindexes 1 and 2, and Other maps subindex 3. Other
    // keeps whatever inhibit time it starts with.
    void SetUp() override
    {
        First = Io.createRemoteTxPDO(0);
        Second = Io.createRemoteTxPDO(1);
        Other = Io.createRemoteTxPDO(2);
        ASSERT_EQ(0, First->mapProcessData(2, 0x6401, 1));
        ASSERT_EQ(0, Second->mapProcessData(2, 0x6401, 1));
        ASSERT_EQ(0, Second->mapProcessData(2, 0x6401, 2));
        ASSERT_EQ(0, Other->mapProcessData(2, 0x6401, 3));
        First->setInhibitTime(10);
        Second->setInhibitTime(20);
    }

    // Declared before Io, so it is constructed first and Io receives a built node.
    Kelvo::CRemoteDevice Node{5};
    Kelvo::CDS401GenericIoDevice Io{&Node};
    Kelvo::CRemoteTxPDO* First = nullptr;
    Kelvo::CRemoteTxPDO* Second = nullptr;
    Kelvo::CRemoteTxPDO* Other = nullptr;
};

// setChannelInhibitTime_100us returns the old time of the first transmit PDO, in list order, that
// maps the channel's entry, then stores the new time there: 10 becomes 50, 50 becomes 0, 0 becomes
// 7. With no mapping PDO it returns -1 and changes nothing.
TEST_F(CANopenAnalogInMixinTest, TheFirstPdoThatMapsTheChannelTakesTheInhibitTime)
{
    MixinAnalogIn AI("MixAI", &Io);
    EXPECT_EQ(&AI, AI.analogInInterface());
    EXPECT_EQ(10, AI.setChannelInhibitTime_100us(0, 50));
    EXPECT_EQ(50, First->getInhibitTime());
    EXPECT_EQ(20, Second->getInhibitTime()) << "a later PDO with the same entry keeps its time";
    EXPECT_EQ(50, AI.setChannelInhibitTime_100us(0, 0));
    EXPECT_EQ(0, AI.setChannelInhibitTime_100us(0, 7));
    EXPECT_EQ(7, First->getInhibitTime());
    // Channel 1 is mapped only by the second PDO.
    EXPECT_EQ(20, AI.setChannelInhibitTime_100us(1, 30));
    EXPECT_EQ(30, Second->getInhibitTime());
    // Channel 3 is mapped by none.
    EXPECT_EQ(-1, AI.setChannelInhibitTime_100us(3, 99));
    EXPECT_EQ(7, First->getInhibitTime());
    EXPECT_EQ(30, Second->getInhibitTime());
    // Setting times leaves the number and order of transmit PDOs unchanged.
    const Kelvo::CPdoList* List = Io.pdoList(Kelvo::CLogicalDevice::REMOTE_TX_PDO);
    ASSERT_EQ(3, List->size());
    EXPECT_EQ(First, (*List)[0]);
    EXPECT_EQ(Second, (*List)[1]);
    EXPECT_EQ(Other, (*List)[2]);
}

// The mixin on objects that are no analog input of a CANopen device.
class NoInput : public Vxl::ICANopenAnalogIn {
public:
    virtual ~NoInput() = default;
    // Not an analog input at all, so analogInInterface gives null.
    Kelvo::CObjDicIndex channelObjDicIndex(uint8_t) override { return Kelvo::CObjDicIndex(0x6401, 1); }
};

// An analog input that is not a CANopen CiA 401 driver, so it is refused as well.
class NonCANopenInput : public FakeAnalogIn, public Vxl::ICANopenAnalogIn {
public:
    NonCANopenInput() : FakeAnalogIn("MixFake") {}
    Kelvo::CObjDicIndex channelObjDicIndex(uint8_t) override { return Kelvo::CObjDicIndex(0x6401, 1); }
};

TEST_F(CANopenAnalogInMixinTest, OtherObjectsAreAConfigurationError)
{
    NoInput A;
    NonCANopenInput B;
    EXPECT_EQ(nullptr, A.analogInInterface());
    // The casts give the initializer list a single element type.
    for (Vxl::ICANopenAnalogIn* Object : {static_cast<Vxl::ICANopenAnalogIn*>(&A), static_cast<Vxl::ICANopenAnalogIn*>(&B)}) {
        try {
            Object->setChannelInhibitTime_100us(0, 5);
            ADD_FAILURE() << "accepted";
        } catch (const Vxl::CConfigurationException& e) {
            EXPECT_EQ(std::string("Object is no analog input of a CANopen device"), e.what());
        }
    }
    // Neither refused call changed the PDO that maps the entry.
    EXPECT_EQ(10, First->getInhibitTime());
}

} // namespace
