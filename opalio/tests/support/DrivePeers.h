#pragma once
// SDO peers of the makers' drive proxies: a server that holds plain objects
// and records every write, the TMCM three-axis module with its axes' objects,
// PDO records and scripted status word, and the Elmo drive's maker objects.
#include <opalio/sdo/SDOServer.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KelvoTest {

class RecordingPeer : public Kelvo::CSDOServer {
public:
    struct Write {
        uint16_t Index;
        uint8_t Sub;
        uint32_t Value;
    };

    explicit RecordingPeer(uint8_t NodeId) : CSDOServer(NodeId) {}

    // An entry of the type's size, read-write, holding Initial.
    void add(uint16_t Index, uint8_t Sub, Kelvo::eStdDataType Type, uint32_t Initial = 0);
    // The stored value, zero-extended.
    uint32_t value(uint16_t Index, uint8_t Sub);
    void setValue(uint16_t Index, uint8_t Sub, uint32_t Value);
    // The next write of the object is refused with the abort code.
    void refuseNextWrite(uint16_t Index, uint8_t Sub, uint32_t AbortCode);

    std::vector<Write> writes();
    // Writes as "IIII:SS=VALUE" (hex).
    std::vector<std::string> writeTexts();
    void clearWrites();

protected:
    // After a write was stored; called with the dictionary lock held.
    virtual void written(uint16_t Index, uint8_t Sub, uint32_t Old, uint32_t New);
    // Under the dictionary lock.
    uint32_t& stored(uint16_t Index, uint8_t Sub);

private:
    bool onWrite(Kelvo::CLocalObjDicEntry* pEntry, Kelvo::CObjDicWriteParam& Param);

    // Map nodes stay in place: the entries point at their values.
    std::map<uint32_t, uint32_t> m_Values;
    std::map<uint32_t, uint32_t> m_Sizes;
    std::map<uint32_t, uint32_t> m_Refusals;
    std::mutex m_WritesMutex;
    std::vector<Write> m_Writes;
};

// The TMCM module as node NodeId: per axis a (0-2) the profile objects at
// +0x800 x a and the PDO records 0x1400/0x1600/0x1800/0x1A00 + 64 x a + n.
// Control words move the status word: 0x0007 clears operation enabled,
// 0x000F sets it, a rising bit 4 sets the set-point acknowledge (bit 12) and
// a cleared bit 4 clears it; a mode written to 0x6060 shows in 0x6061.
class TmcmPeer : public RecordingPeer {
public:
    explicit TmcmPeer(uint8_t NodeId);

    void setStatusWord(uint8_t Axis, uint16_t Value);
    uint16_t statusWord(uint8_t Axis);
    void setModeDisplay(uint8_t Axis, int8_t Mode);
    // Bit 12 never follows bit 4.
    void setNeverAcknowledge(bool bNever);
    // Control words written to the axis, in order.
    std::vector<uint16_t> controlWords(uint8_t Axis);

protected:
    void written(uint16_t Index, uint8_t Sub, uint32_t Old, uint32_t New) override;

private:
    bool m_NeverAcknowledge = false;
};

// The Elmo drive's maker objects: 0x20FC:1-2, 0x2F00:1-24 and 0x2F01:1-24.
class ElmoPeer : public RecordingPeer {
public:
    explicit ElmoPeer(uint8_t NodeId);
};

} // namespace KelvoTest
