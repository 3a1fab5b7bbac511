/*
 * Drives a status LED through a GPIO line: the constructor exports the line and makes it an
 * output, setOn writes high or low, and the destructor unexports it. A negative pin makes all
 * three do nothing.
 */
#include <opalio/slave/linux_gpio/LinuxGpioLedControl.h>

#include <kelvo/Gpio.h>
#include <opalio/common/OpaloLog.h>

namespace Kelvo {

namespace {
// Line numbers are never negative; such a pin is left alone.
bool validPin(int Pin)
{
    if (Pin >= 0)
        return true;
    logReturnCode(-22);
    return false;
}
} // namespace

CLinuxGpioLedControl::CLinuxGpioLedControl(int GpioPin) : m_GpioPin(GpioPin)
{
    if (!validPin(m_GpioPin))
        return;
    const unsigned Line = static_cast<unsigned>(m_GpioPin);
    // A line that could not be exported is not given a direction.
    if (logIfError(gpio_export(Line)) < 0)
        return;
    (void)logIfError(gpio_set_dir(Line, OUTPUT_PIN));
}

CLinuxGpioLedControl::~CLinuxGpioLedControl()
{
    if (m_GpioPin >= 0)
        (void)logIfError(gpio_unexport(static_cast<unsigned>(m_GpioPin)));
}

void CLinuxGpioLedControl::setOn(bool On)
{
    if (m_GpioPin >= 0)
        (void)gpio_set_value(static_cast<unsigned>(m_GpioPin), On ? HIGH : LOW);
}

} // namespace Kelvo
