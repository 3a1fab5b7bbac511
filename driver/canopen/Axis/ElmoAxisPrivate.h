#pragma once
// Private part of the Elmo axis: its I/O blocks and the gate of the node's
// process-data callback. The Mx7 pump axis derives its own from it.
#include <driver/canopen/Axis/AxisCANopenDS402Private.h>
#include <driver/canopen/Axis/DS402DigitalIo.h>
#include <driver/canopen/Axis/ElmoAxis.h>

#include <opalio/common/CANopenTypes.h>

#include <memory>
#include <mutex>

namespace Vxl {

class CElmoAxisPrivate;

// The node's process-data callback reaches the private part through this
// gate, which the axis closes before it goes: a callback running on the
// stack's event thread ends first, and none starts afterwards.
class CElmoProcDataGate {
public:
    explicit CElmoProcDataGate(CElmoAxisPrivate* d) : m_d(d) {}
    void operator()(const Kelvo::CObjDicIndex& Index);
    void close();

private:
    std::recursive_mutex m_Mutex;
    CElmoAxisPrivate* m_d;
};

class CElmoAxisPrivate : public CAxisCANopenDS402Private {
public:
    CElmoAxisPrivate() = default;
    ~CElmoAxisPrivate() override;

    // A received change of an input object becomes channel events; runs on
    // the stack's event thread and lets no exception out.
    void onProcessDataChanged(const Kelvo::CObjDicIndex& Index);

    std::shared_ptr<CElmoAnalogIn> AnalogIn;
    std::shared_ptr<CDS402StandardDigitalIn> DigitalIn;
    std::shared_ptr<CDS402StandardDigitalOut> DigitalOut;
    std::shared_ptr<CElmoProcDataGate> ProcDataGate;
};

} // namespace Vxl
