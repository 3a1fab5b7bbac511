// Fuzz target: bytes as a device's XML configuration, whose PDOConfig and
// ObjDictEntries blocks a CANopen driver reads for a node that is on no bus.
// Invariants: a rejected block fails with a property-tree error, the
// conversion error, a device-access or a configuration error, each with a
// message; no PDO maps more than 8 objects; every parsed entry has the
// buffer size that its Size attribute gives.
#include <driver/canopen/CANopenDeviceImpl.h>

#include <common/Exceptions.h>

#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/objdic/RemoteObjDicEntry.h>
#include <opalio/pdo/PDO.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace {

class FuzzDriver : public Vxl::CCANopenDeviceImpl {
public:
    explicit FuzzDriver(Kelvo::CLogicalDevice* pDevice) : CCANopenDeviceImpl("Fuzz"), m_pDevice(pDevice) {}
    Kelvo::CLogicalDevice* getCANopenDevice() override { return m_pDevice; }
    void connectToDevice() override {}

private:
    Kelvo::CLogicalDevice* m_pDevice;
};

bool hasMessage(const std::exception& Error)
{
    return Error.what() != nullptr && std::strlen(Error.what()) > 0;
}

// Runs one step; only the failures of a malformed block may leave it.
template <typename F>
void expectOnlyConfigurationErrors(F&& Step)
{
    try {
        Step();
    } catch (const boost::property_tree::ptree_error& E) {
        FUZZ_CHECK(hasMessage(E), "a property-tree error has a message");
    } catch (const Vxl::CDeviceAccessException& E) {
        FUZZ_CHECK(hasMessage(E), "a device-access error has a message");
    } catch (const Vxl::CConfigurationException& E) {
        FUZZ_CHECK(std::strstr(E.what(), "has neither Value nor ValueHex") != nullptr,
                   "a configuration error names the missing value");
    } catch (const std::runtime_error& E) {
        FUZZ_CHECK(std::strncmp(E.what(), "Cannot convert string ", 22) == 0,
                   "a runtime error is the conversion error");
    }
}

void checkPdos(Kelvo::CLogicalDevice& Ld)
{
    for (auto Type : {Kelvo::CLogicalDevice::REMOTE_RX_PDO, Kelvo::CLogicalDevice::REMOTE_TX_PDO}) {
        const Kelvo::CPdoList& List = *Ld.pdoList(Type);
        for (uint16_t i = 0; i < List.size(); ++i)
            FUZZ_CHECK(List[static_cast<uint8_t>(i)]->mappedObjCnt() <= 8, "a PDO maps at most 8 objects");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    boost::property_tree::ptree Tree;
    try {
        std::istringstream In(std::string(reinterpret_cast<const char*>(Data), Size));
        boost::property_tree::read_xml(In, Tree);
    } catch (const boost::property_tree::ptree_error&) {
        return 0; // not XML: the reader's own business
    }
    if (Tree.empty())
        return 0;
    const boost::property_tree::ptree& Device = Tree.front().second;

    Kelvo::CRemoteDevice Node(5);
    Kelvo::CLogicalDevice Ld(&Node, 0);
    FuzzDriver Driver(&Ld);
    Driver.setProperties(Device);

    expectOnlyConfigurationErrors([&] { Driver.writePdoConfiguration(); });
    checkPdos(Ld);

    expectOnlyConfigurationErrors([&] {
        Vxl::tRemoteObjDicEntries Entries;
        Vxl::parseObjDicEntries(Device, Entries);
        size_t n = 0;
        for (const auto& Child : Device.get_child("ObjDictEntries")) {
            if (Child.first != "ObjDictEntry")
                continue;
            FUZZ_CHECK(n < Entries.size(), "one entry per ObjDictEntry");
            const auto Declared = Child.second.get<uint16_t>("<xmlattr>.Size");
            FUZZ_CHECK(Entries[n]->getBufferSize() == Declared, "the entry's buffer has Size bytes");
            ++n;
        }
        FUZZ_CHECK(n == Entries.size(), "no entry without its element");
    });
    return 0;
}
