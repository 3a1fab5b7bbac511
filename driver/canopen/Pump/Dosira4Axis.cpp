/*
 * Builds the Dosira 4 pump axis on the EPOS4 axis, together with its digital outputs and its
 * factory. Connecting reads the module's configuration word, loads the output shadow from the
 * drive, assigns the force channels and turns force monitoring on. The configuration word's
 * revision decides how outputs 1 to 4 are turned into a voltage on drive analog output 1. Each
 * move takes the device lock, passes the force-monitoring guard and then runs the EPOS4 move. A
 * gate shared with the environment's connected signal lets the threshold handler reach the axis
 * only while the axis lives.
 */
#include <driver/canopen/Pump/Dosira4Axis.h>

#include <driver/canopen/Axis/AxisErrors.h>
#include <driver/canopen/CANopenDeviceCreation.h>
#include <driver/canopen/Pump/Dosira4AxisPrivate.h>

#include <core/DeviceAccessInterlock.h>
#include <core/Environment.h>
#include <core/IDeviceFactory.h>
#include <device/io/AnalogOutChannel.h>

#include <opalio/driver/ds402/Epos4Drive.h>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <log4cplus/loggingmacros.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace Vxl {

// Stands between the environment's connected signal and the axis: the slot
// holds it, the axis closes it when it goes, and closing waits for a
// handler in flight.
class CDosira4ThresholdGate {
public:
    explicit CDosira4ThresholdGate(CDosira4AxisPrivate* Target) : m_Target(Target) {}

    // The mutex is held for the whole handler, so close() cannot return while
    // initializeForceThreshold is still running. After close() every call does nothing.
    void operator()()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        if (m_Target != nullptr)
            m_Target->initializeForceThreshold();
    }
    // Once this returns, no running or later call touches the target, even though the signal slot
    // may still hold the gate.
    void close()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Target = nullptr;
    }

private:
    std::mutex m_Mutex;
    CDosira4AxisPrivate* m_Target;
};

namespace {

// Object dictionary indices and subindices of the drive used below. Every access goes through the
// CANopen drive object.
const uint16_t H210C_CUSTOM_PERSISTENT_MEMORY = 0x210C;
const uint8_t SUB_DOSIRA4_CONFIG = 3;
const uint16_t H3141_DIGITAL_IN_POLARITY = 0x3141;
const uint8_t SUB_DIGITAL_IN_POLARITY = 2;
const uint16_t H3012_SSI_ENCODER = 0x3012;
const uint8_t SUB_SSI_SPECIAL_BITS_TRAILING = 6;
const uint16_t H3182_ANALOG_OUT = 0x3182;
const uint8_t SUB_ANALOG_OUT_1 = 1;
const uint16_t H60FE_DIGITAL_OUTPUTS = 0x60FE;
const uint8_t SUB_PHYSICAL_OUTPUTS = 1;

// The safety-stop reaction follows polarity bit 0 of the digital inputs.
const uint16_t SafetyStopPolarityBit = 0x0001;
// Special-bit values above this are not settled yet: read again later.
const uint16_t MaxSettledSpecialBits = 3;
// Pause before the one repeated read of the encoder's special bits.
const unsigned EncoderSettleWait_ms = 1000;

// Revision 0: 4000 mV with outputs 1 to 4 off, 500 mV less per code step.
const int64_t Rev0Offset_mV = 4000;
// One code step of outputs 1 to 4 equals 500 mV in both board revisions.
const int64_t MultiplexStep_mV = 500;

void waitMs(unsigned Milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

// Outputs 1 to 4 (bits 1 to 4 of the word) as bits 0 to 3.
uint32_t outputs1To4(uint32_t Word)
{
    // Example: word 0b01010 (outputs 1 and 3) gives 0b0101 = 5.
    return (Word >> 1) & 0x0Fu;
}

} // namespace

// ---------------------------------------------------------------------------
// CDosira4AxisPrivate

CDosira4AxisPrivate::CDosira4AxisPrivate(CDosira4Axis* pAxis) : Axis(pAxis), EncoderWait(&waitMs) {}

// Closing is repeated here after the axis destructor has already closed. Disconnecting and closing
// a second time only repeat the same state.
CDosira4AxisPrivate::~CDosira4AxisPrivate()
{
    closeThresholdHandler();
}

void CDosira4AxisPrivate::readDeviceConfig()
{
    uint32_t Word = 0;
    // The object is read before the lock is taken; only the assignment is done under the device
    // lock, the same lock deviceConfig() reads under.
    Axis->readObjDicEntry(&Word, sizeof(Word), H210C_CUSTOM_PERSISTENT_MEMORY, SUB_DOSIRA4_CONFIG, true);
    CDeviceAcessGuard Guard(Axis);
    DeviceConfig = CDosira4CfgBitfield(Word);
}

void CDosira4AxisPrivate::enableForceMonitoring(bool Enable)
{
    uint16_t Polarity = 0;
    // Read-modify-write of the polarity word, so only bit 0 changes and the other inputs keep
    // their polarity.
    Axis->readObjDicEntry(&Polarity, sizeof(Polarity), H3141_DIGITAL_IN_POLARITY, SUB_DIGITAL_IN_POLARITY, true);
    if (Enable)
        Polarity = static_cast<uint16_t>(Polarity & ~SafetyStopPolarityBit);
    else
        Polarity = static_cast<uint16_t>(Polarity | SafetyStopPolarityBit);
    Axis->writeObjDicEntry(&Polarity, sizeof(Polarity), H3141_DIGITAL_IN_POLARITY, SUB_DIGITAL_IN_POLARITY, true);
}

void CDosira4AxisPrivate::initializeForceThreshold()
{
    // Runs in the environment's connect: nothing may leave it.
    const log4cplus::Logger Logger = Axis->deviceLogger();
    // The channel is assigned only by a successful connect. Until then it is null and the handler
    // just logs.
    try {
        CAnalogOutChannel* Threshold = Axis->Dosira4AxisInterfacePrivat()->ForceThreshold;
        if (Threshold == nullptr) {
            LOG4CPLUS_DEBUG(Logger, "Force threshold of " << Axis->getName()
                                                           << " not assigned: the axis did not connect");
            return;
        }
        const double Current = Threshold->getOutputValue();
        const boost::optional<double> Configured =
            Axis->properties().get_optional<double>("ForceLimitOutput.<xmlattr>.Max_kN");
        // Without a configured maximum the current value is kept. The threshold is only ever
        // lowered here: for example, current 0.58 kN with Max_kN 0.48 writes 0.48, while current
        // 0.30 writes nothing.
        const double Maximum = Configured ? *Configured : Current;
        if (Current > Maximum)
            Threshold->writeOutput(Maximum);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(Logger, "Force threshold of " << Axis->getName() << " not limited: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(Logger, "Force threshold of " << Axis->getName() << " not limited");
    }
}

CDosira4DigOut* CDosira4AxisPrivate::digOut() const
{
    // The static cast holds because the axis constructor always stores a CDosira4DigOut here.
    return static_cast<CDosira4DigOut*>(DigitalOut.get());
}

void CDosira4AxisPrivate::openThresholdHandler()
{
    // The lambda captures the shared pointer by value, so the gate outlives this private object
    // for as long as the signal connection holds the slot.
    ThresholdGate = std::make_shared<CDosira4ThresholdGate>(this);
    std::shared_ptr<CDosira4ThresholdGate> Gate = ThresholdGate;
    ConnectedConnection = CEnvironment::getInstance()->connected().connect([Gate]() { (*Gate)(); });
}

void CDosira4AxisPrivate::closeThresholdHandler()
{
    // Disconnecting first stops new calls. close() then waits for a call already running, so the
    // target is no longer used after this returns.
    ConnectedConnection.disconnect();
    if (ThresholdGate)
        ThresholdGate->close();
}

// ---------------------------------------------------------------------------
// CDosira4Axis

CDosira4Axis::CDosira4Axis(Kelvo::Epos4::CEpos4Drive* CANopenDrive, const boost::property_tree::ptree& Properties)
    : IDosira4AxisInterface(),
      CEpos4Axis(CANopenDrive, IDeviceFactory::deviceNameFromProperties(Properties), new CDosira4AxisPrivate(this))
{
    CDosira4AxisPrivate* const p = d_func();
    p->DigitalIn = std::make_shared<CDS402StandardDigitalIn>(this);
    p->DigitalOut = std::make_shared<CDosira4DigOut>(this);
    // The handler is opened last, once the I/O objects exist.
    p->openThresholdHandler();
}

CDosira4Axis::~CDosira4Axis()
{
    destroyContinueMoveTimer();
    // Closing here, in the most derived destructor, stops the handler while the CDosira4Axis part
    // it calls into is still whole.
    d_func()->closeThresholdHandler();
}

CDosira4AxisPrivate* CDosira4Axis::d_func()
{
    return static_cast<CDosira4AxisPrivate*>(d_ptr);
}

const CDosira4AxisPrivate* CDosira4Axis::d_func() const
{
    return static_cast<const CDosira4AxisPrivate*>(d_ptr);
}

void CDosira4Axis::enableForceMonitoring(bool Enable)
{
    IDosira4AxisInterface::enableForceMonitoring(Enable);
    d_func()->enableForceMonitoring(Enable);
}

bool CDosira4Axis::hasAbsolutEncoderError() const
{
    // readObjDicEntry is not const; the cast only lets this const query read the drive.
    CDosira4Axis* const Self = const_cast<CDosira4Axis*>(this);
    const auto readSpecialBits = [Self]() {
        uint16_t Bits = 0;
        Self->readObjDicEntry(&Bits, sizeof(Bits), H3012_SSI_ENCODER, SUB_SSI_SPECIAL_BITS_TRAILING, true);
        LOG4CPLUS_INFO(Self->deviceLogger(), "SSI Encoder Special Bits Trailing: 0x" << std::hex << Bits);
        return Bits;
    };
    uint16_t Bits = readSpecialBits();
    // Values 0 to 3 are taken as they are. A larger value is read once more after the injected
    // wait (waitMs unless replaced), and that second value is used whatever it is.
    if (Bits > MaxSettledSpecialBits) {
        d_func()->EncoderWait(EncoderSettleWait_ms);
        Bits = readSpecialBits();
    }
    // The error bit is active low. Bits 0x1 give Inverted 0x2, so the method returns true; bits
    // 0x3 give 0, so it returns false.
    const uint16_t Inverted = static_cast<uint16_t>(~Bits & 0x3u);
    LOG4CPLUS_INFO(deviceLogger(), "SSI Encoder Special Bits Trailing (inv): 0x" << std::hex << Inverted);
    return (Inverted & SSI_BIT_ERROR) != 0;
}

void CDosira4Axis::setDeviceProperty(int PropertyId, double Value)
{
    if (PropertyId == PropertyForceMonitoringEnabled) {
        // Any nonzero value, NaN included, enables monitoring.
        enableForceMonitoring(Value != 0);
        return;
    }
    IDeviceInterface::setDeviceProperty(PropertyId, Value);
}

double CDosira4Axis::deviceProperty(int PropertyId) const
{
    return IDeviceInterface::deviceProperty(PropertyId);
}

void CDosira4Axis::setProperties(const boost::property_tree::ptree& Properties)
{
    CEpos4Axis::setProperties(Properties);
    // Reads ForceLimitOutput.<xmlattr>.Max_kN. The ptree get throws if that key is missing.
    _setProperties(Properties);
}

void CDosira4Axis::connectToDevice()
{
    // The order matters. The drive must be connected before it can be read. The revision must be
    // known before the output shadow is decoded. The channels must be assigned before
    // enableForceMonitoring writes the threshold through them.
    CEpos4Axis::connectToDevice();
    CDosira4AxisPrivate* const p = d_func();
    p->readDeviceConfig();
    p->digOut()->initializeShadowRegister();
    _connectToDevice();
    enableForceMonitoring(true);
}

void CDosira4Axis::moveToPos(double fPosition, double fVelocity)
{
    // The lock is held over both the check and the move, so enableForceMonitoring, which takes the
    // same lock, cannot switch monitoring in between.
    CDeviceAcessGuard Guard(this);
    checkMoveToPos(fPosition, fVelocity);
    CEpos4Axis::moveToPos(fPosition, fVelocity);
}

void CDosira4Axis::moveDistance(double fDistance, double fVelocity)
{
    CDeviceAcessGuard Guard(this);
    checkMoveDistance(fDistance, fVelocity);
    CEpos4Axis::moveDistance(fDistance, fVelocity);
}

void CDosira4Axis::moveWithVelocity(double Velocity)
{
    CDeviceAcessGuard Guard(this);
    checkMoveWithVelocity(Velocity);
    CEpos4Axis::moveWithVelocity(Velocity);
}

void CDosira4Axis::checkMoveToPosAllowed(double fPosition, double fVelocity)
{
    // Runs only the guard, under the same lock the move would take.
    CDeviceAcessGuard Guard(this);
    checkMoveToPos(fPosition, fVelocity);
}

void CDosira4Axis::checkMoveDistanceAllowed(double fDistance, double fVelocity)
{
    CDeviceAcessGuard Guard(this);
    checkMoveDistance(fDistance, fVelocity);
}

void CDosira4Axis::checkMoveWithVelocityAllowed(double Velocity)
{
    CDeviceAcessGuard Guard(this);
    checkMoveWithVelocity(Velocity);
}

CDosira4CfgBitfield CDosira4Axis::deviceConfig() const
{
    CDeviceAcessGuard Guard(this);
    // Returns a copy, so the caller does not keep a view that a later connect could change.
    return d_func()->DeviceConfig;
}

// ---------------------------------------------------------------------------
// CDosira4DigOut

CDosira4DigOut::CDosira4DigOut(CDosira4Axis* pAxis) : CDS402StandardDigitalOut(pAxis) {}

CDosira4DigOut::~CDosira4DigOut() = default;

CDosira4Axis* CDosira4DigOut::dosira4Device() const
{
    return static_cast<CDosira4Axis*>(m_Axis);
}

void CDosira4DigOut::writeOutputs(uint32_t OutputMask, uint32_t States)
{
    // Loading the shadow first makes the bits outside the mask come from the drive's real outputs,
    // not from zeros.
    CDeviceAcessGuard Guard(device());
    initializeShadowRegister();
    // Example: shadow 0b00001, mask 0b00110, states 0b00100 gives 0b00101.
    uint32_t Word = (m_DigOutShadow & ~OutputMask) | (States & OutputMask);
    if ((OutputMask & ~AnalogDigOutMask) != 0)
        VXL_AXIS_CHECK(m_Axis->ds402CANopenDrive()->writeProcData(&Word, sizeof(Word), H60FE_DIGITAL_OUTPUTS,
                                                                  SUB_PHYSICAL_OUTPUTS, Kelvo::TRANSMIT_NOW,
                                                                  Kelvo::CONSIDER_ENDIAN));
    if ((OutputMask & AnalogDigOutMask) != 0)
        writeAnalogMultiplexOutputs(Word);
    // Reached only after both writes returned. If either write throws, the shadow keeps its old
    // word.
    m_DigOutShadow = Word;
    m_DigOutShadowInitialized = true;
}

uint32_t CDosira4DigOut::readOutputs()
{
    CDeviceAcessGuard Guard(device());
    initializeShadowRegister();
    return m_DigOutShadow;
}

void CDosira4DigOut::initializeShadowRegister()
{
    CDeviceAcessGuard Guard(device());
    // Only the first successful load reads the drive. Later writes keep the shadow up to date
    // themselves.
    if (m_DigOutShadowInitialized)
        return;
    const uint32_t Previous = m_DigOutShadow;
    try {
        uint32_t Word = 0;
        VXL_AXIS_CHECK(m_Axis->ds402CANopenDrive()->readProcData(&Word, sizeof(Word), H60FE_DIGITAL_OUTPUTS,
                                                                 SUB_PHYSICAL_OUTPUTS, Kelvo::CONSIDER_ENDIAN,
                                                                 Kelvo::PDO_TRANSFER));
        m_DigOutShadow = Word;
        // The revision comes from the configuration word of the last connect, and is revision 0
        // while none has been read.
        if (dosira4Device()->deviceConfig().revision() == CDosira4Axis::Revision0_DiscreteAnalogInToDigOut)
            initializeShadowRegisterRev0();
        else
            initializeShadowRegisterRev1();
    } catch (...) {
        // On failure the old shadow is restored and the flag stays false, so the next call tries
        // the read again.
        m_DigOutShadow = Previous;
        throw;
    }
    m_DigOutShadowInitialized = true;
}

void CDosira4DigOut::initializeShadowRegisterRev0()
{
    // The inverse of the revision 0 write. For example, 1500 mV gives (4000 - 1500) / 500 = 5, and
    // 5 * 2 = 0b1010 sets word bits 1 and 3, which are outputs 1 and 3. Integer division
    // truncates, so 1700 mV reads as code 4.
    const int64_t Code = (Rev0Offset_mV - readVoltage_mV()) / MultiplexStep_mV;
    const uint32_t Bits = static_cast<uint32_t>(static_cast<uint64_t>(Code) * 2u) & AnalogDigOutMask;
    m_DigOutShadow = (m_DigOutShadow & ~AnalogDigOutMask) | Bits;
}

void CDosira4DigOut::initializeShadowRegisterRev1()
{
    // The voltage is rounded to the nearest step. For example, 2500 mV or 2700 mV give step 5 =
    // 0b101, which reorders to 0b1010 and is shifted to word bits 2 and 4 (outputs 2 and 4);
    // output 1 is read as off.
    const int64_t Step = (static_cast<int64_t>(readVoltage_mV()) + MultiplexStep_mV / 2) / MultiplexStep_mV;
    const uint32_t N = static_cast<uint32_t>(static_cast<uint64_t>(Step) & 0x7u);
    // Bit 0 of the step is output 4, bit 1 output 3, bit 2 output 2; output
    // 1 is not carried.
    const uint32_t Reordered = (((N >> 2) & 1u) << 1) | (((N >> 1) & 1u) << 2) | ((N & 1u) << 3);
    std::cout << "DigOutputs: " << std::hex << static_cast<uint64_t>(Step) << std::dec << std::endl;
    std::cout << "reversed DigOutputs: " << std::hex << Reordered << std::dec << std::endl;
    m_DigOutShadow = (m_DigOutShadow & ~AnalogDigOutMask) | (Reordered << 1);
}

void CDosira4DigOut::writeAnalogMultiplexOutputs(uint32_t Outputs)
{
    if (dosira4Device()->deviceConfig().revision() == CDosira4Axis::Revision0_DiscreteAnalogInToDigOut)
        writeAnalogMultiplexOutputsRev0(Outputs);
    else
        writeAnalogMultiplexOutputsRev1(Outputs);
}

void CDosira4DigOut::writeAnalogMultiplexOutputsRev0(uint32_t Outputs)
{
    // Example: outputs 1 and 3 on give code 5, which is written as 4000 - 2500 = 1500 mV. With all
    // four outputs off the voltage is 4000 mV.
    int32_t Voltage_mV = static_cast<int32_t>(Rev0Offset_mV - MultiplexStep_mV * outputs1To4(Outputs));
    VXL_AXIS_CHECK(m_Axis->ds402CANopenDrive()->writeProcData(&Voltage_mV, sizeof(Voltage_mV), H3182_ANALOG_OUT,
                                                              SUB_ANALOG_OUT_1, Kelvo::TRANSMIT_NOW,
                                                              Kelvo::CONSIDER_ENDIAN));
}

void CDosira4DigOut::writeAnalogMultiplexOutputsRev1(uint32_t Outputs)
{
    const uint32_t X = outputs1To4(Outputs);
    // Output 2 is bit 2 of the code, output 3 bit 1, output 4 bit 0.
    const uint32_t Code = (((X >> 1) & 1u) << 2) | (((X >> 2) & 1u) << 1) | ((X >> 3) & 1u);
    int32_t Voltage_mV = static_cast<int32_t>(MultiplexStep_mV * Code);
    std::cout << "DigOutputs: " << std::hex << X << std::dec << std::endl;
    std::cout << "reverse DigOutputs: " << std::hex << Code << std::dec << std::endl;
    std::cout << "Voltage_mV: " << Voltage_mV << std::endl;
    VXL_AXIS_CHECK(m_Axis->ds402CANopenDrive()->writeProcData(&Voltage_mV, sizeof(Voltage_mV), H3182_ANALOG_OUT,
                                                              SUB_ANALOG_OUT_1, Kelvo::TRANSMIT_NOW,
                                                              Kelvo::CONSIDER_ENDIAN));
}

int32_t CDosira4DigOut::readVoltage_mV()
{
    int32_t Voltage_mV = 0;
    VXL_AXIS_CHECK(m_Axis->ds402CANopenDrive()->readProcData(&Voltage_mV, sizeof(Voltage_mV), H3182_ANALOG_OUT,
                                                             SUB_ANALOG_OUT_1, Kelvo::CONSIDER_ENDIAN,
                                                             Kelvo::PDO_TRANSFER));
    return Voltage_mV;
}

// ---------------------------------------------------------------------------
// CDosira4AxisFactory

std::string CDosira4AxisFactory::getTypeName() const
{
    return "Vxl::CDosira4Axis";
}

const char* CDosira4AxisFactory::simulatedTypeName() const
{
    return "Vxl::CDosira4SimAxis";
}

IDeviceInterface* CDosira4AxisFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return createCANopenDeviceWith<Kelvo::Epos4::CEpos4Drive>(
        Properties, "Kelvo::Epos4::CEpos4Drive",
        [&Properties](const std::string&, Kelvo::Epos4::CEpos4Drive* pDrive,
                      std::shared_ptr<Kelvo::CRemoteDevice> Node) {
            // The axis keeps the CANopen node, so the node lives as long as the axis.
            std::unique_ptr<CDosira4Axis> Axis(new CDosira4Axis(pDrive, Properties));
            Axis->keepCANopenNode(std::move(Node));
            return Axis;
        });
}

} // namespace Vxl
