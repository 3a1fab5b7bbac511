#pragma once
// Axis of one motor of a Trinamic TMCM three-axis stepper module: recovers
// from a drive fault when enabled, disables the motor before the bus writes
// its preconfigured entries, and offers the module's digital I/O on demand.
#include <driver/canopen/Axis/AxisCANopenDS402.h>
#include <driver/canopen/Axis/DS402DigitalIo.h>

#include <memory>

namespace Vxl {

class CTmcmAxisPrivate;

class CTmcmAxis : public CAxisCANopenDS402 {
public:
    CTmcmAxis(Kelvo::DS402::CDriveDevice* pDrive, const std::string& Name);

    // A refusal for a drive in fault (1604) gets one fault reset and one
    // more enable.
    void enable() override;
    // The axis's keys, then IO DigIn / DigOut (0x2702/0 and 0x2703/1).
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // Fault reset, disable, up to 1000 ms for the drive to leave the
    // enabled state, then the configured entries.
    void writePreconfiguredObjDictEntries() override;

    CDS402DigitalIn* digitalIn();
    CDS402DigitalOut* digitalOut();

private:
    CTmcmAxisPrivate* tmcm();
};

} // namespace Vxl
