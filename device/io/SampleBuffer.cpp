/*
 * Keeps the latest sample block of a channel together with its time stamp and timing settings.
 * storeSampleData hands the block to the derived storeSampleDataImpl and then writes the time
 * stamp under the recursive mutex. Readers take the same mutex through beginAccess/endAccess or
 * timeStamp(). The private object holds the mutex and times, and the vector buffer extends it with
 * the data vector, which it reaches by casting d_ptr.
 */
#include <device/io/SampleBuffer.h>

#include <utility>

namespace Vxl {

// A derived buffer passes its own private subclass, so one object holds both the shared fields and
// its data; the destructor deletes it in either case.
ISampleBufferInterface::ISampleBufferInterface(ISampleBufferInterfacePrivate* Private)
    : d_ptr(Private ? Private : new ISampleBufferInterfacePrivate(this))
{
    // Set even when a derived class built the private object, so the back pointer refers to this
    // buffer.
    d_ptr->q_ptr = this;
}

ISampleBufferInterface::ISampleBufferInterface(const ISampleBufferInterface& Other,
                                               ISampleBufferInterfacePrivate* Private)
    : ISampleBufferInterface(Private)
{
    *this = Other;
}

ISampleBufferInterface& ISampleBufferInterface::operator=(const ISampleBufferInterface& Other)
{
    if (this == &Other) {
        return *this;
    }
    // Sample and cycle time are copied directly. Other's time stamp is read under Other's lock and
    // written after that lock is released, so the two buffers' mutexes are not held together.
    d_ptr->SampleTime_s = Other.d_ptr->SampleTime_s;
    d_ptr->CycleTime_ms = Other.d_ptr->CycleTime_ms;
    const tSampleTimePoint TimeStamp = Other.timeStamp();
    std::lock_guard<std::recursive_mutex> Lock(d_ptr->Mutex);
    d_ptr->TimeStamp = TimeStamp;
    d_ptr->q_ptr = this;
    return *this;
}

ISampleBufferInterface::~ISampleBufferInterface()
{
    delete d_ptr;
}

void ISampleBufferInterface::storeSampleData(gsl::span<const double> Data, const tSampleTimePoint& TimeStamp)
{
    storeSampleDataImpl(Data);
    std::lock_guard<std::recursive_mutex> Lock(d_ptr->Mutex);
    d_ptr->TimeStamp = TimeStamp;
}

tSampleTimePoint ISampleBufferInterface::timeStamp() const
{
    std::lock_guard<std::recursive_mutex> Lock(d_ptr->Mutex);
    return d_ptr->TimeStamp;
}

void ISampleBufferInterface::beginAccess() const
{
    // The mutex is recursive, so a thread inside beginAccess/endAccess can still call timeStamp()
    // or store data without blocking itself.
    d_ptr->Mutex.lock();
}

void ISampleBufferInterface::endAccess() const
{
    d_ptr->Mutex.unlock();
}

void ISampleBufferInterface::setSampleTime(double T_s)
{
    d_ptr->SampleTime_s = T_s;
}

double ISampleBufferInterface::sampleTime_s() const
{
    return d_ptr->SampleTime_s;
}

void ISampleBufferInterface::setCycleTime(int64_t MilliSeconds)
{
    d_ptr->CycleTime_ms = MilliSeconds;
}

int64_t ISampleBufferInterface::cycleTime_ms() const
{
    return d_ptr->CycleTime_ms;
}

CStdVectorSampleBuffer::CStdVectorSampleBuffer()
    : ISampleBufferInterface(new CStdVectorSampleBufferPrivate(this))
{
}

CStdVectorSampleBuffer& CStdVectorSampleBuffer::operator=(const CStdVectorSampleBuffer& Other)
{
    ISampleBufferInterface::operator=(Other);
    return *this;
}

void CStdVectorSampleBuffer::storeSampleDataImpl(gsl::span<const double> Data)
{
    // The copy is made before locking, so readers wait only for the swap and not for the
    // allocation and copy.
    std::vector<double> Block(Data.begin(), Data.end());
    {
        std::lock_guard<std::recursive_mutex> Lock(d_ptr->Mutex);
        // The cast holds because the constructor passed a CStdVectorSampleBufferPrivate as d_ptr.
        static_cast<CStdVectorSampleBufferPrivate*>(d_ptr)->Data.swap(Block);
    }
    // The previous block is freed here, outside the lock.
}

const std::vector<double>& CStdVectorSampleBuffer::data() const
{
    return static_cast<const CStdVectorSampleBufferPrivate*>(d_ptr)->Data;
}

} // namespace Vxl
