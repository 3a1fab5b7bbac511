#pragma once
// A status LED on a Linux GPIO line.
#include <opalio/slave/LedIndicator.h>

namespace Kelvo {

class CLinuxGpioLedControl : public ILedControl {
public:
    // Exports the line and makes it an output; failures are logged.
    explicit CLinuxGpioLedControl(int GpioPin);
    // Gives the line back.
    ~CLinuxGpioLedControl() override;
    CLinuxGpioLedControl(const CLinuxGpioLedControl&) = delete;
    CLinuxGpioLedControl& operator=(const CLinuxGpioLedControl&) = delete;

    void setOn(bool On) override;
    int gpioPin() const { return m_GpioPin; }

private:
    int m_GpioPin;
};

} // namespace Kelvo
