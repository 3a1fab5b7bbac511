// Benchmarks of the local drivers: a masked write of 32 GPIO outputs and a
// polled A/D read, each the library's own cost over a GPIO backend that does
// nothing and a file in memory; and the poll period of a stepper homing run
// over a scripted driver chip (a 5 s run without stall, real time).
#include <driver/local/AnalogIn/LinuxAnalogIn.h>
#include <driver/local/Axis/HomingInterfaceSTMicroStepping.h>
#include <driver/local/Axis/STMicroSteppingAxis.h>
#include <driver/local/DigitalOut/LinuxDigitalOut.h>

#include <kelvo/Gpio.h>
#include <pinora/common/LinuxSpiBus.h>
#include <pinora/common/SpiKernel.h>

#include <benchmark/benchmark.h>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <linux/spi/spidev.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class NoOpGpioBackend : public Kelvo::IGpioBackend {
public:
    TErrCode exportLine(unsigned) override { return 0; }
    TErrCode connectLine(unsigned, Kelvo::ePinDirection) override { return 0; }
    int readLine(unsigned) override { return 0; }
    TErrCode writeLine(unsigned, Kelvo::ePinValue) override { return 0; }
    TErrCode releaseLine(unsigned) override { return 0; }
};

// A powerSTEP01 that is always running and never loses a step: status reads
// answer "busy, no flag", everything else zeros. Records when each status
// read (GET_PARAM STATUS) of the search arrives, up to the run's hard stop.
class RunningChipKernel : public Pinora::ISpiKernel {
public:
    int open(const char*, int) override { return 3; }
    int close(int) override { return 0; }
    ssize_t write(int, const void*, size_t Size) override { return static_cast<ssize_t>(Size); }
    int writeMode32(int, uint32_t Mode) override { return m_Mode = Mode, 0; }
    int readMode32(int, uint32_t* Mode) override { return *Mode = m_Mode, 0; }
    int writeMode(int, uint8_t Mode) override { return m_Mode = Mode, 0; }
    int writeLsbFirst(int, uint8_t) override { return 0; }
    int writeBitsPerWord(int, uint8_t) override { return 0; }
    int readBitsPerWord(int, uint8_t* Bits) override { return *Bits = 8, 0; }
    int writeMaxSpeedHz(int, uint32_t Hz) override { return m_Speed = Hz, 0; }
    int readMaxSpeedHz(int, uint32_t* Hz) override { return *Hz = m_Speed, 0; }
    int message(int, struct spi_ioc_transfer* Transfers, unsigned Count) override
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        for (unsigned i = 0; i < Count; ++i) {
            const spi_ioc_transfer& Record = Transfers[i];
            for (uint32_t b = 0; b < Record.len; ++b) {
                const uint8_t Tx =
                    Record.tx_buf ? reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(Record.tx_buf))[b] : 0;
                uint8_t Rx = 0;
                if (!m_Pending.empty()) {
                    Rx = m_Pending.front();
                    m_Pending.pop_front();
                } else if (Tx == 0x3B || Tx == 0xD0) {
                    m_Pending = {0xE0, 0x00};
                    if (Tx == 0x3B && !m_Stopped) {
                        StatusReads.push_back(std::chrono::steady_clock::now());
                    }
                } else if (Tx == 0xB8) {
                    m_Stopped = true;
                }
                if (Record.rx_buf) {
                    reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Record.rx_buf))[b] = Rx;
                }
            }
        }
        return 0;
    }

    std::vector<std::chrono::steady_clock::time_point> StatusReads;

private:
    std::mutex m_Mutex;
    std::deque<uint8_t> m_Pending;
    bool m_Stopped = false;  // the run's hard stop: the search is over
    uint32_t m_Mode = 0;
    uint32_t m_Speed = 500000;
};

boost::property_tree::ptree element(const std::string& Xml)
{
    std::istringstream Stream(Xml);
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(Stream, Tree);
    return Tree.begin()->second;
}

void BM_DigitalOutWriteOutputs32(benchmark::State& State)
{
    Kelvo::setGpioBackend(std::make_shared<NoOpGpioBackend>());
    {
        Vxl::CLinuxDigitalOut Out("BenchOut");
        std::string Xml = "<Device><LinuxPins>";
        for (int i = 0; i < 32; ++i) {
            Xml += "<Pin>" + std::to_string(100 + i) + "</Pin>";
        }
        Out.setProperties(element(Xml + "</LinuxPins></Device>"));
        Out.connectToDevice();
        uint32_t States = 0x55555555;
        for (auto _ : State) {
            Out.writeOutputs(0xFFFFFFFF, States);
            States = ~States;
        }
    }
    Kelvo::setGpioBackend(nullptr);
}
BENCHMARK(BM_DigitalOutWriteOutputs32);

void BM_AnalogInReadInput(benchmark::State& State)
{
    const std::string Dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string Path = Dir + "/vxl_local_bench_" + std::to_string(getpid());
    std::ofstream(Path) << "1234.5\n";
    {
        Vxl::CLinuxAnalogIn Adc("BenchAdc");
        Adc.setProperties(element("<Device><ADCList><F>" + Path + "</F></ADCList></Device>"));
        for (auto _ : State) {
            benchmark::DoNotOptimize(Adc.readInput(0));
        }
    }
    std::remove(Path.c_str());
}
BENCHMARK(BM_AnalogInReadInput)->Unit(benchmark::kMicrosecond);

// One homing run of about 5 s (limit 4 s: stopped when 5 whole seconds have
// passed) without stall; the period between the status polls of the search.
void BM_HomingCyclePeriod(benchmark::State& State)
{
    Kelvo::setGpioBackend(std::make_shared<NoOpGpioBackend>());
    for (auto _ : State) {
        auto Kernel = std::make_shared<RunningChipKernel>();
        Pinora::CLinuxSpiBus Bus;
        Bus.setKernel(Kernel);
        Bus.setSpiSpeedKHz(1000);
        Bus.setMode(3);
        Bus.open();
        Pinora::CLinuxSpiBus::addBus("benchspi", &Bus);
        {
            Vxl::CSTMicroSteppingAxis Axis("BenchAxis", nullptr);
            Axis.setProperties(element(
                "<Device><SpiMotorDriver ChipSelect=\"5\" TypeName=\"Pinora::CMotorDriver1ChnPowerSTEP01\" "
                "SpiBus=\"benchspi\" Enable=\"6\"><Registers/></SpiMotorDriver><HomingInterface "
                "SwitchSpeed_steps_per_second=\"150\" STALL_TH=\"3\" ACC=\"100\" Direction=\"1\" "
                "MaximumDuration_s=\"4\"/></Device>"));
            Axis.connectToDevice();
            Vxl::CHomingInterfaceSTMicroStepping* Homing = Axis.stHomingInterface();
            Homing->findHome();
            while (!Homing->isStateActive(Vxl::ST_Axis::HOMING_STATE_ERROR)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            Axis.disconnectFromDevice();
        }
        std::vector<double> Periods;
        const auto& Reads = Kernel->StatusReads;
        for (size_t i = 1; i < Reads.size(); ++i) {
            Periods.push_back(std::chrono::duration<double, std::milli>(Reads[i] - Reads[i - 1]).count());
        }
        double Sum = 0.0, SumSq = 0.0, MaxDev = 0.0;
        for (double P : Periods) {
            Sum += P;
            SumSq += P * P;
        }
        const double Mean = Periods.empty() ? 0.0 : Sum / Periods.size();
        for (double P : Periods) {
            MaxDev = std::max(MaxDev, std::fabs(P - Mean));
        }
        State.counters["polls"] = static_cast<double>(Periods.size());
        State.counters["mean_ms"] = Mean;
        State.counters["stddev_ms"] = Periods.empty() ? 0.0 : std::sqrt(std::max(0.0, SumSq / Periods.size() - Mean * Mean));
        State.counters["max_dev_ms"] = MaxDev;
    }
    Kelvo::setGpioBackend(nullptr);
}
BENCHMARK(BM_HomingCyclePeriod)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
