// A node's set-up from the device's configuration: PDO configuration,
// preconfigured object-dictionary entries and the number conversion they use.
#include <CANopenTestDrivers.h>
#include <SimNetwork.h>

#include <common/Exceptions.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/master/CANopenMaster.h>
#include <opalio/objdic/RemoteObjDicEntry.h>
#include <opalio/pdo/RemotePDO.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <gtest/gtest.h>

#include <sstream>

using namespace Kelvo;
using namespace KelvoTest;
using VxlTest::LogCapture;
using VxlTest::RecordingSdoPeer;
using VxlTest::TestCANopenDriver;
namespace pt = boost::property_tree;

namespace {

pt::ptree xml(const std::string& Text)
{
    std::istringstream In(Text);
    pt::ptree Tree;
    pt::read_xml(In, Tree);
    // Unlike the other tests' helper, the whole tree is returned, root element included.
    return Tree;
}

// The first child element of an XML text.
pt::ptree element(const std::string& Text)
{
    // front() is the root element, so element("<E .../>") returns E's attributes and children.
    return xml(Text).front().second;
}

uint32_t valueOf(const CRemoteObjDicEntry& Entry)
{
    // Starts at zero so bytes a smaller entry does not fill read as zero.
    uint32_t Value = 0;
    Entry.readData(&Value, sizeof(Value));
    return Value;
}

std::string runtimeErrorOf(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const std::runtime_error& E) {
        return E.what();
    }
    return "no error";
}

// ---------------------------------------------------------------------------
// Conversion and entry parsing (no bus)

TEST(ObjDicEntryParsingTest, ValuesIndicesAndSubIndices)
{
    struct Case {
        const char* Xml;
        uint16_t Index;
        uint8_t Sub;
        uint32_t Value;
    };
    // Value is read as decimal unless it begins with lowercase 0x, so "0X1F" gives 0; trailing
    // text is ignored ("12abc" gives 12) and a leading space is skipped. ValueHex accepts either
    // prefix case. When both are given, Value wins.
    const Case Cases[] = {
        {R"(<E Index="2000" Size="4" Value="0x1F"/>)", 0x2000, 0, 31},
        {R"(<E Index="2000" Size="4" Value="0X1F"/>)", 0x2000, 0, 0},
        {R"(<E Index="2000" Size="4" Value="12abc"/>)", 0x2000, 0, 12},
        {R"(<E Index="2000" Size="4" Value=" 7"/>)", 0x2000, 0, 7},
        {R"(<E Index="2000" Size="4" ValueHex="ff"/>)", 0x2000, 0, 255},
        {R"(<E Index="2000" Size="4" ValueHex="0XFF"/>)", 0x2000, 0, 255},
        {R"(<E Index="2000" Size="4" Value="10" ValueHex="ff"/>)", 0x2000, 0, 10},
        {R"(<E Index="0x6000" SubIndex="1F" Size="4" Value="4294967295"/>)", 0x6000, 31, 0xFFFFFFFFu},
        {R"(<E Index="1a00" SubIndex="101" Size="1" Value="300"/>)", 0x1A00, 1, 44},
        {R"(<E Index="2000" Size="2" Value="70000"/>)", 0x2000, 0, 70000 % 65536},
    };
    for (const Case& C : Cases) {
        const auto Entry = Vxl::parseObjDicEntry(element(C.Xml));
        ASSERT_NE(nullptr, Entry);
        EXPECT_EQ(C.Index, Entry->index()) << C.Xml;
        EXPECT_EQ(C.Sub, Entry->subIndex()) << C.Xml;
        EXPECT_EQ(C.Value, valueOf(*Entry)) << C.Xml;
    }
}

TEST(ObjDicEntryParsingTest, ConversionErrorsNameTheTypeAndAreLogged)
{
    struct Case {
        const char* Xml;
        const char* Message;
    };
    const Case Cases[] = {
        {R"(<E Index="xyz" Size="2" Value="1"/>)", "Cannot convert string xyz into type t"},
        {R"(<E Index="10000" Size="2" Value="1"/>)", "Cannot convert string 10000 into type t"},
        {R"(<E Index="2000" Size="4" Value="4294967296"/>)", "Cannot convert string 4294967296 into type j"},
        {R"(<E Index="2000" SubIndex="g" Size="4" Value="1"/>)", "Cannot convert string g into type i"},
        {R"(<E Index="2000" Size="4" ValueHex=""/>)", "Cannot convert string  into type j"},
    };
    for (const Case& C : Cases) {
        LogCapture Log({"ExceptionLogger"});
        EXPECT_EQ(C.Message, runtimeErrorOf([&] { Vxl::parseObjDicEntry(element(C.Xml)); })) << C.Xml;
        EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 std::string("Exception std::runtime_error thrown: ") + C.Message));
    }
    // The 0x prefix makes from_string read hex even though std::dec is passed.
    EXPECT_EQ(-5, Vxl::from_string<int32_t>("-5", std::dec));
    EXPECT_EQ(0x1F, Vxl::from_string<int32_t>("0x1f", std::dec));
}

TEST(ObjDicEntryParsingTest, MissingOrUnreadableRequiredAttributes)
{
    // Index and Size are required attributes; a missing one fails in the property tree lookup.
    EXPECT_THROW(Vxl::parseObjDicEntry(element(R"(<E Size="2" Value="1"/>)")), pt::ptree_bad_path);
    EXPECT_THROW(Vxl::parseObjDicEntry(element(R"(<E Index="2000" Value="1"/>)")), pt::ptree_bad_path);
    // Size must be numeric; a word fails as bad data, not bad path.
    EXPECT_THROW(Vxl::parseObjDicEntry(element(R"(<E Index="2000" Size="two" Value="1"/>)")), pt::ptree_bad_data);
    EXPECT_THROW(Vxl::parseObjDicEntry(element(R"(<E/>)")), pt::ptree_bad_path);

    LogCapture Log({"ExceptionLogger"});
    try {
        Vxl::parseObjDicEntry(element(R"(<E Index="20ab" SubIndex="10" Size="2"/>)"));
        ADD_FAILURE() << "no error";
    } catch (const Vxl::CConfigurationException& E) {
        // The message shows the index in uppercase hex and the sub-index in decimal: SubIndex "10"
        // is 0x10, shown as 16.
        EXPECT_STREQ("ObjDictEntry 20ABsub16 has neither Value nor ValueHex", E.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception Vxl::CConfigurationException thrown: ObjDictEntry 20ABsub16 has neither "
                             "Value nor ValueHex"));
}

TEST(ObjDicEntryParsingTest, SizesOtherThanOneTwoFourCarryNoValue)
{
    LogCapture Log({"CfgLogger"});
    const auto Entry = Vxl::parseObjDicEntry(element(R"(<E Index="2000" Size="3" Value="70000"/>)"));
    // The entry is still built with its three-byte buffer, but its value is never set and only the
    // error is logged.
    EXPECT_EQ(3u, Entry->getBufferSize());
    EXPECT_EQ(0u, valueOf(*Entry));
    EXPECT_TRUE(Log.contains("CfgLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Data could not be set due to invalid data size. Supported sizes are 1,2 and 4. "
                             "Actual size is 3"));
}

TEST(ObjDicEntryParsingTest, EntriesInDocumentOrderOtherChildrenSkipped)
{
    Vxl::tRemoteObjDicEntries Entries;
    // Without an ObjDictEntries child nothing is added.
    Vxl::parseObjDicEntries(xml("<D><Name>x</Name></D>").get_child("D"), Entries);
    EXPECT_TRUE(Entries.empty());
    // Only ObjDictEntry children are parsed, so the Comment with its bad Index is skipped; entries
    // keep document order, not index order.
    Vxl::parseObjDicEntries(xml(R"(<D><ObjDictEntries>
        <ObjDictEntry Index="2002" Size="1" Value="2"/>
        <Comment Index="zzzz"/>
        <ObjDictEntry Index="2001" Size="1" Value="1"/>
      </ObjDictEntries></D>)")
                                .get_child("D"),
                            Entries);
    ASSERT_EQ(2u, Entries.size());
    EXPECT_EQ(0x2002, Entries[0]->index());
    EXPECT_EQ(0x2001, Entries[1]->index());
}

// ---------------------------------------------------------------------------
// On a node: node 5 of the master with a driver on logical device 0, peer the
// recording SDO server of node 5.

class NodeConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Peer sees all frames on bus 0 and answers SDO requests for node 5.
        Net.bus(0).addListener(Peer);
        ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
        ASSERT_EQ(0, Master.addDevice(Dev, false));
        // The same long SDO timeout on the device and on both bus states, so transfers to the
        // simulated peer do not time out.
        Dev.setSdoTransferTimeout(10000);
        Master.Bus()->setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 10000);
        Master.Bus()->setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, 10000);
    }
    // Each call replaces the driver's properties; the text is wrapped in a D element.
    void configure(const std::string& Inner) { Drv.setProperties(xml("<D>" + Inner + "</D>").get_child("D")); }
    CPdoList& rx() { return *Ld.pdoList(CLogicalDevice::REMOTE_RX_PDO); }
    CPdoList& tx() { return *Ld.pdoList(CLogicalDevice::REMOTE_TX_PDO); }

    // Members are built in declaration order: the network before the master that uses its bus, the
    // device before the logical device, the logical device before the driver.
    SimNetwork Net{1};
    RecordingSdoPeer Peer{5};
    CSimCANopenMaster Master{&Net.simBus()};
    CRemoteDevice Dev{5};
    CLogicalDevice Ld{&Dev, 0};
    TestCANopenDriver Drv{"Drv", &Ld};
};

TEST_F(NodeConfigurationTest, WithoutPdoConfigTheMappingIsReadFromTheNode)
{
    // Without a PDOConfig element nothing is added and the mapping is left to be read from the
    // node.
    configure("<Name>x</Name>");
    Drv.writePdoConfiguration();
    EXPECT_TRUE(Dev.initPdoMappingFromDev());
    EXPECT_EQ(0, rx().size());
    EXPECT_EQ(0, tx().size());

    // A PDOConfig with no RPDO or TPDO elements still turns off reading the mapping from the node.
    configure("<PDOConfig><Other No=\"1\"/></PDOConfig>");
    Drv.writePdoConfiguration();
    EXPECT_FALSE(Dev.initPdoMappingFromDev());
    EXPECT_EQ(0, rx().size());
    EXPECT_EQ(0, tx().size());
}

TEST_F(NodeConfigurationTest, ReceivePdosFirstThenTransmitPdosWrittenBySetup)
{
    // The peer holds the communication entries of receive PDO 0 and transmit PDO 2, which
    // setupPDOs writes later.
    for (uint16_t Comm : {0x1400, 0x1802}) {
        Peer.addEntry(Comm, 1, 4, Comm == 0x1400 ? 0x205 : 0x80000385);
        Peer.addEntry(Comm, 2, 1, 255);
        Peer.addEntry(Comm, 3, 2, 1000);
        Peer.addEntry(Comm, 5, 2, 0);
    }
    // Sub-index 0 is the mapping count; sub-indices 1 to 8 hold mapping entries.
    for (uint16_t Map : {0x1600, 0x1A02}) {
        Peer.addEntry(Map, 0, 1, 0);
        for (uint8_t Sub = 1; Sub <= 8; ++Sub)
            Peer.addEntry(Map, Sub, 4, 0);
    }
    configure(R"(<PDOConfig>
        <TPDO No="2" Mapped="0x60000108"/>
        <RPDO No="0" Mapped="0x62000108" Mapped="62000208"/>
      </PDOConfig>)");
    Drv.writePdoConfiguration();
    EXPECT_FALSE(Dev.initPdoMappingFromDev());
    ASSERT_EQ(1, rx().size());
    ASSERT_EQ(1, tx().size());
    IPDO* Rx = rx()[0];
    EXPECT_EQ(0, Rx->getPdoNum());
    ASSERT_EQ(2, Rx->mappedObjCnt());
    EXPECT_EQ(0x62000108u, Rx->mappingEntry(0)->mappingData());
    EXPECT_EQ(0x62000208u, Rx->mappingEntry(1)->mappingData());
    auto* Tx = dynamic_cast<CRemoteTxPDO*>(tx()[0]);
    ASSERT_NE(nullptr, Tx);
    EXPECT_EQ(2, Tx->getPdoNum());
    // A TPDO without Inhibit or TxType gets inhibit 0 and transmission type 254.
    EXPECT_EQ(0, Tx->getInhibitTime());
    EXPECT_EQ(254, Tx->transmissionType());
    ASSERT_EQ(1, Tx->mappedObjCnt());
    EXPECT_EQ(0x60000108u, Tx->mappingEntry(0)->mappingData());
    // Configuring a TPDO registers a listener for its CAN id on the master's bus.
    EXPECT_NE(nullptr, Master.Bus()->listener(Tx->COBID().getCanId()));
    EXPECT_TRUE(Peer.log().empty()); // nothing is sent while configuring

    Ld.setupPDOs();
    // Expected in this relative order, with other writes allowed between: transmission type FE
    // (254), inhibit 0, the mapping 0x60000108 sent low byte first, then the count 1.
    std::vector<std::string> Wanted = {"D:1802/2=FE", "D:1802/3=00 00", "D:1A02/1=08 01 00 60", "D:1A02/0=01"};
    const auto Log = Peer.logTexts();
    auto From = Log.begin();
    for (const std::string& W : Wanted) {
        // Each search starts from the previous match, so the four writes must appear in this
        // order.
        From = std::find(From, Log.end(), W);
        ASSERT_NE(Log.end(), From) << W << " in order; log: " << ::testing::PrintToString(Log);
    }
}

TEST_F(NodeConfigurationTest, TransmitPdoAttributes)
{
    configure(R"(<PDOConfig><TPDO No="1" Inhibit="50" TxType="300"/><TPDO No="3" Inhibit="x" TxType="x"/>
                 <RPDO No="2"/></PDOConfig>)");
    Drv.writePdoConfiguration();
    ASSERT_EQ(2, tx().size());
    auto* First = dynamic_cast<CRemoteTxPDO*>(tx()[0]);
    auto* Second = dynamic_cast<CRemoteTxPDO*>(tx()[1]);
    ASSERT_TRUE(First && Second);
    EXPECT_EQ(50, First->getInhibitTime());
    // TxType 300 is cut to one byte: 300 - 256 = 44.
    EXPECT_EQ(44, First->transmissionType());
    EXPECT_EQ(0, Second->getInhibitTime());
    // Unreadable Inhibit and TxType fall back to 0 and 254.
    EXPECT_EQ(254, Second->transmissionType());
    ASSERT_EQ(1, rx().size());
    // An RPDO without Mapped is still added, with nothing mapped.
    EXPECT_EQ(0, rx()[0]->mappedObjCnt());
}

TEST_F(NodeConfigurationTest, MalformedPdoElementsStopTheConfiguration)
{
    // Every RPDO comes before every TPDO: the bad RPDO stops before the TPDO.
    configure("<PDOConfig><TPDO No=\"1\"/><RPDO/></PDOConfig>");
    // The RPDO without No throws before any TPDO is added.
    EXPECT_THROW(Drv.writePdoConfiguration(), pt::ptree_bad_path);
    EXPECT_EQ(0, tx().size());
    configure(R"(<PDOConfig><RPDO No="x"/></PDOConfig>)");
    // A non-numeric No fails as bad data.
    EXPECT_THROW(Drv.writePdoConfiguration(), pt::ptree_bad_data);
    configure(R"(<PDOConfig><TPDO No="4" Mapped="zz"/></PDOConfig>)");
    // A bad Mapped value fails in the number conversion, naming the target type.
    EXPECT_EQ("Cannot convert string zz into type j", runtimeErrorOf([&] { Drv.writePdoConfiguration(); }));
}

TEST_F(NodeConfigurationTest, RefusedMappingsFailTheConfiguration)
{
    std::string Nine;
    for (int i = 1; i <= 9; ++i)
        Nine += " Mapped=\"0x6200" + std::to_string(i) + "08\"";
    const std::pair<std::string, int> Cases[] = {
        {"<PDOConfig><RPDO No=\"5\"" + Nine + "/></PDOConfig>", 105},
        {"<PDOConfig><TPDO No=\"5\" Mapped=\"0x62000100\"/></PDOConfig>", 22},
    };
    for (const auto& C : Cases) {
        configure(C.first);
        LogCapture Log({"ExceptionLogger"});
        try {
            Drv.writePdoConfiguration();
            ADD_FAILURE() << C.first;
        } catch (const Vxl::CDeviceAccessException& E) {
            EXPECT_EQ(C.second, E.getErrorCode());
            EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                     std::string("Exception Vxl::CDeviceAccessException thrown: ") + E.what()));
        }
    }
}

TEST_F(NodeConfigurationTest, PreconfiguredEntriesAreDownloadedInOrder)
{
    Peer.addEntry(0x2000, 0, 2);
    Peer.addEntry(0x6000, 1, 1);
    Peer.addEntry(0x2010, 0x1F, 4);
    configure(R"(<ObjDictEntries>
        <ObjDictEntry Index="2000" Size="2" Value="70000"/>
        <ObjDictEntry Index="6000" SubIndex="1" Size="1" ValueHex="a5"/>
        <ObjDictEntry Index="2010" SubIndex="1F" Size="4" Value="0x12345678"/>
      </ObjDictEntries>)");
    Drv.writePreconfiguredObjDictEntries();
    // Downloads follow document order. 70000 in two bytes is 4464 = 0x1170, sent as 70 11;
    // 0x12345678 goes out as 78 56 34 12; the log shows the sub-index in decimal, 31.
    EXPECT_EQ((std::vector<std::string>{"D:2000/0=70 11", "D:6000/1=A5", "D:2010/31=78 56 34 12"}), Peer.logTexts());
}

TEST_F(NodeConfigurationTest, FirstFailedDownloadStopsTheRest)
{
    for (uint16_t Index : {0x2100, 0x2101, 0x2102})
        Peer.addEntry(Index, 0, 1);
    // The peer refuses the download of 2101 sub 0 with the given abort code.
    Peer.refuse(0x2101, 0, 0x06010000);
    configure(R"(<ObjDictEntries>
        <ObjDictEntry Index="2100" Size="1" Value="1"/>
        <ObjDictEntry Index="2101" Size="1" Value="2"/>
        <ObjDictEntry Index="2102" Size="1" Value="3"/>
      </ObjDictEntries>)");
    LogCapture Log({"ExceptionLogger"});
    try {
        Drv.writePreconfiguredObjDictEntries();
        ADD_FAILURE() << "no error";
    } catch (const Vxl::CSdoTransferException& E) {
        // The message names the entry and the node id in hex and in decimal.
        EXPECT_NE(std::string::npos, std::string(E.what()).find("entry 2101sub0 of CANopen node  0x5 (5d)."))
            << E.what();
        EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 std::string("CSdoTransferException thrown: ") + E.what()));
    }
    // Only 2100 was written; 2102 was never attempted.
    EXPECT_EQ((std::vector<std::string>{"D:2100/0=01"}), Peer.logTexts());
    // 2102 keeps its initial zero byte.
    EXPECT_EQ((std::vector<uint8_t>{0}), Peer.bytes(0x2102, 0));
}

TEST_F(NodeConfigurationTest, EntriesWithoutADefinedValue)
{
    // The peer has a four-byte 0x2000, but the entry's size 3 gives it no value, so nothing is
    // written there.
    Peer.addEntry(0x2000, 0, 4);
    Peer.addEntry(0x2001, 0, 1);
    configure(R"(<ObjDictEntries>
        <ObjDictEntry Index="2000" Size="3" Value="7"/>
        <ObjDictEntry Index="2001" Size="1" Value="9"/>
      </ObjDictEntries>)");
    LogCapture Log({"CfgLogger"});
    Drv.writePreconfiguredObjDictEntries();
    EXPECT_TRUE(Log.contains("CfgLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Data could not be set due to invalid data size. Supported sizes are 1,2 and 4. "
                             "Actual size is 3"));
    // The entry without a value is skipped; the download goes on with the next.
    EXPECT_EQ((std::vector<std::string>{"D:2001/0=09"}), Peer.logTexts());

    // A parse error writes nothing, not even the entries before it.
    Peer.clearLog();
    configure(R"(<ObjDictEntries>
        <ObjDictEntry Index="2001" Size="1" Value="5"/>
        <ObjDictEntry Index="2000" Size="4"/>
      </ObjDictEntries>)");
    // The second entry has neither Value nor ValueHex, so the first, valid one is not written
    // either.
    EXPECT_THROW(Drv.writePreconfiguredObjDictEntries(), Vxl::CConfigurationException);
    configure(R"(<ObjDictEntries>
        <ObjDictEntry Index="2001" Size="1" Value="5"/>
        <ObjDictEntry Index="xyz" Size="4" Value="1"/>
      </ObjDictEntries>)");
    EXPECT_THROW(Drv.writePreconfiguredObjDictEntries(), std::runtime_error);
    EXPECT_TRUE(Peer.log().empty());
    // clearLog empties only the log; the 9 written earlier is still in the peer's entry.
    EXPECT_EQ((std::vector<uint8_t>{9}), Peer.bytes(0x2001, 0));
}

} // namespace
