#pragma once
// Axis of an Elmo servo drive: the CiA 402 axis with the drive's two analog
// inputs, its standard digital inputs and outputs as I/O devices, input
// changes of received PDOs reported at once, and the two limit switches.
#include <driver/canopen/Axis/AxisCANopenDS402.h>

#include <device/axis/AbstractAxisFactory.h>
#include <device/io/AnalogInInterface.h>

#include <string>

namespace Kelvo {
namespace Elmo {
class CElmoDrive;
}
} // namespace Kelvo

namespace Vxl {

enum eElmoObjDicIndex : uint16_t {
    // Analog input values: sub-index 1 input 0, sub-index 2 input 1 (INT16).
    H2205_ANALOG_INPUT = 0x2205
};

// The drive's two analog inputs, raw and unscaled.
class CElmoAnalogIn : public IAnalogInInterface {
public:
    // Registers "<axis name>AnalogIn" on the analog-input name server.
    explicit CElmoAnalogIn(CAxisCANopenDS402* pAxis);
    ~CElmoAnalogIn() override;

    // 0x2205 sub-index Channel + 1 through the process data; a channel of 2
    // or more raises std::range_error and reads nothing.
    double readInput(uint8_t Channel) override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;

private:
    CAxisCANopenDS402* m_Axis;
};

class CElmoAxisPrivate;

class CElmoAxis : public CAxisCANopenDS402 {
public:
    enum eLimitSwitch { LIMIT_SWITCH_REVERSE = 0, LIMIT_SWITCH_FORWARD = 1 };

    // A subclass hands its own private part, derived from this one; the
    // axis owns it. A subclass replaces DigitalIn after this constructor
    // (the standard block first goes, freeing its name).
    CElmoAxis(Kelvo::DS402::CDriveDevice* CANopenDrive, const std::string& Name, CElmoAxisPrivate* d = nullptr);
    ~CElmoAxis() override;

    // The drive as an Elmo drive; CConfigurationException "<name> caused
    // exception: drive is no Elmo drive" for any other drive.
    Kelvo::Elmo::CElmoDrive* elmoCANopenDrive();
    // Bit 0 (reverse) or bit 1 (any other) of the digital inputs (0x60FD).
    bool readLimitSwitchActive(eLimitSwitch Which);

protected:
    CElmoAxisPrivate* d_func();
    const CElmoAxisPrivate* d_func() const;
};

// "Vxl::CElmoAxis": the axis on logical device 0 of the node, a CiA 402
// drive proxy.
class CElmoAxisFactory : public CAbstractAxisFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
