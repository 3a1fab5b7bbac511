/*
 * Builds the four I/O objects a simulated axis owns, each named by the axis name plus its kind
 * (axis "X" gives "XDigitalIn") and tied to the axis as its device.
 */
#include <driver/sim/Axis/SimAxisIo.h>

#include <driver/sim/Axis/SimAxis.h>

namespace Vxl {

namespace {

// CSimAxis derives from three interfaces; the cast picks the IDeviceInterface base that the I/O
// constructors take.
IDeviceInterface* axisDevice(CSimAxis* SimAxis)
{
    return static_cast<IDeviceInterface*>(SimAxis);
}

} // namespace

CSimAxisDigitalIn::CSimAxisDigitalIn(CSimAxis* SimAxis)
    : CSimDigitalIn(SimAxis->getName() + "DigitalIn", axisDevice(SimAxis))
{
}

CSimAxisDigitalIn::~CSimAxisDigitalIn() = default;

CSimAxisDigitalOut::CSimAxisDigitalOut(CSimAxis* SimAxis)
    : CSimDigitalOut(SimAxis->getName() + "DigitalOut", axisDevice(SimAxis))
{
}

CSimAxisDigitalOut::~CSimAxisDigitalOut() = default;

CSimAxisAnalogIn::CSimAxisAnalogIn(CSimAxis* SimAxis)
    : CSimAnalogIn(SimAxis->getName() + "AnalogIn", axisDevice(SimAxis))
{
}

CSimAxisAnalogIn::~CSimAxisAnalogIn()
{
    // Stops the noise simulation before the base class is torn down.
    stopNoiseSimulation();
}

CSimAxisAnalogOut::CSimAxisAnalogOut(CSimAxis* SimAxis)
    : CSimAnalogOut(SimAxis->getName() + "AnalogOut", axisDevice(SimAxis))
{
}

CSimAxisAnalogOut::~CSimAxisAnalogOut() = default;

} // namespace Vxl
