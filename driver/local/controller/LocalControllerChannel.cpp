/*
 * Runs a chain of control loops on the host as one controller channel.
 * LocalControllerChannelPrivate holds the main loop, the timed loop processor, the lock and the
 * environment connection. The constructor hands the main loop, and any loops cascaded behind it as
 * outputs, to the processor. The processor then runs only after start(), which setEnabled(true)
 * calls when the processor is idle. CLocalControllerChannelFactory builds that loop tree from a
 * property tree: each Type picks a factory from the shared registries, and an Output that is
 * itself a loop recurses, up to MaximumCascadeDepth levels. The Chip-F40 variant also switches a
 * digital output whenever the loop is enabled or disabled.
 */
#include <driver/local/controller/LocalControllerChannel.h>

#include <driver/local/controller/ControlParameters.h>
#include <driver/local/controller/LoopProcessor.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <device/io/DigitalOutChannel.h>

#include <boost/algorithm/string/trim.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/signals2/connection.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <limits>
#include <mutex>

namespace Vxl {

// Allocated with new and never deleted, so the object stays valid for any channel that removes
// itself during static destruction.
tLocalControllerChannelNameServer& CLocalControllerChannel::NameServer = *new tLocalControllerChannelNameServer();

class LocalControllerChannelPrivate {
public:
    explicit LocalControllerChannelPrivate(ControlLoopPtr Loop) : ControlLoop(std::move(Loop)) {}

    // The main loop of the chain; start() initialises its input and output elements.
    ControlLoopPtr ControlLoop;
    // Receives every loop of the cascade in the constructor; start() runs it and stop() stops it.
    CTimedLoopProcessor Processor;
    // Serialises start, stop and enabling; the worker never takes it.
    std::recursive_mutex Mutex;
    // Subscription to the environment's aboutToDisconnect signal; its handler captures this, so it
    // is cut first in the destructor, before d is deleted.
    boost::signals2::connection StopOnDisconnect;
};

namespace {

// Every configuration error goes through here, so each one is logged before the
// CConfigurationException is thrown.
[[noreturn]] void throwConfiguration(const std::string& Message)
{
    logExceptionThrown("CConfigurationException", Message);
    throw CConfigurationException(Message);
}

[[noreturn]] void throwNoFactory(const std::string& Type)
{
    throwConfiguration("Factory " + Type + " does not exist in factory registry");
}

// "true"/"1" and "false"/"0", blanks around allowed; anything else counts as
// absent.
bool inputSameAsOutput(const boost::property_tree::ptree& Properties)
{
    const boost::optional<std::string> Text = Properties.get_optional<std::string>("InputSameAsOutput");
    if (!Text) {
        return false;
    }
    const std::string Value = boost::algorithm::trim_copy(*Text);
    // The match is case-sensitive after trimming: " 1 " gives true, while "TRUE" or "yes" give
    // false.
    return Value == "true" || Value == "1";
}

} // namespace

CLocalControllerChannel::CLocalControllerChannel(const std::string& Name, ControlLoopPtr Loop)
    : IControllerChannel(Name),
      CNameServerRegistrator<CLocalControllerChannel*, tLocalControllerChannelNameServer>(NameServer, Name, this),
      d(nullptr)
{
    // Checked before anything is allocated, so a null loop leaves no private block and no
    // processor entries behind.
    CNullPointerException::throwIfNull(Loop.get(), "Local controller channel " + Name + " has no control loop");
    std::unique_ptr<LocalControllerChannelPrivate> Private(new LocalControllerChannelPrivate(Loop));
    // d has to be set before the next call, because addCascadedControlLoopToProcessor goes through
    // d->Processor.
    d = Private.get();
    addCascadedControlLoopToProcessor(Loop);
    // From here on, an environment disconnect stops this channel's processor.
    d->StopOnDisconnect = CEnvironment::getInstance()->aboutToDisconnect().connect([this] { stop(); });
    // The unique_ptr gives up ownership only at the end, so if a step above throws, the private
    // block is deleted.
    Private.release();
}

CLocalControllerChannel::~CLocalControllerChannel()
{
    // Disconnected first, so that the handler cannot call stop() on a channel being torn down.
    d->StopOnDisconnect.disconnect();
    // stop() may throw; the error is logged instead of leaving the destructor.
    try {
        stop();
    } catch (const std::exception& Error) {
        LOG4CPLUS_ERROR(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LocalLogger")),
                        "Stopping local controller channel " << getName() << " failed: " << Error.what());
    }
    delete d;
    d = nullptr;
    // Removed last, so the name stays resolvable until the channel is fully stopped.
    CNameServerRegistrator<CLocalControllerChannel*, tLocalControllerChannelNameServer>::removeFromNameServer();
}

void CLocalControllerChannel::addCascadedControlLoopToProcessor(ControlLoopElementPtr Element)
{
    // Walks only the output side. For example, a main loop whose output is loop B, whose output is
    // an analog output, adds the main loop and B, then ends at the first element that is not an
    // IControlLoop. An element that is not a loop adds nothing.
    ControlLoopPtr Loop = std::dynamic_pointer_cast<IControlLoop>(Element);
    while (Loop) {
        d->Processor.addControlLoop(Loop);
        Loop = std::dynamic_pointer_cast<IControlLoop>(Loop->outputElement());
    }
}

void CLocalControllerChannel::start()
{
    // The mutex is recursive, so setEnabled can call start() while it already holds the lock.
    std::lock_guard<std::recursive_mutex> Lock(d->Mutex);
    // Missing input or output elements are skipped; the main loop's own init() always runs, after
    // both of them.
    if (const ControlLoopElementPtr Input = d->ControlLoop->inputElement()) {
        Input->init();
    }
    if (const ControlLoopElementPtr Output = d->ControlLoop->outputElement()) {
        Output->init();
    }
    d->ControlLoop->init();
    // The processor runs only after every element has been initialised.
    d->Processor.runControlLoops();
}

void CLocalControllerChannel::stop()
{
    std::lock_guard<std::recursive_mutex> Lock(d->Mutex);
    d->Processor.stopControlLoops();
}

void CLocalControllerChannel::setEnabled(bool Enable)
{
    std::lock_guard<std::recursive_mutex> Lock(d->Mutex);
    // start() runs only when the processor is idle. Enabling an already running channel does not
    // initialise the elements again; it only changes the loop's enable flag.
    if (Enable && !d->Processor.processorActive()) {
        start();
    }
    d->ControlLoop->setEnabled(Enable);
}

bool CLocalControllerChannel::isControlLoopEnabled()
{
    std::lock_guard<std::recursive_mutex> Lock(d->Mutex);
    // A loop that is enabled but not being processed counts as disabled.
    return d->Processor.processorActive() && d->ControlLoop->isEnabled();
}

void CLocalControllerChannel::writeSetPointUnscaled(double SetPointValueRaw)
{
    d->ControlLoop->writeSetpoint(SetPointValueRaw);
}

double CLocalControllerChannel::getSetPoint()
{
    // The loop keeps raw values; the base class's scaling turns them into the scaled setpoint.
    return getScaledValue(d->ControlLoop->readSetpoint());
}

double CLocalControllerChannel::readControlValue()
{
    return getScaledValue(readControlValueUnscaled());
}

void CLocalControllerChannel::writeManualControlValue(double ControlValue)
{
    // Goes through the virtual unscaled writer, so a subclass that overrides it also receives the
    // scaled writes.
    writeManualControlValueUnscaled(getUnscaledValue(ControlValue));
}

double CLocalControllerChannel::readActualValueUnscaled()
{
    return d->ControlLoop->actualValue();
}

void CLocalControllerChannel::setManualMode(bool Manual)
{
    d->ControlLoop->setManualMode(Manual);
}

void CLocalControllerChannel::writeManualControlValueUnscaled(double ControlValue)
{
    d->ControlLoop->writeFixedControlValue(ControlValue);
}

double CLocalControllerChannel::readControlValueUnscaled()
{
    return d->ControlLoop->readControlValue();
}

void CLocalControllerChannel::setParameters(const CControlParameters& Parameters)
{
    d->ControlLoop->setParameters(Parameters);
}

CControlParameters& CLocalControllerChannel::parameters()
{
    return d->ControlLoop->controlParameters();
}

ControlLoopPtr CLocalControllerChannel::controlLoop() const
{
    return d->ControlLoop;
}

CControlLoopFactoryRegistry& CLocalControllerChannel::controlLoopFactories()
{
    return CLoopElementRegistries::controlLoopFactories();
}

CLoopInFactoryRegistry& CLocalControllerChannel::loopInFactories()
{
    return CLoopElementRegistries::loopInFactories();
}

CLoopOutFactoryRegistry& CLocalControllerChannel::loopOutFactories()
{
    return CLoopElementRegistries::loopOutFactories();
}

CLoopInOutFactoryRegistry& CLocalControllerChannel::loopInOutFactories()
{
    return CLoopElementRegistries::loopInOutFactories();
}

// CLocalControllerChannelFactory

CLocalControllerChannelFactory::~CLocalControllerChannelFactory() = default;

std::string CLocalControllerChannelFactory::getTypeName() const
{
    return "Vxl::CLocalControllerChannel";
}

IIoChannelInterface* CLocalControllerChannelFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    const std::string Name = channelNameFromProperties(Properties);
    // get_child throws ptree_bad_path when the ControlLoop subtree is missing, before any channel
    // exists.
    const boost::property_tree::ptree LoopProperties = Properties.get_child("ControlLoop");
    ControlLoopPtr Loop = createControlLoop(LoopProperties);
    // The unique_ptr deletes the channel if the range setup below throws.
    std::unique_ptr<CLocalControllerChannel> Channel(createControlChannelObject(Name, Loop));
    CNullPointerException::throwIfNull(Channel.get(), "No channel created for " + Name);
    // A missing bound means no limit on that side: with neither attribute set, the range is
    // -DBL_MAX to DBL_MAX.
    const double Largest = std::numeric_limits<double>::max();
    const double Maximum = Properties.get_optional<double>("SetpointRange.<xmlattr>.Maximum").value_or(Largest);
    const double Minimum = Properties.get_optional<double>("SetpointRange.<xmlattr>.Minimum").value_or(-Largest);
    Channel->setSetpointRange(Minimum, Maximum);
    return Channel.release();
}

CLocalControllerChannel* CLocalControllerChannelFactory::createControlChannelObject(const std::string& Name,
                                                                                    ControlLoopPtr Loop)
{
    return new CLocalControllerChannel(Name, std::move(Loop));
}

ControlLoopPtr CLocalControllerChannelFactory::createControlLoop(const boost::property_tree::ptree& Properties)
{
    return createControlLoop(Properties, 1);
}

ControlLoopPtr CLocalControllerChannelFactory::createControlLoop(const boost::property_tree::ptree& Properties,
                                                                 int Depth)
{
    // The main loop is depth 1 and each nested Output loop adds one. With a limit of 16, the
    // seventeenth level throws before its factory runs.
    if (Depth > MaximumCascadeDepth) {
        throwConfiguration("Control loop cascade deeper than " + std::to_string(MaximumCascadeDepth) + " levels");
    }
    const std::string Type = Properties.get<std::string>("Type");
    const auto Factory = CLocalControllerChannel::controlLoopFactories().getVal(Type);
    if (!Factory) {
        throwNoFactory(Type);
    }
    // createObject throws when the factory yields null, so Loop is non-null from here on.
    ControlLoopPtr Loop(Factory->createObject(Properties));

    // An Input is required for every loop; a missing subtree throws from get_child.
    const boost::property_tree::ptree& InputProperties = Properties.get_child("Input");
    LoopInInterfacePtr Input = createControlLoopInput(InputProperties);
    Loop->setInput(Input);
    // The element named in Input also serves as the output, so no Output subtree is read; this
    // needs an element that implements both interfaces, such as one from the in-out registry.
    if (inputSameAsOutput(Properties)) {
        LoopOutInterfacePtr Output = std::dynamic_pointer_cast<ILoopOutInterface>(Input);
        if (!Output) {
            throwConfiguration("Input element " + InputProperties.get<std::string>("Type") +
                               " cannot be the output of the control loop");
        }
        Loop->setOutput(Output);
        return Loop;
    }
    // The Output subtree may be a plain output element or a further loop, one level deeper.
    Loop->setOutput(createControlLoopOutput(Properties.get_child("Output"), Depth + 1));
    return Loop;
}

LoopInInterfacePtr CLocalControllerChannelFactory::createControlLoopInput(
    const boost::property_tree::ptree& Properties)
{
    const std::string Type = Properties.get<std::string>("Type");
    // The in-out registry is consulted first, so a Type present in both registries gets the in-out
    // factory.
    if (const auto InOut = CLocalControllerChannel::loopInOutFactories().getVal(Type)) {
        return LoopInInterfacePtr(InOut->createObject(Properties));
    }
    if (const auto In = CLocalControllerChannel::loopInFactories().getVal(Type)) {
        return LoopInInterfacePtr(In->createObject(Properties));
    }
    throwNoFactory(Type);
}

LoopOutInterfacePtr CLocalControllerChannelFactory::createControlLoopOutput(
    const boost::property_tree::ptree& Properties)
{
    return createControlLoopOutput(Properties, 1);
}

LoopOutInterfacePtr CLocalControllerChannelFactory::createControlLoopOutput(
    const boost::property_tree::ptree& Properties, int Depth)
{
    const std::string Type = Properties.get<std::string>("Type");
    if (const auto InOut = CLocalControllerChannel::loopInOutFactories().getVal(Type)) {
        return LoopOutInterfacePtr(InOut->createObject(Properties));
    }
    if (const auto Out = CLocalControllerChannel::loopOutFactories().getVal(Type)) {
        return LoopOutInterfacePtr(Out->createObject(Properties));
    }
    // A Type with no output factory is treated as a cascaded loop; an unknown type ends in
    // throwNoFactory inside createControlLoop.
    return createControlLoop(Properties, Depth);
}

// Chip-F40

CTolvexChipF40Controller::CTolvexChipF40Controller(const std::string& Name, ControlLoopPtr Loop)
    : CLocalControllerChannel(Name, std::move(Loop)), m_PwmOutEnableChannel(nullptr)
{
}

CTolvexChipF40Controller::~CTolvexChipF40Controller() = default;

void CTolvexChipF40Controller::setProperties(const boost::property_tree::ptree& Properties)
{
    // The base properties are applied first, then the enable channel is looked up by name.
    CLocalControllerChannel::setProperties(Properties);
    CDigitalOutChannel* const Channel =
        CDigitalOutChannel::NameServer.getObject(Properties.get<std::string>("PwmOutputEnable"));
    m_PwmOutEnableChannel = Channel;
}

void CTolvexChipF40Controller::setEnabled(bool Enable)
{
    // With no enable channel bound, only the loop's own enable changes.
    if (m_PwmOutEnableChannel) {
        m_PwmOutEnableChannel->writeOn(Enable);
    }
    CLocalControllerChannel::setEnabled(Enable);
}

std::string CTolvexChipF40ControlChannelFactory::getTypeName() const
{
    return "Vxl::CTolvexChipF40Controller";
}

CLocalControllerChannel* CTolvexChipF40ControlChannelFactory::createControlChannelObject(const std::string& Name,
                                                                                         ControlLoopPtr Loop)
{
    return new CTolvexChipF40Controller(Name, std::move(Loop));
}

} // namespace Vxl
