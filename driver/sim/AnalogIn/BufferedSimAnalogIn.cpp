/*
 * Simulates an eight-channel buffered analog input. Once started, a thread wakes every cycle and
 * fills one block of noisy samples per channel from the channel's simulated input value, after any
 * linear scaling. It timestamps the blocks, stores them in each channel's sample buffer and
 * announces a value change on all channels. CBufferedSimAnalogIn is the public face, and it keeps
 * all state in CBufferedSimAnalogInPrivate. Data access is guarded by the owning device's access
 * lock, or by a private mutex when there is no device. ControlMutex orders start and stop, and a
 * condition variable lets stop wake a sleeping thread. CBufferedSimAnalogInDevice passes itself as
 * that device, so connecting and disconnecting start and stop acquisition.
 */
#include <driver/sim/AnalogIn/BufferedSimAnalogIn.h>
#include <driver/sim/AnalogIn/BufferedSimAnalogInPrivate.h>

#include <common/Exceptions.h>
#include <common/LinearScaling.h>

#include <kelvo/Mutex.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Vxl {

namespace {

const uint8_t CHANNEL_COUNT = 8;

log4cplus::Logger simLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("SimLogger"));
}

// Scope guard for lock()/unlock(), so every return and throw path releases the device or own lock.
class CLock {
public:
    explicit CLock(const CBufferedSimAnalogInPrivate* d) : m_d(d) { m_d->lock(); }
    ~CLock() { m_d->unlock(); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
    const CBufferedSimAnalogInPrivate* m_d;
};

} // namespace

// Defaults give 1250 samples per channel per 200 ms cycle at 6250 samples per second, with a ±10
// range for noise. TimeStamp starts at Epoch, which marks "not yet stamped".
CBufferedSimAnalogInPrivate::CBufferedSimAnalogInPrivate(CBufferedSimAnalogIn* q, IDeviceInterface* pDevice)
    : q_ptr(q),
      SampleRate_SPS(6250.0),
      AllowedSampleRateRange_HZ(1.0, 6250.0),
      CycleTime_ms(200),
      Epoch(),
      TimeStamp(Epoch),
      NumberOfAnalogInChannels(CHANNEL_COUNT),
      ChannelScalings(CHANNEL_COUNT, nullptr),
      ChannelRanges(CHANNEL_COUNT, CDoubleRange(-10.0, 10.0)),
      SimulatedInputs(CHANNEL_COUNT, 0.0),
      SamplesPerChannelActualRead(0),
      SamplingStarted(false),
      SampleBuffers(CHANNEL_COUNT, std::make_shared<CStdVectorSampleBuffer>()),
      Device(pDevice),
      AvailableFunctionality(2)
{
}

// Uses the device's access lock when a device was given, so the simulation and other users of that
// device exclude one another.
void CBufferedSimAnalogInPrivate::lock() const
{
    if (Device) {
        Device->lockDeviceAccess();
    } else {
        OwnMutex.lock();
    }
}

void CBufferedSimAnalogInPrivate::unlock() const
{
    if (Device) {
        Device->unlockDeviceAccess();
    } else {
        OwnMutex.unlock();
    }
}

// Room for two cycles of all channels. At the defaults this is 2 × 6250 × 8 × 0.2 = 20000 doubles.
std::size_t CBufferedSimAnalogInPrivate::recommendedSampleArraySize() const
{
    return static_cast<std::size_t>(2.0 * SampleRate_SPS * NumberOfAnalogInChannels *
                                    static_cast<double>(CycleTime_ms.count()) / 1000.0);
}

// Logs the exception before throwing std::out_of_range, so the channel and the channel count
// appear in the log too.
void CBufferedSimAnalogInPrivate::throwIfChannelOutOfRange(uint8_t Channel) const
{
    if (Channel < NumberOfAnalogInChannels) {
        return;
    }
    std::ostringstream Message;
    Message << "CBufferedSimAnalogIn " << deviceName() << ": Channel accessed: " << unsigned(Channel)
            << ". Channels available: " << unsigned(NumberOfAnalogInChannels);
    logExceptionThrown("std::out_of_range", Message.str());
    throw std::out_of_range(Message.str());
}

// The first cycle takes the wall clock. Later cycles advance by the samples of the previous cycle,
// because this runs before readDevice updates the count.
void CBufferedSimAnalogInPrivate::setTimeStamp()
{
    if (TimeStamp == Epoch) {
        TimeStamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        return;
    }
    // The period is truncated to whole microseconds. At 6250 S/s it is 160 us, and 1250 samples
    // advance 200 ms. At 3 S/s it is 333333 us, so the stamps fall slightly behind the clock.
    const auto Period_us = static_cast<uint32_t>(1000000.0 / SampleRate_SPS);
    TimeStamp += std::chrono::nanoseconds(static_cast<int64_t>(Period_us) * SamplesPerChannelActualRead.load() * 1000);
}

// Samples per channel are cycle time × rate, truncated: 0.2 s × 6250 = 1250. The data is laid out
// channel-major, as eight blocks of n.
void CBufferedSimAnalogInPrivate::readDevice()
{
    const auto Samples =
        static_cast<int64_t>(static_cast<double>(CycleTime_ms.count()) / 1000.0 * SampleRate_SPS);
    SamplesPerChannelActualRead = Samples;
    const std::size_t n = static_cast<std::size_t>(Samples);
    for (uint8_t Channel = 0; Channel < NumberOfAnalogInChannels; ++Channel) {
        double Value = SimulatedInputs[Channel];
        if (IScalingInterface* Scaling = ChannelScalings[Channel]) {
            Value = Scaling->getScaledValue(Value);
        }
        // Channel k's block starts at k × n. The array must hold at least eight times n values.
        double* Block = SampledAnalogInData.data() + Channel * n;
        for (std::size_t i = 0; i < n; ++i) {
            Block[i] = noisyValue(Channel, Value);
        }
    }
}

double CBufferedSimAnalogInPrivate::noisyValue(uint8_t Channel, double Value) const
{
    const CDoubleRange& Range = ChannelRanges[Channel];
    const double Span = 0.01 * (Range.m_Max - Range.m_Min);
    double Sample = (Value - Span * 0.5) + (std::rand() % 100) * Span / 100.0;
    // A sample whose sign bit differs from the value's is mirrored. For example, value 0.05 with
    // sample −0.03 gives 0.03, so noise never flips the sign.
    if (std::signbit(Sample) != std::signbit(Value)) {
        Sample = -Sample;
    }
    return Sample;
}

// Every channel gets its own n-sample block from the same cycle and the same timestamp.
void CBufferedSimAnalogInPrivate::writeChannelBuffers()
{
    const std::size_t n = static_cast<std::size_t>(SamplesPerChannelActualRead.load());
    for (uint8_t Channel = 0; Channel < NumberOfAnalogInChannels; ++Channel) {
        const double* Block = SampledAnalogInData.data() + Channel * n;
        SampleBuffers[Channel]->storeSampleData(gsl::span<const double>(Block, n), TimeStamp);
    }
}

// Throws until the first cycle has run, because before then there is no block to read from.
double CBufferedSimAnalogInPrivate::lastChannelValue(uint8_t Channel) const
{
    const int64_t n = SamplesPerChannelActualRead.load();
    if (n <= 0) {
        const std::string Message = "CBufferedSimAnalogIn " + deviceName() + ": no samples acquired yet";
        logExceptionThrown("CDeviceAccessException", Message);
        throw CDeviceAccessException(Message);
    }
    // Returns the last sample of the channel's block. With n = 1250, channel 0 reads index 1249
    // and channel 1 reads 2499.
    return SampledAnalogInData[static_cast<std::size_t>((Channel + 1) * n - 1)];
}

// Running is a shared copy of the flag, so it stays alive for the thread even after stop or a
// later start replaces RunFlag.
void CBufferedSimAnalogInPrivate::readDataFromDevice(std::shared_ptr<std::atomic<bool>> Running)
{
    while (Running->load()) {
        try {
            bool Valid = false;
            {
                // Generation and buffer writes happen under the device lock. The event is sent
                // after the lock is released, so listeners run without holding it.
                CLock Lock(this);
                setTimeStamp();
                readDevice();
                Valid = dataValid();
                if (Valid) {
                    writeChannelBuffers();
                }
            }
            // EmitMutex keeps an emit from overlapping a listener change in
            // setChannelEventListener.
            if (Valid) {
                std::lock_guard<std::recursive_mutex> Emit(EmitMutex);
                q_ptr->emitChannelEvent(IIoDeviceInterface::ALL_CHANNELS, IRemoteIoChannel::EVENT_VALUE_CHANGED);
            }
        } catch (const std::exception& e) {
            LOG4CPLUS_WARN(simLogger(), "Acquisition cycle of " << deviceName() << " failed: " << e.what());
        } catch (...) {
            LOG4CPLUS_WARN(simLogger(), "Acquisition cycle of " << deviceName() << " failed");
        }
        // The wait ends after one cycle time or as soon as stop clears the flag.
        std::unique_lock<std::mutex> Pause(PauseMutex);
        PauseCondition.wait_for(Pause, CycleTime_ms, [&Running] { return !Running->load(); });
    }
}

// A second start while running does nothing. The buffers get the cycle and sample time before the
// thread starts, so the first block is stored with current timing.
void CBufferedSimAnalogInPrivate::start()
{
    std::lock_guard<std::mutex> Control(ControlMutex);
    if (SamplingStarted) {
        return;
    }
    startNoiseSimulation();
    const double SampleTime_s = 1.0 / SampleRate_SPS;
    for (const auto& Buffer : SampleBuffers) {
        Buffer->setCycleTime(CycleTime_ms.count());
        Buffer->setSampleTime(SampleTime_s);
    }
    // Each start gets a new flag, so a stopped thread's flag is never set true again.
    RunFlag = std::make_shared<std::atomic<bool>>(true);
    SamplingStarted = true;
    SamplingThread = std::thread(&CBufferedSimAnalogInPrivate::readDataFromDevice, this, RunFlag);
}

// Does nothing when not running.
void CBufferedSimAnalogInPrivate::stop()
{
    std::thread Thread;
    {
        std::lock_guard<std::mutex> Control(ControlMutex);
        if (!SamplingStarted) {
            return;
        }
        SamplingStarted = false;
        {
            // The flag is cleared under PauseMutex, so the thread cannot check the predicate, miss
            // the notify and then sleep a full cycle.
            std::lock_guard<std::mutex> Pause(PauseMutex);
            RunFlag->store(false);
        }
        PauseCondition.notify_all();
        Thread = std::move(SamplingThread);
    }
    // The join runs after ControlMutex is released.
    if (Thread.joinable()) {
        Thread.join();
    }
}

CBufferedSimAnalogIn::CBufferedSimAnalogIn(const std::string& Name, IDeviceInterface* Device)
    : IBufferedAnalogInInterface(Name), d_ptr(new CBufferedSimAnalogInPrivate(this, Device))
{
    d_ptr->resizeSampleDataArray();
}

// The thread uses the private data, so it must end before that data is deleted.
CBufferedSimAnalogIn::~CBufferedSimAnalogIn()
{
    d_ptr->stop();
    delete d_ptr;
}

double CBufferedSimAnalogIn::readInput(uint8_t Channel)
{
    // The read of the latest sample runs under the lock, so it cannot overlap a cycle that is
    // rewriting the array.
    CLock Lock(d_ptr);
    d_ptr->throwIfChannelOutOfRange(Channel);
    return d_ptr->lastChannelValue(Channel);
}

// Only the sample time is set on the new buffer here. The cycle time is given to all buffers at
// the next start.
void CBufferedSimAnalogIn::setBuffer(std::shared_ptr<ISampleBufferInterface> Buffer, uint8_t Channel)
{
    d_ptr->throwIfChannelOutOfRange(Channel);
    CNullPointerException::throwIfNull(Buffer.get(), "Null sample buffer passed to " + d_ptr->deviceName());
    CLock Lock(d_ptr);
    Buffer->setSampleTime(1.0 / d_ptr->SampleRate_SPS);
    d_ptr->SampleBuffers[Channel] = std::move(Buffer);
}

std::shared_ptr<ISampleBufferInterface> CBufferedSimAnalogIn::buffer(uint8_t Channel) const
{
    d_ptr->throwIfChannelOutOfRange(Channel);
    CLock Lock(d_ptr);
    return d_ptr->SampleBuffers[Channel];
}

int64_t CBufferedSimAnalogIn::samplesPerChannel() const
{
    return d_ptr->SamplesPerChannelActualRead.load();
}

const tSampleTimePoint& CBufferedSimAnalogIn::timeStamp() const
{
    return d_ptr->TimeStamp;
}

// A scaling that is not a CLinearScaling, null included, is ignored, and the previous scaling
// stays in place.
void CBufferedSimAnalogIn::setInputScaling(uint8_t Channel, IScalingInterface* Scaling)
{
    d_ptr->throwIfChannelOutOfRange(Channel);
    auto* Linear = dynamic_cast<CLinearScaling*>(Scaling);
    if (!Linear) {
        return;
    }
    CLock Lock(d_ptr);
    d_ptr->ChannelScalings[Channel] = Linear;
}

// Non-finite bounds or min above max are refused, while equal bounds are accepted. The reported
// value is min when min is not finite, otherwise max, which also covers min above max.
void CBufferedSimAnalogIn::setChannelRange(uint8_t Channel, CDoubleRange Range)
{
    d_ptr->throwIfChannelOutOfRange(Channel);
    if (!std::isfinite(Range.m_Min) || !std::isfinite(Range.m_Max) || Range.m_Min > Range.m_Max) {
        const double Max = std::numeric_limits<double>::max();
        const std::string Message = "CBufferedSimAnalogIn " + d_ptr->deviceName() + ": invalid range of channel " +
                                    std::to_string(Channel) + ".";
        const double Offending = !std::isfinite(Range.m_Min) ? Range.m_Min : Range.m_Max;
        logOutOfRangeThrown("COutOfRangeException", Offending, -Max, Max, Message);
        throw COutOfRangeException(-Max, Offending, Max, Message);
    }
    CLock Lock(d_ptr);
    d_ptr->ChannelRanges[Channel] = Range;
}

const CBufferedAnalogInDeviceFlags& CBufferedSimAnalogIn::flags() const
{
    return d_ptr->AvailableFunctionality;
}

// The negated test also refuses NaN, since every comparison with NaN is false.
void CBufferedSimAnalogIn::setSampleRate_Hz(double SampleRate_Hz)
{
    const CDoubleRange Allowed = d_ptr->AllowedSampleRateRange_HZ;
    if (!(SampleRate_Hz >= Allowed.m_Min && SampleRate_Hz <= Allowed.m_Max)) {
        const std::string Message = "CBufferedSimAnalogIn " + d_ptr->deviceName() + ": sample rate out of range.";
        logOutOfRangeThrown("COutOfRangeException", SampleRate_Hz, Allowed.m_Min, Allowed.m_Max, Message);
        throw COutOfRangeException(Allowed.m_Min, SampleRate_Hz, Allowed.m_Max, Message);
    }
    // The thread is stopped before the lock is taken. Otherwise its next cycle could block on this
    // lock while stop waits to join it, and neither would ever go on.
    const bool WasRunning = d_ptr->SamplingStarted.load();
    if (WasRunning) {
        d_ptr->stop();
    }
    // start takes no device lock. The new thread's first cycle waits here until the new rate is in
    // place and the lock is released.
    CLock Lock(d_ptr);
    d_ptr->SampleRate_SPS = SampleRate_Hz;
    if (WasRunning) {
        d_ptr->start();
    }
}

double CBufferedSimAnalogIn::sampleRate_Hz() const
{
    CLock Lock(d_ptr);
    return d_ptr->SampleRate_SPS;
}

CDoubleRange CBufferedSimAnalogIn::sampleRateRange_Hz() const
{
    CLock Lock(d_ptr);
    return d_ptr->AllowedSampleRateRange_HZ;
}

// NaN is refused. Any other value, infinities included, is clamped to the channel range, so with
// ±10 a value of 15 is stored as 10.
void CBufferedSimAnalogIn::setSimulatedInput(uint8_t Channel, double Value)
{
    d_ptr->throwIfChannelOutOfRange(Channel);
    CLock Lock(d_ptr);
    const CDoubleRange& Range = d_ptr->ChannelRanges[Channel];
    if (std::isnan(Value)) {
        const std::string Message = "CBufferedSimAnalogIn " + d_ptr->deviceName() + ": invalid value of channel " +
                                    std::to_string(Channel) + ".";
        logOutOfRangeThrown("COutOfRangeException", Value, Range.m_Min, Range.m_Max, Message);
        throw COutOfRangeException(Range.m_Min, Value, Range.m_Max, Message);
    }
    d_ptr->SimulatedInputs[Channel] = std::min(std::max(Value, Range.m_Min), Range.m_Max);
}

// Reads AnalogInValues.Channel0 to Channel7, and a missing entry sets 0. Each value passes through
// setSimulatedInput, so a NaN throws and leaves the earlier channels already set.
void CBufferedSimAnalogIn::setInputsFromProperties(const boost::property_tree::ptree& Properties)
{
    for (uint8_t Channel = 0; Channel < CHANNEL_COUNT; ++Channel) {
        const std::string Path = "AnalogInValues.Channel" + std::to_string(Channel);
        setSimulatedInput(Channel, Properties.get_optional<double>(Path).value_or(0.0));
    }
}

uint16_t CBufferedSimAnalogIn::getNoOfChannels() const
{
    return d_ptr->NumberOfAnalogInChannels;
}

IDeviceInterface* CBufferedSimAnalogIn::device()
{
    return d_ptr->Device;
}

// Uses the same EmitMutex as the acquisition thread, so a listener is not swapped in the middle of
// an emit. The mutex is recursive, so a listener called from an emit can change listeners on the
// same thread.
void CBufferedSimAnalogIn::setChannelEventListener(uint16_t Channel, Kelvo::IEventListener* Listener)
{
    std::lock_guard<std::recursive_mutex> Emit(d_ptr->EmitMutex);
    IBufferedAnalogInInterface::setChannelEventListener(Channel, Listener);
}

void CBufferedSimAnalogIn::startDataAquisition()
{
    d_ptr->start();
}

void CBufferedSimAnalogIn::stopDataAquisition()
{
    d_ptr->stop();
}

class CBufferedSimAnalogInDevicePrivate {
public:
    explicit CBufferedSimAnalogInDevicePrivate(CBufferedSimAnalogInDevice* q) : q_ptr(q) {}

    CBufferedSimAnalogInDevice* q_ptr;
};

// Passes itself as the device, so lock() goes through this device's access lock and not the
// private mutex.
CBufferedSimAnalogInDevice::CBufferedSimAnalogInDevice(const std::string& Name)
    : CSimDeviceInterface(Name), CBufferedSimAnalogIn(Name, this), d_ptr(new CBufferedSimAnalogInDevicePrivate(this))
{
}

CBufferedSimAnalogInDevice::~CBufferedSimAnalogInDevice()
{
    // The thread takes this device's lock: it ends while the device is whole.
    stopDataAquisition();
    delete d_ptr;
}

void CBufferedSimAnalogInDevice::connectToDevice()
{
    startDataAquisition();
}

void CBufferedSimAnalogInDevice::disconnectFromDevice()
{
    stopDataAquisition();
}

std::string CBufferedSimAnalogInDeviceFactory::getTypeName() const
{
    return "Vxl::CBufferedSimAnalogInDevice";
}

// Each call creates a new, separate device with the given name.
IDeviceInterface* CBufferedSimAnalogInDeviceFactory::createSimDevice(const std::string& Name)
{
    return new CBufferedSimAnalogInDevice(Name);
}

} // namespace Vxl
