#pragma once
// Velocity mode of the SMC: the velocity demand value stands in for the
// actual velocity of a drive without an encoder; a change of speed of the
// running mode is a target write and one control word.
#include <opalio/profiles/ds402/VelocityMode.h>

namespace Kelvo {
namespace Nanotec {

class CSmcDrive;

class CSmcVelocityMode : public DS402::CVelocityMode {
public:
    // Pause after the halt word of an activation.
    static constexpr uint32_t ActivationPauseMs = 20;

    explicit CSmcVelocityMode(DS402::CDriveDevice* pDriveDevice);

    TErrCode readActualVelocity(int32_t& Velocity) override;
    TErrCode moveWithVelocity(int16_t Velocity) override;

    // The mode's drive when it is an SMC drive, else none.
    CSmcDrive* smcDrive() const;
};

} // namespace Nanotec
} // namespace Kelvo
