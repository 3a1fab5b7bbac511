/*
 * Dosira MX7 pump axis on an Elmo DS402 drive. The constructor replaces the standard digital-input
 * block with one that overlays manufacturer status bits and then builds the state machine, which
 * the destructor stops first. Each stop ends the running task after the drive stop. Connect writes
 * the maximum force between the base connect and the pump-specific connect, and disconnect runs
 * the pump-specific step before the interface's. The factory creates the axis on an Elmo drive
 * node.
 */
#include <driver/canopen/Pump/DosiraMx7Axis.h>

#include <driver/canopen/Pump/DosiraMx7AxisInterfacePrivate.h>
#include <driver/canopen/Pump/DosiraMx7AxisPrivate.h>

#include <driver/canopen/Axis/AxisErrors.h>
#include <driver/canopen/CANopenDeviceCreation.h>

#include <core/Environment.h>
#include <core/IDeviceFactory.h>

#include <opalio/driver/ds402/ElmoDrive.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>

#include <boost/property_tree/ptree.hpp>

#include <memory>

namespace Vxl {

namespace {

const uint16_t H1002_MANUFACTURER_STATUS = 0x1002;
const uint32_t StatusRegisterBits = 0xC000;

// Throws the stack's negative result as CDeviceAccessException.
void checkResult(TErrCode Result)
{
    VXL_AXIS_CHECK(Result);
}

} // namespace

Kelvo::Elmo::CElmoDrive* CDosiraMx7AxisPrivate::elmoDrive() const
{
    // Null when the drive is not an Elmo drive; the reset methods then fall back to
    // elmoCANopenDrive.
    return dynamic_cast<Kelvo::Elmo::CElmoDrive*>(CANopenDrive);
}

CDosiraMx7Axis::CDosiraMx7Axis(Kelvo::DS402::CDriveDevice* CANopenDrive, const boost::property_tree::ptree& Properties)
    : CElmoAxis(CANopenDrive, IDeviceFactory::deviceNameFromProperties(Properties), new CDosiraMx7AxisPrivate())
{
    CDosiraMx7AxisPrivate* const d = d_func();
    // The standard block goes first, so that its name is free for ours.
    d->DigitalIn.reset();
    d->DigitalIn = std::make_shared<CDosiraMx7AxisDigitalIn>(this);
    // Built last, once the private part holds the new input block.
    buildStateMachine();
}

CDosiraMx7Axis::~CDosiraMx7Axis()
{
    // The machine's actions call this axis: they end before any of it goes.
    dosiraMx7Private()->StateMachine.stop();
}

CDosiraMx7AxisPrivate* CDosiraMx7Axis::d_func()
{
    return static_cast<CDosiraMx7AxisPrivate*>(CElmoAxis::d_func());
}

void CDosiraMx7Axis::stopMove()
{
    CElmoAxis::stopMove();
    stopTask();
}

void CDosiraMx7Axis::stopQuickly()
{
    CElmoAxis::stopQuickly();
    stopTask();
}

double CDosiraMx7Axis::maxPosition()
{
    return _maxPosition();
}

double CDosiraMx7Axis::maxVelocity()
{
    return _maxVelocity();
}

void CDosiraMx7Axis::setProperties(const boost::property_tree::ptree& Properties)
{
    CAxisCANopenDS402::setProperties(Properties);
    _setProperties(Properties);
}

void CDosiraMx7Axis::connectToDevice()
{
    CAxisCANopenDS402::connectToDevice();
    // The configured maximum force is written to the drive before the pump-specific connect runs;
    // a failed base connect throws before this.
    writeMaxForce_kN(maxForce_kN());
    _connectToDevice();
}

void CDosiraMx7Axis::resetAbsoluteEncoderPosition()
{
    // Uses the cast Elmo drive when there is one, otherwise the axis's own Elmo accessor. A
    // negative result throws.
    checkResult(d_func()->elmoDrive() ? d_func()->elmoDrive()->resetAbsoluteEncoderPosition()
                                      : elmoCANopenDrive()->resetAbsoluteEncoderPosition());
}

void CDosiraMx7Axis::resetAbsoluteEncoderError()
{
    checkResult(d_func()->elmoDrive() ? d_func()->elmoDrive()->resetAbsoluteEncoderError()
                                      : elmoCANopenDrive()->resetAbsoluteEncoderError());
}

void CDosiraMx7Axis::disconnectFromDevice()
{
    _disconnectFromDevice();
    IDeviceInterface::disconnectFromDevice();
}

std::string CDosiraMx7Axis::getDevErrMsg(uint32_t DevErr)
{
    const std::string Text = _getDevErrMsg(DevErr);
    // An empty pump-specific text falls back to the CANopen device's generic message.
    return Text.empty() ? CCANopenDeviceImpl::getDevErrMsg(DevErr) : Text;
}

// ---------------------------------------------------------------------------
// CDosiraMx7AxisDigitalIn

CDosiraMx7AxisDigitalIn::CDosiraMx7AxisDigitalIn(CAxisCANopenDS402* pAxis) : CDS402StandardDigitalIn(pAxis) {}

uint32_t CDosiraMx7AxisDigitalIn::getInputs() const
{
    // The standard inputs are read first, so a failed status read still returns them unchanged.
    const uint32_t Inputs = CDS402StandardDigitalIn::getInputs();
    uint32_t Status = 0;
    // The status is read as process data with the PDO transfer flag and endian handling.
    const TErrCode Result = m_Axis->ds402CANopenDrive()->readProcData(
        &Status, sizeof(Status), H1002_MANUFACTURER_STATUS, 0, Kelvo::CONSIDER_ENDIAN, Kelvo::PDO_TRANSFER);
    if (Result < 0)
        return Inputs;
    // Only the StatusRegisterBits positions come from the status. Example: Inputs 0x4001 and
    // Status 0x8000 give 0x0001 | 0x8000 = 0x8001.
    return (Inputs & ~StatusRegisterBits) | (Status & StatusRegisterBits);
}

// ---------------------------------------------------------------------------
// CDosiraMx7AxisFactory

std::string CDosiraMx7AxisFactory::getTypeName() const
{
    return TYPE_NAME;
}

const char* CDosiraMx7AxisFactory::simulatedTypeName() const
{
    return "Vxl::CDosiraMx7SimAxis";
}

IDeviceInterface* CDosiraMx7AxisFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return createCANopenDeviceWith<Kelvo::Elmo::CElmoDrive>(
        Properties, "Kelvo::Elmo::CElmoDrive",
        [&Properties](const std::string&, Kelvo::Elmo::CElmoDrive* pDrive, std::shared_ptr<Kelvo::CRemoteDevice> Node) {
            // unique_ptr frees the axis if keepCANopenNode throws.
            std::unique_ptr<CDosiraMx7Axis> Axis(new CDosiraMx7Axis(pDrive, Properties));
            Axis->keepCANopenNode(std::move(Node));
            return Axis;
        });
}

void CDosiraMx7AxisFactory::registerDeviceFactory()
{
    CEnvironment::getInstance()->getDeviceFactoryRegistry().put(std::make_shared<CDosiraMx7AxisFactory>());
}

} // namespace Vxl
