#pragma once
// Private part of the EPOS4 axis: its I/O devices and the forwarding of
// received process data to them.
#include <driver/canopen/Axis/EposAxisBasePrivate.h>

#include <opalio/common/CANopenTypes.h>

#include <memory>

namespace Vxl {

class CEpos4AnalogIn;
class CEpos4AnalogOut;
class CDS402StandardDigitalIn;
class CDS402StandardDigitalOut;
class CEpos4ProcDataGate;

class CEpos4AxisPrivate : public CEposAxisBasePrivate {
public:
    CEpos4AxisPrivate();
    ~CEpos4AxisPrivate() override;

    // The node's process-data callback: analog input changes (0x3160) and
    // digital input changes (0x60FD) become channel events; failures are
    // logged on the device logger.
    void onProcessDataChanged(const Kelvo::CObjDicIndex& Index);

    std::shared_ptr<CEpos4AnalogIn> AnalogIn;
    std::shared_ptr<CEpos4AnalogOut> AnalogOut;
    std::shared_ptr<CDS402StandardDigitalIn> DigitalIn;
    // A subclass may put its own outputs here.
    std::shared_ptr<CDS402StandardDigitalOut> DigitalOut;
    // What the node's callback holds: closed when the axis goes.
    std::shared_ptr<CEpos4ProcDataGate> ProcDataGate;
};

} // namespace Vxl
