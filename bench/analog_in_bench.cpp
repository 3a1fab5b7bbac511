// Cost of reading an analog input channel through its filter and linear
// scaling, and of storing sample blocks into a sample buffer.
#include <common/LinearScaling.h>
#include <core/IDeviceInterface.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/AnalogInFilter.h>
#include <device/io/AnalogInInterface.h>
#include <device/io/SampleBuffer.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Delivers a changing ramp so that the filters do real work.
class MockAnalogIn : public Vxl::IDeviceInterface, public Vxl::IAnalogInInterface {
public:
    // Both bases get the same name, and device() returns this object, so the channel reaches the
    // device side and the input side through one mock.
    explicit MockAnalogIn(const std::string& Name) : Vxl::IDeviceInterface(Name), Vxl::IAnalogInInterface(Name) {}
    void lockDeviceAccess() const override {}
    void unlockDeviceAccess() const override {}
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }
    uint16_t getNoOfChannels() const override { return 8; }
    Vxl::IDeviceInterface* device() override { return this; }
    double readInput(uint8_t) override
    {
        // Every call adds 1.37 and restarts at 0 once the value passes 1000, whatever the channel:
        // after 730 calls it stands at 1000.1, so the 731st returns 0, and the filters never see a
        // constant input.
        m_Value = m_Value > 1000.0 ? 0.0 : m_Value + 1.37;
        return m_Value;
    }

private:
    double m_Value = 0.0;
};

// Each benchmark gets its own device and channel 0 with the same scaling; a null Filter skips
// setFilter, so the channel reads with the filter it was built with.
void readChannel(benchmark::State& State, Vxl::IAnalogInFilterInterface* Filter)
{
    MockAnalogIn Device("BenchAI");
    Vxl::CAnalogInChannel Channel(&Device, 0);
    Channel.setDefaultScaling(new Vxl::CLinearScaling(2.5, -1.0));
    if (Filter) {
        Channel.setFilter(Filter);
    }
    for (auto _ : State) {
        benchmark::DoNotOptimize(Channel.readInput());
    }
    State.SetItemsProcessed(State.iterations());
}

void BM_ReadInputNullFilter(benchmark::State& State)
{
    readChannel(State, nullptr);
}
BENCHMARK(BM_ReadInputNullFilter);

void BM_ReadInputAverage(benchmark::State& State)
{
    // The window length comes from the registered arguments: 1, 8 or 64.
    readChannel(State, new Vxl::CAnalogInAverageFilter(static_cast<std::size_t>(State.range(0))));
}
BENCHMARK(BM_ReadInputAverage)->Arg(1)->Arg(8)->Arg(64);

void BM_ReadInputMedian(benchmark::State& State)
{
    readChannel(State, new Vxl::CAnalogInMedianFilter(static_cast<std::size_t>(State.range(0))));
}
BENCHMARK(BM_ReadInputMedian)->Arg(3)->Arg(15)->Arg(63);

void BM_StoreSampleData1000(benchmark::State& State)
{
    Vxl::CStdVectorSampleBuffer Buffer;
    const std::vector<double> Block(1000, 0.5);
    std::atomic<bool> Done{false};
    std::thread Reader;
    // The argument chooses whether a second thread reads the buffer while blocks are stored; with
    // 0 the loop measures storing alone.
    if (State.range(0) != 0) {
        Reader = std::thread([&] {
            double Sum = 0;
            // The reader holds the buffer between beginAccess and endAccess while it sums the
            // data, and keeps going until the timed loop ends, so stores contend with it.
            while (!Done) {
                Buffer.beginAccess();
                for (double Value : Buffer.data()) {
                    Sum += Value;
                }
                Buffer.endAccess();
            }
            benchmark::DoNotOptimize(Sum);
        });
    }
    Vxl::tSampleTimePoint Time{};
    for (auto _ : State) {
        // Each block gets a time 1 ms after the previous one.
        Time += std::chrono::milliseconds(1);
        Buffer.storeSampleData(Block, Time);
    }
    // The lambda captures Buffer and Done by reference, so the reader must be stopped and joined
    // before the function returns.
    Done = true;
    if (Reader.joinable()) {
        Reader.join();
    }
    State.SetItemsProcessed(State.iterations());
}
// Real time is used because with a reader the stores can wait on the other thread.
BENCHMARK(BM_StoreSampleData1000)->Arg(0)->ArgName("reader")->Arg(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
