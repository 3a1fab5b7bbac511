#pragma once
// Private part of the simulated buffered analog input: the acquisition
// state and the steps of one acquisition cycle.
#include <driver/sim/AnalogIn/BufferedSimAnalogIn.h>

#include <kelvo/Mutex.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vxl {

class CBufferedSimAnalogInPrivate {
public:
    explicit CBufferedSimAnalogInPrivate(CBufferedSimAnalogIn* q, IDeviceInterface* pDevice);

    // The acquisition thread's body; Running is this run's own flag.
    void readDataFromDevice(std::shared_ptr<std::atomic<bool>> Running);
    void setTimeStamp();
    void readDevice();
    bool dataValid() const { return SamplesPerChannelActualRead.load() > 0; }
    void writeChannelBuffers();
    double noisyValue(uint8_t Channel, double Value) const;
    void startNoiseSimulation() { std::srand(0); }
    double lastChannelValue(uint8_t Channel) const;
    std::size_t recommendedSampleArraySize() const;
    void resizeSampleDataArray() { SampledAnalogInData.assign(recommendedSampleArraySize(), 0.0); }
    void throwIfChannelOutOfRange(uint8_t Channel) const;

    // Starts a thread unless one runs; the caller may hold the lock.
    void start();
    // Ends the thread and joins it; the caller must not hold the lock.
    void stop();

    void lock() const;
    void unlock() const;
    std::string deviceName() const { return Device ? Device->getName() : std::string(); }

    CBufferedSimAnalogIn* q_ptr;
    double SampleRate_SPS;
    CDoubleRange AllowedSampleRateRange_HZ;
    std::chrono::milliseconds CycleTime_ms;
    const tSampleTimePoint Epoch;
    tSampleTimePoint TimeStamp;
    uint8_t NumberOfAnalogInChannels;
    std::vector<IScalingInterface*> ChannelScalings;
    std::vector<CDoubleRange> ChannelRanges;
    std::vector<double> SampledAnalogInData;
    std::vector<double> SimulatedInputs;
    std::atomic<int64_t> SamplesPerChannelActualRead;
    std::thread SamplingThread;
    std::atomic<bool> SamplingStarted;
    std::vector<std::shared_ptr<ISampleBufferInterface>> SampleBuffers;
    IDeviceInterface* Device;
    CBufferedAnalogInDeviceFlags AvailableFunctionality;

    // Lock of an input without a device.
    mutable Kelvo::CMutex OwnMutex;
    // Serialises starting and stopping; never held while joining.
    std::mutex ControlMutex;
    // The flag of the running thread, cleared to end it.
    std::shared_ptr<std::atomic<bool>> RunFlag;
    // Wakes a pausing thread when it is to end.
    std::mutex PauseMutex;
    std::condition_variable PauseCondition;
    // Held while the listeners are called and while a listener slot changes.
    std::recursive_mutex EmitMutex;
};

} // namespace Vxl
