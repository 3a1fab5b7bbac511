// Cost of delivering a channel event from an I/O device through the channel
// object to the channel's listener.
#include <core/IDeviceInterface.h>
#include <device/io/DigitalInChannel.h>
#include <device/io/DigitalInInterface.h>
#include <kelvo/EventListener.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Device stub with no-op locking and connect, no errors, no object dictionary and 32 channels, so
// the timed work lies in emitting and delivering the event, not in device access.
class BenchDigitalIn : public Vxl::IDeviceInterface, public Vxl::IDigitalInInterface {
public:
    explicit BenchDigitalIn(const std::string& Name) : Vxl::IDeviceInterface(Name), Vxl::IDigitalInInterface(Name) {}
    void lockDeviceAccess() const override {}
    void unlockDeviceAccess() const override {}
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }
    uint16_t getNoOfChannels() const override { return 32; }
    Vxl::IDeviceInterface* device() override { return this; }
    bool isOn(uint8_t) const override { return false; }
    uint32_t getInputs() const override { return 0; }
};

class CountingListener : public Kelvo::IEventListener {
public:
    // Adds each event id to a running sum, read once after the loop so the delivery can't be
    // optimized away.
    void deviceEvent(int EventId) override { m_Sum += EventId; }
    long sum() const { return m_Sum; }

private:
    long m_Sum = 0;
};

void BM_PackedEventToOneListener(benchmark::State& State)
{
    BenchDigitalIn Device("BenchIn1");
    // Channel number 3 on Device; the listener is added before the loop and lives in this frame
    // for the whole run.
    Vxl::CDigitalInChannel Channel(&Device, 3, false);
    CountingListener Listener;
    Channel.addEventListener(&Listener);
    for (auto _ : State) {
        Device.emitChannelEvent(0x0301);
    }
    benchmark::DoNotOptimize(Listener.sum());
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_PackedEventToOneListener);

void BM_AllChannelsEventOver32Channels(benchmark::State& State)
{
    BenchDigitalIn Device("BenchIn32");
    std::vector<std::unique_ptr<Vxl::CDigitalInChannel>> Channels;
    std::vector<std::unique_ptr<CountingListener>> Listeners;
    // One channel and one listener for each number 0 to 31, both kept alive by the vectors for the
    // whole run.
    for (uint16_t Number = 0; Number < 32; ++Number) {
        Channels.push_back(std::make_unique<Vxl::CDigitalInChannel>(&Device, Number, false));
        Listeners.push_back(std::make_unique<CountingListener>());
        Channels.back()->addEventListener(Listeners.back().get());
    }
    for (auto _ : State) {
        // Emitted once per iteration with ALL_CHANNELS rather than a single channel number.
        Device.emitChannelEvent(Vxl::IIoDeviceInterface::ALL_CHANNELS, 1);
    }
    benchmark::DoNotOptimize(Listeners.front()->sum());
    // One item per channel served.
    State.SetItemsProcessed(State.iterations() * 32);
}
BENCHMARK(BM_AllChannelsEventOver32Channels);

} // namespace

BENCHMARK_MAIN();
