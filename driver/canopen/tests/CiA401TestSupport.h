/*
 * Supports the CiA 401 driver tests. ds401Device writes a device's configuration element, and
 * ds401Node builds a peer-side node whose SDO entries follow a Ds401Layout. CiA401Fixture ties
 * them together: SetUp resets the one environment and registers the plugins and test factories. A
 * test then adds peer nodes with addNode, loads the bus can_test and its devices with configure,
 * and connects through env(). TearDown shuts the environment down before it takes the nodes off
 * the peer bus. ChannelRecorder and ChannelLog collect channel events under a mutex, because the
 * events come on the stack's event thread while the test thread reads them.
 */
#pragma once
// Fixture of the CiA 401 I/O driver tests: the bus can_test on the test hub,
// CiA 401 nodes on the peer side, and a recording channel listener.
#include <CANopenTestDrivers.h>
#include <CANopenTestPlugin.h>
#include <opalio/tests/BusTestUtil.h>

#include <core/Environment.h>
#include <driver/canopen/Bus/OpalioCANopenBus.h>
#include <driver/canopen/RegisterCANopenFactories.h>
#include <driver/sim/RegisterSimFactories.h>

#include <kelvo/EventListener.h>

#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VxlTest {

// The process-wide environment. Every test shares this one instance, which is why the fixture
// shuts it down before and after each test.
inline Vxl::CEnvironment* env()
{
    return Vxl::CEnvironment::getInstance();
}

// A device element on the bus can_test.
inline std::string ds401Device(const std::string& Name, const std::string& Type, int NodeId,
                               const std::string& Extra = "",
                               const std::string& NodeType = "Kelvo::CDS401GenericIoDevice")
{
    // For example ds401Device("IO12", "Vxl::CMultiIoCANopenDS401", 12) gives <Device
    // Name="IO12"><Type>Vxl::CMultiIoCANopenDS401</Type><CANopenDevice
    // NodeId="12">Kelvo::CDS401GenericIoDevice</CANopenDevice><Bus>can_test</Bus></Device>. Extra
    // is pasted in unescaped before the closing tag, so it must itself be well-formed XML.
    return "<Device Name=\"" + Name + "\"><Type>" + Type + "</Type><CANopenDevice NodeId=\"" +
           std::to_string(NodeId) + "\">" + NodeType + "</CANopenDevice><Bus>can_test</Bus>" + Extra + "</Device>";
}

// What a CiA 401 node of the peer side offers.
struct Ds401Layout {
    // A count of 0 leaves that kind out of the node entirely, both its object and its device type
    // bit.
    uint8_t DigInPorts = 0;
    uint8_t DigOutPorts = 0;
    uint8_t AnalogIns = 0;
    uint8_t AnalogOuts = 0;
    // 16-bit digital objects instead of 8-bit ports.
    bool DigIn16 = false;
    bool DigOut16 = false;
};

// A hand-built CiA 401 node: the device type announces the kinds of the
// layout, every object is an SDO entry of the peer.
inline std::unique_ptr<RecordingSdoPeer> ds401Node(uint8_t NodeId, const Ds401Layout& Layout)
{
    // The node object is owned by the returned pointer. The fixture keeps it alive for as long as
    // it listens on the peer bus.
    std::unique_ptr<RecordingSdoPeer> Node(new RecordingSdoPeer(NodeId));
    // Base value of the device type. One bit for each kind present is ORed in below.
    uint32_t DeviceType = 0x191;
    // Declares an array object. Sub-index 0 is one byte holding Count, and sub-indices 1 to Count
    // are Size-byte entries starting at 0. For example, 3 ports of 8 bits give 0x6000/0 = 3 and
    // one byte each at 0x6000/1 to 0x6000/3.
    auto Declare = [&Node](uint16_t Index, uint8_t Count, uint32_t Size) {
        Node->addEntry(Index, 0, 1, Count);
        for (uint8_t Sub = 1; Sub <= Count; ++Sub)
            Node->addEntry(Index, Sub, Size, 0);
    };
    if (Layout.DigInPorts != 0) {
        // Bits 16 to 19 announce, in this order, digital inputs, digital outputs, analog inputs
        // and analog outputs.
        DeviceType |= 1u << 16;
        // 16-bit digital objects sit at other indices and use 2-byte entries.
        Declare(Layout.DigIn16 ? 0x6100 : 0x6000, Layout.DigInPorts, Layout.DigIn16 ? 2 : 1);
    }
    if (Layout.DigOutPorts != 0) {
        DeviceType |= 1u << 17;
        Declare(Layout.DigOut16 ? 0x6300 : 0x6200, Layout.DigOutPorts, Layout.DigOut16 ? 2 : 1);
    }
    if (Layout.AnalogIns != 0) {
        DeviceType |= 1u << 18;
        Declare(0x6401, Layout.AnalogIns, 2);
    }
    if (Layout.AnalogOuts != 0) {
        DeviceType |= 1u << 19;
        Declare(0x6411, Layout.AnalogOuts, 2);
    }
    // Object 0x1000 holds the 4-byte device type. For standardLayout it is 0x191 | 0xF0000 =
    // 0xF0191.
    Node->addEntry(0x1000, 0, 4, DeviceType);
    return Node;
}

// The acceptance layout: 4 analog inputs, 2 analog outputs, 3 input and 3
// output ports.
inline Ds401Layout standardLayout()
{
    Ds401Layout Layout;
    Layout.DigInPorts = 3;
    Layout.DigOutPorts = 3;
    Layout.AnalogIns = 4;
    Layout.AnalogOuts = 2;
    return Layout;
}

// Records the event ids it receives, with the thread's name.
class ChannelRecorder : public Kelvo::IEventListener {
public:
    // Runs on whichever thread delivers the event. The mutex orders it against the readers below.
    void deviceEvent(int EventId) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Ids.push_back(EventId);
        m_Threads.push_back(KelvoTest::currentThreadName());
    }
    // Returns a copy, so the caller can inspect it while events keep arriving.
    std::vector<int> ids()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Ids;
    }
    std::vector<std::string> threads()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Threads;
    }

private:
    std::mutex m_Mutex;
    std::vector<int> m_Ids;
    std::vector<std::string> m_Threads;
};

// Records (channel, id) of every channel event of a device, in order.
class ChannelLog {
public:
    struct Entry {
        uint16_t Channel;
        int Id;
        bool operator==(const Entry& Other) const { return Channel == Other.Channel && Id == Other.Id; }
    };
    // One listener per channel. It tags each event with its channel before handing it to the log.
    class Listener : public Kelvo::IEventListener {
    public:
        Listener(ChannelLog& Log, uint16_t Channel) : m_Log(Log), m_Channel(Channel) {}
        void deviceEvent(int EventId) override { m_Log.add(m_Channel, EventId); }

    private:
        ChannelLog& m_Log;
        uint16_t m_Channel;
    };

    // Listens on channels 0 to Count - 1 of Device.
    template <class TDevice>
    void listenTo(TDevice& Device, uint16_t Count)
    {
        for (uint16_t Channel = 0; Channel < Count; ++Channel) {
            // The log owns the listeners, and the device gets only raw pointers to them. Those
            // stay valid while the log lives.
            m_Listeners.emplace_back(new Listener(*this, Channel));
            Device.setChannelEventListener(Channel, m_Listeners.back().get());
        }
    }
    void add(uint16_t Channel, int Id)
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Entries.push_back({Channel, Id});
    }
    // Lists channels in arrival order, one entry per event, with duplicates kept.
    std::vector<uint16_t> channels()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        std::vector<uint16_t> Out;
        for (const Entry& E : m_Entries)
            Out.push_back(E.Channel);
        return Out;
    }
    std::vector<Entry> entries()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Entries;
    }
    void clear()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Entries.clear();
    }

private:
    std::mutex m_Mutex;
    std::vector<Entry> m_Entries;
    std::vector<std::unique_ptr<Listener>> m_Listeners;
};

// Lets gtest print entries in failure messages, for example (3, 1).
inline std::ostream& operator<<(std::ostream& Out, const ChannelLog::Entry& E)
{
    return Out << "(" << E.Channel << ", " << E.Id << ")";
}

class CiA401Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shuts down whatever the previous test left before the plugins are registered again.
        env()->shutdown();
        Vxl::registerSimPlugin();
        Vxl::registerCANopenPlugin();
        // Hooks the test factories onto the environment's registerFactories, so the test classes
        // named in configurations can be built.
        env()->registerFactories().connect(&registerCANopenTestFactories);
    }
    void TearDown() override
    {
        // The environment goes down first, so no driver touches a node after that node has left
        // the peer bus.
        env()->shutdown();
        for (auto& Node : Nodes)
            Peer.bus().removeListener(*Node);
    }

    // Reads a configuration with the bus can_test at 250 kbit/s and the
    // devices.
    void configure(const std::string& Devices)
    {
        // The configuration is written into the temporary directory and read back.
        // initializeFromFile takes its subtree Properties.vorlixCAN.
        const std::string File = Dir.write(
            "cfg.xml", "<Properties><vorlixCAN><Environment/><BusList><Bus><Type>Vxl::COpalioCANopenBus</Type>"
                       "<BusName>can_test</BusName><CANController Type=\"Test::CSimCanController\"/>"
                       "<BaudRateKbit>250</BaudRateKbit></Bus></BusList><DeviceList>" +
                           Devices + "</DeviceList></vorlixCAN></Properties>");
        env()->initializeFromFile(File, "Properties.vorlixCAN");
    }
    // Null if can_test does not exist or is of another class.
    Vxl::COpalioCANopenBus* bus() { return dynamic_cast<Vxl::COpalioCANopenBus*>(env()->getBusPtr("can_test")); }
    RecordingSdoPeer& addNode(uint8_t NodeId, const Ds401Layout& Layout)
    {
        // Nodes owns the node. The returned reference stays valid when the vector grows, because
        // only the unique_ptr moves.
        Nodes.push_back(ds401Node(NodeId, Layout));
        Peer.bus().addListener(*Nodes.back());
        return *Nodes.back();
    }

    template <class E>
    static std::string errorOf(const std::function<void()>& Call)
    {
        try {
            Call();
        } catch (const E& e) {
            return e.what();
        }
        return "no error";
    }

    TempDir Dir;
    // Peer side of the test hub at 250 kbit/s, the same rate as BaudRateKbit in configure.
    HubPeerBus Peer{Kelvo::BAUD_KBIT_250};
    // Nodes listening on the peer bus. TearDown removes them from it, and they are destroyed with
    // the fixture afterwards.
    std::vector<std::unique_ptr<RecordingSdoPeer>> Nodes;
};

} // namespace VxlTest
