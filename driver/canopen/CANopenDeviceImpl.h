#pragma once
// The CANopen face of every driver that talks to a node of the CANopen stack
// (object access by SDO, NMT requests, node id, identity, emergency texts and
// the node set-up from the device's configuration) and the device base that
// joins it to the device model.
#include <core/IDeviceInterface.h>
#include <core/IObjectDictionaryInterface.h>

#include <opalio/device/IdentityObject.h>

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <ios>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace Kelvo {
class CEmcyMsg;
class CLogicalDevice;
class CRemoteObjDicEntry;
} // namespace Kelvo

namespace Vxl {

typedef std::vector<std::shared_ptr<Kelvo::CRemoteObjDicEntry>> tRemoteObjDicEntries;

class ICANopenDeviceInterface : public IObjectDictionaryInterface {
public:
    // Object access through the driver's logical device; the result is
    // BufSize. A size above 65535 raises CDeviceAccessException (-513)
    // before anything is sent; a failed transfer raises
    // CSdoTransferException.
    uint32_t readObjDicEntry(void* pReadBuf, uint32_t BufSize, uint16_t ObjDicIndex, uint8_t ObjDicSub,
                             bool AdjustEndian) override;
    uint32_t writeObjDicEntry(const void* pWriteBuf, uint32_t BufSize, uint16_t ObjDicIndex,
                              uint8_t ObjDicSub, bool AdjustEndian) override;
    // Sends the request's id as NMT command to the node.
    void setCommState(const CCommunicationStateRequest& Request) override;
    // The stack's logical device this driver is bound to.
    virtual Kelvo::CLogicalDevice* getCANopenDevice() = 0;
    // The object seen as a device; null when it is none.
    virtual IDeviceInterface* deviceInterface();
    // Node id of the node that owns the logical device (0 without a node).
    virtual uint8_t getNodeId();
    // Writes the entries of the configuration's ObjDictEntries to the node.
    virtual void writePreconfiguredObjDictEntries();
    // Creates the PDOs of the configuration's PDOConfig on the logical device.
    virtual void writePdoConfiguration();

    Kelvo::CIdentityObject readIdentity();
    // "0x<code> - <text> [Error Register: 0x<reg> Manuf. Error Field: 0x<field>]",
    // or "0x0000 - <text>" for the code 0.
    std::string getDevErrMsgEx(const Kelvo::CEmcyMsg& EmcyMsg);
    // Take the <xmlattr> subtree of one RPDO or TPDO element; create and map
    // one PDO.
    void parseRPDOConfiguration(const boost::property_tree::ptree& Attributes);
    void parseTPDOConfiguration(const boost::property_tree::ptree& Attributes);

protected:
    ~ICANopenDeviceInterface() = default;
};

// Device base of the CANopen drivers: the device-access lock is the mutex of
// the node, shared by every driver on the node's logical devices.
class CCANopenDeviceImpl : public IDeviceInterface, public ICANopenDeviceInterface {
public:
    explicit CCANopenDeviceImpl(const std::string& Name);

    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t DevErr) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;
    IDeviceInterface* deviceInterface() override;
};

// Appends one entry per ObjDictEntry child of the ObjDictEntries block;
// nothing when the block is absent.
void parseObjDicEntries(const boost::property_tree::ptree& Properties, tRemoteObjDicEntries& Entries);
// One filled entry from an ObjDictEntry element. An entry without Value and
// ValueHex raises CConfigurationException; one whose Size is not 1, 2 or 4 is
// returned zero-filled (and is not written by writePreconfiguredObjDictEntries).
std::shared_ptr<Kelvo::CRemoteObjDicEntry> parseObjDicEntry(const boost::property_tree::ptree& EntryElement);

// Logs and throws the conversion error of from_string.
[[noreturn]] void throwConversionError(const std::string& Text, const char* TypeName);

// Reads a number of type T from Text in Base (std::dec or std::hex); a text
// that starts with "0x" is read as hexadecimal whatever Base says. Reading
// stops at the first character that cannot continue the number. No digits or
// a value out of T's range throw std::runtime_error
// "Cannot convert string <Text> into type <type name of T>".
template <typename T>
T from_string(const std::string& Text, std::ios_base& (*Base)(std::ios_base&))
{
    if (Text.compare(0, 2, "0x") == 0)
        Base = std::hex;
    std::istringstream In(Text);
    T Value{};
    In >> Base >> Value;
    if (In.fail())
        throwConversionError(Text, typeid(T).name());
    return Value;
}

} // namespace Vxl
