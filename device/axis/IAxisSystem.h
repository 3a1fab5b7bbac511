#pragma once
// A group of axes that move together.
#include <common/Point.h>
#include <common/NameServerRegistrator.h>

#include <string>

namespace Vxl {

class IAxisInterface;
class IDeviceInterface;

class IAxisSystem : public CNameServerRegistrator<IAxisSystem*, CNameServer<IAxisSystem*> > {
public:
    // Name server of all axis systems.
    static CNameServer<IAxisSystem*>& NameServer;

    // Registers the system under Name; a taken name throws.
    explicit IAxisSystem(const std::string& Name);
    virtual ~IAxisSystem();
    IAxisSystem(const IAxisSystem&) = delete;
    IAxisSystem& operator=(const IAxisSystem&) = delete;

    virtual int axisNumber() = 0;
    // Index 0 is X, index 1 is Y.
    virtual IAxisInterface* axisAt(int Index) = 0;
    virtual void findHome() = 0;
    virtual bool isHomingAttained() = 0;
    // True when every axis has reached its target (also without axes).
    virtual bool isTargetReached() const;
    virtual void stopMovement() = 0;
    // Starts axis 0 towards Position.x and axis 1 towards Position.y, each at
    // Speed times its maximum velocity; does not wait.
    virtual void moveToPositionXY(const CPoint& Position, double Speed);
    // Not supported unless a system knows its geometry.
    virtual CPoint actualPositionXY();
    // Clears the faults of all axes, then enables each.
    virtual void enableDrives();
    // The system seen as a device; throws when it is none.
    virtual IDeviceInterface* device() const;

    void clearFault();
    void disableDrives();
};

} // namespace Vxl
