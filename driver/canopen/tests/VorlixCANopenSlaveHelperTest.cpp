/*
 * Checks the slave helper of a simulated CANopen node 5, reached through the fixture's client. The
 * fixture points the helper at a temporary application directory, boots the node and builds the
 * helper. The tests then write device_properties.xml and call initVorlixCanEnvironment. On
 * success, it switches logging from DiagLogger to AppLogger, installs object storage and the
 * firmware download file, and adds serial-server objects when configured. startDwenServer opens
 * the configured serial devices. Open failures, like exceptions passed to handleException, show up
 * as emergency frames on id 0x85. The destructor tears down helper, state connection, node and
 * environment in that order.
 */
#include <driver/canopen/Slave/VorlixCANopenSlaveHelper.h>
#include <driver/canopen/Slave/VorlixCANopenSlaveHelperPrivate.h>

#include <opalio/tests/SlaveTestUtil.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <dwen/tests/PtyPair.h>
#include <testsupport/TempDir.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Kelvo;
using VxlTest::readFile;

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr TErrCode GENERAL_ERROR = -1051; // abort 0x08000000
constexpr TErrCode NO_OBJECT = -1036;     // abort 0x06020000

// Uses lstat, so a dangling symbolic link still counts as existing.
bool exists(const std::string& Path)
{
    struct stat St;
    return ::lstat(Path.c_str(), &St) == 0;
}

// Keeps only the frames with the given CAN id, in their original order.
std::vector<CCANMsg> withId(const std::vector<CCANMsg>& Frames, uint32_t Id)
{
    std::vector<CCANMsg> Out;
    for (const auto& f : Frames)
        if (f.getID() == Id)
            Out.push_back(f);
    return Out;
}

// An emergency of node 5: code, error register, manufacturer field.
Bytes emergency(uint16_t Code, uint8_t Register, uint64_t Field)
{
    // The code goes in little-endian, then the register, then the low five bytes of Field in
    // little-endian, giving eight bytes in all.
    Bytes b = {static_cast<uint8_t>(Code), static_cast<uint8_t>(Code >> 8), Register};
    for (int i = 0; i < 5; ++i)
        b.push_back(static_cast<uint8_t>(Field >> (8 * i)));
    return b;
}

// Changes the working directory for its lifetime.
class WorkingDirectory {
public:
    // Saves the current directory before changing it. The destructor returns there and ignores
    // errors, so it never throws.
    explicit WorkingDirectory(const std::string& Dir) : m_Saved(std::filesystem::current_path())
    {
        std::filesystem::current_path(Dir);
    }
    ~WorkingDirectory()
    {
        std::error_code Ignored;
        std::filesystem::current_path(m_Saved, Ignored);
    }

private:
    std::filesystem::path m_Saved;
};

class TestHelper : public Vxl::CVorlixCANopenSlaveHelper {
public:
    using CVorlixCANopenSlaveHelper::CVorlixCANopenSlaveHelper;
    // Any number other than 1 selects server 2.
    CCANopenSlaveDwenAccessor& dwen(int Number) { return Number == 1 ? m_Dwen1 : m_Dwen2; }
    std::string firmwarePath() const { return H2FFF_FirmwareUpdate.filePath(); }
};

// Slave node 5 with its helper; the application data directory holds the
// configuration file, which names another directory as the environment's
// data directory.
class SlaveHelperTest : public ::testing::Test, public KelvoTest::SlaveNodeFixture {
protected:
    SlaveHelperTest()
    {
        // The application data path is set before the node boots and before the helper is built.
        Vxl::SlaveHelperInternal::setApplicationDataPath(AppDir.path());
        boot();
        Helper.reset(new TestHelper(Node.get()));
    }
    ~SlaveHelperTest() override
    {
        // The serial servers stop before the node goes.
        Helper.reset();
        States.disconnect();
        Node.reset();
        Vxl::CEnvironment::getInstance()->shutdown();
    }

    void writeConfig(const std::string& Extra)
    {
        // DataPath under vorlixCAN/Environment becomes the user data directory. Extra is placed
        // directly under Properties, beside vorlixCAN.
        AppDir.write("device_properties.xml", "<?xml version=\"1.0\"?>\n<Properties>\n  <vorlixCAN>\n"
                                              "    <Environment>\n      <DataPath>\n        "
                                                  + DataDir.path()
                                                  + "\n      </DataPath>\n    </Environment>\n  </vorlixCAN>\n  "
                                                  + Extra + "\n</Properties>\n");
    }
    TErrCode init(const std::string& Extra = "")
    {
        writeConfig(Extra);
        return Helper->initVorlixCanEnvironment();
    }
    TErrCode download(uint16_t Index, uint8_t Sub, const std::string& Data)
    {
        return Client.writeObjDicEntry(Data.data(), static_cast<uint16_t>(Data.size()), Index, Sub, false);
    }
    void toOperational()
    {
        // The node goes operational, and the frames so far are taken, so later checks see only new
        // emergencies.
        Node->NMTSlave()->processNmtRequest(NmtRequest::START);
        step();
        ASSERT_EQ(NMT_OPERATIONAL, Node->getNmtState());
        newFrames();
    }
    bool appLogged(const std::string& Text, log4cplus::LogLevel Level = log4cplus::INFO_LOG_LEVEL)
    {
        return AppLog.contains("AppLogger", Level, Text);
    }

    VxlTest::TempDir AppDir;
    VxlTest::TempDir DataDir;
    VxlTest::LogCapture AppLog{{"AppLogger", "VxlDeviceLogger"}};
    std::unique_ptr<TestHelper> Helper;
};

TEST_F(SlaveHelperTest, SetUpLogsItsPathsAndInstallsStorageAndFirmwareFile)
{
    // The firmware object exists from the start, without a file path.
    ASSERT_NE(nullptr, Node->objectDictionary()->findObjDicEntry(0x2FFF, 0));
    // Logging still goes to DiagLogger before set-up.
    EXPECT_EQ(GENERAL_ERROR, download(0x2FFF, 0, "archive"));
    EXPECT_EQ("DiagLogger", Helper->logger().getName());

    // A directory named a"b&c: in the logged current path each & is doubled and the quote is
    // written as &", giving a&"b&&c.
    const std::string Odd = AppDir.file("a\"b&c");
    ASSERT_EQ(0, ::mkdir(Odd.c_str(), 0755));
    const std::string Canonical = std::filesystem::canonical(AppDir.path()).string();
    {
        WorkingDirectory Cd(Odd);
        ASSERT_EQ(0, init());
    }
    for (const std::string& Text : {"Current path is : \"" + Canonical + "/a&\"b&&c\"", "DataPath: " + AppDir.path(),
                                     "DevicePropertiesPath: " + AppDir.file("device_properties.xml"),
                                     "UserdataPath: " + DataDir.path()})
        EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::INFO_LOG_LEVEL, Text)) << Text;
    EXPECT_EQ("AppLogger", Helper->logger().getName());
    EXPECT_TRUE(appLogged("No CAN controller properties"));
    EXPECT_EQ(nullptr, Node->ownBus()->CANController());
    EXPECT_EQ(DataDir.path(), Helper->userDataPath());

    // The firmware file lives in the user data directory, and a download writes the received bytes
    // into it unchanged.
    EXPECT_EQ(DataDir.file("fwupdate.tar.gz"), Helper->firmwarePath());
    EXPECT_EQ(0, download(0x2FFF, 0, "archive"));
    EXPECT_EQ("archive", readFile(DataDir.file("fwupdate.tar.gz")));
}

TEST_F(SlaveHelperTest, StoredParametersComeBackAtTheNextApplicationReset)
{
    ASSERT_EQ(0, init());
    const uint32_t Value = 0x11223344;
    ASSERT_EQ(0, Client.writeObjDicEntry(&Value, 4, 0x2004, 1, false));
    // Storing with sub-index 1 writes ObjDic.dat into the data directory.
    ASSERT_EQ(0, Client.storeParamPersistent(1));
    EXPECT_TRUE(exists(DataDir.file("ObjDic.dat")));
    EXPECT_TRUE(AppLog.containsFragment("VxlDeviceLogger", "Storing param of size "));

    // Setting up again replaces the serializer; storing still works.
    const IObjDicSerializer* First = Node->objectDictionary()->objDicSerializer();
    ASSERT_EQ(0, init());
    EXPECT_NE(First, Node->objectDictionary()->objDicSerializer());
    ASSERT_EQ(0, Client.storeParamPersistent(1));

    // A second node with its own helper uses the same data directory. Its entry stays 0 after
    // set-up and takes the stored value only after resetApplication.
    CSlaveDevice Second(5);
    TestHelper SecondHelper(&Second);
    ASSERT_EQ(0, SecondHelper.initVorlixCanEnvironment());
    const CLocalObjDicEntry* Entry = Second.objectDictionary()->findObjDicEntry(0x2004, 1);
    uint32_t Restored = 0;
    ASSERT_EQ(4u, Second.objectDictionary()->readData(Entry, &Restored, 4));
    EXPECT_EQ(0u, Restored);
    EXPECT_EQ(0, Second.resetApplication());
    ASSERT_EQ(4u, Second.objectDictionary()->readData(Entry, &Restored, 4));
    EXPECT_EQ(Value, Restored);
}

TEST_F(SlaveHelperTest, ConfigurationErrorsStopTheSetUp)
{
    // With no file, the XML parser throws. A wrong root throws bad-path, and so does a DWENServer
    // entry without the vorlixCAN section.
    EXPECT_THROW(Helper->initVorlixCanEnvironment(), boost::property_tree::xml_parser_error);
    AppDir.write("device_properties.xml", "<Other/>");
    EXPECT_THROW(Helper->initVorlixCanEnvironment(), boost::property_tree::ptree_bad_path);
    AppDir.write("device_properties.xml", "<Properties><DWENServer Device=\"x\" Baudrate=\"1\"/></Properties>");
    EXPECT_THROW(Helper->initVorlixCanEnvironment(), boost::property_tree::ptree_bad_path);

    // After these failures, logging stays on DiagLogger, and neither storage nor the serial
    // objects exist.
    EXPECT_EQ("DiagLogger", Helper->logger().getName());
    EXPECT_FALSE(Log.containsFragment("DiagLogger", "UserdataPath: "));
    EXPECT_EQ(nullptr, Node->objectDictionary()->objDicSerializer());
    EXPECT_EQ(nullptr, Node->objectDictionary()->findObjDicEntry(0x2002, 0));
    EXPECT_EQ(GENERAL_ERROR, download(0x2FFF, 0, "archive"));

    // A serial server without baud rate: the firmware path is never set.
    EXPECT_THROW(init("<DWENServer Device=\"/dev/null\"/>"), boost::property_tree::ptree_bad_path);
    EXPECT_EQ("", Helper->firmwarePath());
    EXPECT_EQ(GENERAL_ERROR, download(0x2FFF, 0, "archive"));
}

TEST_F(SlaveHelperTest, CANControllerFromTheConfiguration)
{
    // A slave of its own: the controller set-up puts it onto its own bus.
    CSlaveDevice Board(5);
    TestHelper BoardHelper(&Board);
    writeConfig("<CANController Device=\"vcan0\"/>");
    ASSERT_EQ(0, BoardHelper.initVorlixCanEnvironment());
    EXPECT_TRUE(appLogged("Setting up CAN device: vcan0"));
    const ICANController* Controller = Board.ownBus()->CANController();
    ASSERT_NE(nullptr, Controller);
    EXPECT_EQ("vcan0", Controller->deviceName());
    // Set-up configures the controller but does not open it, and it enables the bus's receive
    // filter support.
    EXPECT_FALSE(Controller->isOpen());
    EXPECT_TRUE(Board.ownBus()->listenerArchive().isCANRxFilterSupportEnabled());
}

TEST_F(SlaveHelperTest, WithoutSerialServerConfigurationNothingStarts)
{
    ASSERT_EQ(0, init());
    EXPECT_TRUE(appLogged("No DWEN server 1 properties"));
    uint32_t Value = 0;
    // Without a DWENServer entry, objects 0x2002 and 0x2003 are absent, and starting the servers
    // returns 0 without opening any.
    EXPECT_EQ(NO_OBJECT, Client.readObjDicEntry(&Value, 4, 0x2002, 0, false));
    EXPECT_EQ(NO_OBJECT, Client.readObjDicEntry(&Value, 2, 0x2003, 0, false));
    EXPECT_EQ(0, Helper->startDwenServer());
    EXPECT_FALSE(Helper->dwen(1).dwenServer().isConnected());
    EXPECT_FALSE(Helper->dwen(2).dwenServer().isConnected());
    EXPECT_FALSE(AppLog.containsFragment("AppLogger", "Starting DWEN server"));
}

TEST_F(SlaveHelperTest, SerialServerObjectsAndStart)
{
    DwenTest::PtyPair Pty;
    ASSERT_EQ(0, init("<DWENServer Device=\"" + Pty.slaveName() + "\" Baudrate=\"115200\" FrameTimeoutMs=\"70000\"/>"));
    EXPECT_TRUE(appLogged("DWEN device 1: " + Pty.slaveName()));
    uint32_t Baudrate = 0;
    EXPECT_EQ(0, Client.readObjDicEntry(&Baudrate, 4, 0x2002, 0, false));
    EXPECT_EQ(115200u, Baudrate);
    // 70000 is no 16-bit time-out: the server's own stays.
    uint16_t Timeout = 0;
    EXPECT_EQ(0, Client.readObjDicEntry(&Timeout, 2, 0x2003, 0, false));
    EXPECT_EQ(200, Timeout);

    const uint16_t NewTimeout = 250;
    // A write to 0x2003 sets the frame time-out of both servers, and a read returns the new value.
    EXPECT_EQ(0, Client.writeObjDicEntry(&NewTimeout, 2, 0x2003, 0, false));
    EXPECT_EQ(250, Helper->dwen(1).dwenServer().frameTimeoutMsecs());
    EXPECT_EQ(250, Helper->dwen(2).dwenServer().frameTimeoutMsecs());
    EXPECT_EQ(0, Client.readObjDicEntry(&Timeout, 2, 0x2003, 0, false));
    EXPECT_EQ(250, Timeout);

    EXPECT_EQ(0, Helper->startDwenServer());
    EXPECT_TRUE(appLogged("Starting DWEN server 1 with serial device " + Pty.slaveName() + " and baudrate 115200"));
    EXPECT_TRUE(Helper->dwen(1).dwenServer().isConnected());
    EXPECT_FALSE(Helper->dwen(2).dwenServer().isConnected());
    Pty.write("r00100000\r");
    EXPECT_EQ("0000012d\r", Pty.readText(9));
    // Again: the open server keeps running.
    EXPECT_EQ(0, Helper->startDwenServer());
    Pty.write("r00100000\r");
    EXPECT_EQ("0000012d\r", Pty.readText(9));
}

TEST_F(SlaveHelperTest, SerialDeviceThatCannotBeOpenedBecomesAnEmergency)
{
    toOperational();
    ASSERT_EQ(0, init("<DWENServer Device=\"/nonexistent/tty\" Baudrate=\"115200\"/>"));
    const TErrCode Result = Helper->startDwenServer();
    // Opening fails with a negative result. The emergency carries code 0x61FC, register 0x81, and
    // the negated result in the manufacturer field.
    ASSERT_GT(0, Result);
    const auto Frames = withId(newFrames(), 0x85);
    ASSERT_EQ(1u, Frames.size());
    EXPECT_EQ(emergency(0x61FC, 0x81, static_cast<uint64_t>(-static_cast<int64_t>(Result))),
              KelvoTest::dataOf(Frames[0]));
}

TEST_F(SlaveHelperTest, WithTwoServersTheSecondResultCounts)
{
    toOperational();
    DwenTest::PtyPair Pty2;
    // Device2 has no baud rate of its own and starts at the shared 115200, as the log shows.
    ASSERT_EQ(0, init("<DWENServer Device=\"/nonexistent/tty\" Baudrate=\"115200\" Device2=\"" + Pty2.slaveName()
                      + "\"/>"));
    // The result is 0 although server 1 failed, so only the second server's result is returned.
    EXPECT_EQ(0, Helper->startDwenServer());
    EXPECT_TRUE(appLogged("Starting DWEN server 2 with serial device " + Pty2.slaveName() + " and baudrate 115200"));
    EXPECT_FALSE(Helper->dwen(1).dwenServer().isConnected());
    EXPECT_TRUE(Helper->dwen(2).dwenServer().isConnected());
    // Server 1's failure shows only as its emergency.
    const auto Frames = withId(newFrames(), 0x85);
    ASSERT_EQ(1u, Frames.size());
    EXPECT_EQ(0xFC, KelvoTest::dataOf(Frames[0])[0]);
    EXPECT_EQ(0x61, KelvoTest::dataOf(Frames[0])[1]);
    Pty2.write("r00100000\r");
    EXPECT_EQ("0000012d\r", Pty2.readText(9));
}

TEST_F(SlaveHelperTest, HandledExceptionsBecomeEmergencies)
{
    ASSERT_EQ(0, init());
    toOperational();
    // Each case throws one kind of exception and expects its log text at error level and on
    // stderr. The device-access error −1027 appears negated as 1027 in the emergency field, and
    // the other kinds send 0.
    struct Case {
        std::function<void()> Throw;
        uint16_t Code;
        std::string Text;
        uint64_t Field;
    };
    // Each case with its own code: an active code is not announced twice.
    const std::vector<Case> Cases = {
        {[] { throw Vxl::CDeviceAccessException(-1027); }, 0x61FF, "Catched CDeviceAccessException: 1027", 1027},
        {[] { throw std::runtime_error("boom"); }, 0x61FE, "Catched std::exception: boom", 0},
        {[] { throw 42; }, 0x61FD, "Catched unexpected exception", 0},
        // Called outside a handler.
        {nullptr, 0x50FB, "Catched unexpected exception", 0},
    };
    for (const Case& c : Cases) {
        AppLog.clear();
        ::testing::internal::CaptureStderr();
        if (c.Throw) {
            try {
                c.Throw();
            } catch (...) {
                // handleException is called inside the catch block, so it can inspect the
                // exception in flight.
                Helper->handleException(c.Code, ERR_REG_MANUFACTURER);
            }
        } else {
            Helper->handleException(c.Code, ERR_REG_MANUFACTURER);
        }
        const std::string Err = ::testing::internal::GetCapturedStderr();
        // The same text must appear both in AppLogger and, ending a line, on stderr.
        EXPECT_TRUE(appLogged(c.Text, log4cplus::ERROR_LOG_LEVEL)) << c.Text;
        EXPECT_NE(std::string::npos, Err.find(c.Text + "\n")) << c.Text;
        const auto Frames = withId(newFrames(), 0x85);
        ASSERT_EQ(1u, Frames.size()) << c.Text;
        EXPECT_EQ(emergency(c.Code, 0x81, c.Field), KelvoTest::dataOf(Frames[0])) << c.Text;
    }
}

} // namespace
