// The bus C API: draining queued emergency events with VXB_ReadEventEx, and
// a device function (handle check included) among 200 registered devices.
#include <c_api/vorlixCAN_Bus_API.h>

#include <common/Event.h>
#include <core/Environment.h>
#include <core/IDeviceInterface.h>
#include <device/EmergencyEvent.h>

#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A device with no-op locking, no object dictionary, error code 0 and one fixed error text.
class CBenchDevice : public Vxl::IDeviceInterface {
public:
    explicit CBenchDevice(const std::string& Name) : IDeviceInterface(Name) {}
    void lockDeviceAccess() const override {}
    void unlockDeviceAccess() const override {}
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return "Generic error"; }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }
};

std::vector<std::shared_ptr<CBenchDevice>> registerDevices(int Count)
{
    // The environment is shut down before registering, so each benchmark starts from the state
    // shutdown leaves rather than from the previous benchmark's devices.
    Vxl::CEnvironment::getInstance()->shutdown();
    std::vector<std::shared_ptr<CBenchDevice>> Devices;
    for (int i = 0; i < Count; ++i) {
        // The returned shared pointers keep the devices, named Device0, Device1 and so on, alive
        // while the benchmark uses them.
        Devices.push_back(std::make_shared<CBenchDevice>("Device" + std::to_string(i)));
        Vxl::CEnvironment::getInstance()->deviceRegistry().putDevice(Devices.back());
    }
    return Devices;
}

void BM_ReadEventExDrain(benchmark::State& State)
{
    auto Devices = registerDevices(1);
    Vxl::CEnvironment* Environment = Vxl::CEnvironment::getInstance();
    long Id, Data1, Data2;
    dev_hdl Sender;
    char Text[256];
    for (auto _ : State) {
        // Queuing 1024 emergency events from the first device is left out of the timing; only the
        // drain is measured.
        State.PauseTiming();
        for (int i = 0; i < 1024; ++i) {
            std::shared_ptr<Vxl::CEvent> Event = std::make_shared<Vxl::CEmergencyEvent>(Devices[0].get(), 0x1000, "");
            Environment->signalEvent(Event);
        }
        State.ResumeTiming();
        for (int i = 0; i < 1024; ++i) {
            // A nonzero result is treated as a missing event although 1024 were queued, so the run
            // is flagged and the iteration stops.
            if (VXB_ReadEventEx(&Id, &Sender, &Data1, &Data2, Text, sizeof(Text)) != 0) {
                State.SkipWithError("event missing");
                break;
            }
        }
        benchmark::DoNotOptimize(Text);
    }
    // Items count events, so the reported rate is per event read.
    State.SetItemsProcessed(State.iterations() * 1024);
    Environment->shutdown();
}
BENCHMARK(BM_ReadEventExDrain)->Unit(benchmark::kMicrosecond);

void BM_IsSimulatedAmong200(benchmark::State& State)
{
    auto Devices = registerDevices(200);
    size_t Next = 0;
    for (auto _ : State) {
        // The handle is the device object's address. Stepping by 37 modulo 200 visits all 200
        // devices before repeating, since 37 and 200 share no factor: 0, 37, 74, up to 185, then
        // 22.
        const dev_hdl Handle = static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(Devices[Next].get()));
        benchmark::DoNotOptimize(VXB_IsSimulated(Handle));
        Next = (Next + 37) % Devices.size();
    }
    Vxl::CEnvironment::getInstance()->shutdown();
}
BENCHMARK(BM_IsSimulatedAmong200);

// VXB_Open and VXB_Close of a configuration of N simulated axes (each one
// registers itself and its channels on the name servers).
void BM_OpenCloseSimulatedDevices(benchmark::State& State)
{
    const int Count = static_cast<int>(State.range(0));
    // mkdtemp replaces the trailing XXXXXX in place, giving a fresh directory per run.
    char Dir[] = "/tmp/vxl_capi_bench_XXXXXX";
    if (mkdtemp(Dir) == nullptr) {
        State.SkipWithError("no temporary directory");
        return;
    }
    ::setenv("XDG_DATA_HOME", Dir, 1);
    const std::string Path = std::string(Dir) + "/device_properties.xml";
    {
        std::ofstream File(Path);
        // The file lists Count devices Ax0, Ax1 and so on, of type Vxl::CSimAxis with the same
        // three scaling values, inside otherwise empty plugin, bus and channel lists.
        File << "<Properties><Core><PluginList/></Core><vorlixCAN><Environment/><BusList/><DeviceList>";
        for (int i = 0; i < Count; ++i)
            File << "<Device Name=\"Ax" << i << "\"><Type>Vxl::CSimAxis</Type>"
                 << "<RevolutionsPerMeter>1000</RevolutionsPerMeter>"
                 << "<PositionUnitsPerRevolution>1000</PositionUnitsPerRevolution>"
                 << "<VelocityUnitsPerRPM>1</VelocityUnitsPerRPM></Device>";
        File << "</DeviceList><ChannelList/></vorlixCAN></Properties>";
    }
    using Clock = std::chrono::steady_clock;
    double OpenSeconds = 0;
    double CloseSeconds = 0;
    for (auto _ : State) {
        const auto Start = Clock::now();
        // If opening fails the run is flagged and the loop ends; VXB_Close is then not called for
        // that iteration.
        if (VXB_Open(Dir, nullptr) != 0) {
            State.SkipWithError("VXB_Open failed");
            break;
        }
        const auto Opened = Clock::now();
        VXB_Close();
        const auto Closed = Clock::now();
        // Open and close are timed apart and summed, then averaged into milliseconds per run.
        OpenSeconds += std::chrono::duration<double>(Opened - Start).count();
        CloseSeconds += std::chrono::duration<double>(Closed - Opened).count();
    }
    const double Runs = static_cast<double>(State.iterations());
    // The check avoids dividing by zero when the iteration count is 0.
    State.counters["open_ms"] = Runs > 0 ? OpenSeconds * 1e3 / Runs : 0.0;
    State.counters["close_ms"] = Runs > 0 ? CloseSeconds * 1e3 / Runs : 0.0;
    ::unlink(Path.c_str());
    ::rmdir(Dir);
}
BENCHMARK(BM_OpenCloseSimulatedDevices)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The Initializer sets up log4cplus for the life of main; the root logger is then left with
    // only a null appender at WARN, so log output stays out of the timings.
    log4cplus::Initializer Initializer;
    auto Root = log4cplus::Logger::getRoot();
    Root.removeAllAppenders();
    Root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    Root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
