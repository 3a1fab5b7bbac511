/*
 * Installs a fake SPI kernel and GPIO backend while alive, both logging to one shared trace in
 * call order.
 */
#include "FakeHardware.h"

namespace PinoraTest {

FakeHardware::FakeHardware()
    : trace(std::make_shared<HardwareTrace>())
    , spi(std::make_shared<FakeSpiKernel>(trace))
    , gpio(std::make_shared<FakeGpioBackend>(trace))
{
    Pinora::setSpiKernel(spi);
    Kelvo::setGpioBackend(gpio);
}

FakeHardware::~FakeHardware()
{
    Pinora::setSpiKernel(nullptr);
    Kelvo::setGpioBackend(nullptr);
}

} // namespace PinoraTest
