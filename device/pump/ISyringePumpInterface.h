#pragma once
// What only a syringe pump has: calibration, the syringe, the fill level,
// the drive's position counter, the travel range and an I/O accessor.
#include <common/SiUnits.h>
#include <device/pump/IPumpInterface.h>
#include <device/pump/Syringe.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <string>

namespace Vxl {

class IDeviceIoInterface;
class ISyringePumpInterfacePrivate;

class ISyringePumpInterface : public IPumpInterface {
public:
    enum eDeviceProperty {
        PropertyMaximumForce_N = 0
    };

    // Registers the pump on the pump name server; takes ownership of Private.
    ISyringePumpInterface(const std::string& Name, ISyringePumpInterfacePrivate* Private);

    // The syringe, under the device lock.
    const IPumpContainerInterface* container() override;

    virtual void calibrate(double Flow) = 0;
    virtual bool isCalibrationFinished() = 0;
    // Copies the syringe into the pump under the device lock.
    virtual void setSyringe(const CSyringe& Syringe);
    // Moves the piston until the syringe holds Volume, at Flow (magnitude).
    virtual void setSyringeFillLevel(double Volume, double Flow) = 0;
    virtual bool isReferencedToHome() = 0;
    virtual void restorePositionCounter(int32_t Value) = 0;
    virtual int64_t readPositionCounter() = 0;
    virtual double minimumVolume() = 0;
    virtual double travelRange_mm() = 0;
    // The base hands out an accessor without inputs or outputs.
    virtual IDeviceIoInterface* ioInterface();
    // Valve, syringe and MaximumForce_N; what was set before a failing key
    // stays set.
    virtual void setProperties(const boost::property_tree::ptree& Properties);

    // Read without lock.
    const CSyringe& syringe() const;
    // The volume the syringe holds, under the device lock.
    double syringeFillLevel();
    CValueWithUnit syringeFillLevelWithUnit(const CUnit& Unit);
    void setSyringeFillLevel(const CValueWithUnit& Volume, const CValueWithUnit& Flow);
    // Whether dosing Volume keeps the fill level inside the syringe, within
    // 0.1 % of the maximum volume; false for a volume that is not finite.
    bool canPumpVolume(double Volume);
    void emptySyringe(double Flow);
    void refillSyringe(double Flow);

    // Whether Syringe can serve this pump: its geometry is usable
    // (CSyringe::hasUsableGeometry) and its minimum and maximum volume stay
    // finite in the pump's volume unit. Every syringe set from outside (the
    // configuration, a module, the C API) passes this check.
    bool isUsableSyringe(const CSyringe& Syringe);
    // Unless isUsableSyringe: logs and throws CConfigurationException
    // "Syringe of pump <name> is not usable (<Geometry>): ..." naming what
    // is wrong.
    void requireUsableSyringe(const CSyringe& Syringe, const std::string& Geometry);

protected:
    ISyringePumpInterfacePrivate* syringePrivate();
    const ISyringePumpInterfacePrivate* syringePrivate() const;
};

} // namespace Vxl
