/*
 * Stands in for a drive on the serial bus: a server thread answers object-dictionary reads and
 * writes from the library under test, backed by a map from (index, subindex) to a 32-bit value.
 * Every bus access is logged with its time and can be made to fail with a scripted abort code,
 * chosen per object and optionally per access number. Writes to the control word also move the
 * status word through a small state machine. Tests seed values, status bits and aborts with the
 * setters, then check log() or trace(); one mutex guards the map, log, abort lists and access
 * counts, which the server thread and the test thread both touch.
 */
#include "ScriptedDevice.h"

#include <cstdio>
#include <stdexcept>

namespace SerialTest {

namespace {

constexpr uint16_t CONTROL_WORD = 0x6040;
constexpr uint16_t STATUS_WORD = 0x6041;
// Status-word bits owned by the state machine; bits outside this mask survive every transition.
constexpr uint16_t STATE_BITS = 0x6F;
// Returned for reads of objects missing from the map, unless a scripted abort applies first.
constexpr uint32_t NOT_EXIST = 0x06020000;

} // namespace

// The status word exists from the start at 0, so status reads succeed before any test sets it; the
// server must be connected and running, or construction throws.
ScriptedDevice::ScriptedDevice()
{
    m_Objects[Key(STATUS_WORD, 0)] = 0;
    m_Server.setDwenAccessibleObject(this);
    if (m_Server.openSerialConnection(m_ServerSide.slaveName().c_str(), DWEN_BAUD_38400) != 0
        || m_Server.startServerThread() != 0)
        throw std::runtime_error("scripted device: server not started");
}

// The server thread is stopped before the connection it reads from is closed.
ScriptedDevice::~ScriptedDevice()
{
    m_Server.stopServerThread();
    (void)m_Server.closeSerialConnection();
}

void ScriptedDevice::set(uint16_t Index, uint8_t Sub, uint32_t Value)
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    m_Objects[Key(Index, Sub)] = Value;
}

// Absent objects give 0xDEADBEEF without inserting an entry.
uint32_t ScriptedDevice::get(uint16_t Index, uint8_t Sub) const
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    const auto It = m_Objects.find(Key(Index, Sub));
    return It == m_Objects.end() ? 0xDEADBEEFu : It->second;
}

void ScriptedDevice::remove(uint16_t Index, uint8_t Sub)
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    m_Objects.erase(Key(Index, Sub));
}

// Replaces every bit except target-reached and homing-attained, which keep their current values;
// with target reached set, setStatus(0x08) leaves 0x08 plus that bit.
void ScriptedDevice::setStatus(uint16_t Status)
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    uint32_t& Word = m_Objects[Key(STATUS_WORD, 0)];
    Word = (Word & (STATUS_TARGET_REACHED | STATUS_HOMING_ATTAINED))
        | (Status & ~static_cast<uint32_t>(STATUS_TARGET_REACHED | STATUS_HOMING_ATTAINED));
}

void ScriptedDevice::setTargetReached(bool On)
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    uint32_t& Word = m_Objects[Key(STATUS_WORD, 0)];
    Word = On ? (Word | STATUS_TARGET_REACHED) : (Word & ~static_cast<uint32_t>(STATUS_TARGET_REACHED));
}

void ScriptedDevice::setHomingAttained(bool On)
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    uint32_t& Word = m_Objects[Key(STATUS_WORD, 0)];
    Word = On ? (Word | STATUS_HOMING_ATTAINED) : (Word & ~static_cast<uint32_t>(STATUS_HOMING_ATTAINED));
}

// Nth 0 aborts every access; otherwise only the Nth access, counted from construction and not
// reset by clearLog. Several entries may stack on one object, and the first that matches wins.
void ScriptedDevice::abortOn(uint16_t Index, uint8_t Sub, uint32_t AbortCode, unsigned Nth)
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    m_Aborts[Key(Index, Sub)].emplace_back(Nth, AbortCode);
}

std::vector<Access> ScriptedDevice::log() const
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    return m_Log;
}

// Formats a snapshot taken under the lock; writes show the value as signed 32-bit, so 0x80000000
// prints -2147483648, and a trailing ! marks an aborted access.
std::vector<std::string> ScriptedDevice::trace() const
{
    std::vector<std::string> Out;
    for (const Access& a : log()) {
        char Text[40];
        if (a.Write)
            std::snprintf(Text, sizeof(Text), "w%04X/%u=%d", a.Index, a.Sub, static_cast<int32_t>(a.Value));
        else
            std::snprintf(Text, sizeof(Text), "r%04X/%u", a.Index, a.Sub);
        Out.push_back(std::string(Text) + (a.Abort != 0 ? "!" : ""));
    }
    return Out;
}

void ScriptedDevice::clearLog()
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    m_Log.clear();
}

// Caller holds m_Mutex. The count rises on every access, scripted or not, so Nth refers to all
// accesses to that object.
uint32_t ScriptedDevice::abortFor(const Key& k)
{
    const unsigned Number = ++m_AccessCounts[k];
    const auto It = m_Aborts.find(k);
    if (It == m_Aborts.end())
        return 0;
    for (const auto& a : It->second) {
        if (a.first == 0 || a.first == Number)
            return a.second;
    }
    return 0;
}

// The drive's state machine as far as the libraries drive it.
void ScriptedDevice::applyControlWord(uint32_t Command)
{
    // Runs under the caller's lock after the new control word is stored. 6 and 7 always move to
    // 0x21 and 0x23, 0x0F or 0x10F enable only from those two, and 0x80 leaves a fault only when
    // the masked word is 0x08; any other command keeps the state.
    uint32_t& Word = m_Objects[Key(STATUS_WORD, 0)];
    const uint32_t State = Word & STATE_BITS;
    uint32_t Next = State;
    if (Command == 0x06)
        Next = 0x21;
    else if (Command == 0x07)
        Next = 0x23;
    else if ((Command == 0x0F || Command == 0x10F) && (State == 0x21 || State == 0x23))
        Next = 0x27;
    else if (Command == 0x80 && (Word & 0x4F) == 0x08)
        Next = 0x40;
    Word = (Word & ~static_cast<uint32_t>(STATE_BITS)) | Next;
}

Kelvo::TSdoAbortCode ScriptedDevice::dwenWriteObjDicEntry(const void* pData, uint16_t Size,
                                                          const Kelvo::CObjDicIndex& Index)
{
    // Up to four bytes are packed little-endian; a shorter write is zero-extended and bytes past
    // the fourth are ignored.
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    uint32_t Value = 0;
    for (uint16_t i = 0; i < Size && i < 4; ++i)
        Value |= static_cast<uint32_t>(p[i]) << (8 * i);
    const Key k(Index.index(), Index.subIndex());
    std::lock_guard<std::mutex> Lock(m_Mutex);
    // The access is logged before the abort check, so aborted writes appear in the trace with
    // their value but never reach the map or the state machine.
    const uint32_t Abort = abortFor(k);
    m_Log.push_back(Access{Clock::now(), true, k.first, k.second, Value, Abort});
    if (Abort != 0)
        return Abort;
    m_Objects[k] = Value;
    if (k.first == CONTROL_WORD && k.second == 0)
        applyControlWord(Value);
    return 0;
}

Kelvo::TSdoAbortCode ScriptedDevice::dwenReadObjDicEntry(void* pBuffer, uint16_t Size,
                                                         const Kelvo::CObjDicIndex& Index)
{
    const Key k(Index.index(), Index.subIndex());
    std::lock_guard<std::mutex> Lock(m_Mutex);
    uint32_t Abort = abortFor(k);
    const auto It = m_Objects.find(k);
    // A scripted abort takes precedence over the missing-object code; in both cases the log
    // records value 0 and the buffer is left untouched.
    if (Abort == 0 && It == m_Objects.end())
        Abort = NOT_EXIST;
    const uint32_t Value = Abort == 0 ? It->second : 0;
    m_Log.push_back(Access{Clock::now(), false, k.first, k.second, Value, Abort});
    if (Abort != 0)
        return Abort;
    uint8_t* p = static_cast<uint8_t*>(pBuffer);
    // Copies at most four bytes little-endian; a larger buffer keeps its remaining bytes.
    for (uint16_t i = 0; i < Size && i < 4; ++i)
        p[i] = static_cast<uint8_t>(Value >> (8 * i));
    return 0;
}

} // namespace SerialTest
