// The CANopen bus driver on the stack's threads: an emergency turned into a
// system event (through the environment's queue), and the per-frame cost of
// the frame trace with its hooks installed, switched off and on.
#include <driver/canopen/Bus/OpalioCANopenBus.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <core/Environment.h>

#include <opalio/bus/CANopenBus.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/EmcyMsg.h>

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <memory>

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

BENCHMARK_MAIN();
