/*
 * Builds the EPOS4 axis: the EPOS axis base with two analog inputs and analog outputs, plus the
 * standard digital inputs and outputs unless a subclass hands in its own private part. A
 * process-data callback on the CANopen node passes received changes of the analog-input and
 * digital-input objects to the I/O blocks as channel events. The callback reaches the private part
 * through a gate that uses no mutex: it counts calls in flight, and close waits for them, except
 * for a call on the closing thread itself. The destructor removes the callback, closes the gate,
 * and only then frees the blocks.
 */
#include <driver/canopen/Axis/Epos4Axis.h>

#include <driver/canopen/Axis/AxisErrors.h>
#include <driver/canopen/Axis/DS402DigitalIo.h>
#include <driver/canopen/Axis/Epos4AxisPrivate.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/driver/ds402/Epos4Drive.h>

#include <log4cplus/loggingmacros.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <thread>

namespace Vxl {

// Stands between a node's process-data callback and the axis: the callback
// holds it, the axis closes it before its I/O devices go, and closing waits
// for a call in flight (but for the closing thread's own, when an input
// event destroys the axis).
class CEpos4ProcDataGate {
public:
    explicit CEpos4ProcDataGate(CEpos4AxisPrivate* d) : m_d(d) {}

    void operator()(const Kelvo::CObjDicIndex& Index)
    {
        // The count goes up before the flag is read, and close sets the flag before it reads the
        // count. With these sequentially consistent atomics, either close sees this call or this
        // call sees the flag.
        ++m_InFlight;
        // The outer gate is saved so that nested calls through other gates on the same thread
        // restore it on the way out.
        const CEpos4ProcDataGate* const Outer = t_Running;
        t_Running = this;
        if (!m_Closed.load())
            m_d->onProcessDataChanged(Index);
        t_Running = Outer;
        --m_InFlight;
    }
    void close()
    {
        m_Closed = true;
        // When close runs inside this gate's own call on the same thread, that call counts as one
        // and is not waited for, which avoids waiting forever. For example, the own call plus one
        // call on another thread give 2, and the loop waits until the count drops to 1.
        const int Own = t_Running == this ? 1 : 0;
        while (m_InFlight.load() > Own)
            std::this_thread::yield();
    }

private:
    // This records which gate's call is running on the current thread.
    static thread_local const CEpos4ProcDataGate* t_Running;

    CEpos4AxisPrivate* const m_d;
    std::atomic<bool> m_Closed{false};
    std::atomic<int> m_InFlight{0};
};

thread_local const CEpos4ProcDataGate* CEpos4ProcDataGate::t_Running = nullptr;

namespace {

const uint16_t H3160_ANALOG_IN = 0x3160;
const uint16_t H3182_ANALOG_OUT = 0x3182;
const uint16_t H60FD_DIGITAL_INPUTS = 0x60FD;
const uint16_t AnalogChannels = 2;
// Channel n is sub-index n + 1 of an 8-bit sub-index.
const uint32_t MaxAnalogOutChannel = 254;

// The callback an axis sets on its node: it knows its gate, so that the
// axis takes the callback off the node only while it is still its own.
struct GateCall {
    std::shared_ptr<CEpos4ProcDataGate> Gate;
    void operator()(const Kelvo::CObjDicIndex& Index) const { (*Gate)(Index); }
};

std::string axisName(CAxisCANopenDS402* pAxis)
{
    return pAxis ? pAxis->getName() : std::string();
}

Kelvo::CLogicalDevice* driveOf(CAxisCANopenDS402* pAxis)
{
    Kelvo::CLogicalDevice* pDrive = pAxis ? pAxis->getCANopenDevice() : nullptr;
    // driveOf raises instead of returning null, so the callers can chain the transfer directly.
    VXL_AXIS_THROW_IF_NULL(pDrive, "EPOS4 drive not available.");
    return pDrive;
}

[[noreturn]] void throwRangeError(const std::string& Message)
{
    logExceptionThrown("std::range_error", Message);
    throw std::range_error(Message);
}

void installCallback(Kelvo::CRemoteDevice* pNode, const std::shared_ptr<CEpos4ProcDataGate>& Gate)
{
    pNode->setProcDataChangeCallback(GateCall{Gate});
}

// Also from inside the callback itself (an axis deleted by its own input
// listener): no lock is held across the node's call.
void removeCallback(Kelvo::CRemoteDevice* pNode, const CEpos4ProcDataGate* pGate)
{
    pNode->clearProcDataChangeCallbackIf([pGate](const Kelvo::tProcDataChangeCallback& Callback) {
        const GateCall* pCall = Callback.target<GateCall>();
        return pCall != nullptr && pCall->Gate.get() == pGate;
    });
}

} // namespace

// ---------------------------------------------------------------------------
// CEpos4AxisPrivate

CEpos4AxisPrivate::CEpos4AxisPrivate() = default;

CEpos4AxisPrivate::~CEpos4AxisPrivate()
{
    // If the gate was never created, there is nothing to close. Otherwise, closing it before the
    // resets keeps callbacks away from the blocks being freed.
    if (ProcDataGate)
        ProcDataGate->close();
    DigitalOut.reset();
    DigitalIn.reset();
    AnalogOut.reset();
    AnalogIn.reset();
}

void CEpos4AxisPrivate::onProcessDataChanged(const Kelvo::CObjDicIndex& Index)
{
    // Runs on the thread that processes received PDOs: nothing may leave it.
    runInputEvent([&] {
        if (Index.index() == H3160_ANALOG_IN) {
            if (AnalogIn)
                AnalogIn->emitInputChangeEvent(Index.subIndex());
        } else if (Index.index() == H60FD_DIGITAL_INPUTS) {
            if (DigitalIn)
                DigitalIn->emitInputChangeEvent();
        }
    });
}

// ---------------------------------------------------------------------------
// CEpos4Axis

CEpos4Axis::CEpos4Axis(Kelvo::Epos4::CEpos4Drive* CANopenDrive, const std::string& Name, CEpos4AxisPrivate* d)
    : CEposAxisBase(CANopenDrive, Name, d ? d : new CEpos4AxisPrivate())
{
    CEpos4AxisPrivate* const p = d_func();
    p->AnalogIn = std::make_shared<CEpos4AnalogIn>(this);
    p->AnalogOut = std::make_shared<CEpos4AnalogOut>(this);
    // When a subclass supplies the private part, it also supplies the digital blocks. Until it
    // does, onProcessDataChanged finds them null and skips them.
    if (d == nullptr) {
        p->DigitalIn = std::make_shared<CDS402StandardDigitalIn>(this);
        p->DigitalOut = std::make_shared<CDS402StandardDigitalOut>(this);
    }
    Kelvo::CRemoteDevice* pNode = CANopenDrive ? CANopenDrive->CANopenNode() : nullptr;
    VXL_AXIS_THROW_IF_NULL(pNode, "EPOS4 drive without CANopen node.");
    // As in the base order, the gate exists only once the analog blocks are built.
    p->ProcDataGate = std::make_shared<CEpos4ProcDataGate>(p);
    installCallback(pNode, p->ProcDataGate);
}

CEpos4Axis::~CEpos4Axis()
{
    // The continue-move timer is destroyed before the callback and the blocks.
    destroyContinueMoveTimer();
    CEpos4AxisPrivate* const d = d_func();
    if (d->ProcDataGate) {
        Kelvo::CLogicalDevice* pDrive = getCANopenDevice();
        if (pDrive != nullptr && pDrive->CANopenNode() != nullptr)
            removeCallback(pDrive->CANopenNode(), d->ProcDataGate.get());
        d->ProcDataGate->close();
    }
    d->DigitalOut.reset();
    d->DigitalIn.reset();
    d->AnalogOut.reset();
    d->AnalogIn.reset();
}

CEpos4AxisPrivate* CEpos4Axis::d_func()
{
    return static_cast<CEpos4AxisPrivate*>(d_ptr);
}

const CEpos4AxisPrivate* CEpos4Axis::d_func() const
{
    return static_cast<const CEpos4AxisPrivate*>(d_ptr);
}

Kelvo::Epos4::CEpos4Drive* CEpos4Axis::epos4CANopenDrive() const
{
    // The result is null for a drive of another type. No error is raised here.
    return dynamic_cast<Kelvo::Epos4::CEpos4Drive*>(ds402CANopenDrive());
}

// ---------------------------------------------------------------------------
// CEpos4AnalogIn

CEpos4AnalogIn::CEpos4AnalogIn(CAxisCANopenDS402* pAxis) : IAnalogInInterface(axisName(pAxis) + "AnalogIn"), m_Axis(pAxis)
{
}

CEpos4AnalogIn::~CEpos4AnalogIn() = default;

double CEpos4AnalogIn::readInput(uint8_t Channel)
{
    // Only channels 0 and 1 are valid. Channel 1 reads sub-index 2.
    if (Channel >= getNoOfChannels())
        throwRangeError("EPOS4 analog input channel index out of range");
    int16_t Value = 0;
    VXL_AXIS_CHECK(driveOf(m_Axis)->readProcData(&Value, sizeof(Value), H3160_ANALOG_IN,
                                                 static_cast<uint8_t>(Channel + 1), Kelvo::CONSIDER_ENDIAN,
                                                 Kelvo::PDO_TRANSFER));
    return static_cast<double>(Value);
}

uint16_t CEpos4AnalogIn::getNoOfChannels() const
{
    return AnalogChannels;
}

IDeviceInterface* CEpos4AnalogIn::device()
{
    return m_Axis;
}

void CEpos4AnalogIn::emitInputChangeEvent(uint8_t SubIndex)
{
    // Sub-index 1 is channel 0, and sub-index 2 is channel 1.
    emitChannelEvent(static_cast<uint16_t>(SubIndex - 1), 1);
}

// ---------------------------------------------------------------------------
// CEpos4AnalogOut

CEpos4AnalogOut::CEpos4AnalogOut(CAxisCANopenDS402* pAxis)
    : IAnalogOutInterface(axisName(pAxis) + "AnalogOut"), m_Axis(pAxis)
{
}

CEpos4AnalogOut::~CEpos4AnalogOut() = default;

void CEpos4AnalogOut::writeOutput(uint32_t Channel, double AnalogOutValue)
{
    // The limit follows the 8-bit sub-index, not getNoOfChannels. For example, channel 254 writes
    // sub-index 255.
    if (Channel > MaxAnalogOutChannel)
        throwRangeError("EPOS4 analog output channel index out of range");
    // std::round rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
    int32_t Value = AxisDetail::checkedDeviceValue<int32_t>(std::round(AnalogOutValue));
    VXL_AXIS_CHECK(driveOf(m_Axis)->writeProcData(&Value, sizeof(Value), H3182_ANALOG_OUT,
                                                  static_cast<uint8_t>(Channel + 1), Kelvo::TRANSMIT_NOW,
                                                  Kelvo::CONSIDER_ENDIAN));
}

double CEpos4AnalogOut::readOutput(uint32_t Channel)
{
    // The same limit as writeOutput applies, so any channel that can be written can also be read
    // back.
    if (Channel > MaxAnalogOutChannel)
        throwRangeError("EPOS4 analog output channel index out of range");
    int32_t Value = 0;
    VXL_AXIS_CHECK(driveOf(m_Axis)->readProcData(&Value, sizeof(Value), H3182_ANALOG_OUT,
                                                 static_cast<uint8_t>(Channel + 1), Kelvo::CONSIDER_ENDIAN,
                                                 Kelvo::PDO_TRANSFER));
    return static_cast<double>(Value);
}

uint16_t CEpos4AnalogOut::getNoOfChannels() const
{
    return AnalogChannels;
}

IDeviceInterface* CEpos4AnalogOut::device()
{
    return m_Axis;
}

} // namespace Vxl
