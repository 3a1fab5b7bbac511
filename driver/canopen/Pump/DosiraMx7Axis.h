#pragma once
// Drive axis of the Mx7 syringe pump: an Elmo axis with the Mx7 axis
// interface, whose digital-input block carries two bits of the drive's
// manufacturer status register.
#include <driver/canopen/Axis/DS402DigitalIo.h>
#include <driver/canopen/Axis/ElmoAxis.h>
#include <driver/canopen/Pump/DosiraMx7AxisInterface.h>

#include <device/axis/AbstractAxisFactory.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <string>

namespace Kelvo {
namespace DS402 {
class CDriveDevice;
}
} // namespace Kelvo

namespace Vxl {

class CDosiraMx7AxisPrivate;

class CDosiraMx7Axis : public CElmoAxis, public CDosiraMx7AxisBase<CElmoAxis> {
public:
    // Takes the name from the configuration (attribute Name, else child
    // DeviceName) and reads nothing else of it.
    CDosiraMx7Axis(Kelvo::DS402::CDriveDevice* CANopenDrive, const boost::property_tree::ptree& Properties);
    // Stops the set-up machine (joining its thread) before any part goes.
    ~CDosiraMx7Axis() override;

    // The CiA 402 halt, then the running task is stopped.
    void stopMove() override;
    // The CiA 402 quick stop, then the running task is stopped.
    void stopQuickly() override;
    double maxPosition() override;
    double maxVelocity() override;
    // The CiA 402 axis's keys, then the four service keys.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // The CiA 402 connect, the force limit in use into the drive, then
    // channels, override off, machine started.
    void connectToDevice() override;
    // 1 (16 bits) to 0x20FC sub 1.
    void resetAbsoluteEncoderPosition() override;
    // 1 to 0x20FC sub 2.
    void resetAbsoluteEncoderError() override;
    // Stops the machine, then the device's default disconnect.
    void disconnectFromDevice() override;
    std::string getDevErrMsg(uint32_t DevErr) override;

protected:
    CDosiraMx7AxisPrivate* d_func();
};

// The standard inputs (0x60FD) with bits 14 and 15 taken from the
// manufacturer status register (0x1002); a failed register read leaves the
// standard bits.
class CDosiraMx7AxisDigitalIn : public CDS402StandardDigitalIn {
public:
    explicit CDosiraMx7AxisDigitalIn(CAxisCANopenDS402* pAxis);
    uint32_t getInputs() const override;
};

// "Vxl::CDosiraMx7Axis": the axis on logical device 0 of the node, an Elmo
// drive; simulated as "Vxl::CDosiraMx7SimAxis".
class CDosiraMx7AxisFactory : public CAbstractAxisFactory {
public:
    static constexpr const char* TYPE_NAME = "Vxl::CDosiraMx7Axis";

    std::string getTypeName() const override;
    const char* simulatedTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;

    // Puts one new factory into the environment's device factory registry.
    static void registerDeviceFactory();
};

} // namespace Vxl
