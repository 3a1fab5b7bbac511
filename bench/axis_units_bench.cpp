// Cost of the axis unit conversions, the extended position counter and the
// move-duration estimate.
#include <core/IDeviceInterface.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>
#include <device/axis/IHomingInterface.h>

#include <kelvo/Mutex.h>

#include <benchmark/benchmark.h>

#include <boost/property_tree/ptree.hpp>

namespace {

// Every homing setter and findHome does nothing, getters return 0 and homing always counts as
// attained.
class BenchHoming : public Vxl::IHomingInterface {
public:
    void setHomingSwitchSpeed(double) override {}
    double getHomingSwitchSpeed() override { return 0; }
    void setHomingIndexSpeed(double) override {}
    void setHomingOffset(double) override {}
    double getHomingOffset() override { return 0; }
    void findHome() override {}
    void findHome(int) override {}
    void setHomingMethod(int) override {}
    bool isHomingAttained() override { return true; }
};

// An axis whose drive counter advances on every read, on a re-entrant lock.
class BenchAxis : public Vxl::IAxisInterface, public Vxl::IDeviceInterface {
public:
    explicit BenchAxis(const std::string& Name)
        : Vxl::IAxisInterface(Name, nullptr), Vxl::IDeviceInterface(Name)
    {
        // The axis's private data is pointed at the member homing object, then an empty property
        // tree is applied, so setProperties meets no keys, and the motion profile is set to 10 and
        // 10.
        d_func()->HomingInterface = &m_Homing;
        Vxl::IAxisInterface::setProperties(boost::property_tree::ptree());
        setMotionProfile(10.0, 10.0);
    }
    // Each read returns the previous raw count plus 7 (7, 14, 21 and so on), so every read sees
    // the drive moving.
    int32_t readDevicePositionCounter() override { return m_Raw += 7; }
    Vxl::IDeviceInterface* device() override { return this; }
    void clearFault() override {}
    void enable() override {}
    void disable() override {}
    void setMotionParameter(eMotionParameter, double) override {}
    void startMotion(eMotionMode) override {}
    void moveToPos(double, double) override {}
    void moveDistance(double, double) override {}
    void moveWithVelocity(double) override {}
    void stopMove() override {}
    double actualVelocity() override { return 0; }
    bool isEnabled() override { return true; }
    bool isInFaultState() override { return false; }
    bool isStopped() override { return true; }
    bool isTargetPosReached() override { return true; }

    // Unlike the other overrides, device access really locks m_Lock, so calls that take the device
    // lock pay for it in the measurement.
    void lockDeviceAccess() const override { m_Lock.lock(); }
    void unlockDeviceAccess() const override { m_Lock.unlock(); }
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }

private:
    BenchHoming m_Homing;
    // Mutable because the const lock and unlock overrides change it.
    mutable Kelvo::CMutex m_Lock;
    int32_t m_Raw = 0;
};

void BM_ToDevicePosition(benchmark::State& State)
{
    BenchAxis Axis("BenchToDevicePosition");
    double Position = 1.0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(Axis.toDevicePosition(Position));
        // The input moves by 0.001 each iteration so every conversion works on a new value.
        Position += 0.001;
    }
}
BENCHMARK(BM_ToDevicePosition);

void BM_ToSiPosition(benchmark::State& State)
{
    BenchAxis Axis("BenchToSiPosition");
    double Position = 2048.0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(Axis.toSiPosition(Position));
        // The same pattern in device units: one count more per iteration.
        Position += 1.0;
    }
}
BENCHMARK(BM_ToSiPosition);

void BM_ToDeviceVelocity(benchmark::State& State)
{
    BenchAxis Axis("BenchToDeviceVelocity");
    double Velocity = 1.0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(Axis.toDeviceVelocity(Velocity));
        Velocity += 0.001;
    }
}
BENCHMARK(BM_ToDeviceVelocity);

void BM_ReadPositionCounter(benchmark::State& State)
{
    BenchAxis Axis("BenchReadPositionCounter");
    for (auto _ : State) {
        // No input is passed; the changing values come from the raw counter of BenchAxis.
        benchmark::DoNotOptimize(Axis.readPositionCounter());
    }
}
BENCHMARK(BM_ReadPositionCounter);

void BM_TrapezoidalProfileMsecs(benchmark::State& State)
{
    BenchAxis Axis("BenchTrapezoidal");
    // Distance and velocity are built once and stay constant, so every iteration repeats the same
    // estimate for this axis.
    const Vxl::SiUnits::CValueWithUnit Distance(10.0, -3, 1, 1);
    const Vxl::SiUnits::CValueWithUnit Velocity(2.0, -3, 1, 1);
    for (auto _ : State) {
        benchmark::DoNotOptimize(Vxl::AxisMath::calculateTrapezoidalProfileMsecs(&Axis, Distance, Velocity));
    }
}
BENCHMARK(BM_TrapezoidalProfileMsecs);

} // namespace

BENCHMARK_MAIN();
