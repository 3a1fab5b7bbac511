// Benchmarks of the CANopen stack: the frame queue, the simulated CAN bus and
// the CANopen bus's dispatch path.
#include <opalio/bus/CANopenBus.h>
#include <opalio/controller/sim/SimCanBus.h>
#include <opalio/controller/sim/SimCanController.h>
#include <opalio/sdo/SDOClient.h>
#include <opalio/sdo/SDOServer.h>

#include <kelvo/MsgQueue.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>

using namespace Kelvo;

namespace {

using SteadyClock = std::chrono::steady_clock;

// CPU time of the whole process (every thread), in seconds.
double processCpuSeconds()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

// Voluntary plus involuntary context switches of the whole process.
long processContextSwitches()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_nvcsw + Usage.ru_nivcsw;
}

uint64_t nowNs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count());
}

// --- CMsgQueue<CCANMsg> -------------------------------------------------------

void BM_QueueFrames(benchmark::State& State)
{
    const int Producers = static_cast<int>(State.range(0));
    const int Frames = 1000000;
    for (auto _ : State) {
        CMsgQueue<CCANMsg> Queue(1024);
        std::vector<std::thread> Threads;
        for (int p = 0; p < Producers; ++p) {
            Threads.emplace_back([&Queue, Producers, Frames] {
                CCANMsg Msg(0x181, 8);
                for (int i = 0; i < Frames / Producers; ++i)
                    while (!Queue.write(Msg, 100)) {
                    }
            });
        }
        CCANMsg Rx;
        for (int i = 0; i < (Frames / Producers) * Producers; ++i)
            while (!Queue.read(Rx, 100)) {
            }
        for (auto& t : Threads)
            t.join();
    }
    State.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(Frames) * State.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QueueFrames)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- simulated CAN bus ----------------------------------------------------------

void BM_SimBusDelivery(benchmark::State& State)
{
    const int Readers = static_cast<int>(State.range(0));
    const int Frames = 100000;
    uint64_t Delivered = 0;
    uint64_t Dropped = 0;
    std::vector<uint64_t> Latencies;
    for (auto _ : State) {
        CSimCanBus Bus;
        CSimCanController Writer(&Bus);
        std::vector<std::unique_ptr<CSimCanController>> Ctrls;
        for (int r = 0; r < Readers; ++r)
            Ctrls.emplace_back(new CSimCanController(&Bus));
        std::unique_ptr<std::atomic<uint64_t>[]> Counts(new std::atomic<uint64_t>[Readers]);
        for (int r = 0; r < Readers; ++r)
            Counts[r] = 0;
        std::vector<std::vector<uint64_t>> Lat(Readers);
        std::atomic<bool> Stop{false};
        std::vector<std::thread> Threads;
        for (int r = 0; r < Readers; ++r) {
            Lat[r].reserve(Frames);
            Threads.emplace_back([&, r] {
                CCANMsg Rx;
                while (Counts[r] < static_cast<uint64_t>(Frames) && !Stop) {
                    if (Ctrls[r]->readEvent(Rx, nullptr) == 0) {
                        Lat[r].push_back(nowNs() - Rx.m_Data.qword);
                        ++Counts[r];
                    }
                }
            });
        }
        std::thread Drain([&] {
            CCANMsg Rx;
            while (!Stop)
                Writer.readEvent(Rx, nullptr);
        });
        for (int i = 0; i < Frames; ++i) {
            CCANMsg Msg(0x181, 8);
            Msg.m_Data.qword = nowNs();
            Writer.writeMsg(Msg);
        }
        const auto Deadline = SteadyClock::now() + std::chrono::seconds(10);
        while (SteadyClock::now() < Deadline) {
            bool All = true;
            for (int r = 0; r < Readers; ++r)
                All = All && Counts[r] >= static_cast<uint64_t>(Frames);
            if (All)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Stop = true;
        for (auto& t : Threads)
            t.join();
        Drain.join();
        for (int r = 0; r < Readers; ++r) {
            Delivered += Counts[r];
            Dropped += Frames - Counts[r];
            Latencies.insert(Latencies.end(), Lat[r].begin(), Lat[r].end());
        }
    }
    std::sort(Latencies.begin(), Latencies.end());
    auto pct = [&](double p) {
        return Latencies.empty() ? 0.0 : Latencies[static_cast<size_t>(p * (Latencies.size() - 1))] / 1000.0;
    };
    State.counters["delivered/s"] = benchmark::Counter(static_cast<double>(Delivered), benchmark::Counter::kIsRate);
    State.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(Frames) * State.iterations(), benchmark::Counter::kIsRate);
    State.counters["drops"] = static_cast<double>(Dropped);
    State.counters["p50_us"] = pct(0.50);
    State.counters["p99_us"] = pct(0.99);
}
BENCHMARK(BM_SimBusDelivery)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// --- CANopen bus dispatch ---------------------------------------------------------

class CountingListener : public CCANListener {
public:
    CountingListener() : CCANListener(0x181, LISTENER_PDO) {}
    ~CountingListener() override { leaveBus(); }
    void processRxMsg(const CCANMsg&) override { Count.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<uint64_t> Count{0};
};

// Writes Frames frames, keeping at most Window of them on the way, since the
// simulated bus drops a frame for a controller whose receive queue is full.
// Waits while the window is full with Wait; false when frames went missing.
template <class WaitFn>
bool writePaced(CSimCanController& Ctrl, const std::atomic<uint64_t>& Count, uint64_t Frames, WaitFn Wait)
{
    constexpr uint64_t Window = 512;
    const uint64_t Start = Count.load();
    const uint64_t Target = Start + Frames;
    const CCANMsg Msg(0x181, 8);
    const auto Deadline = SteadyClock::now() + std::chrono::seconds(30);
    for (uint64_t Written = 0; Written < Frames; ++Written) {
        while (Start + Written - Count.load(std::memory_order_relaxed) >= Window) {
            if (SteadyClock::now() > Deadline)
                return false;
            Wait();
        }
        Ctrl.writeMsg(Msg);
    }
    while (Count.load(std::memory_order_relaxed) < Target) {
        if (SteadyClock::now() > Deadline)
            return false;
        Wait();
    }
    return true;
}

void BM_SimDispatch(benchmark::State& State)
{
    const int Frames = 100000;
    CSimCanBus SimBus;
    CSimCanController Ctrl(&SimBus);
    CCANopenBus Bus;
    Bus.setController(&Ctrl);
    Bus.connectToNetwork(BAUD_KBIT_1000);
    CountingListener Listener;
    Bus.addListener(Listener);
    for (auto _ : State) {
        if (!writePaced(Ctrl, Listener.Count, Frames, [] { std::this_thread::yield(); })) {
            State.SkipWithError("frames lost");
            break;
        }
    }
    Bus.close();
    State.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(Frames) * State.iterations(), benchmark::Counter::kIsRate);
    State.counters["s/frame"] = benchmark::Counter(static_cast<double>(Frames) * State.iterations(),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SimDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same path, unpinned, with the cost counted as CPU time of the whole
// process: the writer sleeps while its window is full, so what is counted is
// the delivery and dispatch threads' work (and the writer's writes).
void BM_SimDispatchPerCpuSecond(benchmark::State& State)
{
    const int Frames = 100000;
    CSimCanBus SimBus;
    CSimCanController Ctrl(&SimBus);
    CCANopenBus Bus;
    Bus.setController(&Ctrl);
    Bus.connectToNetwork(BAUD_KBIT_1000);
    CountingListener Listener;
    Bus.addListener(Listener);
    double Cpu = 0;
    for (auto _ : State) {
        const double CpuStart = processCpuSeconds();
        if (!writePaced(Ctrl, Listener.Count, Frames,
                        [] { std::this_thread::sleep_for(std::chrono::microseconds(100)); })) {
            State.SkipWithError("frames lost");
            break;
        }
        Cpu += processCpuSeconds() - CpuStart;
    }
    Bus.close();
    const double Total = static_cast<double>(Frames) * State.iterations();
    State.counters["frames/s"] = benchmark::Counter(Total, benchmark::Counter::kIsRate);
    State.counters["frames/cpu_s"] = Cpu > 0 ? Total / Cpu : 0.0;
    State.counters["cpu_us/frame"] = Total > 0 ? Cpu * 1e6 / Total : 0.0;
}
BENCHMARK(BM_SimDispatchPerCpuSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

// A connected CANopen bus on a simulated controller with nothing on the bus:
// CPU share of one core and context switches per second over 10 s.
void BM_IdleConnectedBus(benchmark::State& State)
{
    CSimCanBus SimBus;
    CSimCanController Ctrl(&SimBus);
    CCANopenBus Bus;
    Bus.setController(&Ctrl);
    Bus.connectToNetwork(BAUD_KBIT_1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double Cpu = 0;
    long Switches = 0;
    double Seconds = 0;
    for (auto _ : State) {
        const double CpuStart = processCpuSeconds();
        const long SwitchStart = processContextSwitches();
        const auto Start = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        Seconds += std::chrono::duration<double>(SteadyClock::now() - Start).count();
        Cpu += processCpuSeconds() - CpuStart;
        Switches += processContextSwitches() - SwitchStart;
    }
    Bus.close();
    State.counters["cpu_%"] = Seconds > 0 ? 100.0 * Cpu / Seconds : 0.0;
    // The sleeping benchmark thread itself accounts for one switch.
    State.counters["wakeups/s"] = Seconds > 0 ? static_cast<double>(Switches) / Seconds : 0.0;
}
BENCHMARK(BM_IdleConnectedBus)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Controller that hands out preloaded frames without waiting.
class PreloadedController : public ICANController {
public:
    TErrCode writeMsg(const CCANMsg&) override { return 0; }
    TErrCode readEvent(CCANMsg& rMsg, uint32_t*) override
    {
        if (Remaining.load(std::memory_order_acquire) == 0) {
            std::this_thread::yield();
            return -790;
        }
        rMsg = Frame;
        Remaining.fetch_sub(1, std::memory_order_release);
        return 0;
    }
    TErrCode open(TBaudRate) override
    {
        m_Open = true;
        return 0;
    }
    TErrCode close() override
    {
        m_Open = false;
        return 0;
    }
    TBaudRate getBaudRate() override { return BAUD_KBIT_1000; }

    CCANMsg Frame{0x181, 8};
    std::atomic<uint64_t> Remaining{0};
};

void BM_DispatchOnly(benchmark::State& State)
{
    const int Frames = 100000;
    PreloadedController Ctrl;
    CCANopenBus Bus;
    Bus.setController(&Ctrl);
    Bus.connectToNetwork(BAUD_KBIT_1000);
    CountingListener Listener;
    Bus.addListener(Listener);
    for (auto _ : State) {
        const uint64_t Target = Listener.Count + Frames;
        Ctrl.Remaining = Frames;
        while (Listener.Count < Target)
            std::this_thread::yield();
    }
    Bus.close();
    State.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(Frames) * State.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DispatchOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// --- SDO over a simulated network -----------------------------------------------

// Client 5 on one bus, server 5 on another, both on one simulated CAN bus.
class SdoNetwork {
public:
    explicit SdoNetwork(uint32_t BlobSize) : Blob(BlobSize, 0x5A), Client(5, 1000), Server(5)
    {
        for (int i = 0; i < 2; ++i) {
            Ctrls.emplace_back(new CSimCanController(&SimBus));
            Buses.emplace_back(new CCANopenBus());
            Buses.back()->setController(Ctrls.back().get());
            Buses.back()->connectToNetwork(BAUD_KBIT_1000);
        }
        Server.addObjDicEntry(0x2000, 0, &Value, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Server.addObjDicEntry(0x2001, 0, Blob.data(), BlobSize, CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Buses[0]->addListener(Client);
        Buses[1]->addListener(Server);
    }
    ~SdoNetwork()
    {
        for (auto& Bus : Buses)
            Bus->close();
    }

    uint32_t Value = 0;
    std::vector<uint8_t> Blob;
    CSimCanBus SimBus;
    std::vector<std::unique_ptr<CSimCanController>> Ctrls;
    std::vector<std::unique_ptr<CCANopenBus>> Buses;
    CSDOClient Client;
    CSDOServer Server;
};

void BM_SdoExpeditedUpload(benchmark::State& State)
{
    SdoNetwork Net(8);
    uint32_t v = 0;
    const double CpuStart = processCpuSeconds();
    for (auto _ : State) {
        if (Net.Client.readObjDicEntry(&v, 4, 0x2000, 0, false) != 0)
            State.SkipWithError("upload failed");
    }
    const double Cpu = processCpuSeconds() - CpuStart;
    State.counters["transfers/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
    // CPU of every thread of the process, not only the calling one.
    State.counters["proc_cpu_us/transfer"] =
        State.iterations() > 0 ? Cpu * 1e6 / static_cast<double>(State.iterations()) : 0.0;
}
BENCHMARK(BM_SdoExpeditedUpload)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

void BM_SdoExpeditedDownload(benchmark::State& State)
{
    SdoNetwork Net(8);
    uint32_t v = 0;
    for (auto _ : State) {
        ++v;
        if (Net.Client.writeObjDicEntry(&v, 4, 0x2000, 0, false) != 0)
            State.SkipWithError("download failed");
    }
    State.counters["transfers/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SdoExpeditedDownload)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

void BM_SdoSegmentedDownload(benchmark::State& State)
{
    const uint32_t Size = static_cast<uint32_t>(State.range(0));
    SdoNetwork Net(Size);
    std::vector<uint8_t> Data(Size, 0x33);
    for (auto _ : State) {
        CRemoteObjDicEntry Entry(static_cast<const void*>(Data.data()), Size, 0x2001, 0);
        if (Net.Client.writeObjDicEntry(Entry, false) != 0)
            State.SkipWithError("download failed");
    }
    State.counters["kB/s"] = benchmark::Counter(static_cast<double>(Size) * State.iterations() / 1000.0,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SdoSegmentedDownload)->Arg(889)->Arg(65535)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SdoBlockDownload(benchmark::State& State)
{
    const uint32_t Size = static_cast<uint32_t>(State.range(0));
    SdoNetwork Net(Size);
    std::vector<uint8_t> Data(Size, 0x44);
    for (auto _ : State) {
        CRemoteObjDicEntry Entry(static_cast<const void*>(Data.data()), Size, 0x2001, 0);
        if (Net.Client.blockWriteObjDicEntry(Entry, false, nullptr) != 0)
            State.SkipWithError("block download failed");
    }
    State.counters["kB/s"] = benchmark::Counter(static_cast<double>(Size) * State.iterations() / 1000.0,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SdoBlockDownload)->Arg(65536)->Arg(1048576)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SdoProcessRxSdo(benchmark::State& State)
{
    CSDOServer Server(5);
    uint32_t Value = 0;
    Server.addObjDicEntry(0x2000, 0, &Value, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    CSDOMsg Write(0x605);
    Write[0] = 0x23;
    Write[2] = 0x20;
    CSDOMsg Read(0x605);
    Read[0] = 0x40;
    Read[2] = 0x20;
    CSDOMsg Resp(0x585);
    bool Toggle = false;
    for (auto _ : State) {
        Toggle = !Toggle;
        Write[4] = static_cast<uint8_t>(Toggle);
        benchmark::DoNotOptimize(Server.processRxSdo(Toggle ? Write : Read, Resp));
    }
}
BENCHMARK(BM_SdoProcessRxSdo);

BENCHMARK_MAIN();
