#pragma once
// Runs control loops periodically, each at its own sample time, on one
// worker thread.
#include <driver/local/controller/ControlLoop.h>
#include <driver/local/controller/LoopElementFactories.h>

#include <boost/asio/io_context.hpp>

#include <string>

namespace Vxl {

class ILoopProcessor {
public:
    virtual ~ILoopProcessor() = default;
    virtual void addControlLoop(ControlLoopPtr Loop) = 0;
    virtual void runControlLoops() = 0;
    virtual void stopControlLoops() = 0;
    virtual bool processorActive() = 0;
};

class ControlLoopOperationPrivate;

// The periodic processing of one loop on a processor's event loop.
class CControlLoopOperation {
public:
    CControlLoopOperation(ControlLoopPtr Loop, boost::asio::io_context& TimerService);
    virtual ~CControlLoopOperation();
    CControlLoopOperation(const CControlLoopOperation&) = delete;
    CControlLoopOperation& operator=(const CControlLoopOperation&) = delete;

    // Arms the first sample one sample time from now; each sample re-arms.
    void execute();
    // Arms one sample at the timer's present expiry.
    void executeOnce();
    // Nothing more is armed; a pending wait runs on until it ends.
    void cancel();
    // Ends the pending wait at once; only on the thread that runs the event
    // loop (the timer is not shared between threads).
    void endPendingWait();

private:
    ControlLoopOperationPrivate* d;
};

class TimedLoopProcessorPrivate;

class CTimedLoopProcessor : public ILoopProcessor {
public:
    CTimedLoopProcessor();
    ~CTimedLoopProcessor() override;
    CTimedLoopProcessor(const CTimedLoopProcessor&) = delete;
    CTimedLoopProcessor& operator=(const CTimedLoopProcessor&) = delete;

    void addControlLoop(ControlLoopPtr Loop) override;
    // Arms every loop and starts the worker thread, which runs until the
    // stop; nothing when active.
    void runControlLoops() override;
    // Cancels every operation, ends their pending waits and waits for the
    // worker thread, which finishes at most the sample in progress; refused
    // on the worker thread itself.
    void stopControlLoops() override;
    bool processorActive() override;

private:
    TimedLoopProcessorPrivate* d;
};

class CTimedLoopProcessorFactory : public ILoopProcessorFactory {
public:
    std::string getTypeName() const override;
    ILoopProcessor* createObjectImpl() override;
};

} // namespace Vxl
