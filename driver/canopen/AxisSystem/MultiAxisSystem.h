#pragma once
// A system of axes that are other devices of the configuration, found by
// name: X/Y moves of the first two axes and homing in groups of equal
// homing priority, highest first, on a 200 ms state machine.
#include <core/IDeviceFactory.h>
#include <core/IDeviceInterface.h>
#include <device/axis/IAxisSystem.h>

#include <memory>
#include <string>

namespace Vxl {

class CMultiAxisSystemPrivate;

class CMultiAxisSystem : public IDeviceInterface, public IAxisSystem {
public:
    enum eAxisId { AXIS_X = 0, AXIS_Y = 1, AXIS_Z = 2 };

    explicit CMultiAxisSystem(const std::string& Name);
    // Stops the state machine and waits for a running tick first.
    ~CMultiAxisSystem() override;

    // The lock of the first axis's device.
    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    // Keys: AxisList with one child per axis, its attribute Device naming the
    // axis; the axes get millimetres and millimetres per second.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    void connectToDevice() override;
    // Stops the state machine and waits for a running tick.
    void disconnectFromDevice() override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t DevErr) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;

    int axisNumber() override;
    // std::out_of_range outside the list.
    IAxisInterface* axisAt(int AxisIndex) override;
    void findHome() override;
    bool isHomingAttained() override;
    void stopMovement() override;
    // X to the first axis, Y to the second, each at Speed (0 < Speed <=
    // 1.001) times its maximum velocity; fewer than two axes raise
    // std::out_of_range before any command.
    void moveToPositionXY(const CPoint& Position, double Speed) override;
    CPoint actualPositionXY() override;

private:
    friend class CMultiAxisSystemPrivate;
    std::unique_ptr<CMultiAxisSystemPrivate> d;
};

// "Vxl::CMultiAxisSystem".
class CMultiAxisSystemFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
