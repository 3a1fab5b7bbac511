/*
 * These tests cover `CObjDicFileSerializer`, which saves object dictionary images as files in one
 * directory and reads them back. `PARAM` images go to `ObjDic.dat`, and any other kind goes to
 * `DefaultObjDic.dat`. Each test gets a fresh temporary directory from the fixture. The tests
 * check that a store replaces the file whole and leaves no `.tmp` file, that a store blocked at
 * the temporary path keeps the earlier image, and that a restore copies the file into the front of
 * the caller's buffer. Failures return negative codes and leave the buffer unchanged.
 */
#include <driver/canopen/Slave/ObjDicFileSerializer.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using Kelvo::DEFAULT_PARAM;
using Kelvo::PARAM;
using VxlTest::readFile;

namespace {

std::vector<char> image(size_t Size, char First)
{
    // Byte `i` is `First + i`; for example, `image(3, '0')` is "012".
    std::vector<char> b(Size);
    for (size_t i = 0; i < Size; ++i)
        b[i] = static_cast<char>(First + static_cast<char>(i));
    return b;
}

std::string text(const std::vector<char>& b)
{
    return std::string(b.begin(), b.end());
}

bool exists(const std::string& Path)
{
    struct stat St;
    // `lstat` reports a path that exists even when it is a link or a directory.
    return ::lstat(Path.c_str(), &St) == 0;
}

class ObjDicFileStorage : public ::testing::Test {
protected:
    VxlTest::TempDir Dir;
    // Members initialise in declaration order, so `Dir` exists before its path is handed to the
    // serializer.
    Vxl::CObjDicFileSerializer Storage{Dir.path()};
};

TEST_F(ObjDicFileStorage, EachKindGoesToItsFileWithExactlyTheImageBytes)
{
    VxlTest::LogCapture Log({"VxlDeviceLogger"});
    const std::vector<char> Param = image(40, 'A');
    ASSERT_EQ(0, Storage.storeParam(Param.data(), 40, PARAM));
    EXPECT_EQ(text(Param), readFile(Dir.file("ObjDic.dat")));
    EXPECT_TRUE(Log.contains("VxlDeviceLogger", log4cplus::INFO_LOG_LEVEL, "Storing param of size 40"));
    EXPECT_FALSE(exists(Dir.file("DefaultObjDic.dat")));

    const std::vector<char> Defaults = image(12, 'a');
    ASSERT_EQ(0, Storage.storeParam(Defaults.data(), 12, DEFAULT_PARAM));
    EXPECT_EQ(text(Defaults), readFile(Dir.file("DefaultObjDic.dat")));
    // Any kind other than the parameters is a default image.
    const std::vector<char> Other = image(3, '0');
    // Kind 3 is neither `PARAM` nor `DEFAULT_PARAM`, yet it lands in the default file.
    ASSERT_EQ(0, Storage.storeParam(Other.data(), 3, static_cast<Kelvo::eParamTypeFlags>(3)));
    EXPECT_EQ(text(Other), readFile(Dir.file("DefaultObjDic.dat")));

    // A shorter image replaces a longer one whole; no temporary file stays.
    ASSERT_EQ(0, Storage.storeParam(Other.data(), 3, PARAM));
    EXPECT_EQ(text(Other), readFile(Dir.file("ObjDic.dat")));
    EXPECT_FALSE(exists(Dir.file("ObjDic.dat.tmp")));
    EXPECT_FALSE(exists(Dir.file("DefaultObjDic.dat.tmp")));
}

TEST_F(ObjDicFileStorage, RestoreReadsTheFrontOfTheBuffer)
{
    std::vector<char> Buf(40, 'x');
    // No file has been stored yet: the restore returns -2 and writes nothing into the buffer.
    EXPECT_EQ(-2, Storage.restoreParamFromBuf(Buf.data(), 40, PARAM));
    EXPECT_EQ(std::vector<char>(40, 'x'), Buf);

    const std::vector<char> Image = image(40, 'A');
    ASSERT_EQ(0, Storage.storeParam(Image.data(), 40, PARAM));
    ASSERT_EQ(0, Storage.restoreParamFromBuf(Buf.data(), 40, PARAM));
    EXPECT_EQ(Image, Buf);
    // The defaults are a file of their own.
    EXPECT_EQ(-2, Storage.restoreParamFromBuf(Buf.data(), 40, DEFAULT_PARAM));

    std::vector<char> Larger(64, 'x');
    // The file holds 40 bytes, so only bytes 0–39 of the 64-byte buffer are overwritten and the
    // last 24 keep their 'x'.
    ASSERT_EQ(0, Storage.restoreParamFromBuf(Larger.data(), 64, PARAM));
    EXPECT_EQ(text(Image), std::string(Larger.begin(), Larger.begin() + 40));
    EXPECT_EQ(std::string(24, 'x'), std::string(Larger.begin() + 40, Larger.end()));
}

TEST_F(ObjDicFileStorage, StoreIntoAMissingDirectoryFailsAndCreatesNothing)
{
    Vxl::CObjDicFileSerializer Missing(Dir.file("missing"));
    const std::vector<char> Image = image(40, 'A');
    // The store fails with -2, and the missing directory is not created along the way.
    EXPECT_EQ(-2, Missing.storeParam(Image.data(), 40, PARAM));
    EXPECT_FALSE(exists(Dir.file("missing")));
}

TEST_F(ObjDicFileStorage, FailedStoreLeavesTheEarlierImage)
{
    const std::vector<char> Earlier = image(40, 'A');
    ASSERT_EQ(0, Storage.storeParam(Earlier.data(), 40, PARAM));
    // A directory at the temporary file's path blocks the store before `ObjDic.dat` is touched.
    ASSERT_EQ(0, ::mkdir(Dir.file("ObjDic.dat.tmp").c_str(), 0755));
    const std::vector<char> Later = image(20, 'a');
    // `EXPECT_GT(0, x)` asserts that `x` is negative, without fixing the exact code.
    EXPECT_GT(0, Storage.storeParam(Later.data(), 20, PARAM));
    EXPECT_EQ(text(Earlier), readFile(Dir.file("ObjDic.dat")));
}

TEST_F(ObjDicFileStorage, UnreadableFileFailsWithTheBufferUntouched)
{
    // `ObjDic.dat` is a directory here, so it exists but cannot be read as an image.
    ASSERT_EQ(0, ::mkdir(Dir.file("ObjDic.dat").c_str(), 0755));
    std::vector<char> Buf(40, 'x');
    EXPECT_EQ(-21, Storage.restoreParamFromBuf(Buf.data(), 40, PARAM));
    EXPECT_EQ(std::vector<char>(40, 'x'), Buf);
}

} // namespace
