#pragma once
// Installs a fake SPI kernel and a fake GPIO backend process-wide, sharing one
// trace, and restores the real ones when destroyed. Buses created while it
// lives use the fake kernel.
#include "FakeGpioBackend.h"
#include "FakeSpiKernel.h"
#include "HardwareTrace.h"

#include <memory>

namespace PinoraTest {

class FakeHardware {
public:
    FakeHardware();
    ~FakeHardware();
    FakeHardware(const FakeHardware&) = delete;
    FakeHardware& operator=(const FakeHardware&) = delete;

    std::shared_ptr<HardwareTrace> trace;
    std::shared_ptr<FakeSpiKernel> spi;
    std::shared_ptr<FakeGpioBackend> gpio;
};

} // namespace PinoraTest
