/*
 * Exercises the file helpers, the plugin loader and the settings proxy against a temporary
 * directory held by each fixture. The fixture maps relative names into that directory and creates
 * parent folders before writing. It reads contents back as std::string so they can be compared
 * directly with literals. Folder copy is checked for its overwrite and merge modes and for
 * overlapping source and target. Path and suffix helpers are checked through tables of cases.
 */
#include <qtfundra/FileHelpers.h>
#include <qtfundra/PluginLoader.h>
#include <qtfundra/SettingsProxy.h>

#include <gtest/gtest.h>
#include <testsupport/TempDir.h>

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>

using namespace QtVorlix;

namespace {

QString q(const std::string& Text)
{
    return QString::fromStdString(Text);
}

class FileHelpersTest : public testing::Test
{
protected:
    QString path(const char* Name) const { return q(m_Dir.file(Name)); }
    void write(const char* Name, const char* Content)
    {
        // The parent folders are created first, so nested names such as "src/sub/b.txt" can be
        // written in one call.
        QDir().mkpath(QFileInfo(path(Name)).absolutePath());
        m_Dir.write(Name, Content);
    }
    bool exists(const char* Name) const { return QFileInfo::exists(path(Name)); }
    // Contents are read back through the test-support reader with the raw path, not the QString
    // form.
    std::string read(const char* Name) const { return VxlTest::readFile(m_Dir.file(Name)); }

    VxlTest::TempDir m_Dir;
};

} // namespace

TEST_F(FileHelpersTest, CopyFolderOverwritesOrMerges)
{
    write("src/a.txt", "new a");
    write("src/sub/b.txt", "new b");

    // A missing source creates nothing at the target.
    copyFolder(path("missing"), path("dst0"), FolderCopyOverwrite);
    EXPECT_FALSE(exists("dst0"));

    write("dst1/extra.txt", "x");
    write("dst1/a.txt", "old a");
    copyFolder(path("src"), path("dst1"), FolderCopyOverwrite);
    // Overwrite mode replaces the whole target folder, so files found only in the target are gone.
    EXPECT_FALSE(exists("dst1/extra.txt"));
    EXPECT_EQ("new a", read("dst1/a.txt"));
    EXPECT_EQ("new b", read("dst1/sub/b.txt"));

    write("dst2/extra.txt", "x");
    write("dst2/a.txt", "old a");
    copyFolder(path("src"), path("dst2"), FolderCopyNoOverwrite);
    // NoOverwrite mode merges: existing files and their contents stay, and only missing files are
    // added.
    EXPECT_TRUE(exists("dst2/extra.txt"));
    EXPECT_EQ("old a", read("dst2/a.txt"));
    EXPECT_EQ("new b", read("dst2/sub/b.txt"));
}

TEST_F(FileHelpersTest, CopyFolderLeavesOverlappingFoldersAlone)
{
    write("src/a.txt", "a");
    write("src/inner/b.txt", "b");
    for (eFolderCopyMode Mode : {FolderCopyOverwrite, FolderCopyNoOverwrite})
    {
        // Each call here has a target equal to the source or inside it, or a source inside the
        // target, including the same folder written through "..". None of them may change
        // anything.
        copyFolder(path("src"), path("src"), Mode);
        copyFolder(path("src"), path("src/../src/"), Mode);
        copyFolder(path("src"), path("src/inner"), Mode);
        copyFolder(path("src"), path("src/newdir/deeper"), Mode);
        copyFolder(path("src/inner"), path("src"), Mode);
        EXPECT_EQ("a", read("src/a.txt"));
        EXPECT_EQ("b", read("src/inner/b.txt"));
        EXPECT_FALSE(exists("src/inner/inner"));
        EXPECT_FALSE(exists("src/newdir"));
        EXPECT_FALSE(exists("src/b.txt"));
    }
}

TEST_F(FileHelpersTest, FileCopyReplacesOnlyWhenAsked)
{
    write("a.txt", "a");
    write("b.txt", "b");
    // NoOverwrite fails and leaves the existing target alone. A missing source fails in either
    // mode.
    EXPECT_FALSE(Q_File::copy(path("a.txt"), path("b.txt"), Q_File::NoOverwrite));
    EXPECT_EQ("b", read("b.txt"));
    EXPECT_TRUE(Q_File::copy(path("a.txt"), path("b.txt"), Q_File::Overwrite));
    EXPECT_EQ("a", read("b.txt"));
    EXPECT_FALSE(Q_File::copy(path("missing.txt"), path("c.txt"), Q_File::Overwrite));
}

TEST_F(FileHelpersTest, SearcherReturnsThePathOfTheFirstDirectoryHoldingTheName)
{
    write("one/x.cfg", "1");
    write("two/x.cfg", "2");
    write("two/y.cfg", "2");
    CFileSearcher Searcher;
    // Without search paths the result is a null string, not just an empty one.
    EXPECT_TRUE(Searcher.findFilePath(QStringLiteral("x.cfg")).isNull());
    Searcher.addSearchPath(path("one"));
    Searcher.addSearchPath(path("two"));
    EXPECT_EQ(2, Searcher.pathCount());
    // Paths are tried in the order they were added, so "one" wins for x.cfg. y.cfg exists only in
    // "two", so that path is returned.
    EXPECT_EQ(path("one") + QStringLiteral("/x.cfg"), Searcher.findFilePath(QStringLiteral("x.cfg")));
    EXPECT_EQ(path("two") + QStringLiteral("/y.cfg"), Searcher.findFilePath(QStringLiteral("y.cfg")));
    EXPECT_TRUE(Searcher.findFilePath(QStringLiteral("z.cfg")).isNull());
    Searcher.clearSearchPaths();
    EXPECT_EQ(0, Searcher.pathCount());
}

TEST_F(FileHelpersTest, ForcePathCreatesTheFilesDirectory)
{
    // Only the directory part of the path is created, not the file itself.
    EXPECT_TRUE(forcePath(path("p/q/r.txt")));
    EXPECT_TRUE(QFileInfo(path("p/q")).isDir());
    EXPECT_FALSE(exists("p/q/r.txt"));
}

TEST(FilePaths, RelativeAndAbsoluteConversions)
{
    const CAbsoluteRelativeFilePathConverter Converter(QStringLiteral("/data"));
    EXPECT_EQ(QStringLiteral("a/b.txt"), Converter.toRelativeFilePath(QStringLiteral("/data/a/b.txt")));
    // A path outside the base stays absolute and unchanged. An absolute input to
    // fromRelativeFilePath is also returned as it is, and empty input stays empty.
    EXPECT_EQ(QStringLiteral("/other/c.txt"), Converter.toRelativeFilePath(QStringLiteral("/other/c.txt")));
    EXPECT_EQ(QStringLiteral("/data/a/b.txt"), Converter.fromRelativeFilePath(QStringLiteral("a/b.txt")));
    EXPECT_EQ(QStringLiteral("/x/y"), Converter.fromRelativeFilePath(QStringLiteral("/x/y")));
    EXPECT_TRUE(Converter.fromRelativeFilePath(QString()).isEmpty());

    // Only the last suffix is removed, and a relative path is resolved against the current
    // directory.
    EXPECT_EQ(QDir::currentPath() + QStringLiteral("/data/run.2024"),
              Q_File::absoluteCompleteBaseNamePath(QStringLiteral("data/run.2024.log")));
}

TEST(FilePaths, SuffixFixups)
{
    struct Case
    {
        const char* Path;
        const char* Suffix;
        bool Image;
        const char* Expected;
    };
    // A matching suffix is kept in its own case. A different or missing suffix is replaced or
    // added, and a bare name gains "./". For images, "JPG" is kept while "jpeg" is replaced.
    for (const Case& c : {Case{"report.CSV", "csv", false, "report.CSV"},
                          Case{"report.txt", "csv", false, "./report.csv"},
                          Case{"report", "csv", false, "./report.csv"},
                          Case{"/tmp/a.b.txt", "csv", false, "/tmp/a.b.csv"},
                          Case{"pic.JPG", "png", true, "pic.JPG"}, Case{"pic.jpeg", "png", true, "./pic.png"}})
    {
        const QString Path = QString::fromLatin1(c.Path);
        const QString Suffix = QString::fromLatin1(c.Suffix);
        EXPECT_EQ(QString::fromLatin1(c.Expected),
                  c.Image ? fixupImageFileSuffix(Path, Suffix) : fixupFileSuffix(Path, Suffix))
            << c.Path;
    }
}

TEST_F(FileHelpersTest, PluginNamesAndReleaseCheck)
{
    // The plugin name drops the directory and everything from the first dot; a file name that
    // already has ".so" is returned unchanged.
    EXPECT_EQ(QStringLiteral("libfoo"), CPluginLoader::pluginNameFromFilePath(QStringLiteral("/lib/libfoo.so.1")));
    EXPECT_EQ(QStringLiteral("libfoo.so"), CPluginLoader::pluginFileName(QStringLiteral("libfoo.so")));

    // The check fails for a loader without a file, for a non-library file and for a fake ".so".
    EXPECT_FALSE(CPluginLoader().isDebugReleaseCompatible());
    write("notes.txt", "x");
    EXPECT_FALSE(CPluginLoader(path("notes.txt")).isDebugReleaseCompatible());
    write("libfake.so", "not a library");
    EXPECT_FALSE(CPluginLoader(path("libfake.so")).isDebugReleaseCompatible());
}

TEST_F(FileHelpersTest, SettingsProxyEndsOpenGroupsAndReleasesTheLock)
{
    QSettings Settings(path("settings.ini"), QSettings::IniFormat);
    QMutex Lock;
    {
        CSettingsProxy Proxy(&Settings, &Lock);
        // The proxy holds the mutex for its whole lifetime, so tryLock in the same thread fails.
        EXPECT_FALSE(Lock.tryLock());
        Proxy.setValue(QStringLiteral("Pump"), QStringLiteral("Rate"), 3);
        EXPECT_EQ(3, Proxy.valueFromGroup(QStringLiteral("Pump"), QStringLiteral("Rate"), 0).toInt());
        Proxy.beginGroup(QStringLiteral("A"));
        // operator-> reaches the QSettings object directly, and the group opened that way is still
        // ended by the proxy.
        Proxy->beginGroup(QStringLiteral("B"));
        Proxy.setValue(QStringLiteral("Key"), 1);
        EXPECT_EQ(QStringLiteral("A/B"), Settings.group());
    }
    // Destroying the proxy ended both open groups and released the mutex; the value written inside
    // them is stored under "A/B/Key".
    EXPECT_TRUE(Settings.group().isEmpty());
    EXPECT_EQ(1, Settings.value(QStringLiteral("A/B/Key")).toInt());
    ASSERT_TRUE(Lock.tryLock());
    Lock.unlock();

    CSettingsProxy Proxy(&Settings, &Lock);
    // setFinished releases the settings and the lock early. After it the settings object is null,
    // value() returns the default, and a second call is harmless.
    Proxy.setFinished();
    EXPECT_EQ(nullptr, Proxy.settingsObject());
    Proxy.setFinished();
    EXPECT_EQ(QVariant(5), Proxy.value(QStringLiteral("x"), 5));
    ASSERT_TRUE(Lock.tryLock());
    Lock.unlock();
}
