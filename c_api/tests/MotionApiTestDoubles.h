/*
 * Test doubles for the motion-control C API that log each interface call into one Journal through
 * per-object Recorders, so a test can check the order of operations across axes, their homing and
 * axis systems. Each double owns a Recorder named after it, except TestHoming, which borrows its
 * axis' Recorder, so homing calls are logged under the axis name. Getters return public fields the
 * test sets beforehand, and a few flags hand calls on to the base interface's own implementation.
 * OutputBuffer and the two helpers check what C functions wrote and what error text they left.
 */
#pragma once
// Axes, homing, axis systems and a position marker for the motion-control
// C-API tests: they record their calls in a journal shared by all of them
// and fail on request (`Script` runs after each call is recorded and throws
// what the test wants).
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_MotionControl_API.h>

#include <common/Point.h>
#include <core/IDeviceInterface.h>
#include <device/axis/IAxisInterface.h>
#include <device/axis/IAxisSystem.h>
#include <device/axis/IHomingInterface.h>
#include <device/axis/IPositionMarker.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace MotionApiTest {

// One logged call: its name and up to three numeric arguments, with zero in the slots an operation
// doesn't use.
struct Call {
    std::string Name; // "<object>.<operation>"
    double First;
    double Second;
    double Third;
};

// What the doubles of one test were asked, in order.
class Journal {
public:
    void add(const std::string& Name, double First = 0, double Second = 0, double Third = 0)
    {
        Calls.push_back(Call{Name, First, Second, Third});
    }
    // Only the names, in order, for tests that check the sequence and not the arguments.
    std::vector<std::string> names() const
    {
        std::vector<std::string> Result;
        for (const Call& C : Calls) {
            Result.push_back(C.Name);
        }
        return Result;
    }
    // Public so tests can inspect the arguments directly; nothing here clears it, so one Journal
    // collects a whole test.
    std::vector<Call> Calls;
};

// Records every call under "<Owner>.<operation>" and runs the script.
class Recorder {
public:
    // Holds a reference to Log, so the Journal must outlive every Recorder that writes to it.
    Recorder(std::string Owner, Journal& Log) : m_Owner(std::move(Owner)), m_Log(Log) {}

    void record(const char* Operation, double First = 0, double Second = 0, double Third = 0)
    {
        // For example, owner "X" and operation "enable" give "X.enable".
        const std::string Name = m_Owner + "." + Operation;
        // The call is logged before the script runs, so a call the script makes throw still
        // appears in the journal.
        m_Log.add(Name, First, Second, Third);
        // With no script set, calls are only recorded.
        if (Script) {
            Script(Name);
        }
    }

    // Called with the full call name after the call is recorded.
    std::function<void(const std::string&)> Script;

private:
    std::string m_Owner;
    Journal& m_Log;
};

class TestHoming : public Vxl::IHomingInterface {
public:
    // Shares the owner's Recorder, so its calls carry that owner's name and go through the same
    // Script.
    explicit TestHoming(Recorder& Rec) : m_Rec(Rec) {}
    void setHomingSwitchSpeed(double Speed) override { m_Rec.record("setHomingSwitchSpeed", Speed); }
    double getHomingSwitchSpeed() override
    {
        m_Rec.record("getHomingSwitchSpeed");
        return SwitchSpeed;
    }
    void setHomingIndexSpeed(double Speed) override { m_Rec.record("setHomingIndexSpeed", Speed); }
    void setHomingOffset(double Offset) override { m_Rec.record("setHomingOffset", Offset); }
    // Not recorded, unlike the other getters.
    double getHomingOffset() override { return 0; }
    void findHome() override { m_Rec.record("findHome"); }
    // Logged under its own name so the journal tells the two overloads apart; Method becomes the
    // first argument.
    void findHome(int Method) override { m_Rec.record("findHomeWithMethod", Method); }
    void setHomingMethod(int Method) override { m_Rec.record("setHomingMethod", Method); }
    bool isHomingAttained() override
    {
        m_Rec.record("isHomingAttained");
        return Attained;
    }

    double SwitchSpeed = 12.5;
    bool Attained = true;

private:
    Recorder& m_Rec;
};

// An axis that is its own device. The device part comes first, so the
// axis handle (the axis-interface address) differs from the object's.
class TestAxis : public Vxl::IDeviceInterface, public Vxl::IAxisInterface {
public:
    // Rec is declared before Homing, so it is built first and Homing gets a reference to a
    // constructed Recorder.
    TestAxis(const std::string& Name, Journal& Log, bool WithHoming = true)
        : Vxl::IDeviceInterface(Name),
          Vxl::IAxisInterface(Name, new Vxl::IAxisInterfacePrivate(nullptr)),
          Rec(Name, Log),
          Homing(Rec),
          m_WithHoming(WithHoming)
    {
    }

    // The cast to IAxisInterface* before the integer conversion takes the axis base's address
    // rather than the object's.
    dev_hdl handle() { return static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(static_cast<IAxisInterface*>(this))); }

    // Narrows the 64-bit Counter to 32 bits and, unlike readPositionCounter, is not recorded.
    int32_t readDevicePositionCounter() override { return static_cast<int32_t>(Counter); }
    Vxl::IDeviceInterface* device() override { return this; }
    // With WithHoming false, the axis reports no homing interface.
    Vxl::IHomingInterface* homingInterface() override { return m_WithHoming ? &Homing : nullptr; }
    void clearFault() override { Rec.record("clearFault"); }
    void enable() override { Rec.record("enable"); }
    void disable() override { Rec.record("disable"); }
    // Setting a parameter and starting motion are silent no-ops here.
    void setMotionParameter(eMotionParameter, double) override {}
    void startMotion(eMotionMode) override {}
    void moveToPos(double Position, double Velocity) override { Rec.record("moveToPos", Position, Velocity); }
    void moveDistance(double Distance, double Velocity) override { Rec.record("moveDistance", Distance, Velocity); }
    void moveToLimit(double Velocity) override { Rec.record("moveToLimit", Velocity); }
    void moveWithVelocity(double Velocity) override { Rec.record("moveWithVelocity", Velocity); }
    void stopMove() override { Rec.record("stopMove"); }
    double actualPosition() override
    {
        Rec.record("actualPosition");
        return Position;
    }
    double actualVelocity() override
    {
        Rec.record("actualVelocity");
        return Velocity;
    }
    bool isEnabled() override
    {
        Rec.record("isEnabled");
        return Enabled;
    }
    bool isInFaultState() override
    {
        Rec.record("isInFaultState");
        return Fault;
    }
    bool isStopped() override
    {
        Rec.record("isStopped");
        return Stopped;
    }
    bool isTargetPosReached() override
    {
        Rec.record("isTargetPosReached");
        return TargetReached;
    }
    // The base call runs before recording, so if it throws, the call is not logged and Script does
    // not run.
    void restorePositionCounter(int32_t Value) override
    {
        if (KeepDefaultRestore) {
            Vxl::IAxisInterface::restorePositionCounter(Value);
        }
        Rec.record("restorePositionCounter", Value);
    }
    int64_t readPositionCounter() override
    {
        Rec.record("readPositionCounter");
        return Counter;
    }
    double maxPosition() override
    {
        Rec.record("maxPosition");
        return MaxPosition;
    }
    double minPosition() override
    {
        Rec.record("minPosition");
        return MinPosition;
    }
    double maxVelocity() override
    {
        Rec.record("maxVelocity");
        return MaxVelocity;
    }

    // Recursive, so a thread that already holds the lock can take it again; mutable because the
    // lock methods are const.
    void lockDeviceAccess() const override { m_Lock.lock(); }
    void unlockDeviceAccess() const override { m_Lock.unlock(); }
    void connectToDevice() override {}
    uint32_t readLastDevErr() override
    {
        Rec.record("readLastDevErr");
        return LastDevErr;
    }
    std::string getDevErrMsg(uint32_t Code) override
    {
        // The code goes into the first argument, widened to double.
        Rec.record("getDevErrMsg", Code);
        return DevErrText;
    }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }

    Recorder Rec;
    TestHoming Homing;
    double Position = 1.25;
    double Velocity = 2.5;
    double MinPosition = -10;
    double MaxPosition = 100;
    double MaxVelocity = 50;
    int64_t Counter = 0;
    uint32_t LastDevErr = 0;
    std::string DevErrText = "drive error";
    bool Enabled = true;
    bool Fault = false;
    bool Stopped = true;
    bool TargetReached = true;
    // Keep the axis interface's own restore, which refuses.
    bool KeepDefaultRestore = false;

private:
    bool m_WithHoming;
    mutable std::recursive_mutex m_Lock;
};

// An axis system over test axes; the XY move, the target query and the
// enabling are the axis-system interface's own unless told otherwise.
class TestAxisSystem : public Vxl::IAxisSystem, public Vxl::IDeviceInterface {
public:
    // Axes holds raw pointers that are never deleted here; the test keeps the axes alive while the
    // system is in use.
    TestAxisSystem(const std::string& Name, Journal& Log, std::vector<Vxl::IAxisInterface*> Axes = {})
        : Vxl::IAxisSystem(Name), Vxl::IDeviceInterface(Name), Rec(Name, Log), Axes(std::move(Axes))
    {
    }

    dev_hdl handle() { return static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(static_cast<IAxisSystem*>(this))); }

    int axisNumber() override
    {
        Rec.record("axisNumber");
        return static_cast<int>(Axes.size());
    }
    // at() throws std::out_of_range for an index outside Axes; a negative index becomes a huge
    // size_t and throws as well. Not recorded.
    Vxl::IAxisInterface* axisAt(int Index) override { return Axes.at(static_cast<size_t>(Index)); }
    void findHome() override { Rec.record("findHome"); }
    bool isHomingAttained() override
    {
        Rec.record("isHomingAttained");
        return HomingAttained;
    }
    void stopMovement() override { Rec.record("stopMovement"); }
    void moveToPositionXY(const Vxl::CPoint& Target, double Speed) override
    {
        // The target's x and y and the speed fill the three argument slots.
        Rec.record("moveToPositionXY", Target.x(), Target.y(), Speed);
        if (MoveAxes) {
            // Recorded first, so the system's move appears in the journal ahead of any calls the
            // base implementation makes on the axes.
            Vxl::IAxisSystem::moveToPositionXY(Target, Speed);
        }
    }
    Vxl::CPoint actualPositionXY() override
    {
        Rec.record("actualPositionXY");
        if (!HasPosition) {
            return Vxl::IAxisSystem::actualPositionXY();
        }
        return Position;
    }

    void lockDeviceAccess() const override { m_Lock.lock(); }
    void unlockDeviceAccess() const override { m_Lock.unlock(); }
    void connectToDevice() override {}
    // Never reports a device error, and none of these device calls are recorded.
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }

    Recorder Rec;
    std::vector<Vxl::IAxisInterface*> Axes;
    bool HomingAttained = true;
    // Run the interface's XY move over the axes after recording.
    bool MoveAxes = false;
    // Without a position the interface's own answer (code 95) stands.
    bool HasPosition = false;
    Vxl::CPoint Position{0, 0};

private:
    mutable std::recursive_mutex m_Lock;
};

// A position marker with a three-entry history.
class TestPositionMarker : public Vxl::IPositionMarker {
public:
    // Every marker logs as "Marker", so two markers on one Journal cannot be told apart.
    explicit TestPositionMarker(Journal& Log) : Rec("Marker", Log) {}

    uint16_t readCounter() override
    {
        Rec.record("readCounter");
        return Counter;
    }
    void clearCapturedPositions() override { Rec.record("clearCapturedPositions"); }
    double readCapturedPosition(uint8_t Index) override
    {
        Rec.record("readCapturedPosition", Index);
        // The index wraps modulo the three entries: index 4 reads History[1], which is 2000.0 by
        // default.
        return History[Index % 3];
    }
    // The enum value becomes the first argument as a double.
    void writeEdgeType(TEdgeType EdgeType) override { Rec.record("writeEdgeType", static_cast<double>(EdgeType)); }
    uint8_t readEdgeType() override
    {
        Rec.record("readEdgeType");
        return EdgeType;
    }
    void writeMode(TCaptureMode Mode) override { Rec.record("writeMode", static_cast<double>(Mode)); }
    uint8_t readMode() override
    {
        Rec.record("readMode");
        return Mode;
    }
    // Fixed at 3 to match History, and not recorded.
    uint32_t getPositionHistorySize() override { return 3; }

    Recorder Rec;
    uint16_t Counter = 0;
    double History[3] = {1000.0, 2000.0, 3000.0};
    uint8_t EdgeType = 0;
    uint8_t Mode = 0;
};

// Output space filled with 0x5A: shows whether a function wrote to it.
struct OutputBuffer {
    // Every byte gets the fill before the call under test.
    OutputBuffer() { std::memset(Bytes, 0x5A, sizeof(Bytes)); }
    // True while all 32 bytes still hold 0x5A; a write of bytes that all happen to equal 0x5A
    // would go unseen.
    bool untouched() const
    {
        for (unsigned char Byte : Bytes) {
            if (Byte != 0x5A) {
                return false;
            }
        }
        return true;
    }
    template <class T>
    T* as()
    {
        // Views the bytes as T; alignas(8) keeps a double at an aligned address.
        return reinterpret_cast<T*>(Bytes);
    }
    // Large enough for any of the marker outputs, either a double or an unsigned short.
    alignas(8) unsigned char Bytes[32];
};

// The results of the eight marker functions on Handle, outputs into Out.
inline std::vector<long> markerFunctionResults(dev_hdl Handle, OutputBuffer& Out)
{
    // A braced list evaluates its elements left to right, so the calls run in the listed order.
    // All outputs land at the start of the buffer, so untouched() only tells whether any of them
    // wrote.
    return {
        VXA_ReadPosMarkerCounter(Handle, Out.as<unsigned short>()),
        VXA_ClearCapturedPositions(Handle),
        VXA_ReadCapturedPosition(Handle, 0, Out.as<double>()),
        VXA_WritePosMarkerEdgeType(Handle, 1),
        VXA_ReadPosMarkerEdgeType(Handle, Out.as<unsigned short>()),
        VXA_WritePosMarkerMode(Handle, 1),
        VXA_ReadPosMarkerMode(Handle, Out.as<unsigned short>()),
        VXA_GetPositionHistorySize(Handle),
    };
}

inline std::string lastErrorText()
{
    // Zeroed and passed one byte less than its size, so the text stays terminated even if the call
    // fills the whole length.
    char Text[512] = {};
    VXB_GetExtendedLastErrorString(Text, sizeof(Text) - 1);
    // Copies up to the first NUL.
    return Text;
}

} // namespace MotionApiTest
