/*
 * Gives the CANopen drivers their device access. Object-dictionary reads and writes, NMT requests,
 * identity reads and emergency texts go through the logical device that getCANopenDevice()
 * returns, and through its node. A negative stack result becomes a CDeviceAccessException or
 * CSdoTransferException, each preceded by an error line in ExceptionLogger. CCANopenDeviceImpl
 * ties this interface to IDeviceInterface and to the stack's device lock. From the device's
 * properties, writePdoConfiguration builds remote PDOs, and writePreconfiguredObjDictEntries
 * writes the entries that parseObjDicEntries reads. Without a logical device or node, those
 * accesses fail with -22, while getNodeId, locking and error texts fall back to 0, nothing or an
 * empty string.
 */
#include "CANopenDeviceImpl.h"

#include <common/Exceptions.h>

#include <kelvo/Diag.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/objdic/RemoteObjDicEntry.h>
#include <opalio/pdo/RemotePDO.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdio>
#include <limits>

namespace Vxl {

namespace {

const log4cplus::Logger& exceptionLogger()
{
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ExceptionLogger"));
    return Logger;
}

const log4cplus::Logger& cfgLogger()
{
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CfgLogger"));
    return Logger;
}

// Largest transfer the stack's object access takes.
constexpr uint32_t MaxObjDicTransferSize = std::numeric_limits<uint16_t>::max();

} // namespace

// The throw-site lines are written here, at the place of the raise, so that
// the logging library's location names it.
#define VXL_THROW_DEVICE_ACCESS(ErrCode)                                                                   \
    do {                                                                                                   \
        const TErrCode Code_ = (ErrCode);                                                                  \
        LOG4CPLUS_ERROR(exceptionLogger(),                                                                 \
                        "Exception Vxl::CDeviceAccessException thrown: "                                   \
                            << CDeviceAccessException::buildErrorMessage(Code_, &defaultErrorToString));   \
        throw CDeviceAccessException(Code_);                                                               \
    } while (false)

// ErrCode is evaluated once into Code_, but NodeId, Index and Sub each appear twice. An argument
// such as getNodeId() is therefore called once for the log line and once for the exception.
#define VXL_THROW_SDO_TRANSFER(ErrCode, NodeId, Index, Sub)                                                \
    do {                                                                                                   \
        const TErrCode Code_ = (ErrCode);                                                                  \
        LOG4CPLUS_ERROR(exceptionLogger(), "CSdoTransferException thrown: "                                \
                                               << CSdoTransferException::buildErrorMessage(Code_, NodeId,  \
                                                                                            Index, Sub));  \
        throw CSdoTransferException(Code_, NodeId, Index, Sub);                                            \
    } while (false)

// ---------------------------------------------------------------------------
// ICANopenDeviceInterface

namespace {

// The node that owns the logical device; a driver without one cannot talk to
// a node (-22).
Kelvo::CRemoteDevice* nodeOf(Kelvo::CLogicalDevice* pDevice)
{
    // Both a missing logical device and a logical device without a node give -22.
    Kelvo::CRemoteDevice* pNode = pDevice != nullptr ? pDevice->CANopenNode() : nullptr;
    if (pNode == nullptr)
        VXL_THROW_DEVICE_ACCESS(-22);
    return pNode;
}

// The logical device a driver talks through; a driver without one cannot
// reach its node (-22).
Kelvo::CLogicalDevice* deviceOf(Kelvo::CLogicalDevice* pDevice)
{
    if (pDevice == nullptr)
        VXL_THROW_DEVICE_ACCESS(-22);
    return pDevice;
}

Kelvo::eEndianHandling endianOf(bool AdjustEndian)
{
    return AdjustEndian ? Kelvo::CONSIDER_ENDIAN : Kelvo::IGNORE_ENDIAN;
}

void checkTransferSize(uint32_t BufSize)
{
    // Checked before the later cast to uint16_t, which would otherwise shrink a size of 70000 to
    // 4464.
    if (BufSize > MaxObjDicTransferSize)
        VXL_THROW_DEVICE_ACCESS(-513);
}

void addMappings(Kelvo::IPDO& Pdo, const boost::property_tree::ptree& Attributes)
{
    // Mapping entries are added in document order. Each value is hex text, so "60000108" becomes
    // 0x60000108. The first negative result throws, and entries already added stay on the PDO.
    const auto Range = Attributes.equal_range("Mapped");
    for (auto It = Range.first; It != Range.second; ++It) {
        const uint32_t Word = from_string<uint32_t>(It->second.data(), std::hex);
        const TErrCode Result = Pdo.addMappingEntry(Word);
        if (Result < 0)
            VXL_THROW_DEVICE_ACCESS(Result);
    }
}

} // namespace

// Returns BufSize itself, not a byte count from the stack, whose result is checked only for its
// sign.
uint32_t ICANopenDeviceInterface::readObjDicEntry(void* pReadBuf, uint32_t BufSize, uint16_t ObjDicIndex,
                                                  uint8_t ObjDicSub, bool AdjustEndian)
{
    checkTransferSize(BufSize);
    Kelvo::CLogicalDevice* pDevice = deviceOf(getCANopenDevice());
    const TErrCode Result = pDevice->readObjDicEntry(pReadBuf, static_cast<uint16_t>(BufSize), ObjDicIndex, ObjDicSub,
                                                   endianOf(AdjustEndian));
    if (Result < 0)
        VXL_THROW_SDO_TRANSFER(Result, getNodeId(), ObjDicIndex, ObjDicSub);
    return BufSize;
}

uint32_t ICANopenDeviceInterface::writeObjDicEntry(const void* pWriteBuf, uint32_t BufSize, uint16_t ObjDicIndex,
                                                   uint8_t ObjDicSub, bool AdjustEndian)
{
    checkTransferSize(BufSize);
    Kelvo::CLogicalDevice* pDevice = deviceOf(getCANopenDevice());
    const TErrCode Result = pDevice->writeObjDicEntry(pWriteBuf, static_cast<uint16_t>(BufSize), ObjDicIndex, ObjDicSub,
                                                   endianOf(AdjustEndian));
    if (Result < 0)
        VXL_THROW_SDO_TRANSFER(Result, getNodeId(), ObjDicIndex, ObjDicSub);
    return BufSize;
}

void ICANopenDeviceInterface::setCommState(const CCommunicationStateRequest& Request)
{
    Kelvo::CRemoteDevice* pNode = nodeOf(getCANopenDevice());
    const TErrCode Result = pNode->sendNMTRequest(static_cast<uint8_t>(Request.getId()));
    if (Result < 0)
        VXL_THROW_DEVICE_ACCESS(Result);
}

IDeviceInterface* ICANopenDeviceInterface::deviceInterface()
{
    // A cross-cast between sibling bases of a driver. It gives null when the object is not also an
    // IDeviceInterface, and the configuration writers then do nothing.
    return dynamic_cast<IDeviceInterface*>(this);
}

// Never throws, returning 0 without a node. VXL_THROW_SDO_TRANSFER calls it while raising, so
// building an error cannot raise a second exception.
uint8_t ICANopenDeviceInterface::getNodeId()
{
    Kelvo::CLogicalDevice* pDevice = getCANopenDevice();
    Kelvo::CRemoteDevice* pNode = pDevice != nullptr ? pDevice->CANopenNode() : nullptr;
    return pNode != nullptr ? pNode->getNodeId() : 0;
}

Kelvo::CIdentityObject ICANopenDeviceInterface::readIdentity()
{
    Kelvo::CRemoteDevice* pNode = nodeOf(getCANopenDevice());
    Kelvo::CIdentityObject Identity;
    const TErrCode Result = pNode->readIdentity(Identity);
    if (Result < 0)
        VXL_THROW_DEVICE_ACCESS(Result);
    return Identity;
}

std::string ICANopenDeviceInterface::getDevErrMsgEx(const Kelvo::CEmcyMsg& EmcyMsg)
{
    Kelvo::CLogicalDevice* pDevice = getCANopenDevice();
    const std::string Text = pDevice != nullptr ? pDevice->getEmcyErrMsgEx(EmcyMsg) : std::string();
    const unsigned Code = EmcyMsg.emergencyErrorCode();
    // The 96 spare bytes cover the fixed text and the widest hex fields, which need at most 81
    // characters plus the terminator. Code 0x1234, text "X", register 0x11 and field 0 give
    // "0x1234 - X [Error Register: 0x11 Manuf. Error Field: 0x0]".
    std::string Out(Text.size() + 96, '\0');
    int Len;
    // With code 0 only "0x0000 - " and the text are written.
    if (Code != 0) {
        Len = std::snprintf(&Out[0], Out.size(), "0x%04x - %s [Error Register: 0x%02x Manuf. Error Field: 0x%llx]",
                            Code, Text.c_str(), static_cast<unsigned>(EmcyMsg.errorRegister()),
                            static_cast<unsigned long long>(EmcyMsg.manufacturerErrField()));
    } else {
        Len = std::snprintf(&Out[0], Out.size(), "0x%04x - %s", Code, Text.c_str());
    }
    // Cuts the unused zero bytes; a negative snprintf result leaves an empty string.
    Out.resize(Len > 0 ? static_cast<size_t>(Len) : 0);
    return Out;
}

void ICANopenDeviceInterface::writePdoConfiguration()
{
    IDeviceInterface* pDevice = deviceInterface();
    if (pDevice == nullptr)
        return;
    const auto PdoConfig = pDevice->properties().get_child_optional("PDOConfig");
    if (!PdoConfig)
        return;
    // Reached only when PDOConfig exists, so -22 for a missing node is raised only then. The flag
    // is cleared before any PDO is created.
    nodeOf(getCANopenDevice())->setInitPdoMappingFromDev(false);
    // Every RPDO is built before any TPDO, whatever their order in the configuration. An element
    // without attributes makes get_child throw.
    for (const auto& Child : *PdoConfig)
        if (Child.first == "RPDO")
            parseRPDOConfiguration(Child.second.get_child("<xmlattr>"));
    for (const auto& Child : *PdoConfig)
        if (Child.first == "TPDO")
            parseTPDOConfiguration(Child.second.get_child("<xmlattr>"));
}

void ICANopenDeviceInterface::parseRPDOConfiguration(const boost::property_tree::ptree& Attributes)
{
    // No is read as int and narrowed, so 257 becomes PDO 1.
    const uint8_t PdoNum = static_cast<uint8_t>(Attributes.get<int>("No"));
    Kelvo::CRemoteRxPDO* pPdo = deviceOf(getCANopenDevice())->createRemoteRxPDO(PdoNum);
    // The logical device's list of PDOs is full.
    if (pPdo == nullptr)
        VXL_THROW_DEVICE_ACCESS(-28);
    addMappings(*pPdo, Attributes);
}

void ICANopenDeviceInterface::parseTPDOConfiguration(const boost::property_tree::ptree& Attributes)
{
    const uint8_t PdoNum = static_cast<uint8_t>(Attributes.get<int>("No"));
    Kelvo::CRemoteTxPDO* pPdo = deviceOf(getCANopenDevice())->createRemoteTxPDO(PdoNum);
    if (pPdo == nullptr)
        VXL_THROW_DEVICE_ACCESS(-28);
    // Inhibit defaults to 0. TxType keeps only its low byte, so 0x1FF becomes 0xFF, and a missing
    // TxType leaves the PDO's setting untouched.
    pPdo->setInhibitTime(Attributes.get<uint16_t>("Inhibit", 0));
    if (const auto TxType = Attributes.get_optional<uint16_t>("TxType"))
        pPdo->setTransmissionType(static_cast<uint8_t>(*TxType & 0xFFu));
    addMappings(*pPdo, Attributes);
}

void ICANopenDeviceInterface::writePreconfiguredObjDictEntries()
{
    IDeviceInterface* pDevice = deviceInterface();
    if (pDevice == nullptr)
        return;
    // Parsed again on each call. nodeOf is reached only when there is at least one entry.
    tRemoteObjDicEntries Entries;
    parseObjDicEntries(pDevice->properties(), Entries);
    if (Entries.empty())
        return;
    Kelvo::CRemoteDevice* pNode = nodeOf(getCANopenDevice());
    for (const auto& pEntry : Entries) {
        const uint32_t Size = pEntry->getBufferSize();
        // Entries are written in document order. The first failing write throws, and earlier
        // writes stay on the node.
        if (Size != 1 && Size != 2 && Size != 4)
            continue; // no defined value; reported while parsing
        const TErrCode Result = pNode->writeObjDicEntry(*pEntry, true);
        if (Result < 0)
            VXL_THROW_SDO_TRANSFER(Result, pNode->getNodeId(), pEntry->index(), pEntry->subIndex());
    }
}

// ---------------------------------------------------------------------------
// CCANopenDeviceImpl

CCANopenDeviceImpl::CCANopenDeviceImpl(const std::string& Name) : IDeviceInterface(Name) {}

void CCANopenDeviceImpl::lockDeviceAccess() const
{
    // getCANopenDevice is not const, hence the cast. Without a logical device, locking and
    // unlocking both do nothing, so lock and unlock calls stay paired.
    Kelvo::CLogicalDevice* pDevice = const_cast<CCANopenDeviceImpl*>(this)->getCANopenDevice();
    if (pDevice != nullptr)
        pDevice->lockDeviceAccess();
}

void CCANopenDeviceImpl::unlockDeviceAccess() const
{
    Kelvo::CLogicalDevice* pDevice = const_cast<CCANopenDeviceImpl*>(this)->getCANopenDevice();
    if (pDevice != nullptr)
        pDevice->unlockDeviceAccess();
}

uint32_t CCANopenDeviceImpl::readLastDevErr()
{
    Kelvo::CLogicalDevice* pDevice = deviceOf(getCANopenDevice());
    uint16_t ErrCode = 0;
    const TErrCode Result = pDevice->getLastDevError(ErrCode);
    // Every nonzero result is logged in hex, so -22 appears as ffffffea. Only a negative one
    // throws; a positive one still returns ErrCode.
    if (Result != 0) {
        char Line[96];
        std::snprintf(Line, sizeof(Line), "canOpenLogicalDevice()->getLastDevError() returned error: %x",
                      static_cast<unsigned>(static_cast<uint32_t>(Result)));
        LOG4CPLUS_ERROR(Kelvo::Diag::diagLogger(), Line);
    }
    if (Result < 0)
        VXL_THROW_DEVICE_ACCESS(Result);
    return ErrCode;
}

std::string CCANopenDeviceImpl::getDevErrMsg(uint32_t DevErr)
{
    Kelvo::CLogicalDevice* pDevice = getCANopenDevice();
    // DevErr is passed as int32_t, and a null text becomes an empty string.
    const char* Text = pDevice != nullptr ? pDevice->getEmcyErrMsg(static_cast<int32_t>(DevErr)) : nullptr;
    return Text != nullptr ? std::string(Text) : std::string();
}

IObjectDictionaryInterface* CCANopenDeviceImpl::getObjectDictionaryInterface()
{
    // The object-dictionary access is this object's ICANopenDeviceInterface part, reached through
    // that base.
    return static_cast<ICANopenDeviceInterface*>(this);
}

IDeviceInterface* CCANopenDeviceImpl::deviceInterface()
{
    // Overrides the cross-cast in ICANopenDeviceInterface, since this class is an IDeviceInterface
    // itself.
    return this;
}

// ---------------------------------------------------------------------------
// Preconfigured entries

void parseObjDicEntries(const boost::property_tree::ptree& Properties, tRemoteObjDicEntries& Entries)
{
    // Without the block, Entries stays unchanged. Found entries are appended, and children with
    // other names are skipped. A parse error throws with the earlier entries already appended.
    const auto Block = Properties.get_child_optional("ObjDictEntries");
    if (!Block)
        return;
    for (const auto& Child : *Block)
        if (Child.first == "ObjDictEntry")
            Entries.push_back(parseObjDicEntry(Child.second));
}

std::shared_ptr<Kelvo::CRemoteObjDicEntry> parseObjDicEntry(const boost::property_tree::ptree& EntryElement)
{
    const boost::property_tree::ptree& Attributes = EntryElement.get_child("<xmlattr>");
    // Index is hex text, so "6040" gives 0x6040. SubIndex defaults to "0" and is narrowed after
    // parsing, so "101" (257) becomes 1. Size is required.
    const uint16_t Index = from_string<uint16_t>(Attributes.get<std::string>("Index"), std::hex);
    const uint8_t Sub =
        static_cast<uint8_t>(from_string<int32_t>(Attributes.get<std::string>("SubIndex", "0"), std::hex));
    const uint16_t Size = Attributes.get<uint16_t>("Size");
    auto pEntry = std::make_shared<Kelvo::CRemoteObjDicEntry>(Size, Index, Sub);

    uint32_t Value;
    // Value, read as decimal, wins when both Value and ValueHex are present.
    if (const auto Decimal = Attributes.get_optional<std::string>("Value")) {
        Value = from_string<uint32_t>(*Decimal, std::dec);
    } else if (const auto Hex = Attributes.get_optional<std::string>("ValueHex")) {
        Value = from_string<uint32_t>(*Hex, std::hex);
    } else {
        std::ostringstream Message;
        // Index 0x1a00, sub 3 reads "ObjDictEntry 1A00sub3 has neither Value nor ValueHex".
        Message << "ObjDictEntry " << std::uppercase << std::hex << Index << "sub" << std::dec
                << static_cast<unsigned>(Sub) << " has neither Value nor ValueHex";
        LOG4CPLUS_ERROR(exceptionLogger(), "Exception Vxl::CConfigurationException thrown: " << Message.str());
        throw CConfigurationException(Message.str());
    }

    // The value is cut to the entry's size, so 0x1234 with Size 1 stores 0x34. Any other size
    // keeps an entry without data, which writePreconfiguredObjDictEntries skips.
    switch (Size) {
    case 1: {
        const uint8_t v = static_cast<uint8_t>(Value);
        pEntry->writeData(&v, sizeof(v));
        break;
    }
    case 2: {
        const uint16_t v = static_cast<uint16_t>(Value);
        pEntry->writeData(&v, sizeof(v));
        break;
    }
    case 4:
        pEntry->writeData(&Value, sizeof(Value));
        break;
    default:
        LOG4CPLUS_ERROR(cfgLogger(), "Data could not be set due to invalid data size. Supported sizes are 1,2 "
                                     "and 4. Actual size is "
                                         << Size);
        break;
    }
    return pEntry;
}

void throwConversionError(const std::string& Text, const char* TypeName)
{
    // A null type name reports as empty, and a leading '*' is dropped, so "*Foo" reads "Foo".
    std::string Name = TypeName != nullptr ? TypeName : "";
    if (!Name.empty() && Name[0] == '*')
        Name.erase(0, 1);
    const std::string Message = "Cannot convert string " + Text + " into type " + Name;
    LOG4CPLUS_ERROR(exceptionLogger(), "Exception std::runtime_error thrown: " << Message);
    throw std::runtime_error(Message);
}

} // namespace Vxl
