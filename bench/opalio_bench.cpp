// Benchmarks of the CANopen stack: the frame queue, the simulated CAN bus and
// the CANopen bus's dispatch path.
#include <opalio/bus/CANopenBus.h>
#include <opalio/controller/sim/SimCanBus.h>
#include <opalio/controller/sim/SimCanController.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/driver/ds301/KsVarioCmRemoteRxPDO.h>
#include <opalio/driver/ds301/KsVarioCmRemoteTxPDO.h>
#include <opalio/driver/ds301/KsVarioCtrl.h>
#include <opalio/pdo/PdoList.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>
#include <opalio/slave/NmtSlave.h>
#include <opalio/slave/SlaveDevice.h>
#include <opalio/sdo/SDOClient.h>
#include <opalio/sdo/SDOServer.h>

#include <kelvo/MsgQueue.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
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
    // RUSAGE_SELF sums user and system time over every thread of the process. Seconds and
    // microseconds are added separately. For example, 1 s 600000 µs of user time plus 0 s 500000
    // µs of system time gives 1 + 1100000/1e6 = 2.1 s.
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

// Voluntary plus involuntary context switches of the whole process.
long processContextSwitches()
{
    // A voluntary switch counts a thread that blocked or slept; an involuntary one counts a thread
    // that was preempted. The callers subtract two readings, so only the difference over a
    // measured span matters.
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_nvcsw + Usage.ru_nivcsw;
}

// Nanoseconds since the steady clock's epoch. Only differences mean anything, so both ends of a
// latency must come from this function, as the stamps carried in frame data do.
uint64_t nowNs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count());
}

// --- CMsgQueue<CCANMsg> -------------------------------------------------------

void BM_QueueFrames(benchmark::State& State)
{
    // Number of producer threads, taken from the registered Arg: 1 or 4.
    const int Producers = static_cast<int>(State.range(0));
    // Each producer writes Frames / Producers frames. With 4 producers that is 250000 each, so all
    // 1000000 frames are sent.
    const int Frames = 1000000;
    for (auto _ : State) {
        // The queue and its threads are built inside the timed loop, so construction, thread
        // start-up and join count toward each iteration's wall time.
        CMsgQueue<CCANMsg> Queue(1024);
        std::vector<std::thread> Threads;
        for (int p = 0; p < Producers; ++p) {
            // The lambda captures Queue by reference and the two counts by value, so every
            // producer pushes the same frame, CAN id 0x181 with 8 bytes.
            Threads.emplace_back([&Queue, Producers, Frames] {
                CCANMsg Msg(0x181, 8);
                // A write that returns false, whether the queue is full or the 100 wait runs out,
                // is retried at once, so no frame is skipped.
                for (int i = 0; i < Frames / Producers; ++i)
                    while (!Queue.write(Msg, 100)) {
                    }
            });
        }
        CCANMsg Rx;
        // The main thread is the only consumer. It reads exactly as many frames as all the
        // producers write in total, so the loop ends only after every frame has passed through the
        // queue.
        for (int i = 0; i < (Frames / Producers) * Producers; ++i)
            while (!Queue.read(Rx, 100)) {
            }
        // Joining after the reads means each producer has already finished its last write, and the
        // join cannot block on a full queue.
        for (auto& t : Threads)
            t.join();
    }
    // kIsRate divides by elapsed time; with UseRealTime that is wall time. The counter therefore
    // gives frames per wall-clock second over all iterations.
    State.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(Frames) * State.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QueueFrames)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- simulated CAN bus ----------------------------------------------------------

void BM_SimBusDelivery(benchmark::State& State)
{
    // Number of reading controllers on the simulated bus: 2 or 8.
    const int Readers = static_cast<int>(State.range(0));
    const int Frames = 100000;
    // Delivered, Dropped and Latencies add up across all iterations and readers, and are reported
    // once after the loop.
    uint64_t Delivered = 0;
    uint64_t Dropped = 0;
    std::vector<uint64_t> Latencies;
    for (auto _ : State) {
        CSimCanBus Bus;
        // Writer and every reader controller share one CSimCanBus. Each reader counts toward
        // Frames, so the benchmark expects every frame the writer sends to reach every reader.
        CSimCanController Writer(&Bus);
        std::vector<std::unique_ptr<CSimCanController>> Ctrls;
        for (int r = 0; r < Readers; ++r)
            Ctrls.emplace_back(new CSimCanController(&Bus));
        // An array of atomics is used because std::atomic can be neither copied nor moved. Before
        // C++20, new[] leaves the values indeterminate, so the next loop sets each one to zero.
        std::unique_ptr<std::atomic<uint64_t>[]> Counts(new std::atomic<uint64_t>[Readers]);
        for (int r = 0; r < Readers; ++r)
            Counts[r] = 0;
        std::vector<std::vector<uint64_t>> Lat(Readers);
        std::atomic<bool> Stop{false};
        std::vector<std::thread> Threads;
        for (int r = 0; r < Readers; ++r) {
            // Reserving Frames entries means push_back never reallocates while a reader is timing
            // arrivals.
            Lat[r].reserve(Frames);
            Threads.emplace_back([&, r] {
                CCANMsg Rx;
                // A reader stops after Frames frames, or when Stop is raised for readers that fell
                // short.
                while (Counts[r] < static_cast<uint64_t>(Frames) && !Stop) {
                    // Only a return of 0 carries a frame. Any other result is simply polled again.
                    if (Ctrls[r]->readEvent(Rx, nullptr) == 0) {
                        // Latency is this reader's arrival time minus the nowNs() stamp the writer
                        // put into the data qword just before writing.
                        Lat[r].push_back(nowNs() - Rx.m_Data.qword);
                        ++Counts[r];
                    }
                }
            });
        }
        // Reads events from the writer's own controller until Stop, so anything the bus hands back
        // to the writer is consumed during the run.
        std::thread Drain([&] {
            CCANMsg Rx;
            while (!Stop)
                Writer.readEvent(Rx, nullptr);
        });
        // Frames are written with no pacing at all. Frames a reader cannot take in time never
        // reach its count and show up as drops.
        for (int i = 0; i < Frames; ++i) {
            CCANMsg Msg(0x181, 8);
            Msg.m_Data.qword = nowNs();
            Writer.writeMsg(Msg);
        }
        // Waits at most 10 s, checking every millisecond, for every reader to reach Frames.
        const auto Deadline = SteadyClock::now() + std::chrono::seconds(10);
        while (SteadyClock::now() < Deadline) {
            bool All = true;
            for (int r = 0; r < Readers; ++r)
                All = All && Counts[r] >= static_cast<uint64_t>(Frames);
            if (All)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Raising Stop ends both the readers that never reached Frames and the drain thread. All
        // of them are joined before their counts are read.
        Stop = true;
        for (auto& t : Threads)
            t.join();
        Drain.join();
        for (int r = 0; r < Readers; ++r) {
            Delivered += Counts[r];
            // Each reader's shortfall adds to Dropped. For example, with 2 readers receiving
            // 100000 and 99000 frames, 1000 drops are added for that iteration.
            Dropped += Frames - Counts[r];
            Latencies.insert(Latencies.end(), Lat[r].begin(), Lat[r].end());
        }
    }
    // Latencies from every reader and iteration are pooled and sorted, so each percentile is an
    // index into the sorted list.
    std::sort(Latencies.begin(), Latencies.end());
    auto pct = [&](double p) {
        // The index is p·(n−1), truncated. With n = 1001 and p = 0.99 this picks element 990.
        // Dividing by 1000 turns ns into µs, and an empty list gives 0.
        return Latencies.empty() ? 0.0 : Latencies[static_cast<size_t>(p * (Latencies.size() - 1))] / 1000.0;
    };
    // Delivered sums over all readers, so with 8 readers this rate can reach 8 times frames/s.
    State.counters["delivered/s"] = benchmark::Counter(static_cast<double>(Delivered), benchmark::Counter::kIsRate);
    State.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(Frames) * State.iterations(), benchmark::Counter::kIsRate);
    // A plain counter: the total of drops over all three iterations, not a rate.
    State.counters["drops"] = static_cast<double>(Dropped);
    State.counters["p50_us"] = pct(0.50);
    State.counters["p99_us"] = pct(0.99);
}
// Three fixed iterations, because each one may wait up to 10 s for slow readers.
BENCHMARK(BM_SimBusDelivery)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// --- CANopen bus dispatch ---------------------------------------------------------

class CountingListener : public CCANListener {
public:
    // Listens as a PDO listener on CAN id 0x181, the id of every frame the dispatch benchmarks
    // send.
    CountingListener() : CCANListener(0x181, LISTENER_PDO) {}
    // Leaves the bus in its own destructor, before Count is destroyed.
    ~CountingListener() override { leaveBus(); }
    // Relaxed ordering is enough because only the count itself is read, by writePaced and the spin
    // loops.
    void processRxMsg(const CCANMsg&) override { Count.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<uint64_t> Count{0};
};

// Writes Frames frames, keeping at most Window of them on the way, since the
// simulated bus drops a frame for a controller whose receive queue is full.
// Waits while the window is full with Wait; false when frames went missing.
template <class WaitFn>
bool writePaced(CSimCanController& Ctrl, const std::atomic<uint64_t>& Count, uint64_t Frames, WaitFn Wait)
{
    // At most 512 frames may be written but not yet counted by the listener.
    constexpr uint64_t Window = 512;
    // Count is cumulative over iterations, so progress is measured from its value at entry.
    const uint64_t Start = Count.load();
    const uint64_t Target = Start + Frames;
    const CCANMsg Msg(0x181, 8);
    // One 30 s deadline covers both the writing and the final wait of this call.
    const auto Deadline = SteadyClock::now() + std::chrono::seconds(30);
    for (uint64_t Written = 0; Written < Frames; ++Written) {
        // Frames in flight = Start + Written − Count. With Start 0 and Written 600, a Count of 100
        // leaves 500 in flight and the write goes ahead; a Count of 88 leaves 512, so the writer
        // waits.
        while (Start + Written - Count.load(std::memory_order_relaxed) >= Window) {
            if (SteadyClock::now() > Deadline)
                return false;
            Wait();
        }
        Ctrl.writeMsg(Msg);
    }
    // After the last write, waits until the listener has counted every frame of this call.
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
    // The bus is set up once, outside the timing loop, so only the paced writing and dispatch are
    // timed.
    Bus.setController(&Ctrl);
    Bus.connectToNetwork(BAUD_KBIT_1000);
    CountingListener Listener;
    Bus.addListener(Listener);
    for (auto _ : State) {
        // Yielding keeps the writer polling the count on the CPU. This measures throughput, not
        // CPU cost.
        if (!writePaced(Ctrl, Listener.Count, Frames, [] { std::this_thread::yield(); })) {
            // A timeout reports the run as failed and leaves the loop, so later iterations are not
            // attempted.
            State.SkipWithError("frames lost");
            break;
        }
    }
    Bus.close();
    State.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(Frames) * State.iterations(), benchmark::Counter::kIsRate);
    // kInvert flips the rate into seconds per frame.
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
    // Cpu adds up only the time inside the measured iterations, not set-up or close.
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
    // For example, 100000 frames that cost 0.5 s of process CPU give 200000 frames/cpu_s.
    State.counters["frames/cpu_s"] = Cpu > 0 ? Total / Cpu : 0.0;
    // The inverse of frames/cpu_s, in µs. With the figures above that is 5 µs per frame.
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
    // Lets start-up activity after connecting pass before the first measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double Cpu = 0;
    long Switches = 0;
    double Seconds = 0;
    for (auto _ : State) {
        const double CpuStart = processCpuSeconds();
        const long SwitchStart = processContextSwitches();
        const auto Start = SteadyClock::now();
        // The benchmark thread only sleeps here, so nearly all CPU and switches measured come from
        // the bus's own threads.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        Seconds += std::chrono::duration<double>(SteadyClock::now() - Start).count();
        Cpu += processCpuSeconds() - CpuStart;
        Switches += processContextSwitches() - SwitchStart;
    }
    Bus.close();
    // For example, 0.05 s of CPU over 10 s of wall time gives 0.5 %.
    State.counters["cpu_%"] = Seconds > 0 ? 100.0 * Cpu / Seconds : 0.0;
    // The sleeping benchmark thread itself accounts for one switch.
    State.counters["wakeups/s"] = Seconds > 0 ? static_cast<double>(Switches) / Seconds : 0.0;
}
// One 10 s iteration, reported in seconds.
BENCHMARK(BM_IdleConnectedBus)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Controller that hands out preloaded frames without waiting.
class PreloadedController : public ICANController {
public:
    // Writes are accepted and discarded, so the dispatch benchmarks measure only the read side.
    TErrCode writeMsg(const CCANMsg&) override { return 0; }
    TErrCode readEvent(CCANMsg& rMsg, uint32_t*) override
    {
        // With no frames released, yields and returns a non-zero code, which the bus treats as no
        // frame.
        if (Remaining.load(std::memory_order_acquire) == 0) {
            std::this_thread::yield();
            return -790;
        }
        // The frame is copied before its data is toggled, so consecutive frames differ exactly in
        // ToggleMask's bits. With the mask at 0, every frame is identical.
        rMsg = Frame;
        Frame.m_Data.qword ^= ToggleMask;
        // The release decrement pairs with the acquire load above. A frame is taken only while
        // Remaining is non-zero, so setting Remaining to N releases N frames.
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

    // Default frame: CAN id 0x181 with 8 data bytes.
    CCANMsg Frame{0x181, 8};
    // Bits of the frame's data that flip from one frame to the next.
    uint64_t ToggleMask = 0;
    // The benchmark thread sets this to release a batch; the bus's read loop counts it down.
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
        // Target is taken before Remaining is set, because Count keeps growing across iterations.
        const uint64_t Target = Listener.Count + Frames;
        Ctrl.Remaining = Frames;
        // Spins until the listener has seen every released frame, so each iteration times the bus
        // reading and dispatching Frames frames.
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
    // Blob holds BlobSize bytes set to 0x5A; it backs entry 0x2001. Client and Server are both
    // constructed with node 5.
    explicit SdoNetwork(uint32_t BlobSize) : Blob(BlobSize, 0x5A), Client(5, 1000), Server(5)
    {
        // Two controllers on one simulated bus, each driving its own CCANopenBus connected at 1000
        // kbit/s.
        for (int i = 0; i < 2; ++i) {
            Ctrls.emplace_back(new CSimCanController(&SimBus));
            Buses.emplace_back(new CCANopenBus());
            Buses.back()->setController(Ctrls.back().get());
            Buses.back()->connectToNetwork(BAUD_KBIT_1000);
        }
        // Entry 0x2000 sub 0 is a 4-byte value backed by Value. Entry 0x2001 sub 0 is a domain
        // backed by Blob, whose BlobSize bounds what the segmented and block downloads write.
        Server.addObjDicEntry(0x2000, 0, &Value, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Server.addObjDicEntry(0x2001, 0, Blob.data(), BlobSize, CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        // The client sits on bus 0 and the server on bus 1, so every request and response crosses
        // the simulated bus.
        Buses[0]->addListener(Client);
        Buses[1]->addListener(Server);
    }
    // Buses are closed before any member is destroyed. Members then go in reverse declaration
    // order: Server and Client first, then the buses, controllers and SimBus, with Blob and Value
    // last.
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
    // The 8-byte blob is unused here; only the 4-byte entry 0x2000 is read.
    SdoNetwork Net(8);
    uint32_t v = 0;
    // CPU is taken around the whole loop, so it also counts the bus threads on both sides of each
    // transfer.
    const double CpuStart = processCpuSeconds();
    for (auto _ : State) {
        // Each iteration is one full request and response round trip, read into v. A non-zero
        // result marks the run as failed.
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
        // The written value changes every iteration, so the server stores a new value each time.
        ++v;
        if (Net.Client.writeObjDicEntry(&v, 4, 0x2000, 0, false) != 0)
            State.SkipWithError("download failed");
    }
    State.counters["transfers/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SdoExpeditedDownload)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

void BM_SdoSegmentedDownload(benchmark::State& State)
{
    // Transfer size from Arg: 889 or 65535 bytes. The blob is created with the same size.
    const uint32_t Size = static_cast<uint32_t>(State.range(0));
    SdoNetwork Net(Size);
    std::vector<uint8_t> Data(Size, 0x33);
    for (auto _ : State) {
        // The entry only points into Data. It is rebuilt each iteration and counts toward the
        // timed work.
        CRemoteObjDicEntry Entry(static_cast<const void*>(Data.data()), Size, 0x2001, 0);
        if (Net.Client.writeObjDicEntry(Entry, false) != 0)
            State.SkipWithError("download failed");
    }
    // Bytes × iterations / 1000, as a rate: kB per wall-clock second.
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
// 64 KiB and 1 MiB transfers, using the client's block download.
BENCHMARK(BM_SdoBlockDownload)->Arg(65536)->Arg(1048576)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SdoProcessRxSdo(benchmark::State& State)
{
    // A server with no bus. processRxSdo is called directly, so only request handling is timed.
    CSDOServer Server(5);
    uint32_t Value = 0;
    Server.addObjDicEntry(0x2000, 0, &Value, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    CSDOMsg Write(0x605);
    // Write and Read are built once. Inside the loop only byte 4 of Write is set.
    Write[0] = 0x23;
    Write[2] = 0x20;
    CSDOMsg Read(0x605);
    Read[0] = 0x40;
    Read[2] = 0x20;
    CSDOMsg Resp(0x585);
    bool Toggle = false;
    for (auto _ : State) {
        // Odd iterations send Write and even ones Read, so the two requests alternate through one
        // server and one response message.
        Toggle = !Toggle;
        Write[4] = static_cast<uint8_t>(Toggle);
        // DoNotOptimize keeps the call's result, so the compiler cannot drop the call.
        benchmark::DoNotOptimize(Server.processRxSdo(Toggle ? Write : Read, Resp));
    }
}
BENCHMARK(BM_SdoProcessRxSdo);

// --- PDOs ------------------------------------------------------------------------

namespace {

// A remote Tx PDO that counts the frames it decoded.
class CountingTxPDO : public CRemoteTxPDO {
public:
    using CRemoteTxPDO::CRemoteTxPDO;
    // Times only the base class's handling, then counts the frame.
    void handleAsyncEvent(const CStackEventData& Event) override
    {
        const uint64_t Start = nowNs();
        CRemoteTxPDO::handleAsyncEvent(Event);
        DecodeNs.fetch_add(nowNs() - Start, std::memory_order_relaxed);
        // Decoded is bumped after DecodeNs with release ordering. A thread that acquire-loads
        // Decoded therefore also sees every earlier DecodeNs addition.
        Decoded.fetch_add(1, std::memory_order_release);
    }
    std::atomic<uint64_t> Decoded{0};
    std::atomic<uint64_t> DecodeNs{0};
};

// Frames of node 1 with 8 one-byte objects, half of them changing with every
// frame, decoded into the image on "CAN Event".
void BM_PdoTxDecode(benchmark::State& State)
{
    // 50000 frames per iteration, released in batches of 1000, which makes 50 batches.
    const int Frames = 50000;
    PreloadedController Ctrl;
    // Flips the low 32 bits of the data word between consecutive frames, which the comment above
    // counts as half of the 8 objects.
    Ctrl.ToggleMask = 0x00000000FFFFFFFFull;
    CCANopenBus Bus;
    Bus.setController(&Ctrl);
    Bus.connectToNetwork(BAUD_KBIT_1000);
    CRemoteDevice Node(1);
    Bus.addListener(Node);
    CLogicalDevice Ld(&Node, 0);
    // Created with new and handed to the list by addItem. The raw pointer is kept to read the
    // PDO's counters.
    auto* Pdo = new CountingTxPDO(&Ld, 0, 0x181);
    Ld.m_RemoteTxPDOList->addItem(Pdo);
    // Eight 1-byte objects at 0x6000 subindices 1 to 8 fill the frame's 8 bytes.
    for (uint8_t i = 0; i < 8; ++i)
        Pdo->mapProcessData(1, 0x6000, static_cast<uint8_t>(i + 1));
    // Registers the PDO on the bus, so frames with its id 0x181 reach handleAsyncEvent.
    Ld.registerListenerOnBus(Pdo);
    // Batches the event queue holds, so that no frame is dropped.
    const int Batch = 1000;
    for (auto _ : State) {
        for (int Sent = 0; Sent < Frames; Sent += Batch) {
            // Target is relative because Decoded keeps growing over batches and iterations.
            const uint64_t Target = Pdo->Decoded.load() + Batch;
            Ctrl.Remaining = Batch;
            while (Pdo->Decoded.load(std::memory_order_acquire) < Target)
                std::this_thread::yield();
        }
    }
    Bus.close();
    const double Total = static_cast<double>(Frames) * static_cast<double>(State.iterations());
    // Summed time inside the base handler divided by all frames, including the 50 batches of every
    // iteration.
    State.counters["decode_ns/frame"] = static_cast<double>(Pdo->DecodeNs.load()) / Total;
    // Inverted rate: wall time divided by frames, in the benchmark's display unit.
    State.counters["ns/frame"] =
        benchmark::Counter(Total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PdoTxDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// 16 pending remote Rx PDOs (two objects each) sent through one transmit list.
void BM_PdoTransmitList(benchmark::State& State)
{
    PreloadedController Ctrl;
    CCANopenBus Bus;
    Bus.setController(&Ctrl);
    Bus.connectToNetwork(BAUD_KBIT_1000);
    CRemoteDevice Node(1);
    Bus.addListener(Node);
    CLogicalDevice Ld(&Node, 0);
    // 16 PDOs. PDO i maps a 2-byte object at subindex 2i+1 and a 4-byte one at 2i+2; PDO 3, for
    // example, maps subindices 7 and 8.
    for (uint8_t i = 0; i < 16; ++i) {
        auto* Pdo = new CRemoteRxPDO(&Ld, i);
        Pdo->mapProcessData(2, 0x6000, static_cast<uint8_t>(2 * i + 1));
        Pdo->mapProcessData(4, 0x6000, static_cast<uint8_t>(2 * i + 2));
        Ld.m_RemoteRxPDOList->addItem(Pdo);
    }
    CProcessDataImage& Image = *Node.processDataImage();
    uint32_t Value = 0;
    for (auto _ : State) {
        // Updating the image is excluded from timing. Only building the list and transmitting are
        // measured.
        State.PauseTiming();
        ++Value;
        // Odd subindices get 2 bytes and even ones 4, matching the mapping above. Value rises
        // every iteration, so each object gets a new value.
        for (uint8_t i = 1; i <= 32; ++i) {
            CRemoteObjDicEntry Entry(&Value, i % 2 == 1 ? 2 : 4, 0x6000, i);
            Image.writeProcData(Entry, CONSIDER_ENDIAN);
        }
        State.ResumeTiming();
        // The list is built inside the timed section, so its construction is part of the cost.
        CPdoTransmitList List(Ld.m_RemoteRxPDOList);
        benchmark::DoNotOptimize(List.transmit());
    }
    Bus.close();
}
BENCHMARK(BM_PdoTransmitList)->Unit(benchmark::kMicrosecond);

// A node with 8 one-byte objects mapped into receive PDO 0 and two objects
// into each of its 4 transmit PDOs, operational, without a bus.
class PdoBenchNode : public CSlaveDevice {
public:
    PdoBenchNode() : CSlaveDevice(1)
    {
        for (uint8_t i = 0; i < 8; ++i) {
            // In[i] is a 1-byte object at 0x6000 sub i+1, mapped into receive PDO 0.
            addObjDicEntry(0x6000, static_cast<uint8_t>(i + 1), &In[i], 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RW,
                           MAP_RPDO, nullptr);
            RxPDO(0)->mapProcessData(CObjDicIndex(0x6000, static_cast<uint8_t>(i + 1)));
            addObjDicEntry(0x6100, static_cast<uint8_t>(i + 1), &Out[i], 2, CO_UNSIGNED16, CONSIDER_ENDIAN, OD_RW,
                           MAP_TPDO, nullptr);
            // i/2 picks the transmit PDO: objects 1 and 2 go to PDO 0, and so on up to objects 7
            // and 8 in PDO 3, two 2-byte objects each.
            TxPDO(i / 2)->mapProcessData(CObjDicIndex(0x6100, static_cast<uint8_t>(i + 1)));
        }
        // The PDOs are initialised only after all their mappings are added.
        RxPDO(0)->init();
        for (unsigned i = 0; i < 4; ++i)
            TxPDO(i)->init();
        // Calls process at most 5 times, until the node reports pre-operational. Then START and
        // one more process leave it operational, which BM_PdoSlaveReceive checks.
        for (int i = 0; i < 5 && getNmtState() != NMT_PREOPERATIONAL; ++i)
            process();
        NMTSlave()->processNmtRequest(NmtRequest::START);
        process();
    }
    uint8_t In[8] = {};
    uint16_t Out[8] = {};
};

void BM_PdoSlaveReceive(benchmark::State& State)
{
    PdoBenchNode Node;
    // CAN id 0x201 with 8 bytes, handed to receive PDO 0 directly.
    CCANMsg Frame(0x201, 8);
    uint8_t n = 0;
    for (auto _ : State) {
        // Even bytes carry n and odd bytes stay 0. As n changes each iteration, half of the 8
        // mapped objects change every frame.
        for (unsigned i = 0; i < 8; i += 2)
            Frame[i] = n;
        ++n;
        // Called directly, with no bus or thread in between, so the timing is the PDO's receive
        // path alone.
        Node.RxPDO(0)->processRxMsg(Frame);
    }
    // Checked after the loop, so a node that never became operational marks the results as
    // invalid.
    if (Node.getNmtState() != NMT_OPERATIONAL)
        State.SkipWithError("node not operational");
}
BENCHMARK(BM_PdoSlaveReceive)->Unit(benchmark::kNanosecond);

void BM_PdoSlaveProcess(benchmark::State& State)
{
    PdoBenchNode Node;
    uint16_t n = 0;
    for (auto _ : State) {
        {
            // The guard holds dictionary access only while Out[0] changes. The inner block ends it
            // before processTPDOs runs.
            CObjDicAccessGuard Guard(Node.objectDictionary());
            Node.Out[0] = ++n;
        }
        // Out[0] has a new value each iteration, so transmit PDO 0 has changed data every time.
        benchmark::DoNotOptimize(Node.processTPDOs());
    }
}
BENCHMARK(BM_PdoSlaveProcess)->Unit(benchmark::kMicrosecond);

} // namespace

// Defines main. BENCHMARK registrations run during static initialisation, so the benchmarks
// defined below this line are registered too.
BENCHMARK_MAIN();

// --- CiA 402 drive ---------------------------------------------------------------

namespace {

// The drive's status-word handling, timed inside the decoding of its PDO.
class TimedDs402TxPDO : public CRemoteTxPDO {
public:
    using CRemoteTxPDO::CRemoteTxPDO;
    // Same timing as CountingTxPDO. HandleNs includes whatever the drive does in response to the
    // status word.
    void handleAsyncEvent(const CStackEventData& Event) override
    {
        const uint64_t Start = nowNs();
        CRemoteTxPDO::handleAsyncEvent(Event);
        HandleNs.fetch_add(nowNs() - Start, std::memory_order_relaxed);
        Decoded.fetch_add(1, std::memory_order_release);
    }
    std::atomic<uint64_t> Decoded{0};
    std::atomic<uint64_t> HandleNs{0};
};

class CountingDriveListener : public IEventListener {
public:
    // Counts every device event, whatever its code.
    void deviceEvent(int) override { Count.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<uint64_t> Count{0};
};

// Status-word PDOs whose bit 10 flips with every frame (one change and one
// event each), with 0x6061 mapped into the same PDO: µs of "CAN Event" time
// per change.
void BM_Ds402StatusChangeMapped(benchmark::State& State)
{
    const int Frames = 20000;
    PreloadedController Ctrl;
    // Three data bytes: bytes 0 and 1 hold the 2-byte 0x6041 object, byte 2 the 1-byte 0x6061
    // object, in the order they are mapped below.
    Ctrl.Frame = CCANMsg(0x185, 3);
    Ctrl.Frame.m_Data.bytes[0] = 0x37;
    Ctrl.Frame.m_Data.bytes[1] = 0x02;
    Ctrl.Frame.m_Data.bytes[2] = 0x01;
    Ctrl.ToggleMask = 0x0400;
    CCANopenBus Bus;
    Bus.setController(&Ctrl);
    Bus.connectToNetwork(BAUD_KBIT_1000);
    CRemoteDevice Node(5);
    Bus.addListener(Node);
    // The node is started before the drive is built on it.
    Node.start(false);
    CountingDriveListener Listener;
    {
        // The block destroys Drive before Listener, Node and the bus objects.
        DS402::CDriveDevice Drive(&Node);
        Drive.setEventListener(&Listener);
        auto* Pdo = new TimedDs402TxPDO(&Drive, 0, 0x185);
        Drive.m_RemoteTxPDOList->addItem(Pdo);
        Pdo->mapProcessData(2, 0x6041, 0);
        Pdo->mapProcessData(1, 0x6061, 0);
        Drive.registerListenerOnBus(Pdo);
        // 500 frames per release, so 40 batches per iteration.
        const int Batch = 500;
        for (auto _ : State) {
            for (int Sent = 0; Sent < Frames; Sent += Batch) {
                const uint64_t Target = Pdo->Decoded.load() + Batch;
                Ctrl.Remaining = Batch;
                while (Pdo->Decoded.load(std::memory_order_acquire) < Target)
                    std::this_thread::yield();
            }
        }
        // Closed inside the block, while Pdo and Drive still exist, so no frame is handled during
        // teardown.
        Bus.close();
        const double Total = static_cast<double>(Pdo->Decoded.load());
        // For example, 40000 decoded frames with 80 ms of handling give 2 µs per change.
        State.counters["us/change"] = static_cast<double>(Pdo->HandleNs.load()) / 1000.0 / Total;
        // Events per decoded frame. The header comment expects one per change.
        State.counters["events/change"] = static_cast<double>(Listener.Count.load()) / Total;
        // Detached before Drive is destroyed at the end of the block.
        Drive.setEventListener(nullptr);
    }
}
BENCHMARK(BM_Ds402StatusChangeMapped)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with 0x6061 not mapped: each change reads it twice by SDO from a
// slave node on a second bus of one simulated CAN bus.
void BM_Ds402StatusChangeUnmapped(benchmark::State& State)
{
    CSimCanBus SimBus;
    std::vector<std::unique_ptr<CSimCanController>> Ctrls;
    std::vector<std::unique_ptr<CCANopenBus>> Buses;
    for (int i = 0; i < 2; ++i) {
        Ctrls.emplace_back(new CSimCanController(&SimBus));
        Buses.emplace_back(new CCANopenBus());
        Buses.back()->setController(Ctrls.back().get());
        Buses.back()->connectToNetwork(BAUD_KBIT_1000);
    }
    // Value served for 0x6061 by server node 5 on bus 1, read-only.
    int8_t ModeDisplay = 1;
    CSDOServer Server(5);
    Server.addObjDicEntry(0x6061, 0, &ModeDisplay, 1, CO_INTEGER8, CONSIDER_ENDIAN, OD_RO, MAP_NO, nullptr);
    Buses[1]->addListener(Server);
    CRemoteDevice Node(5);
    // Timeout for the node's SDO transfers, which the drive uses when 0x6061 is not mapped.
    Node.setSdoTransferTimeout(1000);
    Buses[0]->addListener(Node);
    Node.start(false);
    {
        DS402::CDriveDevice Drive(&Node);
        auto* Pdo = new TimedDs402TxPDO(&Drive, 0, 0x185);
        Drive.m_RemoteTxPDOList->addItem(Pdo);
        Pdo->mapProcessData(2, 0x6041, 0);
        Drive.registerListenerOnBus(Pdo);
        // Only the 2-byte status word is sent; 0x6061 is not in this PDO.
        CCANMsg Msg(0x185, 2);
        Msg.m_Data.bytes[0] = 0x37;
        Msg.m_Data.bytes[1] = 0x02;
        for (auto _ : State) {
            for (int i = 0; i < 100; ++i) {
                // Flipping 0x04 in byte 1 switches it between 0x02 and 0x06, so every frame is a
                // change.
                Msg.m_Data.bytes[1] ^= 0x04;
                const uint64_t Target = Pdo->Decoded.load() + 1;
                // Written on the server's bus, so the frame crosses the simulated bus to bus 0,
                // where Node listens.
                Buses[1]->writeMsg(Msg);
                // Waits for each frame before sending the next, so the SDO reads inside its
                // handling complete first.
                while (Pdo->Decoded.load(std::memory_order_acquire) < Target)
                    std::this_thread::yield();
            }
        }
        for (auto& Bus : Buses)
            Bus->close();
        const double Total = static_cast<double>(Pdo->Decoded.load());
        State.counters["us/change"] = static_cast<double>(Pdo->HandleNs.load()) / 1000.0 / Total;
    }
}
// Three iterations of 100 frames each.
BENCHMARK(BM_Ds402StatusChangeUnmapped)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

// --- Logical device -------------------------------------------------------------

namespace {

// Reading a mapped 2-byte object of an operational node from the image;
// with Arg 1 a writer updates the image entry every millisecond.
void BM_LogicalDeviceReadProcData(benchmark::State& State)
{
    CRemoteDevice Node(5);
    CLogicalDevice Ld(&Node, 0);
    Node.start(false);
    // A 2-byte input entry for 0x6041 sub 0, read through the logical device below.
    CProcessDataEntry* Entry = Node.processDataImage()->addInputProcessData(2, 0x6041, 0);
    std::atomic<bool> Stop{false};
    std::thread Writer;
    // With Arg 1, a writer thread updates the entry about every millisecond while the loop reads.
    if (State.range(0) != 0) {
        Writer = std::thread([&] {
            uint8_t Bytes[2] = {0, 0};
            while (!Stop.load()) {
                ++Bytes[0];
                // The write is bracketed by the image's begin and end access calls.
                Node.processDataImage()->beginProcessDataAccess();
                Entry->writeReceivedProcessData(Bytes);
                Node.processDataImage()->endProcessDataAccess();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    uint16_t Value = 0;
    for (auto _ : State) {
        // Reads 2 bytes of 0x6041 by PDO transfer on every iteration. Both result and value are
        // kept from being optimised away.
        benchmark::DoNotOptimize(Ld.readProcData(&Value, 2, 0x6041, 0, CONSIDER_ENDIAN, PDO_TRANSFER));
        benchmark::DoNotOptimize(Value);
    }
    // Stop is raised before joining, and the join happens only when a writer was started.
    Stop = true;
    if (Writer.joinable())
        Writer.join();
}
BENCHMARK(BM_LogicalDeviceReadProcData)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// A logical device that stamps the arrival of each change.
class StampingLogicalDevice : public CLogicalDevice {
public:
    StampingLogicalDevice(CRemoteDevice* pNode, std::vector<uint64_t>* pArrivals)
        : CLogicalDevice(pNode, 0), m_pArrivals(pArrivals)
    {
    }
    // Reads the sequence number from the local input image. Frames carry i in bytes 0 and 1, low
    // byte first, and i ranges over 1 to 8000.
    void handleProcDataChange(uint16_t, uint8_t) override
    {
        uint16_t Seq = 0;
        CRemoteObjDicEntry Entry(&Seq, 2, 0x6041, 0);
        processDataImage()->readProcData(Entry, CONSIDER_ENDIAN, CProcessDataImage::LocalInputProcessData);
        // Out-of-range numbers are ignored, so Arrived is never written past its end.
        if (Seq < m_pArrivals->size())
            (*m_pArrivals)[Seq] = nowNs();
        Received.fetch_add(1, std::memory_order_release);
    }
    std::atomic<uint64_t> Received{0};

private:
    std::vector<uint64_t>* m_pArrivals;
};

// A node's transmit PDO over the simulated bus to the logical device's
// processDataChanged at 8000 frames/s: latency percentiles and losses.
void BM_LogicalDevicePdoLatency(benchmark::State& State)
{
    const unsigned Frames = 8000;
    CSimCanBus SimBus;
    CSimCanController CtrlMaster(&SimBus), CtrlNode(&SimBus);
    CCANopenBus MasterBus, NodeBus;
    MasterBus.setController(&CtrlMaster);
    NodeBus.setController(&CtrlNode);
    MasterBus.connectToNetwork(BAUD_KBIT_1000);
    NodeBus.connectToNetwork(BAUD_KBIT_1000);
    // Frames + 1 entries so sequence numbers 1 to Frames index directly; entry 0 is unused.
    std::vector<uint64_t> Sent(Frames + 1, 0), Arrived(Frames + 1, 0);
    CRemoteDevice Node(5);
    MasterBus.addListener(Node);
    StampingLogicalDevice Ld(&Node, &Arrived);
    CRemoteTxPDO* Pdo = Ld.createRemoteTxPDO(0);
    Pdo->mapProcessData(2, 0x6041, 0);
    std::vector<double> Latencies;
    uint64_t Lost = 0;
    double Rate = 0;
    for (auto _ : State) {
        // Cleared each iteration, so a zero means no arrival in this pass.
        std::fill(Arrived.begin(), Arrived.end(), 0);
        const uint64_t Before = Ld.Received.load();
        const auto Start = SteadyClock::now();
        for (unsigned i = 1; i <= Frames; ++i) {
            // Absolute deadlines every 125 µs give 8000 frames/s, and a late wake-up does not
            // shift later frames.
            std::this_thread::sleep_until(Start + std::chrono::microseconds(125 * i));
            CCANMsg Msg(0x185, 2, DATA_FRAME, STANDARD_ID);
            // For example, i = 300 gives bytes 0x2C and 0x01.
            Msg[0] = static_cast<uint8_t>(i & 0xFF);
            Msg[1] = static_cast<uint8_t>(i >> 8);
            Sent[i] = nowNs();
            NodeBus.writeMsg(Msg);
        }
        const double Seconds = std::chrono::duration<double>(SteadyClock::now() - Start).count();
        // Rate keeps only the last iteration's value.
        Rate = Frames / Seconds;
        const auto Deadline = SteadyClock::now() + std::chrono::seconds(2);
        // Waits at most 2 s for stragglers after the last write.
        while (Ld.Received.load() - Before < Frames && SteadyClock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (unsigned i = 1; i <= Frames; ++i) {
            // Frames with no arrival stamp count as lost; Lost accumulates over both iterations.
            if (Arrived[i] == 0)
                ++Lost;
            else
                Latencies.push_back(static_cast<double>(Arrived[i] - Sent[i]) / 1000.0);
        }
    }
    MasterBus.close();
    NodeBus.close();
    std::sort(Latencies.begin(), Latencies.end());
    if (!Latencies.empty()) {
        // Indices n/2 and n·99/100. With 16000 samples they are 8000 and 15840.
        State.counters["p50_us"] = Latencies[Latencies.size() / 2];
        State.counters["p99_us"] = Latencies[Latencies.size() * 99 / 100];
    }
    State.counters["frames/s"] = Rate;
    State.counters["lost"] = static_cast<double>(Lost);
}
BENCHMARK(BM_LogicalDevicePdoLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);


// --- CiA 401 input events ---------------------------------------------------------

// Counts the event words and the time from each frame's write to its event.
class TimedInputListener : public IEventListener {
public:
    // One write stamp per frame of a burst, used as a ring.
    explicit TimedInputListener(size_t Burst) : WriteNs(Burst) {}
    void deviceEvent(int) override
    {
        const uint64_t Now = nowNs();
        // Event k is paired with write stamp k mod Burst, which assumes events arrive in the order
        // frames were written.
        const uint64_t k = Count.load(std::memory_order_relaxed);
        LatencyNs.fetch_add(Now - WriteNs[k % WriteNs.size()].load(std::memory_order_acquire),
                            std::memory_order_relaxed);
        // The release store pairs with the benchmark's acquire load when it waits for the burst.
        Count.store(k + 1, std::memory_order_release);
        Received.fetch_add(1, std::memory_order_relaxed);
    }
    std::vector<std::atomic<uint64_t>> WriteNs;
    std::atomic<uint64_t> Received{0};
    std::atomic<uint64_t> Count{0};
    std::atomic<uint64_t> LatencyNs{0};
};

// Input-port PDOs (0x185, 0x6000 sub 1) whose byte 0 alternates, sent from a
// second bus of one simulated CAN bus in bursts of 512, each burst awaited:
// events per second at the digital-input functionality's listener, ns from
// the write of a frame to its event, and events lost.
void BM_Ds401InputEvent(benchmark::State& State)
{
    // 512 frames per burst, matching the listener's ring of stamps.
    const size_t Burst = 512;
    CSimCanBus SimBus;
    std::vector<std::unique_ptr<CSimCanController>> Ctrls;
    std::vector<std::unique_ptr<CCANopenBus>> Buses;
    for (int i = 0; i < 2; ++i) {
        Ctrls.emplace_back(new CSimCanController(&SimBus));
        Buses.emplace_back(new CCANopenBus());
        Buses.back()->setController(Ctrls.back().get());
        Buses.back()->connectToNetwork(BAUD_KBIT_1000);
    }
    CRemoteDevice Node(5);
    Buses[0]->addListener(Node);
    Node.start(false);
    TimedInputListener Listener(Burst);
    uint64_t Sent = 0;
    double Seconds = 0;
    {
        CDS401GenericIoDevice Io(&Node);
        auto* pIn = new CDS401DigInFunctionality(&Io, DS401_DIG_GRANULARITY_8, DS401_DIG_GRANULARITY_8, 8);
        Io.addFunctionality(pIn);
        CRemoteTxPDO* Pdo = Io.createRemoteTxPDO(0);
        // Maps the 1-byte input object 0x6000 sub 1 into transmit PDO 0.
        Pdo->mapProcessData(1, 0x6000, 1);
        pIn->setEventListener(&Listener);
        CCANMsg Msg(0x185, 1);
        for (auto _ : State) {
            const auto Start = SteadyClock::now();
            for (size_t i = 0; i < Burst; ++i) {
                // Byte 0 alternates between 0x00 and 0xFF, so every frame changes the input.
                Msg.m_Data.bytes[0] = static_cast<uint8_t>(Msg.m_Data.bytes[0] ^ 0xFF);
                // The slot is (Sent + i) mod Burst. Count is reset to Sent after each burst, so
                // the listener's Count mod Burst points at the same slot.
                Listener.WriteNs[(Sent + i) % Burst].store(nowNs(), std::memory_order_release);
                Buses[1]->writeMsg(Msg);
            }
            Sent += Burst;
            const auto Deadline = SteadyClock::now() + std::chrono::seconds(2);
            // Waits until this burst's events are counted, or 2 s have passed.
            while (Listener.Count.load(std::memory_order_acquire) < Sent && SteadyClock::now() < Deadline)
                std::this_thread::yield();
            // Only burst time is added, so events/s leaves out set-up.
            Seconds += std::chrono::duration<double>(SteadyClock::now() - Start).count();
            // A lost event would shift the pairing of writes and events.
            Listener.Count.store(Sent, std::memory_order_release);
        }
        for (auto& Bus : Buses)
            Bus->close();
        // Detached before Io is destroyed at the end of the block.
        pIn->setEventListener(nullptr);
    }
    const double Events = static_cast<double>(Listener.Received.load());
    State.counters["events/s"] = Seconds > 0 ? Events / Seconds : 0;
    State.counters["ns/event"] = Events > 0 ? static_cast<double>(Listener.LatencyNs.load()) / Events : 0;
    // Frames written minus events received over all iterations.
    State.counters["lost"] = static_cast<double>(Sent) - Events;
}
BENCHMARK(BM_Ds401InputEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// --- KS Vario channel-multiplexed PDOs -------------------------------------------

namespace {

// A controller whose node answers every upload with zeros, so that the PDOs
// are mapped without a peer.
class BenchKsVario : public CKsVarioCtrl {
public:
    using CKsVarioCtrl::CKsVarioCtrl;
    // Fills the requested number of bytes with zeros and reports success, whatever index is asked
    // for.
    TErrCode readObjDicEntry(void* pBuf, uint16_t wSize, uint16_t, uint8_t, eEndianHandling) override
    {
        std::memset(pBuf, 0, wSize);
        return 0;
    }
};

// Frames of a transmit PDO with 30 channels and three mapped objects, each
// frame naming the next channel, handled as "CAN Dispatch" does (the PDO
// takes the image lock itself).
void BM_KsVarioCmRx(benchmark::State& State)
{
    // The largest channel count CKsVarioCtrl allows; the header comment counts it as 30.
    constexpr uint8_t Channels = CKsVarioCtrl::ChannelsMax;
    CRemoteDevice Node(5);
    BenchKsVario Ks(&Node, Channels);
    // A channel-multiplexed transmit PDO with CAN id 0x185 and Channels channels.
    auto* Tx = new CKsVarioCmRemoteTxPDO(&Ks, 0, 0x185u, Channels);
    Ks.m_RemoteTxPDOList->addItem(Tx);
    // Three 2-byte objects per channel, filling bytes 2 to 7 of each frame.
    Tx->mapChannelProcessData(2, CKsVarioCtrl::OD_H2476_SETPOINT);
    Tx->mapChannelProcessData(2, CKsVarioCtrl::OD_H25DF_CTRLWORD);
    Tx->mapChannelProcessData(2, CKsVarioCtrl::OD_H24C0_EFFECTIVE_PROCESS_VALUE);
    std::vector<CCANMsg> Frames;
    for (uint8_t c = 0; c < Channels; ++c) {
        CCANMsg Msg(0x185, 8);
        // Byte 0 names channel c+1. Bytes 2 to 7 hold c·7+i; for c = 3 that is 23 to 28.
        Msg[0] = static_cast<uint8_t>(c + 1);
        for (unsigned i = 2; i < 8; ++i)
            Msg[i] = static_cast<uint8_t>(c * 7 + i);
        Frames.push_back(Msg);
    }
    size_t Next = 0;
    uint8_t Turn = 0;
    for (auto _ : State) {
        // Cycles through the 30 frames, one per iteration.
        CCANMsg& Msg = Frames[Next];
        // Every pass changes the values, so that each frame is stored.
        Msg[2] = Turn;
        Tx->processRxMsg(Msg);
        // Turn rises after each full pass, so byte 2 differs from the frame's previous pass, until
        // it wraps at 256.
        if (++Next == Frames.size()) {
            Next = 0;
            ++Turn;
        }
    }
    // Iterations as an inverted rate: wall time per frame.
    State.counters["ns/frame"] = benchmark::Counter(static_cast<double>(State.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KsVarioCmRx)->Unit(benchmark::kNanosecond);

// A controller that counts the frames written to it.
class CountingController : public PreloadedController {
public:
    // Counts frames instead of sending them; reads still come from PreloadedController.
    TErrCode writeMsg(const CCANMsg&) override
    {
        Written.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    std::atomic<uint64_t> Written{0};
};

// 30 queued channels of a receive PDO with two mapped objects sent in one
// transmit: one frame per channel through the bus's write path.
void BM_KsVarioCmTx(benchmark::State& State)
{
    constexpr uint8_t Channels = CKsVarioCtrl::ChannelsMax;
    CountingController Ctrl;
    CCANopenBus Bus;
    Bus.setController(&Ctrl);
    Bus.connectToNetwork(BAUD_KBIT_1000);
    CRemoteDevice Node(5);
    Bus.addListener(Node);
    Node.start(false);
    uint64_t Sent = 0;
    {
        BenchKsVario Ks(&Node, Channels);
        auto* Rx = new CKsVarioCmRemoteRxPDO(&Ks, 0, Channels);
        Ks.m_RemoteRxPDOList->addItem(Rx);
        Rx->mapChannelProcessData(2, CKsVarioCtrl::OD_H24D6_STATUSWORD_2);
        Rx->mapChannelProcessData(2, CKsVarioCtrl::OD_H24C0_EFFECTIVE_PROCESS_VALUE);
        CProcessDataImage& Image = *Node.processDataImage();
        uint16_t Value = 0;
        // Written is cumulative, so frames are counted from here on.
        const uint64_t Before = Ctrl.Written.load();
        for (auto _ : State) {
            State.PauseTiming();
            ++Value;
            // Writes the new Value into the effective process value of channels 1 to 30. The
            // status word objects are left as they are.
            for (uint8_t c = 1; c <= Channels; ++c) {
                CRemoteObjDicEntry Entry(&Value, 2, CKsVarioCtrl::OD_H24C0_EFFECTIVE_PROCESS_VALUE, c);
                Image.writeProcData(Entry, CONSIDER_ENDIAN);
            }
            State.ResumeTiming();
            // One transmit per iteration; the header comment expects one frame per queued channel.
            benchmark::DoNotOptimize(Rx->transmit());
        }
        // Frames written over all iterations; it should equal Channels × iterations.
        Sent = Ctrl.Written.load() - Before;
    }
    // Node is removed from the bus before it closes.
    Bus.removeListener(Node);
    Bus.close();
    State.counters["frames"] = static_cast<double>(Sent);
    // Channels × iterations frames over wall time, inverted: time per frame.
    State.counters["ns/frame"] = benchmark::Counter(static_cast<double>(Channels) * State.iterations(),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KsVarioCmTx)->Unit(benchmark::kMicrosecond);

} // namespace
