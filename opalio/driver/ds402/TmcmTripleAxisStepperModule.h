#pragma once
// Proxy of a Trinamic TMCM stepper module that drives three motors from one
// CANopen node: a remote device with one CiA 402 axis per logical device,
// which writes its own PDO layout to the module at set-up.
#include <opalio/device/RemoteDevice.h>

#include <cstdint>

namespace Kelvo {
namespace Trinamic {

class CTmcmLogicalDrive;

class CTmcmTripleAxisStepperModule : public CRemoteDevice {
public:
    static constexpr uint8_t AxisCount = 3;

    explicit CTmcmTripleAxisStepperModule(uint8_t NodeId);
    // Deletes the three axes.
    ~CTmcmTripleAxisStepperModule() override;

    // Byte 4 of the frame when it names an axis (0-2), else axis 0.
    int32_t logicalDeviceIndexFromEmcyMsg(const CEmcyMsg& Msg) override;

    // Throws std::out_of_range for an index of 3 or more.
    CTmcmLogicalDrive* axis(uint8_t Index) const;

private:
    void deleteAxes();
};

} // namespace Trinamic
} // namespace Kelvo
