// Fuzz target: bytes as a CANopen bus's bit-rate text and as a driver's XML
// configuration from which the node factories take the node id.
// Invariants: a bit-rate text gives a code of 1 to 10, the code of its number
// modulo 65536, or fails with "Invalid baudrate property: " + the text; a
// node id is 1 to 127, or fails with a property-tree error or "Node ID <n>
// out of range (1-127)".
#include <driver/canopen/Bus/BaudRate.h>
#include <driver/canopen/Bus/CANopenDeviceFactory.h>

#include <common/Exceptions.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

void checkBaudRate(const std::string& Text)
{
    int Number = 0;
    bool Valid = true;
    try {
        Number = std::stoi(Text);
    } catch (const std::logic_error&) {
        Valid = false;
    }
    try {
        const Kelvo::eBaudRate Rate = Vxl::BaudRate::fromString(Text);
        FUZZ_CHECK(Valid, "only a number in the 32-bit range is accepted");
        FUZZ_CHECK(Rate >= Kelvo::BAUD_KBIT_10 && Rate <= Kelvo::BAUD_AUTO, "the code is one of 1 to 10");
        FUZZ_CHECK(Rate == Kelvo::CANBaudRate::fromKBitInteger(static_cast<uint16_t>(Number), Kelvo::BAUD_AUTO),
                   "the code is that of the number modulo 65536");
    } catch (const Vxl::CConfigurationException& E) {
        FUZZ_CHECK(!Valid, "a number in range is not refused");
        // what() is a C string: it ends at a NUL of the text.
        FUZZ_CHECK(std::string(E.what()) == ("Invalid baudrate property: " + Text).c_str(),
                   "the refusal names the text");
    }
}

void checkNodeId(const boost::property_tree::ptree& Device)
{
    try {
        const uint8_t NodeId = Vxl::ICANopenDeviceFactory::nodeIdFromPropertis(Device);
        FUZZ_CHECK(NodeId >= 1 && NodeId <= 127, "a node id lies in 1 to 127");
    } catch (const boost::property_tree::ptree_error& E) {
        FUZZ_CHECK(E.what() != nullptr && std::strlen(E.what()) > 0, "a property-tree error has a message");
    } catch (const Vxl::CConfigurationException& E) {
        const std::string Text = E.what();
        FUZZ_CHECK(Text.compare(0, 8, "Node ID ") == 0 &&
                       Text.size() > 21 && Text.compare(Text.size() - 21, 21, " out of range (1-127)") == 0,
                   "a refused node id names the range");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    checkBaudRate(Text);

    boost::property_tree::ptree Tree;
    try {
        std::istringstream In(Text);
        boost::property_tree::read_xml(In, Tree);
    } catch (const boost::property_tree::ptree_error&) {
        return 0; // not XML: the reader's own business
    }
    if (!Tree.empty())
        checkNodeId(Tree.front().second);
    return 0;
}
