// Motion-control C API: cost of one call (handle validation and the
// exception frame) on an axis that answers without device access, with 100
// axes on the axis name server.
#include <c_api/vorlixCAN_MotionControl_API.h>

#include <core/IDeviceInterface.h>
#include <device/axis/IAxisInterface.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// An axis whose queries return held values.
class BenchAxis : public Vxl::IDeviceInterface, public Vxl::IAxisInterface {
public:
    // Both bases get the same name, so the axis and the device it reports are found under one
    // name.
    explicit BenchAxis(const std::string& Name)
        : Vxl::IDeviceInterface(Name), Vxl::IAxisInterface(Name, new Vxl::IAxisInterfacePrivate(nullptr))
    {
    }

    int32_t readDevicePositionCounter() override { return 0; }
    // The axis is its own device, so any device access in the C API reaches the no-op overrides
    // below.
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
    // A fixed value lets the position query return without touching any device.
    double actualPosition() override { return 1.5; }
    double actualVelocity() override { return 0; }
    bool isEnabled() override { return true; }
    bool isInFaultState() override { return false; }
    bool isStopped() override { return true; }
    bool isTargetPosReached() override { return true; }

    void lockDeviceAccess() const override {}
    void unlockDeviceAccess() const override {}
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }
};

struct Axes {
    Axes()
    {
        for (int i = 0; i < 100; ++i) {
            all.push_back(std::make_unique<BenchAxis>("BenchAxis" + std::to_string(i)));
        }
    }
    // The pointer is converted to IAxisInterface before becoming an integer; with two bases that
    // subobject can sit at a different address than the BenchAxis itself, and the C API expects
    // the IAxisInterface address.
    dev_hdl handle(std::size_t Index) const
    {
        return static_cast<dev_hdl>(
            reinterpret_cast<uintptr_t>(static_cast<Vxl::IAxisInterface*>(all[Index].get())));
    }
    std::vector<std::unique_ptr<BenchAxis>> all;
};

void BM_GetAxisPosIs(benchmark::State& State)
{
    // The 100 axes are built outside the timed loop, once per run of the benchmark function, and
    // destroyed when it returns.
    Axes axes;
    std::size_t i = 0;
    double position = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(VXA_GetAxisPosIs(axes.handle(i), &position));
        // Cycles through handles 0 to 99, so consecutive calls validate different axes.
        i = (i + 1) % axes.all.size();
    }
    // Keeps the last position read observable after the loop.
    benchmark::DoNotOptimize(position);
}
BENCHMARK(BM_GetAxisPosIs);

void BM_IsAxisTargetPosReached(benchmark::State& State)
{
    Axes axes;
    std::size_t i = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(VXA_IsAxisTargetPosReached(axes.handle(i)));
        i = (i + 1) % axes.all.size();
    }
}
BENCHMARK(BM_IsAxisTargetPosReached);

} // namespace

BENCHMARK_MAIN();
