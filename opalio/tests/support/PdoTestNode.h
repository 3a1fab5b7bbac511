#pragma once
// A slave node with four mappable process objects: 0x6040:0 (U16) and
// 0x607A:0 (I32) for receive PDOs, 0x6041:0 (U16) and 0x6064:0 (I32) for
// transmit PDOs. It counts the change callbacks of the received objects.
#include <opalio/slave/SlaveDevice.h>

#include <map>
#include <mutex>

namespace KelvoTest {

class PdoTestNode : public Kelvo::CSlaveDevice {
public:
    explicit PdoTestNode(uint8_t NodeId);

    // Change callbacks of the object so far.
    int changes(uint16_t Index);
    // Values under the dictionary lock.
    uint16_t controlWord();
    int32_t targetPosition();
    void setStatusWord(uint16_t Value);
    void setActualPosition(int32_t Value);

private:
    void onChange(Kelvo::CLocalObjDicEntry* pEntry, const void* pOld);

    uint16_t m_ControlWord = 0;
    int32_t m_TargetPosition = 0;
    uint16_t m_StatusWord = 0;
    int32_t m_ActualPosition = 0;
    std::mutex m_Mutex;
    std::map<uint16_t, int> m_Changes;
};

} // namespace KelvoTest
