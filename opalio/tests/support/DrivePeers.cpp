/*
 * RecordingPeer gives each added entry a uint32_t slot in m_Values and registers that slot as the
 * entry's storage. Every SDO write to such an entry passes through onWrite. onWrite can refuse the
 * write once with a queued abort code; otherwise it records the masked value in a mutex-guarded
 * list, stores it, and calls the virtual written. TmcmPeer builds three axes of drive and
 * PDO-parameter entries, and its written copies the mode into the mode display and derives status
 * word bits from the control word. The accessors take the dictionary guard, because written and
 * onWrite run under that same lock.
 */
#include "DrivePeers.h"

#include <opalio/objdic/LocalObjDictionary.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

using namespace Kelvo;

namespace KelvoTest {

namespace {

// Puts the index in bits 8-23 and the sub-index in bits 0-7: 0x6040/0 gives 0x604000.
uint32_t key(uint16_t Index, uint8_t Sub)
{
    return static_cast<uint32_t>(Index) << 8 | Sub;
}

// Keeps the low Size bytes: Size 2 turns 0x12345 into 0x2345. Size 4 or more is returned whole,
// which avoids a 32-bit shift.
uint32_t masked(uint32_t Value, uint32_t Size)
{
    return Size >= 4 ? Value : Value & ((1U << (8 * Size)) - 1U);
}

} // namespace

void RecordingPeer::add(uint16_t Index, uint8_t Sub, eStdDataType Type, uint32_t Initial)
{
    // A type without a positive size throws, before anything is stored.
    const int Size = sizeOfCANopenType(Type);
    if (Size <= 0)
        throw std::invalid_argument("RecordingPeer::add");
    // The dictionary entry reads and writes this slot directly.
    uint32_t& Value = m_Values[key(Index, Sub)];
    Value = masked(Initial, static_cast<uint32_t>(Size));
    // Remembered so that later writes can be masked to the entry's size.
    m_Sizes[key(Index, Sub)] = static_cast<uint32_t>(Size);
    // The value's first bytes hold the entry on this little-endian host.
    CLocalObjDicEntry* pEntry = addObjDicEntry(Index, Sub, &Value, static_cast<uint32_t>(Size), Type,
                                               CONSIDER_ENDIAN, OD_RW, MAP_NO, nullptr);
    // Routes each SDO write to this entry through onWrite.
    pEntry->setEntryWriteCallback(CLocalObjDicEntry::tWriteCallback(this, &RecordingPeer::onWrite));
}

// Unknown keys throw std::out_of_range; takes no lock itself.
uint32_t& RecordingPeer::stored(uint16_t Index, uint8_t Sub)
{
    return m_Values.at(key(Index, Sub));
}

uint32_t RecordingPeer::value(uint16_t Index, uint8_t Sub)
{
    CObjDicAccessGuard Guard(objectDictionary());
    return stored(Index, Sub);
}

void RecordingPeer::setValue(uint16_t Index, uint8_t Sub, uint32_t Value)
{
    CObjDicAccessGuard Guard(objectDictionary());
    stored(Index, Sub) = masked(Value, m_Sizes.at(key(Index, Sub)));
}

// One-shot: the next write to the entry consumes it.
void RecordingPeer::refuseNextWrite(uint16_t Index, uint8_t Sub, uint32_t AbortCode)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_Refusals[key(Index, Sub)] = AbortCode;
}

bool RecordingPeer::onWrite(CLocalObjDicEntry* pEntry, CObjDicWriteParam& Param)
{
    // Called with the dictionary lock held.
    const uint16_t Index = pEntry->index();
    const uint8_t Sub = pEntry->subIndex();
    // Checked first and erased, so the write after a refused one succeeds; Param carries the abort
    // code back.
    const auto Refusal = m_Refusals.find(key(Index, Sub));
    if (Refusal != m_Refusals.end()) {
        Param.SdoAbortCode = Refusal->second;
        m_Refusals.erase(Refusal);
        return false;
    }
    const uint32_t Size = m_Sizes.at(key(Index, Sub));
    // Four bytes are read and then masked, so an 8-bit entry records only its low byte.
    const uint32_t New = masked(Param.data<uint32_t>(), Size);
    // Read before writeData, so written receives both the old and the new value.
    const uint32_t Old = stored(Index, Sub);
    {
        // A separate mutex, because writes and clearWrites do not take the dictionary guard.
        std::lock_guard<std::mutex> Guard(m_WritesMutex);
        m_Writes.push_back({Index, Sub, New});
    }
    pEntry->writeData(Param.pData);
    written(Index, Sub, Old, New);
    return true;
}

void RecordingPeer::written(uint16_t, uint8_t, uint32_t, uint32_t) {}

std::vector<RecordingPeer::Write> RecordingPeer::writes()
{
    std::lock_guard<std::mutex> Guard(m_WritesMutex);
    return m_Writes;
}

std::vector<std::string> RecordingPeer::writeTexts()
{
    std::vector<std::string> Out;
    for (const Write& W : writes()) {
        char Buf[40];
        // A write of 0x0F to 0x6040/0 gives "6040:00=F".
        std::snprintf(Buf, sizeof(Buf), "%04X:%02X=%X", W.Index, W.Sub, W.Value);
        Out.push_back(Buf);
    }
    return Out;
}

void RecordingPeer::clearWrites()
{
    std::lock_guard<std::mutex> Guard(m_WritesMutex);
    m_Writes.clear();
}

// ---------------------------------------------------------------------------

namespace {
// Axes are 0x800 apart in index and PDO records 64 apart per axis: axis 1 has its control word at
// 0x6840 and its first receive PDO at 0x1440.
constexpr uint16_t AxisOffset = 0x800;
constexpr uint16_t PdoOffset = 64;
} // namespace

TmcmPeer::TmcmPeer(uint8_t NodeId) : RecordingPeer(NodeId)
{
    for (uint16_t Axis = 0; Axis < 3; ++Axis) {
        const uint16_t Base = static_cast<uint16_t>(AxisOffset * Axis);
        add(0x6040 + Base, 0, CO_UNSIGNED16);
        add(0x6041 + Base, 0, CO_UNSIGNED16, 0x0027);
        add(0x6060 + Base, 0, CO_INTEGER8);
        add(0x6061 + Base, 0, CO_INTEGER8);
        add(0x6064 + Base, 0, CO_INTEGER32);
        add(0x607A + Base, 0, CO_INTEGER32);
        add(0x6081 + Base, 0, CO_UNSIGNED32);
        add(0x6098 + Base, 0, CO_INTEGER8);
        add(0x6502 + Base, 0, CO_UNSIGNED32, 0x21);
        for (uint16_t Pdo = 0; Pdo < 3; ++Pdo) {
            const uint16_t Rec = static_cast<uint16_t>(PdoOffset * Axis + Pdo);
            // The COB-IDs start invalid (bit 31 set). For node 5, axis 1, PDO 2, this gives
            // 0x80000000 | (0x200 + 0x200 + 5 + 1) = 0x80000406.
            add(0x1400 + Rec, 1, CO_UNSIGNED32, 0x80000000U | (0x200U + 0x100U * Pdo + NodeId + Axis));
            add(0x1400 + Rec, 2, CO_UNSIGNED8, 255);
            add(0x1600 + Rec, 0, CO_UNSIGNED8);
            add(0x1600 + Rec, 1, CO_UNSIGNED32);
            add(0x1800 + Rec, 1, CO_UNSIGNED32, 0x80000000U | (0x180U + 0x100U * Pdo + NodeId + Axis));
            add(0x1800 + Rec, 2, CO_UNSIGNED8, 254);
            add(0x1800 + Rec, 3, CO_UNSIGNED16);
            add(0x1800 + Rec, 5, CO_UNSIGNED16);
            add(0x1A00 + Rec, 0, CO_UNSIGNED8);
            add(0x1A00 + Rec, 1, CO_UNSIGNED32);
        }
    }
}

void TmcmPeer::written(uint16_t Index, uint8_t, uint32_t Old, uint32_t New)
{
    if (Index < 0x6000 || Index >= 0x6000 + 3 * AxisOffset)
        return;
    // For index 0x6840, Base = 0x840 / 0x800 * 0x800 = 0x800, so Object is 0x6040.
    const uint16_t Base = static_cast<uint16_t>((Index - 0x6000) / AxisOffset * AxisOffset);
    const uint16_t Object = static_cast<uint16_t>(Index - Base);
    if (Object == 0x6060) {
        stored(0x6061 + Base, 0) = New;
        return;
    }
    if (Object != 0x6040)
        return;
    uint32_t& Status = stored(0x6041 + Base, 0);
    // Control low nibble 0x0F sets the status bits under mask 0x6F to 0x27, and 0x07 sets them to
    // 0x23; any other nibble leaves them. Status 0x0027 with control 0x07 becomes 0x0023.
    if ((New & 0x0F) == 0x0F)
        Status = (Status & ~0x006FU) | 0x0027U;
    else if ((New & 0x0F) == 0x07)
        Status = (Status & ~0x006FU) | 0x0023U;
    // A rising bit 4 sets status bit 12 unless acknowledgement is suppressed; bit 4 low clears it,
    // and a held-high bit 4 leaves it.
    const bool Rising4 = (New & 0x10) && !(Old & 0x10);
    if (Rising4 && !m_NeverAcknowledge)
        Status |= 0x1000U;
    else if (!(New & 0x10))
        Status &= ~0x1000U;
}

void TmcmPeer::setStatusWord(uint8_t Axis, uint16_t Value)
{
    setValue(static_cast<uint16_t>(0x6041 + AxisOffset * Axis), 0, Value);
}

uint16_t TmcmPeer::statusWord(uint8_t Axis)
{
    return static_cast<uint16_t>(value(static_cast<uint16_t>(0x6041 + AxisOffset * Axis), 0));
}

// Sets both the mode and its display under one guard, storing the int8 as its unsigned byte.
void TmcmPeer::setModeDisplay(uint8_t Axis, int8_t Mode)
{
    CObjDicAccessGuard Guard(objectDictionary());
    stored(static_cast<uint16_t>(0x6060 + AxisOffset * Axis), 0) = static_cast<uint8_t>(Mode);
    stored(static_cast<uint16_t>(0x6061 + AxisOffset * Axis), 0) = static_cast<uint8_t>(Mode);
}

void TmcmPeer::setNeverAcknowledge(bool bNever)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_NeverAcknowledge = bNever;
}

// Filters the recorded writes to this axis's control word, in the order they were made.
std::vector<uint16_t> TmcmPeer::controlWords(uint8_t Axis)
{
    std::vector<uint16_t> Words;
    const uint16_t Index = static_cast<uint16_t>(0x6040 + AxisOffset * Axis);
    for (const Write& W : writes())
        if (W.Index == Index)
            Words.push_back(static_cast<uint16_t>(W.Value));
    return Words;
}

// ---------------------------------------------------------------------------

ElmoPeer::ElmoPeer(uint8_t NodeId) : RecordingPeer(NodeId)
{
    // Subs 1-24 of 0x2F00 and 0x2F01 are 32-bit integer and real entries, all starting at 0.
    add(0x20FC, 1, CO_UNSIGNED16);
    add(0x20FC, 2, CO_UNSIGNED16);
    for (uint8_t Sub = 1; Sub <= 24; ++Sub) {
        add(0x2F00, Sub, CO_INTEGER32);
        add(0x2F01, Sub, CO_REAL32);
    }
}

} // namespace KelvoTest
