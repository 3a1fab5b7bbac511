#pragma once
// Axis driver of a CiA 402 drive: the device model's axis over the stack's
// drive proxy, base of the axis drivers of the drive makers.
#include <device/axis/IAxisInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <opalio/profiles/ds402/DS402StatusWord.h>

#include <memory>
#include <string>

namespace Kelvo {
class CRemoteDevice;
namespace DS402 {
class CDriveDevice;
}
} // namespace Kelvo

namespace Vxl {

class CAxisCANopenDS402Private;

class CAxisCANopenDS402 : public IAxisInterface, public CCANopenDeviceImpl {
public:
    // Without a private part the axis makes its own; it owns what it gets.
    CAxisCANopenDS402(Kelvo::DS402::CDriveDevice* pDrive, const std::string& Name,
                      CAxisCANopenDS402Private* pPrivate = nullptr);
    ~CAxisCANopenDS402() override;

    int32_t readDevicePositionCounter() override;
    IDeviceInterface* device() override;
    void clearFault() override;
    void enable() override;
    void disable() override;
    void setMotionProfile(double fAcceleration, double fDeceleration) override;
    void setMotionParameter(eMotionParameter ParamId, double Value) override;
    void startMotion(eMotionMode Mode) override;
    // A velocity outside [0, maxVelocity()], a position or distance beyond
    // the drive's 32-bit increments, a velocity beyond its integer type.
    void checkMoveToPosValues(double Position, double Velocity) override;
    void moveToPos(double Position, double Velocity) override;
    void checkMoveDistanceValues(double Distance, double Velocity) override;
    void moveDistance(double Distance, double Velocity) override;
    // A velocity beyond +-maxVelocity() or the drive's 32-bit velocity.
    void checkMoveWithVelocityValue(double Velocity) override;
    void moveWithVelocity(double Velocity) override;
    void stopMove() override;
    void stopQuickly() override;
    double actualVelocity() override;
    bool isEnabled() override;
    bool isInFaultState() override;
    bool isStopped() override;
    bool isTargetPosReached() override;
    void restorePositionCounter(int32_t Value) override;
    // Both the device's and the axis model's configuration.
    void setProperties(const boost::property_tree::ptree& Properties) override;

    void connectToDevice() override;
    bool supportsDeviceEvents() const override;
    // Adds the listener to the device's list; from then on it alone gets the
    // drive's events, while it stays in the list.
    void setEventListener(Kelvo::IEventListener* EventListener) override;
    Kelvo::CLogicalDevice* getCANopenDevice() override;
    IDeviceInterface* deviceInterface() override;

    Kelvo::DS402::CDriveDevice* ds402CANopenDrive() const;
    // 0x6041 from the process-data image (by SDO while not operational).
    Kelvo::DS402::CStatusWord readStatusWord();
    // Keeps the node of the drive for the axis's life (creation shares it).
    void keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node);

protected:
    CAxisCANopenDS402Private* d_func();
    const CAxisCANopenDS402Private* d_func() const;

    // Drive-unit conversions with their range rules (out of the integer
    // type, NaN or infinite: COutOfRangeException before any frame).
    int32_t deviceTargetPosition(double Position);
    int32_t deviceDistance(double Distance);
    uint32_t deviceProfileVelocity(double Velocity);
    int32_t deviceSignedVelocity(double Velocity);
    uint32_t deviceAcceleration(double Acceleration);
};

} // namespace Vxl
