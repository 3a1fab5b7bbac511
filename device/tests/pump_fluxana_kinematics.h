/*
 * Simulates a drive axis whose motion is computed lazily: every public call first integrates
 * position and velocity from the last call up to the steady-clock now, under one mutex, and then
 * applies its command. Position moves accelerate with the set acceleration, cruise at the
 * requested speed and brake along the fastest curve that still stops at the target. A stop either
 * brakes with the set deceleration or halts at once, and reaching either travel limit halts the
 * axis. Motion commands are logged with the calling thread. A valve double logs the positions it
 * is switched to and can be made to throw on one.
 */
#pragma once
// A drive axis that moves in real time: position and velocity are integrated
// over the steady clock with the acceleration and deceleration last set, so
// a syringe pump on it dispenses and refills as a real one would. Units are
// those the syringe pump gives its drive: mm, mm/min and mm/min per second.
// Free of test-framework code, so benchmarks can use it too.
#include <core/IDeviceInterface.h>
#include <device/axis/IAxisInterface.h>
#include <device/valve/IValve.h>

#include <kelvo/Mutex.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace FluxanaTest {

class KinematicAxis : public Vxl::IAxisInterface, public Vxl::IDeviceInterface {
public:
    typedef std::chrono::steady_clock Clock;

    // Velocity in mm/min, acceleration in mm/min per second.
    KinematicAxis(const std::string& Name, double MinPosition, double MaxPosition, double MaxVelocity,
                  double MaxAcceleration)
        : Vxl::IAxisInterface(Name, new Vxl::IAxisInterfacePrivate(nullptr)), Vxl::IDeviceInterface(Name),
          m_MinPos(MinPosition), m_MaxPos(MaxPosition), m_MaxVel(MaxVelocity), m_MaxAcc(MaxAcceleration),
          m_Acc(MaxAcceleration), m_Dec(MaxAcceleration), m_Position(MaxPosition), m_Last(Clock::now())
    {
    }

    // Places the piston at once, at rest.
    void setPosition(double Position)
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        // Brings the clock reference to now before the new state is set.
        advance();
        m_Position = Position;
        m_Velocity = 0.0;
        m_Mode = Mode::Stopped;
        m_Ramping = false;
    }

    struct Sample {
        double Position;
        // mm/min
        double Velocity;
        bool Ramping;
        bool Stopped;
    };
    Sample sample()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        advance();
        // Position and velocity as of the moment of the call.
        return Sample{m_Position, m_Velocity, m_Ramping, m_Mode == Mode::Stopped};
    }
    // Moves, stops and ramps, in the order given.
    std::vector<std::string> commandNames() const
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Commands;
    }
    // The thread of the last motion command.
    std::thread::id lastCommandThread() const
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_CommandThread;
    }

    // Tests set this to simulate a fault; clearFault() resets it.
    std::atomic<bool> Fault{false};

    // IAxisInterface
    int32_t readDevicePositionCounter() override { return 0; }
    Vxl::IDeviceInterface* device() override { return this; }
    void clearFault() override { Fault = false; }
    void enable() override {}
    void disable() override {}
    void setMotionProfile(double Acceleration, double Deceleration) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        advance();
        // A zero or negative value falls back to the maximum acceleration.
        m_Acc = Acceleration > 0.0 ? Acceleration : m_MaxAcc;
        m_Dec = Deceleration > 0.0 ? Deceleration : m_MaxAcc;
        record("setMotionProfile");
    }
    void setMotionParameter(eMotionParameter, double) override {}
    void startMotion(eMotionMode) override {}
    void moveToPos(double Position, double Velocity) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        advance();
        // Targets beyond travel are clamped: with limits 0 and 50, a request for 60 stops at 50.
        // The sign of Velocity is ignored, and the direction comes from the target.
        m_Target = std::min(std::max(Position, m_MinPos), m_MaxPos);
        m_Speed = std::fabs(Velocity);
        m_Mode = Mode::Position;
        record("moveToPos");
    }
    void moveDistance(double Distance, double Velocity) override
    {
        double Target;
        {
            // The lock is dropped before moveToPos, which takes the same non-recursive mutex, so
            // the axis may move a little between the two steps.
            std::lock_guard<std::mutex> Guard(m_Mutex);
            advance();
            Target = m_Position + Distance;
        }
        moveToPos(Target, Velocity);
    }
    // Runs toward the end of travel in the direction of Velocity's sign, with zero counting as
    // positive. The move ends when that end is reached.
    void moveWithVelocity(double Velocity) override { moveToPos(Velocity >= 0.0 ? m_MaxPos : m_MinPos, Velocity); }
    void stopMove() override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        advance();
        // A stopped axis stays stopped; a moving one brakes with the deceleration instead of
        // halting.
        if (m_Mode != Mode::Stopped) {
            m_Mode = Mode::Braking;
        }
        record("stopMove");
    }
    void stopQuickly() override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        advance();
        m_Velocity = 0.0;
        m_Mode = Mode::Stopped;
        m_Ramping = false;
        record("stopQuickly");
    }
    double actualPosition() override { return sample().Position; }
    double actualVelocity() override { return sample().Velocity; }
    bool isEnabled() override { return true; }
    bool isInFaultState() override { return Fault; }
    bool isStopped() override { return sample().Stopped; }
    // Also true after a stop short of the target or at a travel limit, since it only checks for
    // rest.
    bool isTargetPosReached() override { return sample().Stopped; }
    double maxPosition() override { return m_MaxPos; }
    double minPosition() override { return m_MinPos; }
    double maxVelocity() override { return m_MaxVel; }
    double maxAcceleration() override { return m_MaxAcc; }

    // IDeviceInterface
    void lockDeviceAccess() const override { m_DeviceLock.lock(); }
    void unlockDeviceAccess() const override { m_DeviceLock.unlock(); }
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }

private:
    enum class Mode { Stopped, Position, Braking };

    // Steps of 0.25 ms up to now; velocities in mm/s inside.
    void advance()
    {
        const Clock::time_point Now = Clock::now();
        // Elapsed seconds. m_Last moves to now even when the axis is stopped, so time spent at
        // rest is never integrated later.
        double Remaining = std::chrono::duration<double>(Now - m_Last).count();
        m_Last = Now;
        while (Remaining > 0.0 && m_Mode != Mode::Stopped) {
            // Slices last at most 0.25 ms, so 1 ms elapsed gives four steps. A slice that ends the
            // motion discards the rest of the time.
            const double Dt = std::min(Remaining, 0.00025);
            Remaining -= Dt;
            step(Dt);
        }
    }

    void step(double Dt)
    {
        // Dividing by 60 converts mm/min to mm/s and mm/min per second to mm/s², so 600 mm/min per
        // second is 10 mm/s².
        const double Acc = m_Acc / 60.0;
        const double Dec = m_Dec / 60.0;
        const double V = m_Velocity / 60.0;
        double NewV;
        if (m_Mode == Mode::Braking) {
            // Brakes toward zero without crossing into the opposite direction.
            NewV = V > 0.0 ? std::max(V - Dec * Dt, 0.0) : std::min(V + Dec * Dt, 0.0);
        } else {
            const double Rest = m_Target - m_Position;
            const double Dir = Rest >= 0.0 ? 1.0 : -1.0;
            // Speed along the direction to the target; it is negative while the axis still moves
            // away from the target.
            const double Along = V * Dir;
            // The fastest speed from which the target can still be reached.
            const double Allowed = std::min(m_Speed / 60.0, std::sqrt(2.0 * Dec * std::fabs(Rest)));
            double NewAlong;
            // Below the limit the axis speeds up, using the deceleration while it still moves
            // away; above the limit it brakes down to it. For example, with 10 mm/s² and 0.05 mm
            // left, the limit is √(2·10·0.05) = 1 mm/s.
            if (Along < Allowed) {
                NewAlong = std::min(Allowed, Along + (Along < 0.0 ? Dec : Acc) * Dt);
            } else {
                NewAlong = std::max(Allowed, Along - Dec * Dt);
            }
            NewV = NewAlong * Dir;
            // The axis arrives when the next step would cover the remaining distance, or when that
            // distance is below 1e-9 mm. The position then snaps to the target instead of
            // overshooting.
            if (std::fabs(Rest) <= std::fabs(NewV) * Dt || std::fabs(Rest) < 1e-9) {
                m_Position = m_Target;
                m_Velocity = 0.0;
                m_Mode = Mode::Stopped;
                m_Ramping = false;
                return;
            }
        }
        // Whether the last step changed the velocity.
        m_Ramping = std::fabs(NewV - V) > 1e-12;
        // Trapezoidal rule: the mean of the old and new speed over the slice.
        m_Position += 0.5 * (V + NewV) * Dt;
        m_Velocity = NewV * 60.0;
        // Braking ends only when the max/min above has reached exactly zero.
        if (m_Mode == Mode::Braking && NewV == 0.0) {
            m_Mode = Mode::Stopped;
            m_Ramping = false;
        }
        // Reaching or passing either end halts the axis at that end, whatever the mode.
        if (m_Position <= m_MinPos || m_Position >= m_MaxPos) {
            m_Position = std::min(std::max(m_Position, m_MinPos), m_MaxPos);
            m_Velocity = 0.0;
            m_Mode = Mode::Stopped;
            m_Ramping = false;
        }
    }

    // Callers hold m_Mutex.
    void record(const char* Name)
    {
        m_Commands.emplace_back(Name);
        m_CommandThread = std::this_thread::get_id();
    }

    mutable std::mutex m_Mutex;
    mutable Kelvo::CMutex m_DeviceLock;
    const double m_MinPos;
    const double m_MaxPos;
    const double m_MaxVel;
    const double m_MaxAcc;
    double m_Acc;
    double m_Dec;
    double m_Position;
    double m_Velocity = 0.0;
    double m_Target = 0.0;
    double m_Speed = 0.0;
    bool m_Ramping = false;
    Mode m_Mode = Mode::Stopped;
    Clock::time_point m_Last;
    std::vector<std::string> m_Commands;
    std::thread::id m_CommandThread;
};

// A valve that records the positions it is switched to and can be told to
// fail.
class SwitchLog : public Vxl::IValve {
public:
    explicit SwitchLog(const std::string& Name, int PositionCount = 3)
        : Vxl::IValve(Name, new Vxl::IValvePrivate(nullptr)), m_PositionCount(PositionCount)
    {
    }

    void switchToPosition(int Position) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        // Throws before logging, so a failed switch is neither recorded nor applied.
        if (Position == FailOnPosition) {
            throw std::runtime_error("valve " + std::to_string(Position) + " jammed");
        }
        m_Switches.push_back(Position);
        m_Position = Position;
    }
    void toggle() override {}
    int actualValvePosition() override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Position;
    }
    int numberOfValvePositions() const override { return m_PositionCount; }
    std::vector<int> switches() const
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Switches;
    }

    // Set this to a position to make switching to it throw. It is atomic, so it can change without
    // the valve's mutex.
    std::atomic<int> FailOnPosition{-100};

private:
    mutable std::mutex m_Mutex;
    std::vector<int> m_Switches;
    // actualValvePosition() reports this until the first successful switch.
    int m_Position = -2;
    int m_PositionCount;
};

} // namespace FluxanaTest
