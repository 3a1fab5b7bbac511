// The CANopen bus driver on the stack's threads: an emergency turned into a
// system event (through the environment's queue), and the per-frame cost of
// the frame trace with its hooks installed, switched off and on; CiA 401
// digital-input events; the CiA 402 axis's input change reports and its
// moves over process data.
#include <driver/canopen/Bus/OpalioCANopenBus.h>
#include <driver/canopen/CANopenDeviceImpl.h>
#include <driver/canopen/DigitalIn/DigitalInCANopenDS401.h>

#include <core/Environment.h>

#include <opalio/bus/CANopenBus.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/controller/sim/SimCanBus.h>
#include <opalio/controller/sim/SimCanController.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/objdic/LocalObjDictionary.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>
#include <opalio/profiles/ds401/DS401GenericIoSlave.h>
#include <opalio/slave/NmtSlave.h>
#include <opalio/slave/SlavePDO.h>

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>
#include <driver/canopen/Axis/AxisCANopenDS402.h>
#include <driver/canopen/Axis/DS402DigitalIo.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>
#include <boost/property_tree/ptree.hpp>

namespace {

class BenchDriver : public Vxl::CCANopenDeviceImpl {
public:
    BenchDriver(const std::string& Name, Kelvo::CLogicalDevice* pDevice) : CCANopenDeviceImpl(Name), m_pDevice(pDevice)
    {
    }
    Kelvo::CLogicalDevice* getCANopenDevice() override { return m_pDevice; }
    void connectToDevice() override {}

private:
    Kelvo::CLogicalDevice* m_pDevice;
};

// "CANLogger" with only a null appender, at the given level.
log4cplus::Logger quietCanLogger(log4cplus::LogLevel Level)
{
    log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CANLogger"));
    Logger.removeAllAppenders();
    Logger.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    Logger.setAdditivity(false);
    Logger.setLogLevel(Level);
    return Logger;
}

// Every logger writes into a null appender: the benchmarks measure the
// driver, not the log output.
const bool QuietRoot = [] {
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    return true;
}();

} // namespace

static void BM_EmcyToSystemEvent(benchmark::State& State)
{
    Vxl::CEnvironment* Environment = Vxl::CEnvironment::getInstance();
    std::shared_ptr<Vxl::IBus> Owner(new Vxl::COpalioCANopenBus("bench_can"));
    auto* Bus = static_cast<Vxl::COpalioCANopenBus*>(Owner.get());
    Environment->busRegistry().put(Owner);
    {
        Kelvo::CRemoteDevice Node(4);
        Kelvo::CLogicalDevice Device(&Node, 0);
        BenchDriver Driver("P", &Device);
        Bus->addDevice(&Driver);

        Kelvo::CEmcyMsg Emcy(0x2320, 0x02, 0);
        Emcy.setID(0x84);
        const Kelvo::CStackEventData Event(Kelvo::CCANopenBus::STACK_EVENT_EMCY, 4, 0x2320, Emcy);
        std::shared_ptr<Vxl::CEvent> Read;
        for (auto _ : State) {
            Bus->opalioBus()->handleStackEvent(Event);
            Environment->readEventQueue(Read);
            benchmark::DoNotOptimize(Read.get());
        }
        Bus->shutdown();
    }
    Owner.reset();
    Environment->shutdown();
}
BENCHMARK(BM_EmcyToSystemEvent);

// Trace decided on at construction (TRACE), then lowered to DEBUG: every
// frame costs the bus's dispatch and one level test.
static void BM_RxTraceOff(benchmark::State& State)
{
    log4cplus::Logger Logger = quietCanLogger(log4cplus::TRACE_LOG_LEVEL);
    Vxl::COpalioCANopenBus Bus("bench_trace_off");
    Logger.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    const Kelvo::CCANMsg Frame(0x181, 2);
    for (auto _ : State)
        Bus.opalioBus()->notifyRecvMsg(Frame);
}
BENCHMARK(BM_RxTraceOff);

// The same with the trace on, into a null appender.
static void BM_RxTraceOnNullAppender(benchmark::State& State)
{
    quietCanLogger(log4cplus::TRACE_LOG_LEVEL);
    Vxl::COpalioCANopenBus Bus("bench_trace_on");
    const Kelvo::CCANMsg Frame(0x181, 2);
    for (auto _ : State)
        Bus.opalioBus()->notifyRecvMsg(Frame);
}
BENCHMARK(BM_RxTraceOnNullAppender);

// Baseline: the bus's dispatch of a frame without any hook.
static void BM_RxNoTrace(benchmark::State& State)
{
    quietCanLogger(log4cplus::DEBUG_LOG_LEVEL);
    Vxl::COpalioCANopenBus Bus("bench_no_trace");
    const Kelvo::CCANMsg Frame(0x181, 2);
    for (auto _ : State)
        Bus.opalioBus()->notifyRecvMsg(Frame);
}
BENCHMARK(BM_RxNoTrace);

// --- CiA 401 digital inputs ---------------------------------------------------

namespace {

class NoOpListener : public Kelvo::IEventListener {
public:
    void deviceEvent(int) override {}
};

// The digital-input functionality of a CiA 401 device, 8-bit ports.
Kelvo::CDS401DigInFunctionality* addDigitalInputs(Kelvo::CDS401GenericIoDevice& Io, uint8_t Lines)
{
    auto* In = new Kelvo::CDS401DigInFunctionality(&Io, Kelvo::DS401_DIG_GRANULARITY_8, Kelvo::DS401_DIG_GRANULARITY_8,
                                                   Lines);
    Io.addFunctionality(In);
    return In;
}

} // namespace

// A received port PDO of an operational node whose port lies in the process
// image, all 8 lines changing with every frame, no-op channel listeners.
// Arg 1: decoded and handed to the digital-input driver; arg 0: decoded
// only (the functionality has no listener). The difference is the driver's
// deviceEvent.
static void BM_DigInPortEvent(benchmark::State& State)
{
    Kelvo::CRemoteDevice Node(1);
    Kelvo::CDS401GenericIoDevice Io(&Node);
    Kelvo::CDS401DigInFunctionality* In = addDigitalInputs(Io, 24);
    Kelvo::CRemoteTxPDO* Pdo = Io.createRemoteTxPDO(0);
    Pdo->mapProcessData(1, 0x6000, 1);
    Node.start(false);
    {
        Vxl::CDigitalInCANopenDS401 DI("BenchDI", &Io);
        DI.connectToDevice();
        NoOpListener Listener;
        for (uint16_t Channel = 0; Channel < 24; ++Channel)
            DI.setChannelEventListener(Channel, &Listener);
        if (State.range(0) == 0)
            In->setEventListener(nullptr);
        Kelvo::tCANMsgData Data[2] = {};
        Data[1].bytes[0] = 0xFF;
        size_t i = 0;
        try {
            for (auto _ : State)
                Pdo->copyRxDataToProcessImage(Data[++i & 1]);
        } catch (const std::exception& e) {
            State.SkipWithError(e.what());
        }
        State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
        In->setEventListener(nullptr);
    }
}
BENCHMARK(BM_DigInPortEvent)->Arg(0)->Arg(1);

namespace {

// Times the events of channel 0 (every toggle of the port changes it).
class TimingListener : public Kelvo::IEventListener {
public:
    explicit TimingListener(size_t Capacity) : Times(Capacity) {}
    void deviceEvent(int) override
    {
        const size_t n = Count.load(std::memory_order_relaxed);
        if (n < Times.size())
            Times[n] = std::chrono::steady_clock::now();
        Count.store(n + 1, std::memory_order_release);
    }
    std::vector<std::chrono::steady_clock::time_point> Times;
    std::atomic<size_t> Count{0};
};

} // namespace

// A CiA 401 slave on the simulated CAN bus toggles input port 0 (all 8
// lines) and sends its changed transmit PDO at once; the master decodes it on "CAN
// Event" and the digital-input driver reports the change. Arg: changes per
// second (0: as fast as the slave can send). Reports events/s, the p50 and
// p99 µs from the PDO's send to the listener (when no change was merged) and
// the merged changes (sent toggles without their own event).
static void BM_DigInPdoToListener(benchmark::State& State)
{
    const size_t Toggles = 2000;
    const int64_t Rate = State.range(0);
    Kelvo::CSimCanBus Hub;
    Kelvo::CSimCanController MasterCtrl(&Hub);
    Kelvo::CSimCanController SlaveCtrl(&Hub);
    Kelvo::CCANopenBus Master;
    Master.setController(&MasterCtrl);
    Kelvo::CCANopenBus SlaveBus;
    SlaveBus.setController(&SlaveCtrl);
    if (Master.connectToNetwork(Kelvo::BAUD_KBIT_1000) != 0 || SlaveBus.connectToNetwork(Kelvo::BAUD_KBIT_1000) != 0) {
        State.SkipWithError("bus did not connect");
        return;
    }
    {
        Kelvo::DS401::CGenericIoSlave Slave(1);
        Slave.createDigitalInputs(1, Kelvo::CO_UNSIGNED8);
        SlaveBus.addListener(Slave);
        Slave.TxPDO(0)->mapProcessData(Kelvo::CObjDicIndex(0x6000, 1));
        Slave.TxPDO(0)->init();
        for (int i = 0; i < 5 && Slave.getNmtState() != Kelvo::NMT_PREOPERATIONAL; ++i)
            Slave.process();
        Slave.NMTSlave()->processNmtRequest(Kelvo::NmtRequest::START);
        Slave.process();

        Kelvo::CRemoteDevice Node(1);
        Master.addListener(Node);
        {
            Kelvo::CDS401GenericIoDevice Io(&Node);
            Kelvo::CDS401DigInFunctionality* In = addDigitalInputs(Io, 8);
            Kelvo::CRemoteTxPDO* Pdo = Io.createRemoteTxPDO(0);
            Pdo->mapProcessData(1, 0x6000, 1);
            Io.registerListenerOnBus(Pdo);
            Node.start(false);
            Vxl::CDigitalInCANopenDS401 DI("BenchPdoDI", &Io);
            DI.connectToDevice();

            std::vector<double> Latencies;
            double Events = 0;
            double Merged = 0;
            double Seconds = 0;
            for (auto _ : State) {
                TimingListener Listener(Toggles);
                DI.setChannelEventListener(0, &Listener);
                std::vector<std::chrono::steady_clock::time_point> Sent(Toggles);
                const auto Start = std::chrono::steady_clock::now();
                for (size_t k = 0; k < Toggles; ++k) {
                    if (Rate > 0)
                        std::this_thread::sleep_until(Start + std::chrono::microseconds(1000000 * k / Rate));
                    {
                        Kelvo::CObjDicAccessGuard Guard(Slave.objectDictionary());
                        Slave.m_DigIn8bit[0] = (k & 1) != 0 ? 0xFF : 0x00;
                    }
                    Sent[k] = std::chrono::steady_clock::now();
                    Slave.processTPDOs();
                }
                // Until the events stop coming (or none came for half a second).
                size_t Seen = 0;
                int Quiet = 0;
                while (Quiet < 25) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    const size_t Now = Listener.Count.load(std::memory_order_acquire);
                    Quiet = Now == Seen ? Quiet + 1 : 0;
                    Seen = Now;
                    if (Seen >= Toggles)
                        break;
                }
                const size_t Got = std::min(Seen, Toggles);
                const auto End = Got > 0 ? Listener.Times[Got - 1] : std::chrono::steady_clock::now();
                Seconds += std::chrono::duration<double>(End - Start).count();
                Events += static_cast<double>(Got);
                Merged += static_cast<double>(Toggles - Got);
                if (Got == Toggles) {
                    for (size_t k = 0; k < Toggles; ++k)
                        Latencies.push_back(
                            std::chrono::duration<double, std::micro>(Listener.Times[k] - Sent[k]).count());
                }
                DI.setChannelEventListener(0, nullptr);
            }
            std::sort(Latencies.begin(), Latencies.end());
            auto Pct = [&Latencies](double P) {
                return Latencies.empty() ? -1.0 : Latencies[static_cast<size_t>(P * (Latencies.size() - 1))];
            };
            const double Iterations = static_cast<double>(State.iterations());
            State.counters["events/s"] = Seconds > 0 ? Events / Seconds : 0;
            State.counters["p50_us"] = Pct(0.50);
            State.counters["p99_us"] = Pct(0.99);
            State.counters["merged"] = Merged / Iterations;
            In->setEventListener(nullptr);
        }
        Master.close();
        SlaveBus.close();
    }
}
BENCHMARK(BM_DigInPdoToListener)->Arg(5000)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// --- CiA 402 axis over process data ------------------------------------------

namespace {

using SteadyClock = std::chrono::steady_clock;

// A drive reduced to its process data, on the peer side of the simulated bus:
// it answers every received control word with a status word whose set-point
// acknowledge (bit 12) follows the new-set-point bit 4, and notes when a
// control word with bit 4 arrived.
class FakeDrive : public Kelvo::CCANListener {
public:
    FakeDrive(uint32_t RxCobId, uint32_t TxCobId) : CCANListener(RxCobId, Kelvo::LISTENER_PDO), m_TxCobId(TxCobId) {}
    ~FakeDrive() override { leaveBus(); }

    void processRxMsg(const Kelvo::CCANMsg& rMsg) override
    {
        const uint16_t Control = static_cast<uint16_t>(rMsg.m_Data.bytes[0] | (rMsg.m_Data.bytes[1] << 8));
        if (Control & 0x10)
            LastSetPoint.store(SteadyClock::now().time_since_epoch().count());
        const uint16_t Status = (Control & 0x10) ? 0x1027 : 0x0027;
        Kelvo::CCANMsg Reply(m_TxCobId, 3);
        Reply.m_Data.bytes[0] = static_cast<uint8_t>(Status & 0xFF);
        Reply.m_Data.bytes[1] = static_cast<uint8_t>(Status >> 8);
        Reply.m_Data.bytes[2] = 1; // mode display: profile position
        if (getBus() != nullptr)
            getBus()->writeMsg(Reply);
    }

    std::atomic<SteadyClock::rep> LastSetPoint{0};

private:
    uint32_t m_TxCobId;
};

// The master's node 5 with its drive proxy and an axis on it, started, with
// the status word, mode display and inputs in transmit PDOs and the control
// word, target and profile velocity in receive PDOs; the fake drive answers.
class AxisOverPdo {
public:
    AxisOverPdo() : Dev(5)
    {
        for (int i = 0; i < 2; ++i) {
            Ctrls.emplace_back(new Kelvo::CSimCanController(&Hub));
            Buses.emplace_back(new Kelvo::CCANopenBus());
            Buses.back()->setController(Ctrls.back().get());
            Buses.back()->connectToNetwork(Kelvo::BAUD_KBIT_1000);
        }
        Buses[0]->addListener(Dev);
        Drive.reset(new Kelvo::DS402::CDriveDevice(&Dev));
        Drive->addOperationMode(Kelvo::DS402::COperationMode::PROFILE_POSITION);
        Kelvo::CRemoteTxPDO* Status = Drive->createRemoteTxPDO(0);
        Status->mapProcessData(2, 0x6041, 0);
        Status->mapProcessData(1, 0x6061, 0);
        Kelvo::CRemoteTxPDO* Inputs = Drive->createRemoteTxPDO(1);
        Inputs->mapProcessData(4, 0x60FD, 0);
        Kelvo::CRemoteRxPDO* Control = Drive->createRemoteRxPDO(0);
        Control->mapProcessData(2, 0x6040, 0);
        Control->mapProcessData(4, 0x607A, 0);
        Kelvo::CRemoteRxPDO* Velocity = Drive->createRemoteRxPDO(1);
        Velocity->mapProcessData(4, 0x6081, 0);
        InputsCobId = Inputs->getCanId();
        Peer.reset(new FakeDrive(Control->getID(), Status->getCanId()));
        Buses[1]->addListener(*Peer);
        Dev.start(true);

        Axis.reset(new Vxl::CAxisCANopenDS402(Drive.get(), "BenchAxis"));
        boost::property_tree::ptree Config;
        Config.put("PositionUnitsPerRevolution", 1);
        Config.put("VelocityUnitsPerRPM", 1);
        Axis->setProperties(Config);
        // Status word and mode display into the image.
        sendFromDrive(Status->getCanId(), {0x27, 0x00, 0x01});
    }
    ~AxisOverPdo()
    {
        Axis.reset();
        Buses[1]->removeListener(*Peer);
        for (auto& Bus : Buses)
            Bus->close();
        Drive.reset();
    }
    bool operational() { return Dev.getNodeState() == Kelvo::NMT_OPERATIONAL; }
    // A frame from the drive's side, handled once the master read it back.
    void sendFromDrive(uint32_t CobId, std::vector<uint8_t> Bytes)
    {
        Kelvo::CCANMsg Msg(CobId, static_cast<uint8_t>(Bytes.size()));
        for (size_t i = 0; i < Bytes.size(); ++i)
            Msg.m_Data.bytes[i] = Bytes[i];
        Buses[1]->writeMsg(Msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    Kelvo::CSimCanBus Hub;
    std::vector<std::unique_ptr<Kelvo::CSimCanController>> Ctrls;
    std::vector<std::unique_ptr<Kelvo::CCANopenBus>> Buses;
    Kelvo::CRemoteDevice Dev;
    std::unique_ptr<Kelvo::DS402::CDriveDevice> Drive;
    std::unique_ptr<FakeDrive> Peer;
    std::unique_ptr<Vxl::CAxisCANopenDS402> Axis;
    uint32_t InputsCobId = 0;
};

// Standard inputs whose cache the benchmark sets before each report.
class BenchInputs : public Vxl::CDS402StandardDigitalIn {
public:
    using CDS402StandardDigitalIn::CDS402StandardDigitalIn;
    void setCache(uint32_t Word) { m_InputCache = Word; }
};

} // namespace

// One input report with State.range(0) changed bits; the word comes from the
// process-data image of the started node.
static void BM_InputChangeEvent(benchmark::State& State)
{
    AxisOverPdo Net;
    if (!Net.operational()) {
        State.SkipWithError("node not operational");
        return;
    }
    Net.sendFromDrive(Net.InputsCobId, {0xFF, 0xFF, 0xFF, 0xFF});
    BenchInputs Inputs(Net.Axis.get());
    NoOpListener Listener;
    for (uint16_t Channel = 0; Channel < 32; ++Channel)
        Inputs.setChannelEventListener(Channel, &Listener);
    const int Bits = static_cast<int>(State.range(0));
    const uint32_t Changed = Bits >= 32 ? 0xFFFFFFFFu : ((1u << Bits) - 1u);
    for (auto _ : State) {
        Inputs.setCache(~Changed);
        Inputs.emitInputChangeEvent();
    }
}
BENCHMARK(BM_InputChangeEvent)->Arg(1)->Arg(8)->Arg(32);

// moveToPos through the set-point handshake: the time from the call to the
// receive PDO with the new set-point on the drive's side (p50, p99) and the
// moves per second of one thread.
static void BM_MoveToPosOverPdo(benchmark::State& State)
{
    AxisOverPdo Net;
    if (!Net.operational()) {
        State.SkipWithError("node not operational");
        return;
    }
    std::vector<double> Latencies;
    Latencies.reserve(100000);
    int32_t Target = 0;
    for (auto _ : State) {
        Target = (Target + 1) % 100000;
        const SteadyClock::rep Start = SteadyClock::now().time_since_epoch().count();
        try {
            Net.Axis->moveToPos(Target, 100);
        } catch (const std::exception& e) {
            State.SkipWithError(e.what());
            break;
        }
        const SteadyClock::rep Seen = Net.Peer->LastSetPoint.load();
        Latencies.push_back(std::chrono::duration<double, std::micro>(SteadyClock::duration(Seen - Start)).count());
    }
    if (!Latencies.empty()) {
        std::sort(Latencies.begin(), Latencies.end());
        State.counters["p50_us"] = Latencies[Latencies.size() / 2];
        State.counters["p99_us"] = Latencies[std::min(Latencies.size() - 1, Latencies.size() * 99 / 100)];
    }
    State.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MoveToPosOverPdo)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
