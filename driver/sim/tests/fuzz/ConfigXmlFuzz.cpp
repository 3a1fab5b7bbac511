// Fuzz target: bytes as the configuration directory's device_properties.xml
// and, after the first NUL byte, as the plug-in file "fuzz_plugin.xml",
// read by the configurator with the simulated and the generic device
// factories registered.
// Invariants: a configuration error is one of the configuration exceptions
// or a property-tree error, always with a message; every input leaves a
// fresh environment empty after shutdown (leaks are the sanitizer's).
#include <core/Environment.h>
#include <core/TolvexEnvironmentConfigurator.h>
#include <device/RegisterDeviceFactories.h>
#include <driver/sim/RegisterSimFactories.h>

#include <common/Exceptions.h>

#include <kelvo/AlarmTimer.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/property_tree/exceptions.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// One directory per process, removed at exit.
const fs::path& configDirectory()
{
    // The lambda runs once, on first use. mkdtemp rewrites the XXXXXX in place, which is why it
    // gets the string's writable buffer.
    static const fs::path Directory = [] {
        std::string Template = (fs::temp_directory_path() / "vxl-config-fuzz-XXXXXX").string();
        // Without a directory no input can be run, so the process stops.
        if (::mkdtemp(Template.data()) == nullptr)
            std::abort();
        // The exit handler calls configDirectory() again, which returns the already-built static;
        // the error_code overload keeps removal errors from throwing.
        std::atexit([] {
            std::error_code Error;
            fs::remove_all(configDirectory(), Error);
        });
        return fs::path(Template);
    }();
    return Directory;
}

void writeFile(const fs::path& Path, const uint8_t* Data, size_t Size)
{
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    // A short or failed write would hand the configurator something other than the input.
    FUZZ_CHECK(Out.good(), "the configuration file is written");
}

bool hasMessage(const std::exception& Error)
{
    // An empty what() counts as having no message.
    return Error.what() != nullptr && std::strlen(Error.what()) > 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    // Static, so the manager outlives every run; it is installed for each input and unset at the
    // end.
    static Kelvo::CManualAlarmTimerManager Timers;
    Kelvo::CAlarmTimerManager::setDefaultManager(&Timers);

    const fs::path& Directory = configDirectory();
    // memchr is skipped for empty input, where Data may be null. Example: bytes "ab\0cd" give
    // MainSize 2, a main file "ab" and a plug-in file "cd"; without a NUL the whole input is the
    // main file.
    const uint8_t* Nul = Size != 0 ? static_cast<const uint8_t*>(std::memchr(Data, 0, Size)) : nullptr;
    const size_t MainSize = Nul != nullptr ? static_cast<size_t>(Nul - Data) : Size;
    writeFile(Directory / "device_properties.xml", Data, MainSize);
    std::error_code Error;
    // The previous input's plug-in file is removed first, so an input without a NUL runs with no
    // plug-in file.
    fs::remove(Directory / "fuzz_plugin.xml", Error);
    // Size - MainSize - 1 skips the NUL itself; a NUL as the last byte gives an empty plug-in
    // file.
    if (Nul != nullptr)
        writeFile(Directory / "fuzz_plugin.xml", Nul + 1, Size - MainSize - 1);

    // Shutting down before connecting the factories gives each input a fresh environment, so
    // registrations do not pile up across runs.
    Vxl::CEnvironment::getInstance()->shutdown();
    Vxl::CEnvironment* Environment = Vxl::CEnvironment::getInstance();
    Environment->registerFactories().connect(Vxl::RegisterSimFactories());
    Environment->registerFactories().connect(Vxl::RegisterDeviceFactories());
    // The configurator lives inside the try, so its destructor has run before the registry checks
    // below.
    try {
        Vxl::CTolvexEnvironmentConfigurator Configurator;
        Configurator.configureEnvironment(Directory.string());
    } catch (const Vxl::CConfigurationException& e) {
        FUZZ_CHECK(hasMessage(e), "a configuration error has a message");
    } catch (const Vxl::CPropertyException& e) {
        FUZZ_CHECK(hasMessage(e), "a property error has a message");
    } catch (const Vxl::CBadCastException& e) {
        FUZZ_CHECK(hasMessage(e), "a bad-cast error has a message");
    } catch (const boost::property_tree::ptree_error& e) {
        FUZZ_CHECK(hasMessage(e), "a property-tree error has a message");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        FUZZ_CHECK(false, "only configuration and property-tree errors leave the configurator");
    }
    // After this second shutdown, getInstance must hand out an environment with empty registries,
    // whatever the input configured.
    Vxl::CEnvironment::getInstance()->shutdown();
    Environment = Vxl::CEnvironment::getInstance();
    FUZZ_CHECK(Environment->deviceRegistry().getAllNames().empty(), "a fresh environment has no devices");
    FUZZ_CHECK(Environment->busRegistry().getAllNames().empty(), "a fresh environment has no buses");
    FUZZ_CHECK(Environment->ioChannelRegistry().getAllNames().empty(), "a fresh environment has no channels");
    // The environment is shut down while the timer manager is still installed.
    Environment->shutdown();
    Kelvo::CAlarmTimerManager::setDefaultManager(nullptr);
    return 0;
}
