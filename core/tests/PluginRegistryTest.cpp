/*
 * Tests how the environment finds and loads plug-ins: the order of search directories, which files
 * count as shared libraries, and skipping missing files, invalid plug-ins and files the dynamic
 * loader refuses, with the reasons logged. Loading uses the test plug-in libtp from
 * VXL_TEST_PLUGIN_DIR, which logs "tp registered" on TpLogger each time it registers Tp::CBus and
 * Tp::CDevice factories. It also checks that a plug-in registers once per full initialisation,
 * that the first factory of a type stays and null factories are refused, and that plug-in objects
 * are destroyed before the library is unmapped.
 */
#include "EnvTestSupport.h"

#include <core/PluginRegistry.h>

#include <kelvo/Env.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <boost/filesystem.hpp>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace VxlCoreTest;
using boost::property_tree::ptree;
namespace fs = boost::filesystem;

namespace {

const std::string PluginDir = VXL_TEST_PLUGIN_DIR;

bool isMapped(const std::string& FileName)
{
    // Reads the process's memory map on Linux; a match shows the library is still loaded.
    std::ifstream Maps("/proc/self/maps");
    std::string Line;
    while (std::getline(Maps, Line)) {
        if (Line.find(FileName) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Counts how often libtp's registration ran.
int tpRegistrations(const VxlTest::LogCapture& Log)
{
    int Count = 0;
    for (const auto& Text : Log.texts("TpLogger")) {
        Count += Text == "tp registered" ? 1 : 0;
    }
    return Count;
}

// Plugin entries are names without extension; Lists adds object lists after the PluginList.
ptree pluginConfig(std::initializer_list<const char*> Plugins, const std::string& Lists = "")
{
    std::string Xml = "<Root><Environment/><PluginList>";
    for (const char* Plugin : Plugins) {
        Xml += std::string("<Plugin>") + Plugin + "</Plugin>";
    }
    return EnvironmentFixture::parseXml(Xml + "</PluginList>" + Lists + "</Root>").get_child("Root");
}

class PluginRegistry : public EnvironmentFixture {
protected:
    void SetUp() override
    {
        EnvironmentFixture::SetUp();
        ::unsetenv("local_prefix");
    }
};

} // namespace

TEST_F(PluginRegistry, SearchesConfiguredApplicationRepositoryThenUserPaths)
{
    VxlTest::TempDir Configured;
    Vxl::CPluginRegistry Registry(env());
    // A repeated path returns false and is not added again.
    EXPECT_TRUE(Registry.addPluginSearchPath("/user/b"));
    EXPECT_TRUE(Registry.addPluginSearchPath("/user/a"));
    EXPECT_FALSE(Registry.addPluginSearchPath("/user/b"));
    ptree Properties;
    Properties.put("Environment.PluginDirectory", Configured.path());
    const std::string AppDir = Kelvo::getApplicationDirPath() + "/plugins/vorlixcan";
    EXPECT_EQ(AppDir, Vxl::CPluginRegistry::pluginDirectoryPath());
    // Order: an existing configured directory, the application directory, the repository
    // directory, then user paths sorted, a before b, despite being added in the other order.
    EXPECT_EQ((std::vector<std::string>{Configured.path(), AppDir, "/lib/plugins/vorlixcan", "/user/a", "/user/b"}),
              Registry.pluginSearchPaths(Properties));

    // A configured directory that does not exist is left out, and local_prefix now prefixes the
    // repository directory.
    Properties.put("Environment.PluginDirectory", Configured.path() + "/missing");
    ::setenv("local_prefix", "/opt/vxl", 1);
    EXPECT_EQ((std::vector<std::string>{AppDir, "/opt/vxl/lib/plugins/vorlixcan", "/user/a", "/user/b"}),
              Registry.pluginSearchPaths(Properties));
    EXPECT_EQ("/opt/vxl/lib", Vxl::repositoryLibsPath());
}

TEST_F(PluginRegistry, ApplicationDirectoryWinsOverAUserPath)
{
    const fs::path AppPluginDir = Vxl::CPluginRegistry::pluginDirectoryPath();
    const fs::path Created = AppPluginDir.parent_path();
    // The copy goes into the real application plug-in directory, so the test remembers whether its
    // parent existed in order to restore it.
    const bool Existed = fs::exists(Created);
    fs::create_directories(AppPluginDir);
    const fs::path AppCopy = AppPluginDir / "libtp.so";
    fs::copy_file(PluginDir + "/libtp.so", AppCopy, fs::copy_option::overwrite_if_exists);
    std::string Loaded;
    {
        Vxl::CPluginRegistry Registry(env());
        Registry.addPluginSearchPath(PluginDir);
        // libtp sits in both the application directory and PluginDir; the application copy must be
        // the one loaded.
        Registry.loadPlugins(pluginConfig({"libtp"}));
        ASSERT_EQ(1u, Registry.loadedPlugins().size());
        Loaded = Registry.loadedPlugins().begin()->first;
        // The plug-in's factories go before its library.
        env()->getBusFactoryRegistry().clear();
        env()->getDeviceFactoryRegistry().clear();
    }
    fs::remove(AppCopy);
    if (!Existed) {
        fs::remove_all(Created);
    }
    EXPECT_EQ(AppCopy.string(), Loaded);
}

TEST_F(PluginRegistry, SharedLibrariesAreRegularFilesEndingInSo)
{
    VxlTest::LogCapture Log({"EnvLogger"});
    VxlTest::TempDir Dir;
    const std::string Upper = Dir.write("libtp.SO", "x");
    const std::string Versioned = Dir.write("libtp.so.1", "x");
    // The extension check ignores case, so .SO passes, while a versioned name like .so.1 does not.
    EXPECT_TRUE(Vxl::isSharedLibrary(Upper));
    EXPECT_TRUE(Log.contains("EnvLogger", log4cplus::TRACE_LOG_LEVEL, "Shared library found: " + Upper));
    EXPECT_FALSE(Vxl::isSharedLibrary(Versioned));
    EXPECT_TRUE(Log.contains("EnvLogger", log4cplus::TRACE_LOG_LEVEL, "No shared library: " + Versioned));
    // Directories and an empty path are refused.
    EXPECT_FALSE(Vxl::isSharedLibrary(Dir.path()));
    EXPECT_TRUE(Log.contains("EnvLogger", log4cplus::TRACE_LOG_LEVEL, "No regular file: " + Dir.path()));
    EXPECT_FALSE(Vxl::isSharedLibrary(""));
    EXPECT_EQ("x.so", Vxl::pluginFileName("x"));
    EXPECT_EQ(".so", Vxl::sharedLibraryExtension());
}

TEST_F(PluginRegistry, MissingAndInvalidPluginsAreSkipped)
{
    VxlTest::LogCapture Log({"EnvLogger", "TpLogger"});
    env()->addPluginSearchPath(PluginDir);
    // missing is not found, tp_bad loads but is not a valid plug-in, libtp loads normally.
    ptree Config = pluginConfig({"missing", "tp_bad", "libtp"});
    env()->initializeFromTree(Config);

    EXPECT_EQ(1, tpRegistrations(Log));
    EXPECT_TRUE(env()->getBusFactoryRegistry().exists("Tp::CBus"));
    EXPECT_TRUE(env()->getDeviceFactoryRegistry().exists("Tp::CDevice"));
    std::vector<std::string> Errors;
    for (const auto& Record : Log.records("EnvLogger")) {
        if (Record.level >= log4cplus::WARN_LOG_LEVEL) {
            Errors.push_back(Record.text);
        }
    }
    // Only tp_bad raises a warning; the missing plug-in is not reported at that level.
    EXPECT_EQ((std::vector<std::string>{"Loading plugin tp_bad.so caused the following error: The file " + PluginDir +
                                        "/tp_bad.so is not a valid plugin"}),
              Errors);
    // The invalid plug-in is unloaded again, the valid one stays mapped.
    EXPECT_FALSE(isMapped("tp_bad.so"));
    EXPECT_TRUE(isMapped("libtp.so"));
}

// The line ends with what the dynamic loader itself says about the file.
TEST_F(PluginRegistry, AFileTheLoaderRefusesIsSkippedWithTheLoadersReason)
{
    VxlTest::LogCapture Log({"EnvLogger", "TpLogger"});
    VxlTest::TempDir Dir;
    // Longer than an ELF header, so the loader reads it as one.
    std::string Lines;
    // Eight 40-byte lines, 320 bytes in all.
    for (int i = 0; i < 8; ++i) {
        Lines += "This text file is not a shared library.\n";
    }
    const std::string Text = Dir.write("text.so", Lines);
    const std::string Empty = Dir.write("empty.so", "");
    env()->addPluginSearchPath(Dir.path());
    env()->addPluginSearchPath(PluginDir);
    ptree Config = pluginConfig({"text", "empty", "libtp"});
    env()->initializeFromTree(Config);

    std::vector<std::string> Expected;
    for (const std::string& Path : {Text, Empty}) {
        // The expected reason is taken from dlopen itself for the same path, so the test does not
        // rely on the loader's wording.
        ASSERT_EQ(nullptr, ::dlopen(Path.c_str(), RTLD_LAZY)) << Path;
        const char* Reason = ::dlerror();
        ASSERT_NE(nullptr, Reason);
        ASSERT_NE(std::string::npos, std::string(Reason).find(Path)) << Reason;
        Expected.push_back("Loading plugin " + fs::path(Path).filename().string() +
                           " caused the following error: Could not load shared library " + Path + ": " + Reason);
    }
    std::vector<std::string> Errors;
    for (const auto& Record : Log.records("EnvLogger")) {
        if (Record.level >= log4cplus::WARN_LOG_LEVEL) {
            Errors.push_back(Record.text);
        }
    }
    EXPECT_EQ(Expected, Errors);
    // Skipped: the plug-in after them is loaded all the same.
    EXPECT_EQ(1, tpRegistrations(Log));
    EXPECT_TRUE(env()->getBusFactoryRegistry().exists("Tp::CBus"));
}

TEST_F(PluginRegistry, AMissingPluginIsTracedWithItsFileAndEverySearchDirectory)
{
    VxlTest::LogCapture Log({"EnvLogger"});
    VxlTest::TempDir Configured;
    env()->addPluginSearchPath(PluginDir);
    ptree Config = pluginConfig({"missing", "libtp"});
    Config.put("Environment.PluginDirectory", Configured.path());
    env()->initializeFromTree(Config);

    // Lists every searched directory in search order, comma separated, ending with the user path.
    const std::string Expected = "Plugin missing.so not found in the plugin search directories: " +
                                 Configured.path() + ", " + Vxl::CPluginRegistry::pluginDirectoryPath() +
                                 ", /lib/plugins/vorlixcan, " + PluginDir;
    EXPECT_TRUE(Log.contains("EnvLogger", log4cplus::TRACE_LOG_LEVEL, Expected));
    // The plug-in that is found gets no such line, and the missing one is
    // recorded at trace level only.
    EXPECT_FALSE(Log.containsFragment("EnvLogger", "libtp.so not found"));
    for (const auto& Record : Log.records("EnvLogger")) {
        if (Record.text.find("missing") != std::string::npos) {
            EXPECT_EQ(log4cplus::TRACE_LOG_LEVEL, Record.level) << Record.text;
        }
    }
    EXPECT_TRUE(env()->getBusFactoryRegistry().exists("Tp::CBus"));
}

TEST_F(PluginRegistry, PluginIsRegisteredOncePerInitialisation)
{
    VxlTest::LogCapture Log({"TpLogger"});
    env()->addPluginSearchPath(PluginDir);
    ptree Config = pluginConfig({"libtp"});
    env()->initializeFromTree(Config);
    ptree Again = pluginConfig({"libtp"});
    // addConfiguration does not load the plug-in again, so registration stays at 1.
    env()->addConfiguration(Again);
    EXPECT_EQ(1, tpRegistrations(Log));

    // A full initialisation starts over and registers the plug-in again.
    env()->initializeFromTree(Config);
    EXPECT_EQ(2, tpRegistrations(Log));
    EXPECT_TRUE(env()->getBusFactoryRegistry().exists("Tp::CBus"));
}

TEST_F(PluginRegistry, FirstFactoryOfATypeStaysAndNullFactoriesAreRefused)
{
    VxlTest::LogCapture Log({"EnvLogger"});
    Vxl::CPluginRegistry Registry(env());
    auto* First = new CCfgBusFactory;
    Registry.registerBus(First);
    // The second factory of the same type does not replace the first, yet both calls log the
    // "registered" line.
    Registry.registerBus(new CCfgBusFactory);
    EXPECT_EQ(First, env()->getBusFactoryRegistry().get("Test::Bus").get());
    int Lines = 0;
    for (const auto& Text : Log.texts("EnvLogger")) {
        Lines += Text == "PluginRegistry: bus factory Test::Bus registered." ? 1 : 0;
    }
    EXPECT_EQ(2, Lines);

    Log.clear();
    // Each null factory gives one ERROR line and registers nothing.
    Registry.registerBus(nullptr);
    Registry.registerDevice(nullptr);
    EXPECT_EQ(2u, Log.records("EnvLogger").size());
    EXPECT_EQ(log4cplus::ERROR_LOG_LEVEL, Log.records("EnvLogger")[0].level);
    EXPECT_EQ(1u, env()->getBusFactoryRegistry().count());
}

TEST_F(PluginRegistry, PluginObjectsAreDestroyedBeforeTheLibraryIsUnloaded)
{
    VxlTest::LogCapture Log({"TpLogger", "CtorDtorLogger"});
    env()->addPluginSearchPath(PluginDir);
    ptree Config = pluginConfig({"libtp"}, "<BusList><B Name=\"TpBus\"><Type>Tp::CBus</Type></B></BusList>"
                                           "<DeviceList><D Name=\"TpDev\"><Type>Tp::CDevice</Type></D></DeviceList>");
    env()->initializeFromTree(Config);
    ASSERT_TRUE(env()->deviceRegistry().exists("TpDev"));
    // Shutdown must destroy the plug-in's device first, then log the plug-in manager's and
    // environment's destruction last, and leave libtp unmapped.
    env()->shutdown();
    EXPECT_TRUE(Log.contains("TpLogger", log4cplus::TRACE_LOG_LEVEL, "tp device TpDev destroyed"));
    const auto Lines = Log.texts("CtorDtorLogger");
    ASSERT_GE(Lines.size(), 2u);
    EXPECT_EQ("DTOR IPluginManager", Lines[Lines.size() - 2]);
    EXPECT_EQ("DTOR CEnvironment", Lines.back());
    EXPECT_FALSE(isMapped("libtp.so"));
}
