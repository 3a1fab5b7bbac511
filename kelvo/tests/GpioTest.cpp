/*
 * Tests the pin class and the gpio_* line functions against a backend that can be swapped out. A
 * recording backend logs each line operation as text and answers with scripted levels or one
 * shared failure code, so the tests can check exactly which backend calls a pin makes and how it
 * maps levels and codes. A scope object installs a backend for its lifetime and sets it to null on
 * destruction, after which gpioBackend() is the default sysfs backend again. The sysfs fixture
 * points a real sysfs backend at a temporary directory, so export, direction and value writes can
 * be read back as file contents.
 */
#include <kelvo/Gpio.h>
#include <kelvo/LinuxIoPin.h>

#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Kelvo;

namespace {

// Records line operations and answers scripted levels and failures.
class RecordingBackend : public IGpioBackend {
public:
    TErrCode exportLine(unsigned Line) override
    {
        calls.push_back("export " + std::to_string(Line));
        return failure;
    }
    TErrCode connectLine(unsigned Line, ePinDirection Direction) override
    {
        calls.push_back("connect " + std::to_string(Line) + (Direction == OUTPUT_PIN ? " out" : " in"));
        return failure;
    }
    int readLine(unsigned Line) override
    {
        calls.push_back("read " + std::to_string(Line));
        // A nonzero failure replaces the level, so a failing read returns the code itself; an
        // unscripted line reads 0 because map operator[] inserts a zero entry.
        return failure ? failure : levels[Line];
    }
    TErrCode writeLine(unsigned Line, ePinValue Level) override
    {
        calls.push_back("write " + std::to_string(Line) + "=" + std::to_string(Level));
        return failure;
    }
    TErrCode releaseLine(unsigned Line) override
    {
        calls.push_back("release " + std::to_string(Line));
        return failure;
    }

    // One entry per backend call in call order, e.g. "write 4=0" or "connect 7 out".
    std::vector<std::string> calls;
    std::map<unsigned, int> levels;
    // Every method returns this code, so setting it to e.g. -16 makes all operations fail alike.
    TErrCode failure = 0;
};

// Destruction passes null, which the second test shows puts the default backend back; each test
// thus leaves no recording backend installed.
class GpioBackendScope {
public:
    explicit GpioBackendScope(std::shared_ptr<IGpioBackend> Backend) { setGpioBackend(std::move(Backend)); }
    ~GpioBackendScope() { setGpioBackend(nullptr); }
};

} // namespace

TEST(GpioTest, PinInvertsLevelsAndPassesCodesThrough)
{
    auto backend = std::make_shared<RecordingBackend>();
    GpioBackendScope scope(backend);

    // With PIN_MODE_INVERT a write of HIGH reaches the backend as 0 and a read of level 1 returns
    // 0; the HW-mode pin passes both unchanged.
    CLinuxIoPin inverted(4, OUTPUT_PIN, PIN_MODE_INVERT);
    CLinuxIoPin plain(5, INPUT_PIN, PIN_MODE_HW);
    EXPECT_TRUE(backend->calls.empty()) << "construction touches no line";

    EXPECT_EQ(inverted.write(HIGH), 0);
    EXPECT_EQ(inverted.write(LOW), 0);
    EXPECT_EQ(plain.write(HIGH), 0) << "a pin not connected goes to the backend as it is";
    backend->levels[4] = 1;
    backend->levels[5] = 1;
    EXPECT_EQ(inverted.read(), 0);
    EXPECT_EQ(plain.read(), 1);
    EXPECT_EQ(backend->calls,
              (std::vector<std::string>{"write 4=0", "write 4=1", "write 5=1", "read 4", "read 5"}));

    backend->calls.clear();
    backend->failure = -16;
    // The backend's code comes back unchanged; a pin does not turn it into a code of its own.
    EXPECT_EQ(inverted.connect(), -16);
    EXPECT_EQ(inverted.read(), -16) << "a failed read is not inverted";
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"connect 4 out", "read 4"}));

    // The copy is independent: configure changes only the copy, and it also resets the copy's mode
    // to PIN_MODE_HW although the source was inverted.
    CLinuxIoPin copy = inverted;
    copy.configure(9, INPUT_PIN);
    EXPECT_EQ(inverted.pinNumber(), 4u);
    EXPECT_EQ(copy.pinNumber(), 9u);
    EXPECT_EQ(copy.mode(), PIN_MODE_HW);
}

TEST(GpioTest, LineFunctionsUseTheInstalledBackendUntilReset)
{
    auto backend = std::make_shared<RecordingBackend>();
    {
        GpioBackendScope scope(backend);
        // Each function maps to exactly one backend call: set_dir becomes connect, set_value
        // becomes write, unexport becomes release.
        EXPECT_EQ(gpio_export(7), 0);
        EXPECT_EQ(gpio_set_dir(7, OUTPUT_PIN), 0);
        EXPECT_EQ(gpio_set_value(7, HIGH), 0);
        EXPECT_EQ(gpio_set_value(7, LOW), 0);
        EXPECT_EQ(gpio_set_dir(7, INPUT_PIN), 0);
        EXPECT_EQ(gpio_unexport(7), 0);
        backend->failure = -13;
        // The call is still recorded before the -13 comes back, which is why "write 7=1" ends the
        // expected list.
        EXPECT_EQ(gpio_set_value(7, 1), -13);
    }
    EXPECT_EQ(backend->calls,
              (std::vector<std::string>{"export 7", "connect 7 out", "write 7=1", "write 7=0", "connect 7 in",
                                        "release 7", "write 7=1"}));
    // Outside the scope the installed backend is null again, and the functions fall back to the
    // default sysfs backend.
    EXPECT_EQ(gpioBackend(), std::static_pointer_cast<IGpioBackend>(defaultGpioBackend()));
    EXPECT_EQ(defaultGpioBackend()->root(), "/sys/class/gpio");
}

class SysfsGpioTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so dir exists before the backend takes its path, and
    // scope is destroyed first, uninstalling the backend while dir still exists.
    SysfsGpioTest()
        : backend(std::make_shared<CSysfsGpioBackend>(dir.path()))
        , scope(backend)
    {
        // Empty control files read back as "" until the backend writes into them.
        dir.write("export", "");
        dir.write("unexport", "");
    }

    VxlTest::TempDir dir;
    std::shared_ptr<CSysfsGpioBackend> backend;
    GpioBackendScope scope;
};

TEST_F(SysfsGpioTest, ExportedLineIsConfiguredWrittenAndRead)
{
    // A gpio17 directory that already exists counts as an exported line, so connect leaves the
    // export file untouched.
    dir.write("gpio17/direction", "in");
    dir.write("gpio17/value", "0");

    CLinuxIoPin pin(17, OUTPUT_PIN);
    EXPECT_EQ(pin.connect(), 0);
    EXPECT_EQ(VxlTest::readFile(dir.file("export")), "") << "an exported line is not exported again";
    EXPECT_EQ(VxlTest::readFile(dir.file("gpio17/direction")), "out");
    EXPECT_EQ(pin.write(HIGH), 0);
    EXPECT_EQ(VxlTest::readFile(dir.file("gpio17/value")), "1");
    EXPECT_EQ(pin.read(), 1);

    // The same line through an inverted pin: writing HIGH stores "0", and reading that "0" gives
    // 1.
    CLinuxIoPin inverted(17, OUTPUT_PIN, PIN_MODE_INVERT);
    EXPECT_EQ(inverted.write(HIGH), 0);
    EXPECT_EQ(VxlTest::readFile(dir.file("gpio17/value")), "0");
    EXPECT_EQ(inverted.read(), 1);

    CLinuxIoPin input(17, INPUT_PIN);
    EXPECT_EQ(input.connect(), 0);
    EXPECT_EQ(VxlTest::readFile(dir.file("gpio17/direction")), "in");

    // Content that is not a level gives -5 rather than a parsed value.
    dir.write("gpio17/value", "x");
    EXPECT_EQ(pin.read(), -5) << "a value that is not a level";

    EXPECT_EQ(gpio_unexport(17), 0);
    EXPECT_EQ(VxlTest::readFile(dir.file("unexport")), "17");
}

TEST_F(SysfsGpioTest, MissingLineIsExportedAndFailuresAreNegativeErrno)
{
    // Nothing creates gpio18 after its number is written to export, so connect, write and read all
    // fail with -2.
    CLinuxIoPin pin(18, OUTPUT_PIN);
    EXPECT_EQ(pin.connect(), -2) << "no directory appears after the export";
    EXPECT_EQ(VxlTest::readFile(dir.file("export")), "18");
    EXPECT_EQ(pin.write(HIGH), -2);
    EXPECT_EQ(pin.read(), -2);

    boost::filesystem::remove(dir.file("export"));
    EXPECT_EQ(gpio_export(19), -2);

    // The root can be changed on the installed backend; under an absent directory every operation
    // fails with -2.
    backend->setRoot(dir.file("absent"));
    EXPECT_EQ(backend->root(), dir.file("absent"));
    EXPECT_EQ(gpio_set_dir(20, 1), -2);
}
