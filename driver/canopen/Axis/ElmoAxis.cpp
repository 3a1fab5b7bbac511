/*
 * Builds the Elmo axis: the CiA 402 axis plus its analog inputs, its standard digital inputs and
 * outputs, and a process-data callback on the CANopen node that turns received input changes into
 * channel events. The callback reaches the private part only through a shared gate. The axis
 * destructor takes the callback off the node, then closes the gate, and only then frees the I/O
 * blocks, so a late PDO finds a closed gate instead of freed blocks. The factory creates the axis
 * through the generic CANopen device creation and hands it the node.
 */
#include <driver/canopen/Axis/ElmoAxis.h>

#include <driver/canopen/Axis/ElmoAxisPrivate.h>

#include <driver/canopen/Axis/AxisErrors.h>

#include <driver/canopen/CANopenDeviceCreation.h>

#include <common/Exceptions.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/driver/ds402/ElmoDrive.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>

#include <boost/property_tree/ptree.hpp>

#include <log4cplus/loggingmacros.h>

#include <stdexcept>

namespace Vxl {

namespace {

const uint16_t H60FD_DIGITAL_INPUTS = 0x60FD;
// These are sub-indices 1 and 2 of 0x2205.
const uint16_t AnalogChannels = 2;

// The callback an axis sets on its node: it knows its gate, so that the
// axis takes the callback off the node only while it is still its own.
struct GateCall {
    // Because the gate is shared, it stays alive as long as any copy of this callback stored in
    // the node does, even after the axis is gone.
    std::shared_ptr<CElmoProcDataGate> Gate;
    void operator()(const Kelvo::CObjDicIndex& Index) const { (*Gate)(Index); }
};

std::string axisName(CAxisCANopenDS402* pAxis)
{
    return pAxis ? pAxis->getName() : std::string();
}

void installCallback(Kelvo::CRemoteDevice* pNode, const std::shared_ptr<CElmoProcDataGate>& Gate)
{
    pNode->setProcDataChangeCallback(GateCall{Gate});
}

// Also from inside the callback itself (an axis deleted by its own input
// listener): no lock is held across the node's call.
void removeCallback(Kelvo::CRemoteDevice* pNode, const CElmoProcDataGate* pGate)
{
    pNode->clearProcDataChangeCallbackIf([pGate](const Kelvo::tProcDataChangeCallback& Callback) {
        // target<GateCall> is null when the stored callback has another type, so a callback that
        // some other owner set is never removed.
        const GateCall* pCall = Callback.target<GateCall>();
        return pCall != nullptr && pCall->Gate.get() == pGate;
    });
}

} // namespace

// ---------------------------------------------------------------------------
// CElmoProcDataGate

void CElmoProcDataGate::operator()(const Kelvo::CObjDicIndex& Index)
{
    // The mutex is recursive because a listener run from inside this call may destroy the axis,
    // and close then takes the same mutex again on the same thread.
    std::lock_guard<std::recursive_mutex> Guard(m_Mutex);
    if (m_d != nullptr)
        m_d->onProcessDataChanged(Index);
}

void CElmoProcDataGate::close()
{
    std::lock_guard<std::recursive_mutex> Guard(m_Mutex);
    // After this, every call through the gate does nothing. While another thread is inside
    // operator(), close blocks until that call ends.
    m_d = nullptr;
}

// ---------------------------------------------------------------------------
// CElmoAxisPrivate

CElmoAxisPrivate::~CElmoAxisPrivate()
{
    // A second close after the axis destructor already closed the gate only sets null again.
    if (ProcDataGate)
        ProcDataGate->close();
    // Blocks are freed in reverse of the order in which the axis constructor built them.
    DigitalOut.reset();
    DigitalIn.reset();
    AnalogIn.reset();
}

void CElmoAxisPrivate::onProcessDataChanged(const Kelvo::CObjDicIndex& Index)
{
    // Runs on the thread that decodes received PDOs: nothing may leave it.
    runInputEvent([&] {
        // Sub-index 1 becomes channel 0 and sub-index 2 becomes channel 1. Sub-index 0 and
        // sub-indices above 2 are ignored.
        if (Index.index() == H2205_ANALOG_INPUT) {
            if (AnalogIn && Index.subIndex() >= 1 && Index.subIndex() <= AnalogChannels)
                AnalogIn->emitChannelEvent(static_cast<uint16_t>(Index.subIndex() - 1), 1);
        } else if (Index.index() == H60FD_DIGITAL_INPUTS) {
            // The whole word is reread and compared, so the sub-index of 0x60FD does not matter.
            if (DigitalIn)
                DigitalIn->emitInputChangeEvent();
        }
    });
}

// ---------------------------------------------------------------------------
// CElmoAxis

CElmoAxis::CElmoAxis(Kelvo::DS402::CDriveDevice* CANopenDrive, const std::string& Name, CElmoAxisPrivate* d)
    : CAxisCANopenDS402(CANopenDrive, Name, d ? d : new CElmoAxisPrivate())
{
    CElmoAxisPrivate* const p = d_func();
    // A failure here leaves through the destructors of the members and of
    // the base part, which free what was built.
    p->AnalogIn = std::make_shared<CElmoAnalogIn>(this);
    p->DigitalIn = std::make_shared<CDS402StandardDigitalIn>(this);
    p->DigitalOut = std::make_shared<CDS402StandardDigitalOut>(this);
    Kelvo::CRemoteDevice* pNode = CANopenDrive ? CANopenDrive->CANopenNode() : nullptr;
    VXL_AXIS_THROW_IF_NULL(pNode, "Elmo drive without CANopen node.");
    // The gate is created only after all blocks exist, so no callback can reach a half-built
    // private part.
    p->ProcDataGate = std::make_shared<CElmoProcDataGate>(p);
    installCallback(pNode, p->ProcDataGate);
}

CElmoAxis::~CElmoAxis()
{
    CElmoAxisPrivate* const d = d_func();
    // Removing the callback first stops new calls from the node. Closing the gate then waits for a
    // call in progress on another thread, so the blocks freed below are no longer in use.
    if (d->ProcDataGate) {
        Kelvo::CLogicalDevice* pDrive = getCANopenDevice();
        if (pDrive != nullptr && pDrive->CANopenNode() != nullptr)
            removeCallback(pDrive->CANopenNode(), d->ProcDataGate.get());
        d->ProcDataGate->close();
    }
    d->DigitalOut.reset();
    d->DigitalIn.reset();
    d->AnalogIn.reset();
}

CElmoAxisPrivate* CElmoAxis::d_func()
{
    // The cast holds because the constructor always passes the base a CElmoAxisPrivate or an
    // object derived from it.
    return static_cast<CElmoAxisPrivate*>(d_ptr);
}

const CElmoAxisPrivate* CElmoAxis::d_func() const
{
    return static_cast<const CElmoAxisPrivate*>(d_ptr);
}

Kelvo::Elmo::CElmoDrive* CElmoAxis::elmoCANopenDrive()
{
    // dynamic_cast yields null for a drive of another type, and that case becomes a configuration
    // error.
    Kelvo::Elmo::CElmoDrive* pDrive = dynamic_cast<Kelvo::Elmo::CElmoDrive*>(ds402CANopenDrive());
    if (pDrive == nullptr) {
        CConfigurationException Error(device(), "drive is no Elmo drive");
        logExceptionThrown("CConfigurationException", Error.what());
        throw Error;
    }
    return pDrive;
}

bool CElmoAxis::readLimitSwitchActive(eLimitSwitch Which)
{
    uint32_t Inputs = 0;
    VXL_AXIS_CHECK(ds402CANopenDrive()->readProcData(&Inputs, sizeof(Inputs), H60FD_DIGITAL_INPUTS, 0,
                                                     Kelvo::CONSIDER_ENDIAN, Kelvo::PDO_TRANSFER));
    // Reverse reads bit 0, and any other value reads bit 1. For example, inputs 0x2 mean forward
    // is active and reverse is not.
    const unsigned Bit = (Which == LIMIT_SWITCH_REVERSE) ? 0u : 1u;
    return ((Inputs >> Bit) & 1u) != 0;
}

// ---------------------------------------------------------------------------
// CElmoAnalogIn

CElmoAnalogIn::CElmoAnalogIn(CAxisCANopenDS402* pAxis) : IAnalogInInterface(axisName(pAxis) + "AnalogIn"), m_Axis(pAxis)
{
}

CElmoAnalogIn::~CElmoAnalogIn() = default;

double CElmoAnalogIn::readInput(uint8_t Channel)
{
    // Channel 2 or higher fails here. Channel 1 reads sub-index 2.
    if (Channel >= getNoOfChannels()) {
        const std::string Message = "Elmo analog input channel index out of range";
        LOG4CPLUS_ERROR(AxisDetail::exceptionLogger(), "Exception std::range_error thrown: " << Message);
        throw std::range_error(Message);
    }
    VXL_AXIS_THROW_IF_NULL(m_Axis, "Elmo drive not available.");
    int16_t Value = 0;
    VXL_AXIS_CHECK(m_Axis->ds402CANopenDrive()->readProcData(&Value, sizeof(Value), H2205_ANALOG_INPUT,
                                                             static_cast<uint8_t>(Channel + 1),
                                                             Kelvo::CONSIDER_ENDIAN, Kelvo::PDO_TRANSFER));
    // The INT16 is returned unscaled, so the result lies between -32768 and 32767.
    return static_cast<double>(Value);
}

uint16_t CElmoAnalogIn::getNoOfChannels() const
{
    return AnalogChannels;
}

IDeviceInterface* CElmoAnalogIn::device()
{
    return m_Axis;
}

// ---------------------------------------------------------------------------
// CElmoAxisFactory

std::string CElmoAxisFactory::getTypeName() const
{
    return "Vxl::CElmoAxis";
}

IDeviceInterface* CElmoAxisFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return createCANopenDeviceWith<Kelvo::DS402::CDriveDevice>(
        Properties, "Kelvo::DS402::CDriveDevice",
        [](const std::string& Name, Kelvo::DS402::CDriveDevice* pDrive, std::shared_ptr<Kelvo::CRemoteDevice> Node) {
            // The axis is built before it takes the node. If the constructor raises, Node is
            // released when the lambda returns.
            std::unique_ptr<CElmoAxis> Axis(new CElmoAxis(pDrive, Name));
            Axis->keepCANopenNode(std::move(Node));
            return Axis;
        });
}

} // namespace Vxl
