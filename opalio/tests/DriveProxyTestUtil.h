#pragma once
// Helpers of the makers' drive proxy tests: a master on a simulated network
// with a wire recorder, the common failure line and an event recorder.
#include "BusTestUtil.h"

#include <SdoDecoder.h>
#include <SimNetwork.h>

#include <kelvo/EventListener.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/master/CANopenMaster.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KelvoTest {

inline std::string failureLine(TErrCode Code)
{
    char Buf[200];
    std::snprintf(Buf, sizeof(Buf), "%s %d 0x%04x - %s", "Return code ", Code, -Code, ErrorToString(Code));
    return Buf;
}

class DriveEventRecorder : public Kelvo::IEventListener {
public:
    void deviceEvent(int EventId) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Ids.push_back(EventId);
    }
    std::vector<int> ids()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Ids;
    }

private:
    std::mutex m_Mutex;
    std::vector<int> m_Ids;
};

// Bus 0 carries the peer, bus 1 records the wire; the master has a
// controller of its own on the simulated bus.
class MasterNetwork {
public:
    MasterNetwork() { Net.bus(1).setCANRxCallback(Kelvo::tCANMsgCallback(&Rec, &HookRecorder::onRx)); }
    ~MasterNetwork() { Net.bus(1).setCANRxCallback(Kelvo::tCANMsgCallback()); }

    // Connects the master (nodes stay pre-operational), puts the peer on the
    // network and registers the device.
    void start(Kelvo::CCANListener& Peer, Kelvo::CRemoteDevice& Dev)
    {
        ASSERT_EQ(0, Master.connect(Kelvo::BAUD_KBIT_500, false));
        Net.bus(0).addListener(Peer);
        ASSERT_EQ(0, Master.addDevice(Dev, false));
        Dev.setSdoTransferTimeout(2000);
    }
    void stop(Kelvo::CRemoteDevice& Dev) { Master.removeDevice(Dev); }

    size_t mark() { return Rec.rxCount(); }
    std::vector<Kelvo::CCANMsg> framesSince(size_t From)
    {
        const auto All = Rec.rx();
        return std::vector<Kelvo::CCANMsg>(All.begin() + static_cast<long>(From), All.end());
    }
    // SDO requests to the node since the mark, data bytes in hex.
    std::vector<std::string> requestsSince(size_t From, uint8_t NodeId = 5)
    {
        std::vector<std::string> Out;
        for (const Kelvo::CCANMsg& M : framesSince(From)) {
            if (M.getID() != 0x600u + NodeId)
                continue;
            char Buf[32];
            std::snprintf(Buf, sizeof(Buf), "%02X %02X %02X %02X %02X %02X %02X %02X", M[0], M[1], M[2], M[3], M[4],
                          M[5], M[6], M[7]);
            Out.push_back(Buf);
        }
        return Out;
    }
    std::vector<SdoAccess> accessesSince(size_t From) { return decodeSdo(framesSince(From)); }
    // Waits until the wire has fallen silent for a moment.
    void settled()
    {
        size_t Count = Rec.rxCount();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            const size_t Now = Rec.rxCount();
            if (Now == Count)
                return;
            Count = Now;
        }
    }

    SimNetwork Net{2};
    HookRecorder Rec;
    Kelvo::CSimCANopenMaster Master{&Net.simBus()};
};

} // namespace KelvoTest
