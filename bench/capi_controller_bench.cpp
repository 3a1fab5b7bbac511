// VXC_ReadActualValue on a host-side channel: a PID loop on a first-order
// element, not running.
#include <c_api/vorlixCAN_Controller_API.h>

#include <driver/local/controller/LocalControllerChannel.h>
#include <driver/local/controller/PIDControlLoop.h>
#include <driver/local/controller/PT1Element.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

static void BM_ReadActualValueHostChannel(benchmark::State& State)
{
    auto Loop = std::make_shared<Vxl::CPIDControlLoop>();
    auto Plant = std::make_shared<Vxl::CPT1Element>("plant", 1.0);
    Loop->setInput(Plant);
    Loop->setOutput(Plant);
    // Channel lives on this function's stack, so the handle built from its address is only good
    // until the function returns.
    Vxl::CLocalControllerChannel Channel("bench_channel", Loop);
    // The address is converted to the IControllerChannel base before it becomes an integer, so the
    // C API gets a pointer to that interface and not to the derived channel.
    const dev_hdl Handle =
        static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(static_cast<Vxl::IControllerChannel*>(&Channel)));
    double Value = 0;
    for (auto _ : State) {
        // A failing call ends the run with an error rather than timing failed calls.
        if (VXC_ReadActualValue(Handle, &Value) != 0) {
            State.SkipWithError("VXC_ReadActualValue failed");
            break;
        }
        benchmark::DoNotOptimize(Value);
    }
}
BENCHMARK(BM_ReadActualValueHostChannel);

BENCHMARK_MAIN();
