#pragma once
// Helpers of the makers' drive proxy tests: a simulated network with the
// master side, the peer and a wire recorder, the common failure line and an event recorder.
#include "BusTestUtil.h"

#include <SdoDecoder.h>
#include <SimNetwork.h>

#include <kelvo/EventListener.h>
#include <opalio/device/RemoteDevice.h>

#include <gtest/gtest.h>

#include <atomic>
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

// Bus 0 is the master side with the remote device, bus 1 carries the peer,
// bus 2 records the wire.
class DriveNetwork {
public:
    DriveNetwork() { Net.bus(2).setCANRxCallback(Kelvo::tCANMsgCallback(&Rec, &HookRecorder::onRx)); }
    ~DriveNetwork() { Net.bus(2).setCANRxCallback(Kelvo::tCANMsgCallback()); }

    // Puts the peer and the device (pre-operational) on the network.
    void start(Kelvo::CCANListener& Peer, Kelvo::CRemoteDevice& Dev)
    {
        Net.bus(1).addListener(Peer);
        Net.bus(0).addListener(Dev);
        Dev.registerListenersToBus();
        Dev.setSdoTransferTimeout(2000);
    }
    Kelvo::CCANopenBus& peerBus() { return Net.bus(1); }

    // The wire's position once the frames of earlier transfers are in.
    size_t mark()
    {
        settled();
        return Rec.rxCount();
    }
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
    // Waits until every frame written so far has reached the recorder (a
    // wire marker) and the wire has fallen silent for a moment.
    void settled()
    {
        Rec.syncRx(Net.controller(2));
        size_t Count = Rec.rxCount();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            const size_t Now = Rec.rxCount();
            if (Now == Count)
                return;
            Count = Now;
        }
    }

    // Waits until the master bus's "CAN Event" thread has worked off what
    // was queued on it so far.
    bool eventThreadCaughtUp()
    {
        struct Sentinel : Kelvo::IAsyncEventHandler {
            std::atomic<bool> Done{false};
            void handleAsyncEvent(const Kelvo::CStackEventData&) override { Done = true; }
        } Marker;
        Net.bus(0).processRxCANMsgAsynchronously(&Marker, Kelvo::CCANMsg(0x7FD));
        const bool Done = waitUntil([&] { return Marker.Done.load(); });
        Net.bus(0).cancelAsyncEvents(&Marker);
        return Done;
    }

    SimNetwork Net{3};
    HookRecorder Rec;
};

} // namespace KelvoTest
