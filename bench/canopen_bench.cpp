// The CANopen bus driver on the stack's threads: an emergency turned into a
// system event (through the environment's queue), and the per-frame cost of
// the frame trace with its hooks installed, switched off and on; the CiA 402
// axis's input change reports and its moves over process data.
#include <driver/canopen/Bus/OpalioCANopenBus.h>
#include <driver/canopen/Axis/AxisCANopenDS402.h>
#include <driver/canopen/Axis/DS402DigitalIo.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <core/Environment.h>

#include <opalio/bus/CANopenBus.h>
#include <opalio/controller/sim/SimCanBus.h>
#include <opalio/controller/sim/SimCanController.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/EmcyMsg.h>

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <algorithm>
#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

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

class NoOpListener : public Kelvo::IEventListener {
public:
    void deviceEvent(int) override {}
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
