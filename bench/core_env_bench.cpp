// The environment's event path (signalEvent and readEventQueue) and the time
// to configure a large configuration tree.
#include <core/Environment.h>
#include <core/IBus.h>
#include <core/IBusFactory.h>
#include <core/IDeviceFactory.h>
#include <core/IDeviceInterface.h>
#include <core/IIoChannelFactory.h>
#include <core/IIoChannelInterface.h>

#include <common/Event.h>

#include <benchmark/benchmark.h>
#include <boost/property_tree/ptree.hpp>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using boost::property_tree::ptree;

class CBenchEvent : public Vxl::CEvent {
public:
    explicit CBenchEvent(uint32_t Number) : CEvent(nullptr, APP_LAYER, Number) {}
    std::string toString() const override { return "bench event"; }
};

class CBenchDevice : public Vxl::IDeviceInterface {
public:
    explicit CBenchDevice(const std::string& Name) : IDeviceInterface(Name) {}
    void lockDeviceAccess() const override {}
    void unlockDeviceAccess() const override {}
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }
};

class CBenchChannel : public Vxl::IIoChannelInterface {
public:
    explicit CBenchChannel(const std::string& Name) : IIoChannelInterface(Name) {}
};

class CBenchDeviceFactory : public Vxl::IDeviceFactory {
public:
    std::string getTypeName() const override { return "Bench::Device"; }
    // Builds a device named from the configuration node's properties.
    Vxl::IDeviceInterface* createObjectImpl(const ptree& Properties) override
    {
        return new CBenchDevice(deviceNameFromProperties(Properties));
    }
};

class CBenchChannelFactory : public Vxl::IIoChannelFactory {
public:
    std::string getTypeName() const override { return "Bench::Channel"; }
    Vxl::IIoChannelInterface* createObjectImpl(const ptree& Properties) override
    {
        return new CBenchChannel(channelNameFromProperties(Properties));
    }
};

// Puts both factories into the singleton environment's registries; their type names match the Type
// values used in the configuration tree below.
void registerBenchFactories()
{
    auto* Environment = Vxl::CEnvironment::getInstance();
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CBenchDeviceFactory>());
    Environment->getIoChannellFactoryRegistry().put(std::make_shared<CBenchChannelFactory>());
}

// Shuts the singleton down, then connects registerBenchFactories to registerFactories so the bench
// factories are added when the environment registers its factories again.
void freshEnvironment()
{
    Vxl::CEnvironment::getInstance()->shutdown();
    Vxl::CEnvironment::getInstance()->registerFactories().connect(&registerBenchFactories);
}

void BM_SignalAndReadEvent(benchmark::State& State)
{
    freshEnvironment();
    auto* Environment = Vxl::CEnvironment::getInstance();
    // The same event is signalled and read back each iteration, so the loop measures one round
    // trip through the queue.
    std::shared_ptr<Vxl::CEvent> Event = std::make_shared<CBenchEvent>(1);
    std::shared_ptr<Vxl::CEvent> Read;
    for (auto _ : State) {
        Environment->signalEvent(Event);
        Environment->readEventQueue(Read);
    }
    benchmark::DoNotOptimize(Read);
}
BENCHMARK(BM_SignalAndReadEvent);

void BM_SignalEventToSlot(benchmark::State& State)
{
    freshEnvironment();
    auto* Environment = Vxl::CEnvironment::getInstance();
    long Sum = 0;
    // The slot captures Sum by reference, so it is disconnected at the end before Sum goes out of
    // scope and the singleton is used by later benchmarks.
    Environment->eventOccurred().connect([&Sum](std::shared_ptr<Vxl::CEvent> Event) { Sum += Event->getData1(); });
    std::shared_ptr<Vxl::CEvent> Event = std::make_shared<CBenchEvent>(1);
    for (auto _ : State) {
        Environment->signalEvent(Event);
    }
    benchmark::DoNotOptimize(Sum);
    Environment->eventOccurred().disconnect_all_slots();
}
BENCHMARK(BM_SignalEventToSlot);

// One producer signals 1e6 events while one reader polls the queue.
void BM_ProducerAndPollingReader(benchmark::State& State)
{
    constexpr int Events = 1000000;
    for (auto _ : State) {
        freshEnvironment();
        auto* Environment = Vxl::CEnvironment::getInstance();
        // All events are allocated before timing, so allocation is not part of each signal's
        // measured time.
        std::vector<std::shared_ptr<Vxl::CEvent>> Prepared;
        Prepared.reserve(Events);
        for (int i = 0; i < Events; ++i) {
            Prepared.push_back(std::make_shared<CBenchEvent>(i));
        }
        // One entry per signal: its duration in nanoseconds.
        std::vector<int64_t> SignalNs(Events);
        std::atomic<bool> Done{false};
        // Received is written only by the reader thread and read after join, which orders the
        // accesses without an atomic.
        long Received = 0;
        std::thread Reader([&] {
            std::shared_ptr<Vxl::CEvent> Event;
            // The reader drains the queue while the producer runs, then once more after Done to
            // collect events signalled just before the flag was stored; the acquire load pairs
            // with the release store.
            while (!Done.load(std::memory_order_acquire)) {
                while (Environment->readEventQueue(Event)) {
                    ++Received;
                }
            }
            while (Environment->readEventQueue(Event)) {
                ++Received;
            }
        });
        const auto Start = std::chrono::steady_clock::now();
        for (int i = 0; i < Events; ++i) {
            const auto Before = std::chrono::steady_clock::now();
            Environment->signalEvent(Prepared[i]);
            SignalNs[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - Before)
                              .count();
        }
        Done.store(true, std::memory_order_release);
        Reader.join();
        // Seconds is taken after the join, so the event rate includes the reader's final drain.
        const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        std::sort(SignalNs.begin(), SignalNs.end());
        State.counters["events_per_s"] = Events / Seconds;
        // With 1000000 sorted samples, p50 is index 500000 and p99 index 990000.
        State.counters["signal_p50_ns"] = static_cast<double>(SignalNs[Events / 2]);
        State.counters["signal_p99_ns"] = static_cast<double>(SignalNs[Events * 99 / 100]);
        State.counters["received"] = static_cast<double>(Received);
        // Counts events signalled that the reader never took out of the queue.
        State.counters["lost"] = static_cast<double>(Events - Received);
    }
}
BENCHMARK(BM_ProducerAndPollingReader)->Iterations(1)->Unit(benchmark::kMillisecond);

// 500 devices and a channel template of Count 256.
void BM_ConfigureLargeTree(benchmark::State& State)
{
    ptree Root;
    Root.put("Environment.DataPath", ".");
    for (int i = 0; i < 500; ++i) {
        ptree Device;
        // In a property tree, <xmlattr> holds XML attributes, so Name is an attribute of the
        // Device node.
        Device.put("<xmlattr>.Name", "Device" + std::to_string(i));
        Device.put("Type", "Bench::Device");
        Device.put("ProductType", "7");
        Root.add_child("DeviceList.Device", Device);
    }
    ptree Template;
    // The count check below expects this template to yield 256 channels.
    Template.put("<xmlattr>.Count", "256");
    Template.put("Type", "Bench::Channel");
    Template.put("ChannelName", "Channel$Index$");
    Template.put("Number", "$Index1$");
    Root.add_child("ChannelList.Template", Template);
    // The environment is reset once; every timed iteration configures it again from the same tree.
    freshEnvironment();
    for (auto _ : State) {
        Vxl::CEnvironment::getInstance()->initializeFromTree(Root);
    }
    // Checked once after all iterations: 500 devices and 256 channels, otherwise the run is marked
    // as an error.
    if (Vxl::CEnvironment::getInstance()->deviceRegistry().count() != 500 ||
        Vxl::CEnvironment::getInstance()->ioChannelRegistry().count() != 256) {
        State.SkipWithError("configuration incomplete");
    }
}
BENCHMARK(BM_ConfigureLargeTree)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    log4cplus::Initializer Initializer;
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The environment is shut down while the log4cplus Initializer is still alive.
    Vxl::CEnvironment::getInstance()->shutdown();
    return 0;
}
