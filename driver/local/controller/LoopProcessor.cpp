#include <driver/local/controller/LoopProcessor.h>

#include <common/Exceptions.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace Vxl {

namespace {

log4cplus::Logger localLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LocalLogger"));
}

// Waiting less than 1 ms would let a loop without sample time spin.
const int MinimumWait_ms = 1;
// The wait after a loop whose sample time could not be read.
const int FallbackWait_ms = 1000;

} // namespace

class ControlLoopOperationPrivate {
public:
    ControlLoopOperationPrivate(ControlLoopPtr Loop, boost::asio::io_context& TimerService)
        : ControlLoop(std::move(Loop)), Timer(TimerService), Canceled(false), Failing(false)
    {
    }

    void arm(int Delay_ms)
    {
        Timer.expires_after(std::chrono::milliseconds(Delay_ms < MinimumWait_ms ? MinimumWait_ms : Delay_ms));
        Timer.async_wait([this](const boost::system::error_code& Error) { calculateControlLoop(Error); });
    }

    void calculateControlLoop(const boost::system::error_code& Error)
    {
        if (Canceled) {
            return;
        }
        if (Error) {
            logExceptionThrown("std::runtime_error", Error.message());
            return;
        }
        arm(processSample());
    }

    void calculateControlLoopOnce(const boost::system::error_code& Error)
    {
        if (Canceled) {
            return;
        }
        if (Error) {
            logExceptionThrown("std::runtime_error", Error.message());
            return;
        }
        processSample();
    }

    // One sample; an error is logged once per run of failures and the loop
    // stays scheduled. Returns the wait until the next sample.
    int processSample()
    {
        try {
            ControlLoop->process();
            Failing = false;
            return ControlLoop->sampleTime_ms();
        } catch (const std::exception& Error) {
            reportFailure(Error.what());
        } catch (...) {
            reportFailure("unknown error");
        }
        try {
            return ControlLoop->sampleTime_ms();
        } catch (...) {
            return FallbackWait_ms;
        }
    }

    void reportFailure(const char* Text)
    {
        if (Failing) {
            return;
        }
        Failing = true;
        std::string TypeName;
        try {
            TypeName = ControlLoop->getTypeName();
        } catch (...) {
        }
        LOG4CPLUS_ERROR(localLogger(), "Control loop " << TypeName << " failed: " << Text);
    }

    ControlLoopPtr ControlLoop;
    boost::asio::steady_timer Timer;
    std::atomic<bool> Canceled;
    // Only the worker thread touches it.
    bool Failing;
};

CControlLoopOperation::CControlLoopOperation(ControlLoopPtr Loop, boost::asio::io_context& TimerService)
    : d(new ControlLoopOperationPrivate(std::move(Loop), TimerService))
{
}

CControlLoopOperation::~CControlLoopOperation()
{
    cancel();
    d->Timer.cancel();
    delete d;
}

void CControlLoopOperation::execute()
{
    d->Canceled = false;
    int SampleTime_ms = FallbackWait_ms;
    try {
        SampleTime_ms = d->ControlLoop->sampleTime_ms();
    } catch (const std::exception& Error) {
        d->reportFailure(Error.what());
    }
    d->arm(SampleTime_ms);
}

void CControlLoopOperation::executeOnce()
{
    d->Canceled = false;
    d->Timer.async_wait([this](const boost::system::error_code& Error) { d->calculateControlLoopOnce(Error); });
}

void CControlLoopOperation::cancel()
{
    d->Canceled = true;
}

void CControlLoopOperation::endPendingWait()
{
    d->Timer.cancel();
}

class TimedLoopProcessorPrivate {
public:
    boost::asio::io_context TimerService;
    // Keeps the worker running from the start until the stop, so that the
    // stop always finds it to end the pending waits.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> Running;
    // The worker may ask for it (a stop from its own loop) while the owner is
    // still storing it: the pointer is read and written under its mutex.
    std::mutex ThreadMutex;
    std::shared_ptr<std::thread> TimerServiceThread;
    std::list<std::shared_ptr<CControlLoopOperation>> ControlLoopOperations;
};

CTimedLoopProcessor::CTimedLoopProcessor() : d(new TimedLoopProcessorPrivate) {}

CTimedLoopProcessor::~CTimedLoopProcessor()
{
    try {
        stopControlLoops();
    } catch (const std::exception& Error) {
        LOG4CPLUS_ERROR(localLogger(), "Stopping the loop processor failed: " << Error.what());
    }
    d->ControlLoopOperations.clear();
    delete d;
}

void CTimedLoopProcessor::addControlLoop(ControlLoopPtr Loop)
{
    CNullPointerException::throwIfNull(Loop.get(), "No control loop given to the loop processor");
    d->ControlLoopOperations.push_back(std::make_shared<CControlLoopOperation>(std::move(Loop), d->TimerService));
}

void CTimedLoopProcessor::runControlLoops()
{
    if (processorActive()) {
        return;
    }
    d->TimerService.restart();
    d->Running.emplace(d->TimerService.get_executor());
    for (const auto& Operation : d->ControlLoopOperations) {
        Operation->execute();
    }
    boost::asio::io_context& Service = d->TimerService;
    try {
        std::lock_guard<std::mutex> Guard(d->ThreadMutex);
        d->TimerServiceThread = std::make_shared<std::thread>([&Service] {
            try {
                Service.run();
            } catch (const std::exception& Error) {
                LOG4CPLUS_ERROR(localLogger(), "Loop processor ended by an error: " << Error.what());
            } catch (...) {
                LOG4CPLUS_ERROR(localLogger(), "Loop processor ended by an unknown error");
            }
        });
    } catch (...) {
        // No thread: disarm what was armed so that the service is idle.
        for (const auto& Operation : d->ControlLoopOperations) {
            Operation->cancel();
            Operation->endPendingWait();
        }
        d->Running.reset();
        d->TimerService.run();
        throw;
    }
}

void CTimedLoopProcessor::stopControlLoops()
{
    std::shared_ptr<std::thread> Worker;
    {
        std::lock_guard<std::mutex> Guard(d->ThreadMutex);
        if (!d->TimerServiceThread) {
            return;
        }
        if (d->TimerServiceThread->get_id() == std::this_thread::get_id()) {
            const std::string Message = "The loop processor cannot be stopped from its own thread";
            logExceptionThrown("std::logic_error", Message);
            throw std::logic_error(Message);
        }
        Worker = d->TimerServiceThread;
    }
    for (const auto& Operation : d->ControlLoopOperations) {
        Operation->cancel();
    }
    // The timers belong to the worker: it ends the pending waits, whose
    // handlers then see the flag, so that the stop does not wait for them
    // to expire. Then it runs out of work and ends.
    TimedLoopProcessorPrivate* Private = d;
    boost::asio::post(d->TimerService, [Private] {
        for (const auto& Operation : Private->ControlLoopOperations) {
            Operation->endPendingWait();
        }
    });
    d->Running.reset();
    Worker->join();
    std::lock_guard<std::mutex> Guard(d->ThreadMutex);
    d->TimerServiceThread.reset();
}

bool CTimedLoopProcessor::processorActive()
{
    std::lock_guard<std::mutex> Guard(d->ThreadMutex);
    return static_cast<bool>(d->TimerServiceThread);
}

std::string CTimedLoopProcessorFactory::getTypeName() const
{
    return "Vxl::CTimedControlLoopProcessor";
}

ILoopProcessor* CTimedLoopProcessorFactory::createObjectImpl()
{
    return new CTimedLoopProcessor;
}

} // namespace Vxl
