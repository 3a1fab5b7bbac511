/*
 * The axis double stores every command it receives as an AxisCommand in a mutex-guarded list. Its
 * position, velocity, state and drive limits are public fields that the test sets. Moves run the
 * drive value checks before they are recorded, so a refused move leaves no entry. AxisCommand
 * compares its numbers with a relative tolerance and prints itself, so whole command lists can be
 * compared with EXPECT_EQ and mismatches are readable. PlainDevice gives the mocked and fake pumps
 * a device with its own lock. FakeSyringePump returns plain fields, so tests can set limits and
 * fill level without a drive.
 */
#pragma once
// Test doubles of the pump tests: an axis that records its commands, a valve
// that records its switches and a mocked pump.
#include "axis_test_doubles.h"

#include <core/IDeviceInterface.h>
#include <device/axis/IAxisInterface.h>
#include <device/pump/IPumpInterface.h>
#include <device/pump/IPumpInterfacePrivate.h>
#include <device/pump/ISyringePumpInterface.h>
#include <device/pump/PumpSiUnits.h>
#include <device/valve/IValve.h>
#include <common/Exceptions.h>

#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

namespace PumpTest {

// One recorded command: its name and up to two numeric arguments. Arguments a command does not
// have are stored as 0.
struct AxisCommand {
    std::string Name;
    double First;
    double Second;

    bool operator==(const AxisCommand& Other) const
    {
        // The tolerance is 1e-9 times the larger of 1 and the left operand's value, so it is
        // absolute near zero and relative for large values. For example, 1000 and 1000.0000005
        // compare equal because the tolerance is 1e-6.
        return Name == Other.Name && std::abs(First - Other.First) <= 1e-9 * std::max(1.0, std::abs(First)) &&
               std::abs(Second - Other.Second) <= 1e-9 * std::max(1.0, std::abs(Second));
    }
};

// Lets gtest print a command, for example moveToPos(10, 5), when a comparison fails.
inline std::ostream& operator<<(std::ostream& Stream, const AxisCommand& Command)
{
    return Stream << Command.Name << "(" << Command.First << ", " << Command.Second << ")";
}

// An axis driver that is its own device: motion commands are recorded,
// position, velocity and the stopped state are set by the test. Moves clear
// the stopped state, stops set it.
class TestAxis : public Vxl::IAxisInterface, public Vxl::IDeviceInterface {
public:
    // The velocity and acceleration limits default to 1000 and 500 when a test does not set them.
    TestAxis(const std::string& Name, double MinPosition, double MaxPosition, double MaxVelocity = 1000.0,
             double MaxAcceleration = 500.0)
        : Vxl::IAxisInterface(Name, new Vxl::IAxisInterfacePrivate(nullptr)), Vxl::IDeviceInterface(Name),
          MinPos(MinPosition), MaxPos(MaxPosition), MaxVel(MaxVelocity), MaxAcc(MaxAcceleration)
    {
        // Homing is a member and is built before the constructor body runs, so its address is
        // valid here. Homing calls on the axis reach the mock.
        d_func()->HomingInterface = &Homing;
    }

    // Returns a copy taken under the lock, so a test can read the list while another thread is
    // still recording.
    std::vector<AxisCommand> commands() const
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Commands;
    }
    void clearCommands()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Commands.clear();
    }
    // The motion commands only (moves and stops).
    std::vector<AxisCommand> motions() const
    {
        std::vector<AxisCommand> Result;
        for (const AxisCommand& Command : commands()) {
            // Only names starting with "move" or "stop" are kept. That leaves the three moves,
            // stopMove and stopQuickly, and drops enable, disable, clearFault and
            // setMotionProfile.
            if (Command.Name.compare(0, 4, "move") == 0 || Command.Name.compare(0, 4, "stop") == 0) {
                Result.push_back(Command);
            }
        }
        return Result;
    }

    int32_t readDevicePositionCounter() override { return 0; }
    Vxl::IDeviceInterface* device() override { return this; }
    void clearFault() override { record("clearFault"); }
    void enable() override { record("enable"); }
    void disable() override { record("disable"); }
    void setMotionProfile(double Acceleration, double Deceleration) override
    {
        record("setMotionProfile", Acceleration, Deceleration);
    }
    // Motion parameters and startMotion are accepted but not recorded.
    void setMotionParameter(eMotionParameter, double) override {}
    void startMotion(eMotionMode) override {}
    // The moves apply their value checks first, as the drivers do.
    void moveToPos(double Position, double Velocity) override
    {
        // The check runs before move, so a refused move throws before Stopped is cleared or
        // anything is recorded.
        checkMoveToPosValues(Position, Velocity);
        move("moveToPos", Position, Velocity);
    }
    void moveDistance(double Distance, double Velocity) override
    {
        checkMoveDistanceValues(Distance, Velocity);
        move("moveDistance", Distance, Velocity);
    }
    void moveWithVelocity(double Velocity) override
    {
        checkMoveWithVelocityValue(Velocity);
        // The run velocity goes into First, and Second stays 0.
        move("moveWithVelocity", Velocity, 0.0);
    }
    // A velocity below MinVelocity, as a drive with a minimum speed refuses
    // it (with the text of the axis's velocity check).
    void checkMoveToPosValues(double, double Velocity) override { checkMinimumVelocity(Velocity); }
    // The same, and a distance longer than MaxDistance, as a drive with a
    // bounded relative move refuses it.
    void checkMoveDistanceValues(double Distance, double Velocity) override
    {
        checkMinimumVelocity(Velocity);
        // Written as !(…<=…) so that a NaN distance fails too. With the default infinite
        // MaxDistance, every other distance passes.
        if (!(std::fabs(Distance) <= MaxDistance)) {
            throw Vxl::COutOfRangeException(-MaxDistance, Distance, MaxDistance, "Distance out of drive range.");
        }
    }
    // A run faster than MaxRunVelocity either way.
    void checkMoveWithVelocityValue(double Velocity) override
    {
        // As above: a NaN velocity fails, and the default infinite limit lets every other velocity
        // through.
        if (!(std::fabs(Velocity) <= MaxRunVelocity)) {
            throw Vxl::COutOfRangeException(-MaxRunVelocity, Velocity, MaxRunVelocity,
                                            "Run velocity out of drive range.");
        }
    }
    void stopMove() override { stop("stopMove"); }
    void stopQuickly() override { stop("stopQuickly"); }
    double actualPosition() override { return Position; }
    double actualVelocity() override { return Velocity; }
    bool isEnabled() override { return Enabled; }
    bool isInFaultState() override { return Fault; }
    bool isStopped() override { return Stopped; }
    // The target counts as reached exactly when the axis is stopped.
    bool isTargetPosReached() override { return Stopped; }
    double maxPosition() override { return MaxPos; }
    double minPosition() override { return MinPos; }
    double maxVelocity() override { return MaxVel; }
    double maxAcceleration() override { return MaxAcc; }

    // Device locking goes through Lock, so a test can inspect the lock calls on it.
    void lockDeviceAccess() const override { Lock.lock(); }
    void unlockDeviceAccess() const override { Lock.unlock(); }
    void connectToDevice() override {}
    // A fixed error code, so the message is always "axis error 7".
    uint32_t readLastDevErr() override { return 7; }
    std::string getDevErrMsg(uint32_t Code) override { return "axis error " + std::to_string(Code); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }

    ::testing::NiceMock<VxlTest::MockHoming> Homing;
    VxlTest::CountingLock Lock;
    // These are atomics, so a test may change them while another thread polls them without a data
    // race.
    std::atomic<double> Position{0.0};
    std::atomic<double> Velocity{0.0};
    std::atomic<bool> Stopped{true};
    std::atomic<bool> Enabled{true};
    std::atomic<bool> Fault{false};
    std::atomic<bool> ThrowOnStop{false};
    // The limits default to no limit (infinite distance and run velocity, zero minimum velocity),
    // so no move is refused until a test sets them.
    std::atomic<double> MaxDistance{std::numeric_limits<double>::infinity()};
    std::atomic<double> MinVelocity{0.0};
    std::atomic<double> MaxRunVelocity{std::numeric_limits<double>::infinity()};
    double MinPos;
    double MaxPos;
    double MaxVel;
    double MaxAcc;

private:
    void checkMinimumVelocity(double Velocity)
    {
        // Only velocities below the minimum go to throwIfVelocityOutOfRange, with the range
        // [MinVelocity, MaxVel]. That call supplies the message text. A NaN velocity fails the
        // comparison and passes here.
        if (Velocity < MinVelocity) {
            throwIfVelocityOutOfRange(Velocity, MinVelocity, MaxVel);
        }
    }
    void record(const std::string& Name, double First = 0.0, double Second = 0.0)
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Commands.push_back(AxisCommand{Name, First, Second});
    }
    void move(const std::string& Name, double First, double Second)
    {
        // Stopped is cleared before the command is recorded.
        Stopped = false;
        record(Name, First, Second);
    }
    void stop(const std::string& Name)
    {
        // A refused stop throws before Stopped is set and before it is recorded, so it leaves no
        // trace.
        if (ThrowOnStop) {
            throw std::runtime_error("drive refuses to stop");
        }
        Stopped = true;
        record(Name);
    }

    mutable std::mutex m_Mutex;
    std::vector<AxisCommand> m_Commands;
};

// A valve that records the positions it is switched to.
class RecordingValve : public Vxl::IValve {
public:
    explicit RecordingValve(const std::string& Name, int PositionCount = 2)
        : Vxl::IValve(Name, new Vxl::IValvePrivate(nullptr)), m_PositionCount(PositionCount)
    {
    }

    // Every switch is appended, repeats included, and becomes the current position. The position
    // count is not checked.
    void switchToPosition(int Position) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        Switches.push_back(Position);
        m_Position = Position;
    }
    // From position 0 or any lower value it goes to 1, and from any higher position to 0. Starting
    // at -2, the first toggle therefore goes to 1.
    void toggle() override { switchToPosition(m_Position <= 0 ? 1 : 0); }
    int actualValvePosition() override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Position;
    }
    // The count given to the constructor, 2 by default.
    int numberOfValvePositions() const override { return m_PositionCount; }

    std::vector<int> switches() const
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return Switches;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<int> Switches;
    // Returned by actualValvePosition until the first switch.
    int m_Position = -2;
    int m_PositionCount;
};

// A plain device that names a mocked pump and carries its lock.
class PlainDevice : public Vxl::IDeviceInterface {
public:
    explicit PlainDevice(const std::string& Name) : Vxl::IDeviceInterface(Name) {}
    void lockDeviceAccess() const override { Lock.lock(); }
    void unlockDeviceAccess() const override { Lock.unlock(); }
    void connectToDevice() override {}
    // Always reports error 0 with an empty message.
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }

    VxlTest::CountingLock Lock;
};

class MockPump : public Vxl::IPumpInterface {
public:
    // Device carries the pump's name.
    explicit MockPump(const std::string& Name) : Vxl::IPumpInterface(Name, nullptr), Device(Name) {}

    Vxl::IDeviceInterface* device() override { return &Device; }
    Vxl::CPumpSiUnits* siUnits() override { return &Units; }
    using Vxl::IPumpInterface::generateFlow;

    MOCK_METHOD(void, setFlowProfile, (double, double), (override));
    MOCK_METHOD(void, pumpVolume, (double, double), (override));
    MOCK_METHOD(void, generateFlow, (double), (override));
    MOCK_METHOD(void, stopPumping, (), (override));
    MOCK_METHOD(void, stopPumpingQuickly, (), (override));
    MOCK_METHOD(double, actualFlow, (Vxl::tActualFlowReadMode), (override));
    MOCK_METHOD(double, targetFlow, (), (override));
    MOCK_METHOD(bool, isPumping, (), (override));
    MOCK_METHOD(double, maximumFlow, (), (override));
    MOCK_METHOD(double, maximumFlowAcceleration, (), (override));
    MOCK_METHOD(double, minimumFlowAcceleration, (), (override));
    MOCK_METHOD(double, minimumFlow, (), (override));
    MOCK_METHOD(double, maximumVolume, (), (override));
    MOCK_METHOD(double, accumulatedVolume, (), (override));
    MOCK_METHOD(void, changeFlow, (double), (override));
    MOCK_METHOD(bool, isEnabled, (), (override));
    MOCK_METHOD(bool, isInFaultState, (), (override));
    MOCK_METHOD(void, clearFault, (), (override));
    MOCK_METHOD(void, enable, (), (override));
    MOCK_METHOD(void, disable, (), (override));

    // Sets start and target of the dosing state as a pump would.
    void setDosing(double Start, double Target)
    {
        // Puts the start and target straight into the pump's private dosing state, so that tests
        // can set a dosing state without driving the pump.
        d_func()->beginDosing(Start, Target);
    }

    PlainDevice Device;
    Vxl::CPumpSiUnits Units;
};

// A syringe pump whose limits are plain fields, in its own units.
class FakeSyringePump : public Vxl::ISyringePumpInterface {
public:
    explicit FakeSyringePump(const std::string& Name) : Vxl::ISyringePumpInterface(Name, nullptr), Device(Name) {}

    Vxl::IDeviceInterface* device() override { return &Device; }
    Vxl::CPumpSiUnits* siUnits() override { return &Units; }
    void setFlowProfile(double, double) override {}
    void pumpVolume(double, double) override {}
    void generateFlow(double) override {}
    using Vxl::IPumpInterface::generateFlow;
    void stopPumping() override {}
    void stopPumpingQuickly() override {}
    double actualFlow(Vxl::tActualFlowReadMode) override { return ActualFlow; }
    double targetFlow() override { return 0.0; }
    bool isPumping() override { return false; }
    double maximumFlow() override { return MaxFlow; }
    double maximumFlowAcceleration() override { return MaxAcceleration; }
    double minimumFlowAcceleration() override { return MinAcceleration; }
    double minimumFlow() override { return MinFlow; }
    double maximumVolume() override { return MaxVolume; }
    // The fill level is reported as the negated accumulated volume, so a Fill of 3 reads back as
    // -3.
    double accumulatedVolume() override { return -Fill; }
    void changeFlow(double) override {}
    bool isEnabled() override { return true; }
    bool isInFaultState() override { return false; }
    void clearFault() override {}
    void enable() override {}
    void disable() override {}
    void calibrate(double) override {}
    bool isCalibrationFinished() override { return true; }
    // Ignores the call. The using declaration below keeps the base overloads reachable.
    void setSyringeFillLevel(double, double) override {}
    using Vxl::ISyringePumpInterface::setSyringeFillLevel;
    bool isReferencedToHome() override { return true; }
    void restorePositionCounter(int32_t) override {}
    int64_t readPositionCounter() override { return 0; }
    double minimumVolume() override { return 0.0; }
    double travelRange_mm() override { return 0.0; }

    PlainDevice Device;
    Vxl::CPumpSiUnits Units;
    // By default: a 10 ml syringe, a 60 flow limit and a 0.2 acceleration limit, all in the pump's
    // own units.
    double MaxVolume = 10.0;
    double MaxFlow = 60.0;
    double MinFlow = 0.0;
    double MaxAcceleration = 0.2;
    double MinAcceleration = 0.0;
    double ActualFlow = 0.0;
    double Fill = 0.0;
};

} // namespace PumpTest
