#pragma once
// Homing (reference run) of one axis.
#include <cstdint>

namespace Vxl {

class IHomingInterface {
public:
    // No default homing method set.
    static const int32_t INVALID_HOMING_METHOD = -32768;

    virtual ~IHomingInterface() {}

    virtual void setHomingSwitchSpeed(double Speed) = 0;
    virtual double getHomingSwitchSpeed() = 0;
    virtual void setHomingIndexSpeed(double Speed) = 0;
    virtual void setHomingOffset(double Offset) = 0;
    virtual double getHomingOffset() = 0;
    // Homes with the method set last.
    virtual void findHome() = 0;
    virtual void findHome(int Method) = 0;
    virtual void setHomingMethod(int Method) = 0;
    virtual bool isHomingAttained() = 0;

    void setDefaultHomingMethod(int Method) { m_DefaultHomingMethod = Method; }
    int defaultHomingMethod() const { return m_DefaultHomingMethod; }
    void setHomingPriority(int Priority) { m_HomingPriority = Priority; }
    int homingPriority() const { return m_HomingPriority; }
    // Homes with the default method; does nothing when none is set.
    void findHomeWithDefaultMethod();

protected:
    // Order of homing within an axis system.
    int32_t m_HomingPriority = 0;
    int32_t m_DefaultHomingMethod = INVALID_HOMING_METHOD;
};

} // namespace Vxl
