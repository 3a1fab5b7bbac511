#pragma once
// Host GPIO lines. Every access goes through one process-wide backend, the
// Linux sysfs interface by default; tests install their own backend.
#include <kelvo/ErrorCodes.h>

#include <memory>
#include <mutex>
#include <string>

namespace Kelvo {

enum ePinDirection { INPUT_PIN = 0, OUTPUT_PIN = 1 };
enum ePinMode { PIN_MODE_HW = 0, PIN_MODE_INVERT = 1 };
enum ePinValue { LOW = 0, HIGH = 1 };

// The operations on one GPIO line. Levels are line levels (no inversion).
// Results are 0 (readLine: the level 0 or 1) or a negative error code.
class IGpioBackend {
public:
    virtual ~IGpioBackend() = default;
    // Makes the line available to this process (exports it if needed).
    virtual TErrCode exportLine(unsigned Line) = 0;
    // Exports the line if needed and sets its direction.
    virtual TErrCode connectLine(unsigned Line, ePinDirection Direction) = 0;
    virtual int readLine(unsigned Line) = 0;
    virtual TErrCode writeLine(unsigned Line, ePinValue Level) = 0;
    // Gives the line back (unexports it).
    virtual TErrCode releaseLine(unsigned Line) = 0;
};

// The Linux sysfs GPIO interface below a root directory.
class CSysfsGpioBackend : public IGpioBackend {
public:
    static constexpr const char* DEFAULT_ROOT = "/sys/class/gpio";

    explicit CSysfsGpioBackend(std::string Root = DEFAULT_ROOT);

    std::string root() const;
    void setRoot(std::string Root);

    TErrCode exportLine(unsigned Line) override;
    TErrCode connectLine(unsigned Line, ePinDirection Direction) override;
    int readLine(unsigned Line) override;
    TErrCode writeLine(unsigned Line, ePinValue Level) override;
    TErrCode releaseLine(unsigned Line) override;

private:
    std::string lineDir(unsigned Line) const;

    mutable std::mutex m_Mutex;
    std::string m_Root;
};

// The backend every GPIO access of the process uses.
std::shared_ptr<IGpioBackend> gpioBackend();
// Replaces the process-wide backend; null restores the default sysfs backend.
void setGpioBackend(std::shared_ptr<IGpioBackend> Backend);
// The default backend (a sysfs backend on "/sys/class/gpio").
std::shared_ptr<CSysfsGpioBackend> defaultGpioBackend();

// Plain line functions over the process-wide backend; 0 or a negative code.
int gpio_export(unsigned int Gpio);
int gpio_unexport(unsigned int Gpio);
// Out is OUTPUT_PIN (or any non-zero value) for an output, INPUT_PIN for an input.
int gpio_set_dir(unsigned int Gpio, unsigned int Out);
// Value is HIGH (or any non-zero value) or LOW.
int gpio_set_value(unsigned int Gpio, unsigned int Value);

} // namespace Kelvo
