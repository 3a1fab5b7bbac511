#pragma once
// One GPIO line with its direction and polarity. Inversion is applied here,
// so the backend always sees line levels.
#include <kelvo/Gpio.h>

namespace Kelvo {

class CLinuxIoPin {
public:
    CLinuxIoPin() = default;
    CLinuxIoPin(unsigned Pin, ePinDirection Direction, ePinMode Mode = PIN_MODE_HW);

    // Records the settings; the line is not touched.
    void configure(unsigned Pin, ePinDirection Direction, ePinMode Mode = PIN_MODE_HW);

    // Prepares the line (export, direction); 0 or a negative code.
    TErrCode connect();
    // The logical level, 0 or 1, or a negative code.
    int read();
    // Sets the logical level (any value but LOW is HIGH); 0 or a negative code.
    TErrCode write(ePinValue Level);

    unsigned pinNumber() const { return m_Pin; }
    ePinDirection direction() const { return m_PinDirection; }
    ePinMode mode() const { return m_PinMode; }

private:
    unsigned m_Pin = 0;
    ePinDirection m_PinDirection = INPUT_PIN;
    ePinMode m_PinMode = PIN_MODE_HW;
};

} // namespace Kelvo
