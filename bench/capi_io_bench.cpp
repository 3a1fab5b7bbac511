// The analog I/O C API with 255 analog output channels on one output device:
// index look-up (stepping in name order), name look-up and writing an output
// (handle check included), and reading an output value through the call gate
// beside the same call without it, on 1 and 4 threads.
#include <c_api/bus/CApiSupport.h>
#include <c_api/vorlixCAN_AnalogIO_API.h>

#include <core/IDeviceInterface.h>
#include <device/io/AnalogOutChannel.h>
#include <device/io/AnalogOutInterface.h>

#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// A device whose lock, connect and error calls do nothing, so the C API's device access adds only
// the virtual calls to what is measured.
class CBenchDevice : public Vxl::IDeviceInterface {
public:
    explicit CBenchDevice(const std::string& Name) : IDeviceInterface(Name) {}
    void lockDeviceAccess() const override {}
    void unlockDeviceAccess() const override {}
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return "no error"; }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }
};

// Stores the raw values; its own cost is a table write.
class CBenchOutputs : public Vxl::IAnalogOutInterface {
public:
    // The table has 256 entries, one more than the 255 channels the fixture creates, and
    // getNoOfChannels reports 256 to match it.
    CBenchOutputs() : IAnalogOutInterface("BenchOutputs"), m_Device("BenchOutputs"), m_Raw(256, 0.0) {}
    uint16_t getNoOfChannels() const override { return 256; }
    Vxl::IDeviceInterface* device() override { return &m_Device; }
    // Masking with 0xFF keeps any channel number inside the 256-entry table, e.g. channel 300
    // lands on entry 44 (300 & 0xFF).
    void writeOutput(uint32_t Channel, double Value) override { m_Raw[Channel & 0xFF] = Value; }
    double readOutput(uint32_t Channel) override { return m_Raw[Channel & 0xFF]; }

private:
    CBenchDevice m_Device;
    std::vector<double> m_Raw;
};

struct Fixture {
    Fixture()
    {
        // Channels 0 to 254 get the names aout000 to aout254; the zero padding makes name order
        // the same as number order.
        for (int i = 0; i < 255; ++i) {
            // "aout" plus three digits and the terminator needs 8 bytes, well inside 16.
            char Name[16];
            std::snprintf(Name, sizeof(Name), "aout%03d", i);
            Names.push_back(Name);
            // Each channel is given the address of Outputs, so Outputs must outlive the channels;
            // it is declared first, which makes it built first and destroyed after Channels.
            Channels.push_back(std::make_unique<Vxl::CAnalogOutChannel>(Name, &Outputs, i));
        }
    }
    CBenchOutputs Outputs;
    std::vector<std::string> Names;
    std::vector<std::unique_ptr<Vxl::CAnalogOutChannel>> Channels;
};

Fixture& fixture()
{
    // Built on first use and never deleted, so the channels exist for the whole process;
    // function-local static initialisation is thread-safe, which matters when the 4-thread
    // benchmarks call this at once.
    static Fixture* Instance = new Fixture();
    return *Instance;
}

void BM_OutChanHandleByIndex(benchmark::State& State)
{
    // Called only so the channels exist before timing starts; the loop reaches them through the C
    // API by index.
    fixture();
    unsigned Index = 0;
    dev_hdl Handle = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(VXAIO_GetOutChanHandle(static_cast<unsigned char>(Index), &Handle));
        // Wraps after 254, so the index cycles over exactly the 255 channels.
        Index = Index == 254 ? 0 : Index + 1;
    }
}
BENCHMARK(BM_OutChanHandleByIndex);

void BM_LookupOutChanByName(benchmark::State& State)
{
    const auto& Names = fixture().Names;
    size_t Next = 0;
    dev_hdl Handle = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(VXAIO_LookupOutChanByName(Names[Next].c_str(), &Handle));
        // Steps 37 names at a time modulo 255; 37 shares no factor with 255 (3·5·17), so every
        // name is visited once before any repeats.
        Next = (Next + 37) % Names.size();
    }
}
BENCHMARK(BM_LookupOutChanByName);

void BM_WriteOutput(benchmark::State& State)
{
    dev_hdl Handle = 0;
    // The look-up happens once before timing, so the loop measures only the write and its handle
    // check.
    VXAIO_LookupOutChanByName("aout127", &Handle);
    double Value = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(VXAIO_WriteOutput(Handle, Value));
        // Value runs 0, 0.5, ..., 100, 100.5 and then restarts at 0.
        Value = Value > 100 ? 0 : Value + 0.5;
    }
}
BENCHMARK(BM_WriteOutput);

// The channel's own write without the C layer, for comparison.
void BM_ChannelWriteOutput(benchmark::State& State)
{
    // Channel 127 is aout127, the channel BM_WriteOutput writes through the C API, so the two
    // results are comparable.
    Vxl::CAnalogOutChannel* Channel = fixture().Channels[127].get();
    double Value = 0;
    for (auto _ : State) {
        Channel->writeOutput(Value);
        Value = Value > 100 ? 0 : Value + 0.5;
    }
}
BENCHMARK(BM_ChannelWriteOutput);

// Each thread reads an output channel of its own.
dev_hdl ownOutput(const benchmark::State& State)
{
    // With 4 threads, thread indices 0 to 3 pick channels 0 to 3, so no two threads read the same
    // channel.
    return Vxl::CApi::toHandle(fixture().Channels[static_cast<size_t>(State.thread_index()) % 255].get());
}

void BM_GetOutputValue(benchmark::State& State)
{
    const dev_hdl Handle = ownOutput(State);
    double Value = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(VXAIO_GetOutputValue(Handle, &Value));
    }
}
BENCHMARK(BM_GetOutputValue)->Threads(1)->Threads(4);

// VXAIO_GetOutputValue's work and catch ladder without the call gate, kept
// out of line as the library function is.
__attribute__((noinline)) long getOutputValueWithoutGate(dev_hdl Handle, double* pfValue)
{
    // The lambda holds the same work as the library call and its result code is what handled
    // returns.
    return Vxl::CApi::handled(VXL_CAPI_HERE, Vxl::CApi::LadderKind::Plain, [&]() -> long {
        Vxl::CAnalogOutChannel* Channel = Vxl::CApi::findOn(Vxl::CAnalogOutChannel::NameServer, Handle);
        // A handle that does not name a channel on the channel name server, or a null output
        // pointer, returns ERR_INVALID without writing anything.
        if (!Channel || !pfValue) {
            return Vxl::CApi::ERR_INVALID;
        }
        *pfValue = Channel->getOutputValue();
        return Vxl::CApi::OK;
    });
}

void BM_GetOutputValueWithoutGate(benchmark::State& State)
{
    const dev_hdl Handle = ownOutput(State);
    double Value = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(getOutputValueWithoutGate(Handle, &Value));
    }
}
BENCHMARK(BM_GetOutputValueWithoutGate)->Threads(1)->Threads(4);

} // namespace

int main(int argc, char** argv)
{
    // The Initializer must live until main returns so log4cplus stays set up while the benchmarks
    // run.
    log4cplus::Initializer Initializer;
    auto Root = log4cplus::Logger::getRoot();
    Root.removeAllAppenders();
    // Root's appenders are replaced by a null appender at WARN level, so log lines written by the
    // C API during the loops are dropped instead of printed.
    Root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    Root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
