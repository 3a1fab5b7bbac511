/*
 * Applies a pin's polarity between callers and the process-wide GPIO backend. The backend is
 * fetched again on each call, so a replaced backend takes effect at once.
 */
#include "kelvo/LinuxIoPin.h"

namespace Kelvo {

CLinuxIoPin::CLinuxIoPin(unsigned Pin, ePinDirection Direction, ePinMode Mode)
    : m_Pin(Pin)
    , m_PinDirection(Direction)
    , m_PinMode(Mode)
{
}

void CLinuxIoPin::configure(unsigned Pin, ePinDirection Direction, ePinMode Mode)
{
    m_Pin = Pin;
    m_PinDirection = Direction;
    m_PinMode = Mode;
}

TErrCode CLinuxIoPin::connect()
{
    return gpioBackend()->connectLine(m_Pin, m_PinDirection);
}

int CLinuxIoPin::read()
{
    int level = gpioBackend()->readLine(m_Pin);
    if (level < 0)
        return level;
    bool high = level != 0;
    // Example: in PIN_MODE_INVERT a line level of 1 reads as 0, and write(HIGH) drives the line
    // LOW.
    if (m_PinMode == PIN_MODE_INVERT)
        high = !high;
    return high ? 1 : 0;
}

TErrCode CLinuxIoPin::write(ePinValue Level)
{
    bool high = Level != LOW;
    if (m_PinMode == PIN_MODE_INVERT)
        high = !high;
    return gpioBackend()->writeLine(m_Pin, high ? HIGH : LOW);
}

} // namespace Kelvo
