// Event emission to device and channel listeners and the nested device-access
// guard, uncontended.
#include <core/DeviceAccessInterlock.h>
#include <core/IDeviceInterface.h>
#include <core/IIoChannelInterface.h>

#include <kelvo/EventListener.h>
#include <kelvo/Mutex.h>

#include <benchmark/benchmark.h>

namespace {

// Adding up the event ids gives each call visible work that cannot be dropped.
class CCountingListener : public Kelvo::IEventListener {
public:
    void deviceEvent(int EventId) override { m_Sum += EventId; }
    long m_Sum = 0;
};

class CBenchDevice : public Vxl::IDeviceInterface {
public:
    CBenchDevice() : IDeviceInterface("BenchDevice") {}
    // Unlike the other bench devices, this one locks a real mutex, so the guard benchmark pays for
    // locking and unlocking.
    void lockDeviceAccess() const override { m_Mutex.lock(); }
    void unlockDeviceAccess() const override { m_Mutex.unlock(); }
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }
    mutable Kelvo::CMutex m_Mutex;
};

class CBenchChannel : public Vxl::IIoChannelInterface {
public:
    CBenchChannel() : IIoChannelInterface("BenchChannel") {}
};

void BM_EmitDeviceEventToThreeListeners(benchmark::State& State)
{
    CBenchDevice Device;
    CCountingListener Listeners[3];
    for (auto& Listener : Listeners) {
        Device.addEventListener(&Listener);
    }
    for (auto _ : State) {
        // Each emit reaches all three listeners, adding 1 to each sum.
        Device.emitDeviceEvent(1);
    }
    // Reading one listener's sum keeps the emits observable.
    benchmark::DoNotOptimize(Listeners[0].m_Sum);
}
BENCHMARK(BM_EmitDeviceEventToThreeListeners);

void BM_EmitChannelEventToThreeListeners(benchmark::State& State)
{
    CBenchChannel Channel;
    CCountingListener Listeners[3];
    for (auto& Listener : Listeners) {
        Channel.addEventListener(&Listener);
    }
    for (auto _ : State) {
        Channel.emitEvent(1);
    }
    benchmark::DoNotOptimize(Listeners[0].m_Sum);
}
BENCHMARK(BM_EmitChannelEventToThreeListeners);

void BM_NestedDeviceAccessGuard(benchmark::State& State)
{
    CBenchDevice Device;
    for (auto _ : State) {
        // Two guards on the same device, the inner one inside the outer; both are released at the
        // end of each iteration, inner first.
        Vxl::CDeviceAcessGuard Outer(&Device);
        Vxl::CDeviceAcessGuard Inner(&Device);
        // ClobberMemory keeps the guards from being optimized away.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NestedDeviceAccessGuard);

} // namespace

BENCHMARK_MAIN();
