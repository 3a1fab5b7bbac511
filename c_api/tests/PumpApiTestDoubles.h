/*
 * Supplies test doubles for the pump interfaces. The template Recording implements every abstract
 * pump method with fixed answers or answers taken from public fields. Recording calls log
 * themselves under a mutex and then run failWith. The dosing path checks the optional `rule`
 * before recording. Each pump owns a NamingDevice, which it returns from device() together with
 * its own CPumpSiUnits, so tests can set units directly. The free helpers read the last-error text
 * and turn a pump pointer into a handle.
 */
#pragma once
// Pumps for the pump C-API tests: a plain pump and a syringe pump without
// drive that record their calls and fail on request, and a pump on a drive.
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Pump_API.h>

#include <core/IDeviceInterface.h>
#include <device/axis/IAxisInterface.h>
#include <device/pump/IPumpInterface.h>
#include <device/pump/IPumpWithDrive.h>
#include <device/pump/ISyringePumpInterface.h>
#include <device/pump/PumpSiUnits.h>

#include <kelvo/Mutex.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace PumpApiTest {

// One recorded call: its name and up to two numeric arguments, with unused ones set to 0.
struct Call {
    std::string name;
    double first;
    double second;
};

// A device that names a test pump and carries its lock.
class NamingDevice : public Vxl::IDeviceInterface {
public:
    explicit NamingDevice(const std::string& Name) : Vxl::IDeviceInterface(Name) {}
    void lockDeviceAccess() const override { m_Lock.lock(); }
    void unlockDeviceAccess() const override { m_Lock.unlock(); }
    // Stubs: connecting does nothing, the device error code is always 0 with an empty message, and
    // there is no object dictionary.
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }

private:
    // Mutable so the const lock and unlock overrides can take it.
    mutable Kelvo::CMutex m_Lock;
};

// Records calls; `failWith`, when set, runs in place of each dosing, stop
// or query call (it throws what the test wants).
template <class Base>
class Recording : public Base {
public:
    template <class... Args>
    explicit Recording(const std::string& Name, Args... args) : Base(Name, args...), Device(Name)
    {
    }

    Vxl::IDeviceInterface* device() override { return &Device; }
    Vxl::CPumpSiUnits* siUnits() override { return &Units; }
    void setFlowProfile(double, double) override {}
    // Accepts any volume and flow when `rule` is empty, otherwise lets the rule throw.
    void checkVolumeDosage(double Volume, double Flow) override
    {
        if (rule) {
            rule(Volume, Flow);
        }
    }
    // Applies the pump's rule first, as the pumps do.
    void pumpVolume(double Volume, double Flow) override
    {
        // The rule runs before recording, so a dosage the rule refuses leaves no pumpVolume entry.
        checkVolumeDosage(Volume, Flow);
        record("pumpVolume", Volume, Flow);
    }
    void generateFlow(double Flow) override { record("generateFlow", Flow, 0); }
    using Base::generateFlow;
    void stopPumping() override { record("stopPumping", 0, 0); }
    void stopPumpingQuickly() override {}
    double actualFlow(Vxl::tActualFlowReadMode Mode) override
    {
        // The read mode is stored as `first`, which tests read back.
        record("actualFlow", Mode, 0);
        return flow;
    }
    double targetFlow() override { return flow; }
    bool isPumping() override
    {
        record("isPumping", 0, 0);
        return pumping;
    }
    double maximumFlow() override { return maxFlow; }
    double maximumFlowAcceleration() override { return 1; }
    double minimumFlowAcceleration() override { return 0; }
    double minimumFlow() override { return 0; }
    double maximumVolume() override { return maxVolume; }
    double accumulatedVolume() override { return 0; }
    void changeFlow(double Flow) override { record("changeFlow", Flow, 0); }
    bool isEnabled() override { return true; }
    bool isInFaultState() override { return false; }
    void clearFault() override {}
    void enable() override {}
    void disable() override {}

    std::vector<Call> calls() const
    {
        // Returns a copy made under the lock, so callers iterate without holding it.
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }
    std::size_t count(const std::string& Name) const
    {
        std::size_t n = 0;
        for (const Call& c : calls()) {
            n += c.name == Name ? 1 : 0;
        }
        return n;
    }

    NamingDevice Device;
    Vxl::CPumpSiUnits Units;
    std::function<void()> failWith;
    // The pump's own dosage rule; none when empty.
    std::function<void(double, double)> rule;
    double flow = 0;
    double maxFlow = 10;
    double maxVolume = 5;
    bool pumping = false;

protected:
    // Every call is recorded before failWith runs, so failing calls still count.
    void record(const char* Name, double First, double Second)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Calls.push_back(Call{Name, First, Second});
        }
        if (failWith) {
            failWith();
        }
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<Call> m_Calls;
};

class TestPump : public Recording<Vxl::IPumpInterface> {
public:
    // Forwards nullptr as the extra base-constructor argument.
    explicit TestPump(const std::string& Name) : Recording<Vxl::IPumpInterface>(Name, nullptr) {}
};

// A syringe pump that has no drive (as a pump module is).
class TestSyringePump : public Recording<Vxl::ISyringePumpInterface> {
public:
    explicit TestSyringePump(const std::string& Name) : Recording<Vxl::ISyringePumpInterface>(Name, nullptr) {}
    void calibrate(double Flow) override { record("calibrate", Flow, 0); }
    bool isCalibrationFinished() override { return calibrated; }
    void setSyringeFillLevel(double Volume, double Flow) override { record("setSyringeFillLevel", Volume, Flow); }
    bool isReferencedToHome() override { return calibrated; }
    // The 32-bit counter is stored as a double in `first`.
    void restorePositionCounter(int32_t Value) override { record("restorePositionCounter", Value, 0); }
    int64_t readPositionCounter() override { return 0; }
    double minimumVolume() override { return 0; }
    double travelRange_mm() override { return 60; }

    bool calibrated = false;
};

// A plain pump moved by an axis.
class TestPumpWithDrive : public TestPump, public Vxl::IPumpWithDrive {
public:
    // Both a recording plain pump and a pump with drive, holding the given axis pointer.
    TestPumpWithDrive(const std::string& Name, Vxl::IAxisInterface* Drive) : TestPump(Name), Vxl::IPumpWithDrive(Drive)
    {
    }
};

inline std::string lastErrorText()
{
    // The buffer is zeroed and only 255 bytes are offered, so the last byte stays zero as the
    // terminator.
    char text[256] = {};
    VXB_GetExtendedLastErrorString(text, sizeof(text) - 1);
    return text;
}

inline dev_hdl handleOf(Vxl::IPumpInterface* Pump)
{
    // Converts the pointer to IPumpInterface* first, so a class with several bases yields the
    // address of its pump part.
    return static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(Pump));
}

} // namespace PumpApiTest
