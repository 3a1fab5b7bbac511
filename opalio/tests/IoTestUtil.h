#pragma once
// Helpers of the I/O proxy tests: a recording event listener and the SDO
// transfers that a wire recorder has seen.
#include "BusTestUtil.h"

#include <SdoDecoder.h>

#include <kelvo/ErrorCodes.h>
#include <kelvo/EventListener.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KelvoTest {

class EventRecorder : public Kelvo::IEventListener {
public:
    void deviceEvent(int EventWord) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Words.push_back(EventWord);
        m_Threads.push_back(currentThreadName());
    }
    std::vector<int> words()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Words;
    }
    std::vector<std::string> threads()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Threads;
    }

private:
    std::mutex m_Mutex;
    std::vector<int> m_Words;
    std::vector<std::string> m_Threads;
};

// The frames a recorder has seen, read once every frame written so far has
// reached it (a wire marker written through the recorder's controller) and
// the wire has fallen silent.
class WireWatch {
public:
    WireWatch(HookRecorder& rRec, Kelvo::ICANController& rRecordingController)
        : m_Rec(rRec), m_Controller(rRecordingController)
    {
    }

    std::vector<Kelvo::CCANMsg> framesSince(size_t From)
    {
        m_Rec.syncRx(m_Controller);
        size_t Count = m_Rec.rxCount();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            const size_t Now = m_Rec.rxCount();
            if (Now == Count)
                break;
            Count = Now;
        }
        auto All = m_Rec.rx();
        return std::vector<Kelvo::CCANMsg>(All.begin() + static_cast<long>(From), All.end());
    }
    // The number of frames once the wire is silent.
    size_t quiet()
    {
        const size_t From = m_Rec.rxCount();
        return From + framesSince(From).size();
    }
    // The transfers from From on, once at least MinCount have shown.
    std::vector<SdoAccess> sdoSince(size_t From, size_t MinCount = 0)
    {
        waitUntil([&] {
            auto All = m_Rec.rx();
            return decodeSdo(std::vector<Kelvo::CCANMsg>(All.begin() + static_cast<long>(From), All.end())).size() >=
                   MinCount;
        });
        return decodeSdo(framesSince(From));
    }
    // Downloads as "IIII:SS=VALUE" (hex).
    std::vector<std::string> downloadsSince(size_t From, size_t MinCount)
    {
        std::vector<std::string> Out;
        for (const SdoAccess& A : sdoSince(From, MinCount)) {
            if (!A.Download)
                continue;
            char Buf[32];
            std::snprintf(Buf, sizeof(Buf), "%04X:%02X=%X", A.Index, A.Sub, A.Value);
            Out.push_back(Buf);
        }
        return Out;
    }
    // Uploads as "IIII:SS".
    std::vector<std::string> uploadsSince(size_t From, size_t MinCount)
    {
        std::vector<std::string> Out;
        for (const SdoAccess& A : sdoSince(From, MinCount)) {
            if (A.Download)
                continue;
            char Buf[32];
            std::snprintf(Buf, sizeof(Buf), "%04X:%02X", A.Index, A.Sub);
            Out.push_back(Buf);
        }
        return Out;
    }

private:
    HookRecorder& m_Rec;
    Kelvo::ICANController& m_Controller;
};

inline std::string failureLine(TErrCode Code)
{
    char Buf[200];
    std::snprintf(Buf, sizeof(Buf), "%s %d 0x%04x - %s", "Return code ", Code, -Code, ErrorToString(Code));
    return Buf;
}

} // namespace KelvoTest
