/*
 * These tests cover `CObjectDictionaryFileSink`, which adds object dictionary entries to a slave
 * node and writes each download of domain data over a file. The fixture boots slave node 5 with
 * the environment's data path set to a temporary directory, and the tests reach it through the
 * simulated network's SDO client. `PRIVATE` registers a single write-only entry whose target path
 * only the application sets. `PUBLIC` adds sub 1, a path of at most 128 characters that the peer
 * writes, and sub 2 for the data. Peer paths, and paths restored into sub 1, must resolve inside
 * the data directory: absolute paths, `..` components, links leading out, missing directories and
 * empty paths all end in an abort, and nothing is written outside.
 */
#include <driver/canopen/Slave/ObjectDictionaryFileSink.h>

#include <opalio/tests/SlaveTestUtil.h>

#include <core/Environment.h>
#include <testsupport/TempDir.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

using namespace Kelvo;
using Vxl::CObjectDictionaryFileSink;
using VxlTest::readFile;

namespace {

// The codes the SDO client returns for the aborts named beside them.
constexpr TErrCode GENERAL_ERROR = -1051;  // abort 0x08000000
constexpr TErrCode TOO_LONG = -1043;       // abort 0x06070012
constexpr TErrCode INVALID_VALUE = -1046;  // abort 0x06090030

bool exists(const std::string& Path)
{
    struct stat St;
    return ::lstat(Path.c_str(), &St) == 0;
}

// A sink on slave node 5, reached by the SDO client of the simulated
// network; the environment's data directory is a directory of the test.
class FileSinkTest : public ::testing::Test, public KelvoTest::SlaveNodeFixture {
protected:
    FileSinkTest()
    {
        boost::property_tree::ptree Root;
        // The data path goes into the environment before `boot()`, and the peer paths below are
        // resolved under this directory.
        Root.put("Environment.DataPath", DataDir.path());
        Vxl::CEnvironment::getInstance()->initializeFromTree(Root);
        boot();
    }
    ~FileSinkTest() override
    {
        // The entries go before the sink.
        States.disconnect();
        Node.reset();
        // The environment is shut down after the node is gone; each test's constructor initialises
        // it again from its own tree.
        Vxl::CEnvironment::getInstance()->shutdown();
    }

    void registerAt(uint16_t Index, CObjectDictionaryFileSink::eFilePathVisibility Visibility)
    {
        // 0 means every entry was added to the node's dictionary.
        ASSERT_EQ(0, Sink.registerObjectDictionaryEntries(Node->objectDictionary(), Index, Visibility));
    }
    TErrCode download(uint16_t Index, uint8_t Sub, const std::string& Data)
    {
        // The data length is cast to 16 bits, so downloads are limited to 65535 bytes.
        return Client.writeObjDicEntry(Data.data(), static_cast<uint16_t>(Data.size()), Index, Sub, false);
    }
    // Sub 1 of the public path entry as a peer reads it.
    std::string readPath()
    {
        // 128 path characters plus a terminating zero; `strnlen` stops at the first zero, so a
        // shorter path reads back without the rest of the buffer.
        char Buf[129] = {};
        EXPECT_EQ(0, Client.readObjDicEntry(Buf, sizeof(Buf), 0x2100, 1, false));
        return std::string(Buf, ::strnlen(Buf, sizeof(Buf)));
    }

    VxlTest::TempDir DataDir;
    VxlTest::TempDir Outside;
    CObjectDictionaryFileSink Sink;
};

TEST_F(FileSinkTest, PrivatePathHasOnlyTheWriteOnlyDataEntry)
{
    registerAt(0x2FFF, CObjectDictionaryFileSink::PRIVATE);
    const CLocalObjDicEntry* Data = Node->objectDictionary()->findObjDicEntry(0x2FFF, 0);
    ASSERT_NE(nullptr, Data);
    // The data entry can be downloaded but not uploaded, and it carries the `CO_DOMAIN` type.
    EXPECT_EQ(static_cast<uint32_t>(OD_WO), Data->accessType());
    EXPECT_EQ(static_cast<int>(CO_DOMAIN), static_cast<int>(Data->canopenDataType().typeId()));
    // A private sink offers no path or data subentries.
    EXPECT_EQ(nullptr, Node->objectDictionary()->findObjDicEntry(0x2FFF, 1));
    EXPECT_EQ(nullptr, Node->objectDictionary()->findObjDicEntry(0x2FFF, 2));
}

TEST_F(FileSinkTest, EveryDownloadReplacesTheWholeFile)
{
    registerAt(0x2FFF, CObjectDictionaryFileSink::PRIVATE);
    // No path yet: nothing can be written.
    EXPECT_EQ(GENERAL_ERROR, download(0x2FFF, 0, "0123456789"));

    const std::string Target = DataDir.file("fw.bin");
    ASSERT_EQ(0, Sink.setDefaultFilePath(Target));
    // Once a default path is set, downloads to sub 0 land in that file.
    EXPECT_EQ(0, download(0x2FFF, 0, "0123456789"));
    EXPECT_EQ("0123456789", readFile(Target));
    // "abcd" leaves a 4-byte file, not "abcd456789": the whole file is rewritten.
    EXPECT_EQ(0, download(0x2FFF, 0, "abcd"));
    EXPECT_EQ("abcd", readFile(Target));
}

TEST_F(FileSinkTest, DefaultPathOfAtMost128Characters)
{
    ASSERT_EQ(0, Sink.setDefaultFilePath("/tmp/first"));
    // 129 characters return -37 and keep the earlier path; 128 is the largest length accepted.
    EXPECT_EQ(-37, Sink.setDefaultFilePath(std::string(129, 'p')));
    EXPECT_EQ("/tmp/first", Sink.filePath());
    EXPECT_EQ(0, Sink.setDefaultFilePath(std::string(128, 'p')));
    EXPECT_EQ(std::string(128, 'p'), Sink.filePath());
}

TEST_F(FileSinkTest, FailedWriteIsAnError)
{
    registerAt(0x2FFF, CObjectDictionaryFileSink::PRIVATE);
    ASSERT_EQ(0, Sink.setDefaultFilePath("/dev/full"));
    // Writes to `/dev/full` fail for lack of space, and a path in a missing directory cannot be
    // opened; both give the general abort.
    EXPECT_EQ(GENERAL_ERROR, download(0x2FFF, 0, "0123456789"));
    ASSERT_EQ(0, Sink.setDefaultFilePath(DataDir.file("nodir/fw.bin")));
    EXPECT_EQ(GENERAL_ERROR, download(0x2FFF, 0, "0123456789"));
}

TEST_F(FileSinkTest, PublicPathIsWrittenByThePeer)
{
    registerAt(0x2100, CObjectDictionaryFileSink::PUBLIC);
    uint8_t Count = 0;
    EXPECT_EQ(0, Client.readObjDicEntry(&Count, 1, 0x2100, 0, false));
    // Sub 0 reports the two subentries, path and data.
    EXPECT_EQ(2, Count);

    EXPECT_EQ(0, download(0x2100, 1, std::string(128, 'q')));
    EXPECT_EQ(std::string(128, 'q'), readPath());
    // Too long a path is refused, and sub 1 keeps its earlier 128 characters.
    EXPECT_EQ(TOO_LONG, download(0x2100, 1, std::string(129, 'r')));
    EXPECT_EQ(std::string(128, 'q'), readPath());

    // A shorter path leaves nothing of the longer one.
    EXPECT_EQ(0, download(0x2100, 1, "fw/abcdef"));
    // The shorter path reads back as "y" alone, not "y" followed by the tail of "fw/abcdef".
    EXPECT_EQ(0, download(0x2100, 1, "y"));
    EXPECT_EQ("y", readPath());
    EXPECT_EQ(0, download(0x2100, 2, "payload"));
    // A relative peer path is resolved under the data directory.
    EXPECT_EQ("payload", readFile(DataDir.file("y")));

    ASSERT_EQ(0, ::mkdir(DataDir.file("fw").c_str(), 0755));
    // A path into a subdirectory is accepted when that subdirectory already exists.
    EXPECT_EQ(0, download(0x2100, 1, "fw/image.bin"));
    EXPECT_EQ(0, download(0x2100, 2, "inner"));
    EXPECT_EQ("inner", readFile(DataDir.file("fw/image.bin")));
}

TEST_F(FileSinkTest, PeerPathStaysInsideTheDataDirectory)
{
    registerAt(0x2100, CObjectDictionaryFileSink::PUBLIC);
    ASSERT_EQ(0, download(0x2100, 1, "y"));
    // These are refused when written into sub 1, and the earlier path stays. "a/.." is refused
    // too, although it resolves to the data directory itself.
    for (const char* Path : {"/tmp/x", "../x", "a/../../x", "..", "a/.."}) {
        EXPECT_EQ(INVALID_VALUE, download(0x2100, 1, Path)) << Path;
        EXPECT_EQ("y", readPath()) << Path;
    }

    // A directory link that leads out of it.
    ASSERT_EQ(0, ::symlink(Outside.path().c_str(), DataDir.file("link").c_str()));
    // "link/x" passes the path check. The data download then fails because the link leads outside,
    // and no file appears there.
    ASSERT_EQ(0, download(0x2100, 1, "link/x"));
    EXPECT_EQ(GENERAL_ERROR, download(0x2100, 2, "payload"));
    EXPECT_FALSE(exists(Outside.file("x")));

    // The file itself a link to a file outside.
    const std::string Victim = Outside.write("victim", "keep");
    // `y` is now a link to a file outside the data directory; the download is refused and the
    // outside file keeps its content.
    ASSERT_EQ(0, ::symlink(Victim.c_str(), DataDir.file("y").c_str()));
    ASSERT_EQ(0, download(0x2100, 1, "y"));
    EXPECT_EQ(GENERAL_ERROR, download(0x2100, 2, "payload"));
    EXPECT_EQ("keep", readFile(Victim));

    for (const char* Path : {"nodir/x", "", "fw/"}) {
        // A missing directory, an empty path and a path ending in '/' are accepted as paths, but
        // writing data to them fails; `nodir` is not created.
        ASSERT_EQ(0, download(0x2100, 1, Path)) << Path;
        EXPECT_EQ(GENERAL_ERROR, download(0x2100, 2, "payload")) << Path;
    }
    EXPECT_FALSE(exists(DataDir.file("nodir")));
}

TEST_F(FileSinkTest, PathRestoredFromAnImageIsConfinedLikeAPeerPath)
{
    registerAt(0x2100, CObjectDictionaryFileSink::PUBLIC);
    ASSERT_EQ(0, Sink.setDefaultFilePath(DataDir.file("fw.bin")));
    // A dictionary restore writes the entry without its write handler.
    char Image[129] = {};
    std::memcpy(Image, "../escaped", 10);
    CLocalObjDicEntry* Path = Node->objectDictionary()->findObjDicEntry(0x2100, 1);
    // `writeData` bypasses the write handler and reports all 129 bytes written.
    ASSERT_EQ(129u, Node->objectDictionary()->writeData(Path, Image, sizeof(Image)));
    // The restored "../escaped" is still checked when data arrives, so the download fails and
    // nothing is created beside the data directory.
    EXPECT_EQ(GENERAL_ERROR, download(0x2100, 2, "payload"));
    EXPECT_FALSE(exists(DataDir.path() + "/../escaped"));

    // The application's own path is used as given again once it is back.
    ASSERT_EQ(0, Sink.setDefaultFilePath(DataDir.file("fw.bin")));
    // The application's absolute path is used unchanged after it is set again.
    EXPECT_EQ(0, download(0x2100, 2, "payload"));
    EXPECT_EQ("payload", readFile(DataDir.file("fw.bin")));
}

} // namespace
