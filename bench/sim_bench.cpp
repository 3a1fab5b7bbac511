// One acquisition cycle of the simulated buffered analog input at 6250
// samples per second: time stamp, 8 x 1250 noisy samples, eight buffer
// writes into the default shared buffer.
#include <driver/sim/AnalogIn/BufferedSimAnalogInPrivate.h>

#include <benchmark/benchmark.h>

static void BM_BufferedSimAnalogInCycle(benchmark::State& State)
{
    Vxl::CBufferedSimAnalogInPrivate Input(nullptr, nullptr);
    Input.resizeSampleDataArray();
    for (auto _ : State) {
        Input.setTimeStamp();
        Input.readDevice();
        Input.writeChannelBuffers();
        benchmark::DoNotOptimize(Input.SampledAnalogInData.data());
    }
    State.SetItemsProcessed(State.iterations() * 8 * 1250);
}
BENCHMARK(BM_BufferedSimAnalogInCycle)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
