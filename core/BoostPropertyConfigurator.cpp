#include <core/BoostPropertyConfigurator.h>

#include <core/Environment.h>
#include <core/IBus.h>
#include <core/IDeviceInterface.h>
#include <core/IIoChannelInterface.h>

#include <common/Exceptions.h>
#include <common/PropertyTreeVariableSetter.h>

#include <boost/property_tree/xml_parser.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>

namespace Vxl {

namespace {

const char* const CommentKey = "<xmlcomment>";

[[noreturn]] void throwConfigurationError(const std::string& Message)
{
    logExceptionThrown("CConfigurationException", Message);
    throw CConfigurationException(Message);
}

template <class Registry>
typename Registry::FactoryPtr lookupFactory(Registry& FactoryRegistry, const std::string& TypeName)
{
    auto Factory = FactoryRegistry.getVal(TypeName);
    if (!Factory) {
        throwConfigurationError("Factory " + TypeName + " does not exist in factory registry");
    }
    return Factory;
}

template <class T>
T* checkCreated(T* Object, const std::string& TypeName)
{
    if (!Object) {
        throwConfigurationError("Factory " + TypeName + " created no object");
    }
    return Object;
}

// An optional attribute holding a decimal integer; any other text counts as
// absent.
bool readIntAttribute(const boost::property_tree::ptree& Element, const char* Name, int64_t& Value)
{
    const auto Text = Element.get_optional<std::string>(std::string("<xmlattr>.") + Name);
    if (!Text || Text->empty()) {
        return false;
    }
    std::size_t Pos = 0;
    bool Negative = false;
    if ((*Text)[0] == '-' || (*Text)[0] == '+') {
        Negative = (*Text)[0] == '-';
        Pos = 1;
    }
    if (Pos == Text->size()) {
        return false;
    }
    int64_t Result = 0;
    for (; Pos < Text->size(); ++Pos) {
        const unsigned char c = static_cast<unsigned char>((*Text)[Pos]);
        if (!std::isdigit(c)) {
            return false;
        }
        Result = Result * 10 + (c - '0');
        if (Result > std::numeric_limits<int32_t>::max()) {
            return false;
        }
    }
    Value = Negative ? -Result : Result;
    return true;
}

template <class Parse>
void forEachElement(const boost::property_tree::ptree& Tree, const char* ListName, Parse ParseElement)
{
    const auto List = Tree.get_child_optional(ListName);
    if (!List) {
        LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CfgLogger")), "No " << ListName);
        return;
    }
    for (auto It = List->begin(); It != List->end(); ++It) {
        if (It->first != CommentKey) {
            ParseElement(It);
        }
    }
}

} // namespace

void readConfigurationFile(const std::string& Filename, boost::property_tree::ptree& Tree)
{
    boost::property_tree::read_xml(Filename, Tree, boost::property_tree::xml_parser::no_comments);
}

CBoostPropertyConfigurator::CBoostPropertyConfigurator(const std::string& Filename, const std::string& Root)
{
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("DiagLogger")),
                    "Filename: " << Filename << "  Root: " << Root);
    boost::property_tree::ptree File;
    readConfigurationFile(Filename, File);
    m_PropertyTree = File.get_child(Root);
}

CBoostPropertyConfigurator::CBoostPropertyConfigurator(boost::property_tree::ptree& Root) : m_PropertyTree(Root) {}

CBoostPropertyConfigurator::~CBoostPropertyConfigurator() = default;

void CBoostPropertyConfigurator::configure()
{
    configuresBusses();
    configureDevices();
    configureIoChannels();
}

boost::property_tree::ptree& CBoostPropertyConfigurator::parsedPropertyTree()
{
    return m_PropertyTree;
}

const boost::property_tree::ptree& CBoostPropertyConfigurator::parsedPropertyTree() const
{
    return m_PropertyTree;
}

void CBoostPropertyConfigurator::configuresBusses()
{
    forEachElement(m_PropertyTree, "BusList", [this](tIterator It) { parseBusConfiguration(It); });
}

void CBoostPropertyConfigurator::configureDevices()
{
    forEachElement(m_PropertyTree, "DeviceList", [this](tIterator It) { parseDeviceConfiguration(It); });
}

void CBoostPropertyConfigurator::configureIoChannels()
{
    forEachElement(m_PropertyTree, "ChannelList", [this](tIterator It) { parseChannelConfiguration(It); });
}

void CBoostPropertyConfigurator::parseBusConfiguration(tIterator BusIterator)
{
    const auto& Element = BusIterator->second;
    const std::string TypeName = Element.get<std::string>("Type");
    CEnvironment* Environment = CEnvironment::getInstance();
    const auto Factory = lookupFactory(Environment->getBusFactoryRegistry(), TypeName);
    std::shared_ptr<IBus> Bus(checkCreated(Factory->createObject(Element), TypeName));
    Bus->setProperties(Element);
    Environment->busRegistry().put(Bus);
}

void CBoostPropertyConfigurator::parseDeviceConfiguration(tIterator DeviceIterator)
{
    const auto& Element = DeviceIterator->second;
    const std::string TypeName = Element.get<std::string>("Type");
    CEnvironment* Environment = CEnvironment::getInstance();
    const auto Factory = lookupFactory(Environment->getDeviceFactoryRegistry(), TypeName);
    std::shared_ptr<IDeviceInterface> Device(checkCreated(Factory->createObject(Element), TypeName));
    Environment->deviceRegistry().putDevice(Device);
    Device->setProperties(Element);
}

void CBoostPropertyConfigurator::parseChannelConfiguration(tIterator ChannelIterator)
{
    const auto& Element = ChannelIterator->second;
    const std::string TypeName = Element.get<std::string>("Type");
    const auto Factory = lookupFactory(CEnvironment::getInstance()->getIoChannellFactoryRegistry(), TypeName);
    int64_t Start = 0;
    int64_t Count = 0;
    int64_t Step = 1;
    readIntAttribute(Element, "Start", Start);
    const bool IsTemplate = readIntAttribute(Element, "Count", Count);
    readIntAttribute(Element, "Step", Step);
    if (!IsTemplate) {
        createChannel(*Factory, TypeName, Element);
        return;
    }
    if (Count <= 0) {
        return;
    }
    if (Step <= 0) {
        throwConfigurationError("Channel template " + ChannelIterator->first + " needs a positive Step");
    }
    CPropertyTreeVariableSetter Setter;
    Setter.setTemplate(Element);
    for (int64_t Counter = 0, Index = Start; Counter < Count; Counter += Step, Index += Step) {
        Setter.setVariable("Count", std::to_string(Counter));
        Setter.setVariable("Index", std::to_string(Index));
        Setter.setVariable("Count1", std::to_string(Counter + 1));
        Setter.setVariable("Index1", std::to_string(Index + 1));
        boost::property_tree::ptree Generated;
        Setter.process(&Generated);
        createChannel(*Factory, TypeName, Generated);
    }
}

void CBoostPropertyConfigurator::createChannel(IIoChannelFactory& Factory, const std::string& TypeName,
                                               const boost::property_tree::ptree& Properties)
{
    std::shared_ptr<IIoChannelInterface> Channel(checkCreated(Factory.createObject(Properties), TypeName));
    CEnvironment::getInstance()->ioChannelRegistry().put(Channel);
    Channel->setProperties(Properties);
}

} // namespace Vxl
