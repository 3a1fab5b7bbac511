/*
 * Stands in for an axis in the axis-system tests. Each enable, fault, motion, homing or counter
 * command is appended as a line such as "X.moveToPos(5,10)" to a CommandLog shared by the axes of
 * a test. Tests steer it through public atomic fields: the ThrowOn flags make moves, homing or
 * counter writes throw CDeviceAccessException, while Attained, Stopped and TargetReached answer
 * the status queries. The nested Homing part is installed as the axis's homing interface in the
 * constructor, and its findHome clears Attained, so a homing stays unfinished until the test sets
 * that flag. moveToPos changes Position only when MoveReachesTarget is set.
 */
#pragma once
// An axis of the axis-system tests: a device of its own with a re-entrant
// lock, settable limits, velocity, position, homing priority and flags, and a
// shared record of the commands of every axis in call order.
#include <common/Exceptions.h>
#include <core/IDeviceInterface.h>
#include <device/axis/IAxisInterface.h>
#include <device/axis/IHomingInterface.h>

#include <kelvo/Mutex.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace AxisSystemTest {

// Commands as "<axis>.<command>[(<values>)]", shared by the axes of a test.
class CommandLog {
public:
    void add(const std::string& Text)
    {
        // Locked so that adds from several threads keep every line.
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Lines.push_back(Text);
    }
    std::vector<std::string> take()
    {
        // Swapping under the lock returns all lines logged so far and leaves the log empty, so no
        // line is returned twice or lost between two calls.
        std::lock_guard<std::mutex> Guard(m_Mutex);
        std::vector<std::string> Out;
        Out.swap(m_Lines);
        return Out;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Lines;
};

inline std::string number(double Value)
{
    char Buf[64];
    // Gives up to 10 significant digits without trailing zeros: 100.0 becomes "100", 2.5 becomes
    // "2.5" and 1.0/3 becomes "0.3333333333".
    std::snprintf(Buf, sizeof(Buf), "%.10g", Value);
    return Buf;
}

class SystemTestAxis : public Vxl::IAxisInterface, public Vxl::IDeviceInterface {
public:
    // Only findHome and isHomingAttained act. The other setters do nothing, and the getters return
    // 0.
    class Homing : public Vxl::IHomingInterface {
    public:
        explicit Homing(SystemTestAxis& Axis) : m_Axis(Axis) {}
        void setHomingSwitchSpeed(double) override {}
        double getHomingSwitchSpeed() override { return 0.0; }
        void setHomingIndexSpeed(double) override {}
        void setHomingOffset(double) override {}
        double getHomingOffset() override { return 0.0; }
        void findHome() override
        {
            // A refused homing throws before logging or touching Attained.
            if (m_Axis.ThrowOnHome)
                throw Vxl::CDeviceAccessException(std::string("homing refused"));
            m_Axis.Attained = false;
            m_Axis.log("findHome");
        }
        // The homing method argument is ignored.
        void findHome(int) override { findHome(); }
        void setHomingMethod(int) override {}
        bool isHomingAttained() override
        {
            // Counted before the delay, so a query still in progress already counts.
            ++m_Axis.StatusQueries;
            if (m_Axis.SlowStatusMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_Axis.SlowStatusMs.load()));
            return m_Axis.Attained;
        }

    private:
        SystemTestAxis& m_Axis;
    };

    // The bases are built first, then HomingPart and m_Log in declaration order. Only a reference
    // to the log is kept, so the log must outlive the axis.
    SystemTestAxis(const std::string& Name, CommandLog& Log)
        : Vxl::IAxisInterface(Name, new Vxl::IAxisInterfacePrivate(nullptr)),
          Vxl::IDeviceInterface(Name),
          HomingPart(*this),
          m_Log(Log)
    {
        // Points the axis's homing interface at the nested part.
        d_func()->HomingInterface = &HomingPart;
    }

    // Kept as the device's configuration (the axis keys stay at defaults).
    void setProperties(const boost::property_tree::ptree& Properties) override
    {
        Vxl::IDeviceInterface::setProperties(Properties);
    }
    int32_t readDevicePositionCounter() override { return RawCounter; }
    Vxl::IDeviceInterface* device() override { return this; }
    void clearFault() override { log("clearFault"); }
    void enable() override { log("enable"); }
    void disable() override { log("disable"); }
    void setMotionParameter(eMotionParameter, double) override {}
    void startMotion(eMotionMode) override {}
    void moveToPos(double Target, double Velocity) override
    {
        // A refused move throws before logging and leaves Position unchanged.
        if (ThrowOnMove)
            throw Vxl::CDeviceAccessException(std::string("move refused"));
        log("moveToPos(" + number(Target) + "," + number(Velocity) + ")");
        if (MoveReachesTarget)
            Position = Target;
    }
    void moveDistance(double Distance, double Velocity) override
    {
        log("moveDistance(" + number(Distance) + "," + number(Velocity) + ")");
    }
    void moveWithVelocity(double Velocity) override { log("moveWithVelocity(" + number(Velocity) + ")"); }
    void stopMove() override { log("stopMove"); }
    double actualPosition() override { return Position; }
    double actualVelocity() override { return 0.0; }
    bool isEnabled() override { return true; }
    bool isInFaultState() override { return false; }
    bool isStopped() override { return Stopped; }
    bool isTargetPosReached() override { return TargetReached; }
    void restorePositionCounter(int32_t Value) override
    {
        // A refused write throws and leaves RawCounter unchanged.
        if (ThrowOnRestore)
            throw Vxl::CDeviceAccessException(std::string("counter write refused"));
        log("restorePositionCounter(" + std::to_string(Value) + ")");
        RawCounter = Value;
    }
    int64_t readPositionCounter() override { return RawCounter; }
    // With DeviceUnitsPerUnit at 2.0, position 3 becomes 6 device units, and toSiPosition turns 6
    // back into 3.
    double toDevicePosition(double SiPosition) override { return SiPosition * DeviceUnitsPerUnit; }
    double toSiPosition(double DevicePosition) override { return DevicePosition / DeviceUnitsPerUnit; }
    double maxPosition() override { return MaxPos; }
    double minPosition() override { return MinPos; }
    double maxVelocity() override { return MaxVel; }

    // m_Lock is mutable so that these const methods can lock it.
    void lockDeviceAccess() const override { m_Lock.lock(); }
    void unlockDeviceAccess() const override { m_Lock.unlock(); }
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return LastDevErr; }
    // For axis X and code 5 this gives "X error 5".
    std::string getDevErrMsg(uint32_t Code) override { return getName() + " error " + std::to_string(Code); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }

    void setPriority(int Priority) { HomingPart.setHomingPriority(Priority); }
    void log(const std::string& Command) { m_Log.add(getName() + "." + Command); }

    Homing HomingPart;
    std::atomic<bool> Attained{false};
    std::atomic<bool> Stopped{true};
    std::atomic<bool> TargetReached{true};
    std::atomic<bool> MoveReachesTarget{false};
    std::atomic<bool> ThrowOnMove{false};
    std::atomic<bool> ThrowOnHome{false};
    std::atomic<bool> ThrowOnRestore{false};
    // Read by actualPosition and written by moveToPos when MoveReachesTarget is set.
    std::atomic<double> Position{0.0};
    std::atomic<int32_t> RawCounter{0};
    std::atomic<uint32_t> LastDevErr{0};
    // Homing status queries; each takes SlowStatusMs.
    std::atomic<int> StatusQueries{0};
    std::atomic<int> SlowStatusMs{0};
    // Limits and scale are plain values, not atomics like the fields above; the test sets them
    // before the axis is used.
    double MaxVel = 100.0;
    double MaxPos = 1000.0;
    double MinPos = 0.0;
    double DeviceUnitsPerUnit = 1.0;

private:
    CommandLog& m_Log;
    mutable Kelvo::CMutex m_Lock;
};

} // namespace AxisSystemTest
