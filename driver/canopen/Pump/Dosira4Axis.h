#pragma once
// Drive axis of the Dosira 4 syringe pump module: an EPOS4 axis with the
// force-monitoring side. It reads the module's configuration word from the
// drive, drives outputs 1 to 4 of the module through the voltage of drive
// analog output 1, switches the drive's reaction to the safety-stop input
// together with force monitoring, reports the state of the absolute SSI
// encoder and, once the environment has connected, lowers the force
// threshold to the configured maximum force.
#include <device/axis/AbstractAxisFactory.h>
#include <driver/canopen/Axis/DS402DigitalIo.h>
#include <driver/canopen/Axis/Epos4Axis.h>
#include <driver/canopen/Pump/Dosira4AxisInterface.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <string>

namespace Kelvo {
namespace Epos4 {
class CEpos4Drive;
}
} // namespace Kelvo

namespace Vxl {

class CDosira4AxisPrivate;

// Trailing special bits of the SSI encoder word (object 0x3012 sub 6); the
// error bit is active low.
enum eSsiSpeciaBits {
    SSI_BIT_PARITY = 1,
    SSI_BIT_ERROR = 2
};

// The module's configuration word (custom persistent memory 3 of the drive).
class CDosira4CfgBitfield {
public:
    explicit CDosira4CfgBitfield(uint32_t Data = 0) : m_Data(Data) {}

    // Board revision: the low four bits.
    uint8_t revision() const { return static_cast<uint8_t>(m_Data & 0x0Fu); }
    // No bits of the word carry the product type yet: always 0xFF (unknown).
    uint8_t productType() const { return 0xFF; }

    uint32_t m_Data;
};

class CDosira4Axis : public IDosira4AxisInterface, public CEpos4Axis {
public:
    // Versions of the module board that turn the analog voltage into the
    // digital outputs 1 to 4.
    enum eRevision {
        Revision0_DiscreteAnalogInToDigOut = 0,
        Revision1_AtmelAnalogInToDigOut = 1
    };

    // Reads only the device name from the configuration (attribute Name,
    // else element DeviceName); setProperties reads the rest. Creates the
    // digital inputs and the module's digital outputs and follows the
    // environment's connected signal until the axis goes.
    CDosira4Axis(Kelvo::Epos4::CEpos4Drive* CANopenDrive, const boost::property_tree::ptree& Properties);

    // The force-monitoring interface's threshold and flag (under the device
    // lock), then the polarity bit 0 of the safety-stop input (0x3141 sub 2):
    // cleared when enabling, set when disabling.
    void enableForceMonitoring(bool Enable) override;
    // Reads the trailing special bits of the SSI encoder (once more after a
    // second when above 3): true while the active-low error bit is clear.
    bool hasAbsolutEncoderError() const override;
    // Property 0 switches force monitoring (any value but 0, NaN included,
    // enables it); every other identifier is refused.
    void setDeviceProperty(int PropertyId, double Value) override;
    // Every identifier is refused: the monitoring state is read through
    // isForceMonitoringEnabled.
    double deviceProperty(int PropertyId) const override;
    // The EPOS axis keys, then ForceLimitOutput.<xmlattr>.Max_kN.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // The CiA 402 connect, the configuration word (0x210C sub 3), the output
    // shadow (first connect only), the force channels with the LED, then
    // force monitoring on.
    void connectToDevice() override;
    // Under the device lock: the force-monitoring guard, then the EPOS
    // axis's move. A relative move of a segment or more runs as an absolute
    // move through moveToPos and passes its guard too.
    void moveToPos(double fPosition, double fVelocity) override;
    void moveDistance(double fDistance, double fVelocity) override;
    void moveWithVelocity(double Velocity) override;
    // The force-monitoring guard of each move, on its own: whether
    // monitoring is on is the drive's state, not a value of the move. A pump
    // that checks a move before it changes its dosing meets the guard's
    // refusal there.
    void checkMoveToPosAllowed(double fPosition, double fVelocity) override;
    void checkMoveDistanceAllowed(double fDistance, double fVelocity) override;
    void checkMoveWithVelocityAllowed(double Velocity) override;
    // Ends a running continuation tick and the connected handler first.
    ~CDosira4Axis() override;

    // The configuration word read at the last connect (0 before).
    CDosira4CfgBitfield deviceConfig() const;

    using CEpos4Axis::device;

protected:
    CDosira4AxisPrivate* d_func();
    const CDosira4AxisPrivate* d_func() const;
};

// Digital outputs of the module: the drive's outputs in 0x60FE sub 1, but
// outputs 1 to 4 (mask 0x1E) are decoded by the module board from the
// voltage of drive analog output 1 (0x3182 sub 1, mV).
class CDosira4DigOut : public CDS402StandardDigitalOut {
public:
    static constexpr uint32_t AnalogDigOutMask = 0x1E;

    explicit CDosira4DigOut(CDosira4Axis* pAxis);

    // Under the device lock, the shadow loaded first: the new word is
    // (shadow AND NOT mask) OR (states AND mask). Mask bits outside 0x1E
    // write the word to 0x60FE sub 1, bits inside it the analog multiplex;
    // the shadow takes the word when every write succeeded.
    void writeOutputs(uint32_t OutputMask, uint32_t States) override;
    // The shadow, read from the drive once.
    uint32_t readOutputs() override;
    ~CDosira4DigOut() override;

    CDosira4Axis* dosira4Device() const;
    // Under the device lock and only while not yet done: the output word
    // from 0x60FE sub 1 with bits 1 to 4 decoded from the voltage. A failed
    // read leaves shadow and flag as they were.
    void initializeShadowRegister();
    void initializeShadowRegisterRev0();
    void initializeShadowRegisterRev1();
    // The voltage of outputs 1 to 4 of the word for the board revision.
    void writeAnalogMultiplexOutputs(uint32_t Outputs);
    void writeAnalogMultiplexOutputsRev0(uint32_t Outputs);
    void writeAnalogMultiplexOutputsRev1(uint32_t Outputs);

private:
    int32_t readVoltage_mV();
};

// "Vxl::CDosira4Axis" on logical device 0 of an EPOS4 node; simulated:
// "Vxl::CDosira4SimAxis".
class CDosira4AxisFactory : public CAbstractAxisFactory {
public:
    std::string getTypeName() const override;
    const char* simulatedTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
