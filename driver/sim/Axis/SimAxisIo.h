#pragma once
// The I/O objects every simulated axis owns, named after the axis:
// <axis>DigitalIn, <axis>DigitalOut, <axis>AnalogIn and <axis>AnalogOut.
#include <driver/sim/AnalogIn/SimAnalogIn.h>
#include <driver/sim/AnalogOut/SimAnalogOut.h>
#include <driver/sim/DigitalIn/SimDigitalIn.h>
#include <driver/sim/DigitalOut/SimDigitalOut.h>

namespace Vxl {

class CSimAxis;

class CSimAxisDigitalIn : public CSimDigitalIn {
public:
    explicit CSimAxisDigitalIn(CSimAxis* SimAxis);
    ~CSimAxisDigitalIn() override;
};

class CSimAxisDigitalOut : public CSimDigitalOut {
public:
    explicit CSimAxisDigitalOut(CSimAxis* SimAxis);
    ~CSimAxisDigitalOut() override;
};

class CSimAxisAnalogIn : public CSimAnalogIn {
public:
    explicit CSimAxisAnalogIn(CSimAxis* SimAxis);
    ~CSimAxisAnalogIn() override;
};

class CSimAxisAnalogOut : public CSimAnalogOut {
public:
    explicit CSimAxisAnalogOut(CSimAxis* SimAxis);
    ~CSimAxisAnalogOut() override;
};

} // namespace Vxl
