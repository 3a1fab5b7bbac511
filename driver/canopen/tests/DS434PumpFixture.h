#pragma once
// Fixture of the CiA 434 pump driver tests: a scripted pump module on node 10
// of the bus can_test, configured through the environment, with its status,
// pump status and fill level in transmit PDO 1 and its inputs in transmit
// PDO 2, and a recorder of the SDO requests the master sends to the node.
#include "CiA401TestSupport.h"

#include <ScriptedPumpModule.h>

#include <core/CommunicationStateRequest.h>
#include <device/pump/IPumpInterface.h>

#include <opalio/objdic/LocalObjDictionary.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

namespace VxlTest {

// The SDO requests to one node as "U:IIII/S" (upload) or "D:IIII/S=v"
// (expedited download, value unsigned).
class SdoRequestLog : public KelvoTest::RecordingListener {
public:
    explicit SdoRequestLog(uint8_t NodeId) : RecordingListener(0x600u + NodeId) {}

    // The log reads its own copy of the hub's frames on its own thread: it
    // waits until no frame has come for a while, so that the requests of a
    // call that has returned are all in.
    void settle()
    {
        size_t Last = RecordingListener::frames().size();
        for (int Quiet = 0, Round = 0; Quiet < 4 && Round < 200; ++Round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const size_t Now = RecordingListener::frames().size();
            Quiet = Now == Last ? Quiet + 1 : 0;
            Last = Now;
        }
    }
    std::vector<std::string> texts()
    {
        settle();
        std::vector<std::string> Out;
        for (const Kelvo::CCANMsg& Msg : frames()) {
            if (Msg.getDataLen() < 4)
                continue;
            const uint8_t Command = Msg[0];
            const unsigned Index = Msg[1] | (Msg[2] << 8);
            char Buf[48];
            if (Command == 0x40) {
                snprintf(Buf, sizeof(Buf), "U:%04X/%u", Index, static_cast<unsigned>(Msg[3]));
            } else if ((Command & 0xE3) == 0x23) {
                const unsigned Bytes = 4 - ((Command >> 2) & 3);
                uint32_t Value = 0;
                for (unsigned i = 0; i < Bytes; ++i)
                    Value |= static_cast<uint32_t>(Msg[4 + i]) << (8 * i);
                snprintf(Buf, sizeof(Buf), "D:%04X/%u=%u", Index, static_cast<unsigned>(Msg[3]), Value);
            } else {
                continue;
            }
            Out.push_back(Buf);
        }
        return Out;
    }
    // Only the requests whose text starts with one of the prefixes.
    std::vector<std::string> filtered(const std::vector<std::string>& Prefixes)
    {
        std::vector<std::string> Out;
        for (const std::string& Text : texts())
            for (const std::string& Prefix : Prefixes)
                if (Text.compare(0, Prefix.size(), Prefix) == 0) {
                    Out.push_back(Text);
                    break;
                }
        return Out;
    }
    // Settles first: the requests of a call that has returned belong to
    // what is cleared, however late the log reads them.
    void clear()
    {
        settle();
        m_Cleared = RecordingListener::frames().size();
    }
    std::vector<Kelvo::CCANMsg> frames()
    {
        std::vector<Kelvo::CCANMsg> All = RecordingListener::frames();
        if (m_Cleared > All.size())
            m_Cleared = 0;
        return std::vector<Kelvo::CCANMsg>(All.begin() + static_cast<long>(m_Cleared), All.end());
    }

private:
    size_t m_Cleared = 0;
};

// The pump's PDOs: status word, pump status and fill level; the inputs.
inline std::string ds434PumpPdos(bool V0 = false)
{
    return std::string("<PDOConfig><TPDO No=\"0\" Mapped=\"0x60020008\" Mapped=\"") +
           (V0 ? "0x20820008" : "0x20820108") +
           "\" Mapped=\"0x60420120\"/>"
           "<TPDO No=\"1\" Mapped=\"0x20440020\" Mapped=\"0x20460110\" Mapped=\"0x20460210\"/></PDOConfig>";
}

inline std::string ds434PumpDevice(const std::string& Name, int NodeId, bool V0 = false, const std::string& Extra = "")
{
    return "<Device Name=\"" + Name + "\"><Type>" + (V0 ? "Vxl::CDS434SyringePumpV0" : "Vxl::CDS434SyringePump") +
           "</Type><CANopenDevice NodeId=\"" + std::to_string(NodeId) + "\">" +
           (V0 ? "Kelvo::DS434Pump::CSyringePumpDeviceV0" : "Kelvo::DS434Pump::CSyringePumpDevice") +
           "</CANopenDevice><Bus>can_test</Bus>" + ds434PumpPdos(V0) + Extra + "</Device>";
}

class DS434PumpFixture : public CiA401Fixture {
protected:
    void startModule(ScriptedPumpModule& Module)
    {
        Peer.bus().addListener(Module);
        Module.setProcessCycleTime(2);
        Module.startProcessing(Kelvo::PROCESS_IN_DEVICE_THREAD);
        ASSERT_TRUE(KelvoTest::waitUntil([&] { return Module.getNmtState() == 127; }, 10000));
        Modules.push_back(&Module);
    }
    // Reads the configuration, connects and starts the nodes.
    void startSystem(const std::string& Devices)
    {
        configure(Devices);
        connectEnvironment();
        env()->requestCommunicationStateChange(Vxl::CCommunicationStateRequest::START);
        for (ScriptedPumpModule* Module : Modules)
            ASSERT_TRUE(KelvoTest::waitUntil([&] { return Module->getNmtState() == 5; }, 10000));
    }
    void TearDown() override
    {
        env()->shutdown();
        for (ScriptedPumpModule* Module : Modules)
            Peer.bus().removeListener(*Module);
        CiA401Fixture::TearDown();
    }
    template <class TPump>
    static TPump* pump(const std::string& Name)
    {
        return dynamic_cast<TPump*>(Vxl::IPumpInterface::NameServer.getObject(Name));
    }

    std::vector<ScriptedPumpModule*> Modules;
};

} // namespace VxlTest
