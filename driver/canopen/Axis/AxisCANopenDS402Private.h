#pragma once
// Private part of the CiA 402 axis; the makers' axes derive theirs from it.
#include <device/axis/IAxisInterface.h>
#include <driver/canopen/DriveEventForwarder.h>

#include <boost/signals2/connection.hpp>

#include <exception>

#include <memory>
#include <mutex>

namespace Kelvo {
class CEmcyMsg;
class CRemoteDevice;
namespace DS402 {
class CDriveDevice;
}
} // namespace Kelvo

namespace Vxl {

class CAxisCANopenDS402;

class CAxisCANopenDS402Private : public IAxisInterfacePrivate {
public:
    explicit CAxisCANopenDS402Private(CAxisCANopenDS402* Axis = nullptr);
    // Cuts the emergency connection before anything else goes.
    ~CAxisCANopenDS402Private() override;

    // Re-emits a drive emergency on the axis's emergencyOccurred signal.
    void on_EmergencyEvent(const Kelvo::CEmcyMsg& Msg);

    // Not owned: belongs to the node.
    Kelvo::DS402::CDriveDevice* CANopenDrive = nullptr;
    // The node of the drive, shared among the drivers on it; goes last.
    std::shared_ptr<Kelvo::CRemoteDevice> Node;
    // The drive's emergency slot reaches the axis through the gate, which
    // the axis closes before it goes: a slot running on the stack's event
    // thread ends first.
    struct EmergencyGate {
        // Recursive: a subscriber may destroy the axis from its slot.
        std::recursive_mutex Mutex;
        CAxisCANopenDS402Private* Target = nullptr;
    };
    std::shared_ptr<EmergencyGate> Gate = std::make_shared<EmergencyGate>();
    boost::signals2::scoped_connection EmergencyConnection;
    // Closes the gate and cuts the connection.
    void closeEmergencyGate();
    std::unique_ptr<CDriveEventForwarder> EventForwarder;
    // Owned homing interface.
    std::unique_ptr<IHomingInterface> OwnHomingInterface;

    // Runs the handling of a received input on the thread that decodes the
    // PDOs: nothing may leave that thread, so a failure is logged on the
    // device logger ("Input event of device <name> failed…").
    template <class Step>
    void runInputEvent(Step&& step)
    {
        try {
            step();
        } catch (const std::exception& e) {
            logInputEventFailure(e.what());
        } catch (...) {
            logInputEventFailure(nullptr);
        }
    }
    void logInputEventFailure(const char* What);
};

} // namespace Vxl
