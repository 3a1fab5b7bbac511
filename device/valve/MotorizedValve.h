#pragma once
// A valve turned by a motor axis: every position is a drive position in
// revolutions.
#include <core/IDeviceFactory.h>
#include <core/IDeviceInterface.h>
#include <device/valve/IValve.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vxl {

class IAxisInterface;

// Timing of the watch that waits for homing to finish; replaceable for tests.
struct stHomingWatchTiming {
    std::function<std::chrono::steady_clock::time_point()> Now = [] { return std::chrono::steady_clock::now(); };
    std::chrono::nanoseconds PollPeriod = std::chrono::milliseconds(100);
    // The watch gives up once more than this has passed.
    std::chrono::nanoseconds GiveUpAfter = std::chrono::nanoseconds(4999999999LL);
};

class CMotorizedValvePrivate : public IValvePrivate {
public:
    explicit CMotorizedValvePrivate(IValve* Valve) : IValvePrivate(Valve) {}

    // Not owned.
    IAxisInterface* Drive = nullptr;
    // Drive position of each position, in revolutions.
    std::vector<double> Positions;
    int32_t InputPositionIndex = 1;
    int32_t OutputPositionIndex = 0;
    int32_t CurrentPosIndexCache = IValve::POS_NOT_INITIALIZED;
    // In the drive's velocity unit.
    double SwitchingVelocity = 100.0;
    std::chrono::steady_clock::time_point TimepointHomingStart{};
    int32_t InitialPosition = 0;

    // The homing watch, owned by the valve.
    std::thread HomingWatch;
    std::mutex WatchMutex;
    std::condition_variable WatchWakeUp;
    bool StopWatch = false;
    stHomingWatchTiming WatchTiming;
};

class CMotorizedValve : public IValve, public IDeviceInterface {
public:
    explicit CMotorizedValve(const std::string& Name);
    // Stops and joins a running homing watch.
    ~CMotorizedValve() override;

    void switchToPosition(int TargetPosition) override;
    void toggle() override;
    int actualValvePosition() override;
    int numberOfValvePositions() const override;
    // Method 0 homes the drive and switches once homing is done, watched on
    // a thread of the valve; method 1 sets the drive's counter to the
    // initial position without moving.
    void initializeHardware(int InitialPosition, int Method) override;

    // While the position is not known and the drive is referenced: matches
    // the drive position against the positions.
    virtual void initializeLogicalPosition();
    virtual int inputPositionIndex() const;
    virtual int outputPositionIndex() const;

    // Takes the switching velocity and sets the drive's motion profile.
    void connectToDevice() override;
    // Stops and joins a running homing watch.
    void disconnectFromDevice() override;
    // The device side is that of the drive's device.
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t DevErr) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;
    std::shared_ptr<IBus> getBus() const override;
    void setProperties(const boost::property_tree::ptree& Properties) override;
    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;

    IAxisInterface* drive() const;

    // For tests: the clock, poll period and give-up time of the watch.
    void setHomingWatchTiming(const stHomingWatchTiming& Timing);

protected:
    CMotorizedValvePrivate* d_func() { return static_cast<CMotorizedValvePrivate*>(d_ptr); }
    const CMotorizedValvePrivate* d_func() const { return static_cast<const CMotorizedValvePrivate*>(d_ptr); }

private:
    IAxisInterface* requireDrive() const;
    IDeviceInterface* driveDevice() const;
    int matchPosition(double DrivePosition) const;
    void stopHomingWatch();
    void watchHoming();
    // Waits up to Period; false when the watch is to stop.
    bool waitForNextPoll(std::chrono::nanoseconds Period);
};

class CMotorizedValveFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
