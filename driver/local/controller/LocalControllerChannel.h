#pragma once
// A controller channel whose loop chain runs on the host: one main loop, the
// loops cascaded behind it, and a timed loop processor that runs them all on
// the channel's own worker thread.
#include <driver/local/controller/ControlLoop.h>
#include <driver/local/controller/LoopElementFactories.h>

#include <common/NameServerRegistrator.h>
#include <core/IIoChannelFactory.h>
#include <device/controller/ControllerChannel.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <memory>
#include <string>

namespace Vxl {

class CControlParameters;
class CDigitalOutChannel;
class CLocalControllerChannel;
class LocalControllerChannelPrivate;
typedef CNameServer<CLocalControllerChannel*> tLocalControllerChannelNameServer;

class CLocalControllerChannel
    : public IControllerChannel,
      public CNameServerRegistrator<CLocalControllerChannel*, tLocalControllerChannelNameServer> {
public:
    // All local controller channels by name; lives as long as the process.
    static tLocalControllerChannelNameServer& NameServer;

    // Registers the name on both controller-channel name servers and hands
    // the loop chain to the processor; nothing runs yet.
    CLocalControllerChannel(const std::string& Name, ControlLoopPtr Loop);
    ~CLocalControllerChannel() override;

    void writeSetPointUnscaled(double SetPointValueRaw) override;
    double getSetPoint() override;
    double readControlValue() override;
    void writeManualControlValue(double ControlValue) override;
    double readActualValueUnscaled() override;
    // Enabling starts the processor when it is idle; disabling leaves it
    // running.
    void setEnabled(bool Enable) override;
    void setManualMode(bool Manual) override;
    // False while the processor is idle.
    bool isControlLoopEnabled() override;
    virtual void writeManualControlValueUnscaled(double ControlValue);
    virtual double readControlValueUnscaled();

    void setParameters(const CControlParameters& Parameters);
    // The main loop's own parameter set.
    CControlParameters& parameters();
    ControlLoopPtr controlLoop() const;

    // Initialises the main loop's input and output elements and the main
    // loop, then runs the processor.
    void start();
    // Stops the processor (waits up to one sample time of the slowest loop).
    void stop();
    // Adds the element to the processor if it is a loop, and so on along the
    // chain of outputs.
    void addCascadedControlLoopToProcessor(ControlLoopElementPtr Element);

    static CControlLoopFactoryRegistry& controlLoopFactories();
    static CLoopInFactoryRegistry& loopInFactories();
    static CLoopOutFactoryRegistry& loopOutFactories();
    static CLoopInOutFactoryRegistry& loopInOutFactories();

private:
    LocalControllerChannelPrivate* d;
};

class CLocalControllerChannelFactory : public IIoChannelFactory {
public:
    // The deepest cascade accepted, counting the main loop.
    static const int MaximumCascadeDepth = 16;

    ~CLocalControllerChannelFactory() override;
    std::string getTypeName() const override;
    IIoChannelInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
    virtual CLocalControllerChannel* createControlChannelObject(const std::string& Name, ControlLoopPtr Loop);

    ControlLoopPtr createControlLoop(const boost::property_tree::ptree& Properties);
    LoopInInterfacePtr createControlLoopInput(const boost::property_tree::ptree& Properties);
    LoopOutInterfacePtr createControlLoopOutput(const boost::property_tree::ptree& Properties);

private:
    ControlLoopPtr createControlLoop(const boost::property_tree::ptree& Properties, int Depth);
    LoopOutInterfacePtr createControlLoopOutput(const boost::property_tree::ptree& Properties, int Depth);
};

// A local controller channel with a PWM output enable: a digital output
// switched on when the loop is enabled and off when it is disabled.
class CTolvexChipF40Controller : public CLocalControllerChannel {
public:
    CTolvexChipF40Controller(const std::string& Name, ControlLoopPtr Loop);
    ~CTolvexChipF40Controller() override;
    // Binds the digital output channel named by PwmOutputEnable.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // Writes the enable output first, on every call.
    void setEnabled(bool Enable) override;

private:
    CDigitalOutChannel* m_PwmOutEnableChannel;
};

class CTolvexChipF40ControlChannelFactory : public CLocalControllerChannelFactory {
public:
    std::string getTypeName() const override;
    CLocalControllerChannel* createControlChannelObject(const std::string& Name, ControlLoopPtr Loop) override;
};

} // namespace Vxl
