#pragma once
// The CiA 402 drive double with the Elmo objects: the analog inputs
// 0x2205/1-2 (INT16), the manufacturer status register 0x1002 (UNSIGNED32,
// mappable), the user integer array entry 0x2F00/1 (INT32) and the
// absolute-encoder functions 0x20FC/1-2 (UNSIGNED16).
#include <ScriptedDs402Drive.h>

#include <cstdint>

namespace AxisTest {

class ElmoDs402Drive : public KelvoTest::ScriptedDs402Drive {
public:
    explicit ElmoDs402Drive(uint8_t NodeId) : ScriptedDs402Drive(NodeId, true, false)
    {
        add(0x2205, 1, &m_Analog[0], Kelvo::CO_INTEGER16, Kelvo::MAP_TPDO);
        add(0x2205, 2, &m_Analog[1], Kelvo::CO_INTEGER16, Kelvo::MAP_TPDO);
        add(0x1002, 0, &m_Status, Kelvo::CO_UNSIGNED32, Kelvo::MAP_TPDO);
        add(0x2F00, 1, &m_UserInteger, Kelvo::CO_INTEGER32, Kelvo::MAP_NO);
        add(0x20FC, 1, &m_EncoderFunction[0], Kelvo::CO_UNSIGNED16, Kelvo::MAP_NO);
        add(0x20FC, 2, &m_EncoderFunction[1], Kelvo::CO_UNSIGNED16, Kelvo::MAP_NO);
        startCycle();
    }
    ~ElmoDs402Drive() override { stopCycle(); }
    void setAnalog(int Channel, uint16_t Raw)
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        m_Analog[Channel] = static_cast<int16_t>(Raw);
    }
    void setManufacturerStatus(uint32_t Status)
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        m_Status = Status;
    }

protected:
    bool isSigned32(uint16_t Index) const override
    {
        return Index == 0x2F00 || ScriptedDs402Drive::isSigned32(Index);
    }

private:
    int16_t m_Analog[2] = {0, 0};
    uint32_t m_Status = 0;
    int32_t m_UserInteger = 0;
    uint16_t m_EncoderFunction[2] = {0, 0};
};

} // namespace AxisTest
