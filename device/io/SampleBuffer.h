#pragma once
// Receiving end of one channel's sample blocks: the last block, the time it
// was taken, the sample period and the acquisition cycle time, guarded by a
// recursive mutex that readers hold while they read.
#include <gsl/span>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Vxl {

class ISampleBufferInterface;

typedef std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> tSampleTimePoint;

class ISampleBufferInterfacePrivate {
public:
    explicit ISampleBufferInterfacePrivate(ISampleBufferInterface* q) : q_ptr(q) {}
    virtual ~ISampleBufferInterfacePrivate() = default;

    ISampleBufferInterface* q_ptr;
    std::recursive_mutex Mutex;
    tSampleTimePoint TimeStamp{};
    double SampleTime_s = 0.1;
    int64_t CycleTime_ms = 0;
};

class ISampleBufferInterface {
public:
    // Uses the private data a derived buffer passes (taking ownership), or
    // creates its own.
    explicit ISampleBufferInterface(ISampleBufferInterfacePrivate* Private = nullptr);
    // Copies the sample time, cycle time and time stamp of Other, not its
    // contents; the mutex is not shared.
    ISampleBufferInterface(const ISampleBufferInterface& Other, ISampleBufferInterfacePrivate* Private);
    ISampleBufferInterface(const ISampleBufferInterface&) = delete;
    ISampleBufferInterface& operator=(const ISampleBufferInterface& Other);

    // Stores a block; called through the virtual table by storeSampleData.
    virtual void storeSampleDataImpl(gsl::span<const double> Data) = 0;
    virtual ~ISampleBufferInterface();

    // Stores the block, then (locking separately) its time stamp.
    void storeSampleData(gsl::span<const double> Data, const tSampleTimePoint& TimeStamp);
    tSampleTimePoint timeStamp() const;
    // Bracket every reading of the contents.
    void beginAccess() const;
    void endAccess() const;
    void setSampleTime(double T_s);
    double sampleTime_s() const;
    void setCycleTime(int64_t MilliSeconds);
    int64_t cycleTime_ms() const;

protected:
    ISampleBufferInterfacePrivate* d_ptr;
};

class CStdVectorSampleBufferPrivate : public ISampleBufferInterfacePrivate {
public:
    using ISampleBufferInterfacePrivate::ISampleBufferInterfacePrivate;

    std::vector<double> Data;
};

// Keeps the last block delivered in a vector, whatever its length.
class CStdVectorSampleBuffer : public ISampleBufferInterface {
public:
    CStdVectorSampleBuffer();
    CStdVectorSampleBuffer(const CStdVectorSampleBuffer&) = delete;
    // Copies the times, keeps this buffer's data.
    CStdVectorSampleBuffer& operator=(const CStdVectorSampleBuffer& Other);

    void storeSampleDataImpl(gsl::span<const double> Data) override;

    // The last block; read it between beginAccess() and endAccess().
    const std::vector<double>& data() const;
};

} // namespace Vxl
