// Pump C API: cost of one call (handle validation, interface casts and the
// exception frame) on a pump that answers without device access, with 100
// pumps on the pump name server.
#include <c_api/vorlixCAN_Pump_API.h>

#include <core/IDeviceInterface.h>
#include <device/pump/IPumpInterface.h>
#include <device/pump/PumpSiUnits.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A device whose lock, connect and error calls do nothing, so the pump calls measured pay no
// device cost.
class BenchDevice : public Vxl::IDeviceInterface {
public:
    explicit BenchDevice(const std::string& Name) : Vxl::IDeviceInterface(Name) {}
    void lockDeviceAccess() const override {}
    void unlockDeviceAccess() const override {}
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }
};

// A pump whose queries return held values.
class BenchPump : public Vxl::IPumpInterface {
public:
    // Unlike the axis bench, the pump owns a separate device member, built with the pump's own
    // name.
    explicit BenchPump(const std::string& Name) : Vxl::IPumpInterface(Name, nullptr), m_Device(Name) {}

    // device() and siUnits() hand out addresses of members, which stay valid as long as the pump
    // lives.
    Vxl::IDeviceInterface* device() override { return &m_Device; }
    Vxl::CPumpSiUnits* siUnits() override { return &m_Units; }
    void setFlowProfile(double, double) override {}
    void pumpVolume(double, double) override {}
    void generateFlow(double) override {}
    using Vxl::IPumpInterface::generateFlow;
    void stopPumping() override {}
    void stopPumpingQuickly() override {}
    // Every query returns a held value, so only the C API's own path is timed.
    double actualFlow(Vxl::tActualFlowReadMode) override { return 1.5; }
    double targetFlow() override { return 1.5; }
    bool isPumping() override { return true; }
    double maximumFlow() override { return 10; }
    double maximumFlowAcceleration() override { return 1; }
    double minimumFlowAcceleration() override { return 0; }
    double minimumFlow() override { return 0; }
    double maximumVolume() override { return 5; }
    double accumulatedVolume() override { return 0; }
    void changeFlow(double) override {}
    bool isEnabled() override { return true; }
    bool isInFaultState() override { return false; }
    void clearFault() override {}
    void enable() override {}
    void disable() override {}

private:
    BenchDevice m_Device;
    Vxl::CPumpSiUnits m_Units;
};

struct Pumps {
    Pumps()
    {
        for (int i = 0; i < 100; ++i) {
            all.push_back(std::make_unique<BenchPump>("BenchPump" + std::to_string(i)));
        }
    }
    dev_hdl handle(std::size_t Index) const
    {
        // The pointer is converted to the IPumpInterface base before becoming an integer, the form
        // the pump C API takes back from a handle.
        return static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(static_cast<Vxl::IPumpInterface*>(all[Index].get())));
    }
    std::vector<std::unique_ptr<BenchPump>> all;
};

void BM_IsPumping(benchmark::State& State)
{
    // The 100 pumps are built outside the timed loop and destroyed when the benchmark function
    // returns.
    Pumps pumps;
    std::size_t i = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(VXP_IsPumping(pumps.handle(i)));
        // Cycles through handles 0 to 99, so consecutive calls validate different pumps.
        i = (i + 1) % pumps.all.size();
    }
}
BENCHMARK(BM_IsPumping);

void BM_GetFlowIs(benchmark::State& State)
{
    Pumps pumps;
    std::size_t i = 0;
    double flow = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(VXP_GetFlowIs(pumps.handle(i), &flow));
        i = (i + 1) % pumps.all.size();
    }
    // Keeps the last flow read observable after the loop.
    benchmark::DoNotOptimize(flow);
}
BENCHMARK(BM_GetFlowIs);

// A null handle: the check alone, with the last-error text set.
void BM_NullHandle(benchmark::State& State)
{
    for (auto _ : State) {
        // Handle 0 never names a pump, so every call stops at validation and takes the error path.
        benchmark::DoNotOptimize(VXP_IsPumping(0));
    }
}
BENCHMARK(BM_NullHandle);

} // namespace

BENCHMARK_MAIN();
