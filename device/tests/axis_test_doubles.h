/*
 * Test doubles for the axis tests. Both device doubles route lockDeviceAccess and
 * unlockDeviceAccess through a CountingLock, so tests can compare take and release counts.
 * MockAxis is its own device and writes its private data directly: the homing pointer, the
 * reference flag, and a raw position counter whose read can be made to fail. Its motion and state
 * queries are gmock methods for tests to set expectations on. MockAxisSystem serves a fixed axis
 * list and is also a device. PlainAxisSystem is an axis system with no device, used to exercise
 * the failure path.
 */
#pragma once
// Test doubles of axes, homing interfaces and axis systems.
#include <common/Exceptions.h>
#include <core/IDeviceInterface.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>
#include <device/axis/IAxisSystem.h>
#include <device/axis/IHomingInterface.h>

#include <kelvo/Mutex.h>

#include <gmock/gmock.h>

#include <atomic>
#include <string>
#include <vector>

namespace VxlTest {

// Re-entrant lock that counts how often it was taken and released.
class CountingLock {
public:
    // Counts only after the mutex is held, and unlock counts before releasing it, so both counters
    // change only under the mutex.
    void lock() const
    {
        m_Mutex.lock();
        ++Locks;
    }
    void unlock() const
    {
        ++Unlocks;
        m_Mutex.unlock();
    }
    // True when every lock was matched by an unlock, including when neither happened.
    bool balanced() const { return Locks == Unlocks; }

    // Mutable so that the const lockDeviceAccess and unlockDeviceAccess overrides can count
    // through a const lock.
    mutable std::atomic<int> Locks{0};
    mutable std::atomic<int> Unlocks{0};

private:
    mutable Kelvo::CMutex m_Mutex;
};

class MockHoming : public Vxl::IHomingInterface {
public:
    MOCK_METHOD(void, setHomingSwitchSpeed, (double), (override));
    MOCK_METHOD(double, getHomingSwitchSpeed, (), (override));
    MOCK_METHOD(void, setHomingIndexSpeed, (double), (override));
    MOCK_METHOD(void, setHomingOffset, (double), (override));
    MOCK_METHOD(double, getHomingOffset, (), (override));
    MOCK_METHOD(void, findHome, (), (override));
    MOCK_METHOD(void, findHome, (int), (override));
    MOCK_METHOD(void, setHomingMethod, (int), (override));
    MOCK_METHOD(bool, isHomingAttained, (), (override));
};

// An axis driver: the device is the axis itself, the raw position counter
// is settable and the motion operations are mocked.
class MockAxis : public Vxl::IAxisInterface, public Vxl::IDeviceInterface {
public:
    // The base axis gets fresh private data with a null argument. By default the homing pointer in
    // that data is aimed at this object's Homing member.
    explicit MockAxis(const std::string& Name, bool WithHoming = true)
        : Vxl::IAxisInterface(Name, new Vxl::IAxisInterfacePrivate(nullptr)), Vxl::IDeviceInterface(Name)
    {
        if (WithHoming) {
            d_func()->HomingInterface = &Homing;
        }
    }

    void setProperties(const boost::property_tree::ptree& Properties) override
    {
        // Both bases take the tree, device part first, so a single call configures the axis and
        // its device.
        Vxl::IDeviceInterface::setProperties(Properties);
        Vxl::IAxisInterface::setProperties(Properties);
    }

    // Referenced to home through the absolute-encoder flag.
    void setReferenced(bool Referenced)
    {
        // The reference state is kept as the ABSOLUTE_ENCODER bit in the axis flags.
        if (Referenced) {
            d_func()->AxisFlags.setBitNo(Vxl::CAxisFlags::ABSOLUTE_ENCODER);
        } else {
            d_func()->AxisFlags.clearBitNo(Vxl::CAxisFlags::ABSOLUTE_ENCODER);
        }
    }
    Vxl::IAxisInterfacePrivate* privateData() { return d_func(); }

    // Returns the settable RawCounter, or throws a device access error while ThrowOnRead is set,
    // so tests can simulate a failed counter read.
    int32_t readDevicePositionCounter() override
    {
        if (ThrowOnRead) {
            throw Vxl::CDeviceAccessException(std::string("counter read failed"));
        }
        return RawCounter;
    }
    Vxl::IDeviceInterface* device() override { return this; }

    MOCK_METHOD(void, clearFault, (), (override));
    MOCK_METHOD(void, enable, (), (override));
    MOCK_METHOD(void, disable, (), (override));
    MOCK_METHOD(void, setMotionParameter, (eMotionParameter, double), (override));
    MOCK_METHOD(void, startMotion, (eMotionMode), (override));
    MOCK_METHOD(void, moveToPos, (double, double), (override));
    MOCK_METHOD(void, moveDistance, (double, double), (override));
    MOCK_METHOD(void, moveWithVelocity, (double), (override));
    MOCK_METHOD(void, stopMove, (), (override));
    MOCK_METHOD(double, actualVelocity, (), (override));
    MOCK_METHOD(bool, isEnabled, (), (override));
    MOCK_METHOD(bool, isInFaultState, (), (override));
    MOCK_METHOD(bool, isStopped, (), (override));
    MOCK_METHOD(bool, isTargetPosReached, (), (override));
    MOCK_METHOD(void, restorePositionCounter, (int32_t), (override));

    // Reaches the base implementation, which the mocked restorePositionCounter override would
    // otherwise hide.
    void callBaseRestorePositionCounter(int32_t Value) { Vxl::IAxisInterface::restorePositionCounter(Value); }

    void lockDeviceAccess() const override { Lock.lock(); }
    void unlockDeviceAccess() const override { Lock.unlock(); }
    void connectToDevice() override {}
    // Fixed error code 7, with the matching message "axis error 7".
    uint32_t readLastDevErr() override { return 7; }
    std::string getDevErrMsg(uint32_t Code) override { return "axis error " + std::to_string(Code); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }

    ::testing::NiceMock<MockHoming> Homing;
    CountingLock Lock;
    // Atomic so that tests can change the counter or the failure switch from another thread while
    // the axis reads it.
    std::atomic<int32_t> RawCounter{0};
    std::atomic<bool> ThrowOnRead{false};
};

// An axis system that is also a device, over a list of axes.
class MockAxisSystem : public Vxl::IAxisSystem, public Vxl::IDeviceInterface {
public:
    // The axes are not owned; axisNumber is their count.
    MockAxisSystem(const std::string& Name, std::vector<Vxl::IAxisInterface*> Axes)
        : Vxl::IAxisSystem(Name), Vxl::IDeviceInterface(Name), Axes(std::move(Axes))
    {
    }

    int axisNumber() override { return static_cast<int>(Axes.size()); }
    // at() makes an out-of-range index throw std::out_of_range instead of reading past the list.
    Vxl::IAxisInterface* axisAt(int Index) override { return Axes.at(static_cast<size_t>(Index)); }
    MOCK_METHOD(void, findHome, (), (override));
    MOCK_METHOD(bool, isHomingAttained, (), (override));
    MOCK_METHOD(void, stopMovement, (), (override));

    void lockDeviceAccess() const override { Lock.lock(); }
    void unlockDeviceAccess() const override { Lock.unlock(); }
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }

    CountingLock Lock;
    std::vector<Vxl::IAxisInterface*> Axes;
};

// An axis system that is not a device.
class PlainAxisSystem : public Vxl::IAxisSystem {
public:
    // Has no axes, axisAt yields null and homing does nothing. Because it is no IDeviceInterface,
    // locking through device() fails.
    explicit PlainAxisSystem(const std::string& Name) : Vxl::IAxisSystem(Name) {}
    int axisNumber() override { return 0; }
    Vxl::IAxisInterface* axisAt(int) override { return nullptr; }
    void findHome() override {}
    bool isHomingAttained() override { return false; }
    void stopMovement() override {}
};

} // namespace VxlTest
