#pragma once
// A scripted serial device for the serial C libraries' tests: an object map
// served by the serial object-dictionary server on one pseudo-terminal, the
// library under test on a second one, the two joined by a relay.
//
// Besides plain storage the device keeps a CiA 402 status word (0x6041/0)
// that follows the control words written to 0x6040/0, answers chosen
// accesses with an abort code, and logs every access in order.
#include <dwen/dwen_types.h>
#include <dwen/tests/PtyPair.h>
#include <dwen/tests/PtyRelay.h>
#include <opalio/slave/DwenServer.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace SerialTest {

typedef std::chrono::steady_clock Clock;

struct Access {
    Clock::time_point Time;
    bool Write;
    uint16_t Index;
    uint8_t Sub;
    uint32_t Value; // written value, or the value read (0 when aborted)
    uint32_t Abort;
};

class ScriptedDevice : public Kelvo::IDwenAccessible {
public:
    static constexpr uint16_t STATUS_TARGET_REACHED = 1u << 10;
    static constexpr uint16_t STATUS_HOMING_ATTAINED = 1u << 12;

    ScriptedDevice();
    ~ScriptedDevice() override;
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    // The port the library under test opens.
    const std::string& portName() const { return m_ClientSide.slaveName(); }

    void set(uint16_t Index, uint8_t Sub, uint32_t Value);
    // The stored value; 0xDEADBEEF for an object that does not exist.
    uint32_t get(uint16_t Index, uint8_t Sub) const;
    void remove(uint16_t Index, uint8_t Sub);

    // The status word's state bits, keeping the target-reached and homing
    // bits; and those two bits.
    void setStatus(uint16_t Status);
    void setTargetReached(bool On);
    void setHomingAttained(bool On);

    // The Nth access (counted from 1, reads and writes together) to the
    // object is answered with the abort code; Nth = 0: every access.
    void abortOn(uint16_t Index, uint8_t Sub, uint32_t AbortCode, unsigned Nth = 0);

    std::vector<Access> log() const;
    // The log as text: "r607F/0" for a read, "w607A/0=-300" for a write
    // (the value as a signed 32-bit number), "!" appended when aborted.
    std::vector<std::string> trace() const;
    void clearLog();

    Kelvo::TSdoAbortCode dwenWriteObjDicEntry(const void* pData, uint16_t Size,
                                              const Kelvo::CObjDicIndex& Index) override;
    Kelvo::TSdoAbortCode dwenReadObjDicEntry(void* pBuffer, uint16_t Size, const Kelvo::CObjDicIndex& Index) override;

private:
    typedef std::pair<uint16_t, uint8_t> Key;
    uint32_t abortFor(const Key& k);
    void applyControlWord(uint32_t Command);

    mutable std::mutex m_Mutex;
    std::map<Key, uint32_t> m_Objects;
    std::map<Key, unsigned> m_AccessCounts;
    std::map<Key, std::vector<std::pair<unsigned, uint32_t>>> m_Aborts;
    std::vector<Access> m_Log;

    DwenTest::PtyPair m_ServerSide;
    DwenTest::PtyPair m_ClientSide;
    DwenTest::Relay m_Relay{m_ServerSide, m_ClientSide};
    Kelvo::CDwenServer m_Server;
};

} // namespace SerialTest
