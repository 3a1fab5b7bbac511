/*
 * Builds the EPOS and EPOS4 doubles on top of the CiA 402 double. The constructor keeps the base's
 * processing cycle from starting, registers the generation's own objects through the base's
 * recording add, and only then starts the cycle; the destructor stops the cycle before these
 * members go. Each script setter and getter takes the object-dictionary guard, the lock
 * onFirmwareWrite is called under, so a script change and a firmware write do not interleave. The
 * firmware object 0x2FFF is kept apart from the write record: its sub-indices go to
 * onFirmwareWrite, which keeps each payload and a per-sub count and can refuse one write on
 * request.
 */
#include "ScriptedEposDrive.h"

using namespace Kelvo;

namespace KelvoTest {

// Passing false to the base keeps its cycle from starting, so the node is never run while entries
// are still being added. Which objects are registered depends on Gen and, for an EPOS, on the
// product code: the default 0x00210000 gives (0x00210000 >> 20) & 0x0F = 2, so 0x2210:1 is the
// 32-bit pulse number.
ScriptedEposDrive::ScriptedEposDrive(uint8_t NodeId, Generation Gen, uint32_t ProductCode)
    : ScriptedDs402Drive(NodeId, true, false)
{
    // Set before the cycle starts, so the product code is in place from the first time the node is
    // run.
    d_ptr->CommonObjDic.ProductCode = ProductCode;
    // The node's own node-id and bit-rate objects take the drive's codes.
    recordWrites(0x2000, 0);
    recordWrites(0x2001, 0);
    // The entries from here to the generation branch are registered for both generations.
    add(0x606B, 0, &m_VelocityDemand, CO_INTEGER32, MAP_TPDO);
    add(0x607F, 0, &m_MaxProfileVelocity, CO_UNSIGNED32, MAP_RPDO);
    add(0x608B, 0, &m_VelocityNotation, CO_INTEGER8, MAP_NO);
    add(0x608D, 0, &m_AccelerationNotation, CO_INTEGER8, MAP_NO);
    // EPOS layout: manufacturer objects in the 0x2000 range. Several members are reused at other
    // indices in the EPOS4 branch, so a setter changes whichever entry the generation registered.
    if (Gen == Epos) {
        add(0x2003, 1, &m_Software, CO_UNSIGNED16, MAP_NO);
        // Customer memory subs 1 to 4 map to m_CustomMemory[0] to [3], the array setCustomMemory
        // and setDosiraMemory write.
        for (uint8_t i = 0; i < 4; ++i)
            add(0x200C, static_cast<uint8_t>(i + 1), &m_CustomMemory[i], CO_UNSIGNED32, MAP_NO);
        add(0x2027, 0, &m_CurrentAveraged, CO_INTEGER16, MAP_TPDO);
        add(0x2028, 0, &m_VelocityAveraged, CO_INTEGER32, MAP_TPDO);
        for (uint8_t i = 0; i < 4; ++i)
            add(0x2071, static_cast<uint8_t>(i + 1), &m_DigIn[i], CO_UNSIGNED16, MAP_TPDO);
        // 0x2074 mixes captured positions with capture settings: subs 1, 5 and 6 are
        // m_MarkerPositions[0], [1] and [2], the mapping setCapturedPosition follows.
        add(0x2074, 1, &m_MarkerPositions[0], CO_INTEGER32, MAP_TPDO);
        add(0x2074, 2, &m_EdgeType, CO_UNSIGNED8, MAP_NO);
        add(0x2074, 3, &m_CaptureMode, CO_UNSIGNED8, MAP_NO);
        add(0x2074, 4, &m_MarkerCounter, CO_UNSIGNED16, MAP_NO);
        add(0x2074, 5, &m_MarkerPositions[1], CO_INTEGER32, MAP_TPDO);
        add(0x2074, 6, &m_MarkerPositions[2], CO_INTEGER32, MAP_TPDO);
        for (uint8_t i = 0; i < 3; ++i)
            add(0x2078, static_cast<uint8_t>(i + 1), &m_DigOut[i], CO_UNSIGNED16, MAP_RPDO);
        add(0x207C, 1, &m_AnalogIn[0], CO_INTEGER16, MAP_TPDO);
        add(0x207C, 2, &m_AnalogIn[1], CO_INTEGER16, MAP_TPDO);
        add(0x2081, 0, &m_HomePosition, CO_INTEGER32, MAP_RPDO);
        add(0x20F4, 0, &m_FollowingError, CO_INTEGER16, MAP_TPDO);
        // With ProductCode 0x00110000 the shift gives 1, and the 16-bit member backs 0x2210:1. Any
        // other version, including 0, uses the 32-bit member.
        if (((ProductCode >> 20) & 0x0F) == 1)
            add(0x2210, 1, &m_PulseNumber16, CO_UNSIGNED16, MAP_NO);
        else
            add(0x2210, 1, &m_PulseNumber32, CO_UNSIGNED32, MAP_NO);
        // One callback object serves all five sub-indices; onFirmwareWrite tells them apart by the
        // entry's sub-index.
        const CLocalObjDicEntry::tWriteCallback Keep(this, &ScriptedEposDrive::onFirmwareWrite);
        // Sub 1 has four bytes of storage and subs 2 to 5 have none. All five are write-only
        // domains outside the base's write record, so their payloads are seen only through
        // firmwareBytes and firmwareWrites.
        addObjDicEntry(0x2FFF, 1, m_Password, sizeof(m_Password), CO_DOMAIN, IGNORE_ENDIAN, OD_WO, MAP_NO, nullptr)
            ->setEntryWriteCallback(Keep);
        for (uint8_t Sub = 2; Sub <= 5; ++Sub)
            addObjDicEntry(0x2FFF, Sub, nullptr, 0, CO_DOMAIN, IGNORE_ENDIAN, OD_WO, MAP_NO, nullptr)
                ->setEntryWriteCallback(Keep);
    } else {
        // EPOS4 layout: custom memory moves to 0x210C, the pulse number to 0x3000:5 (always
        // 32-bit), the home position to 0x30B0 and the averaged velocity to 0x30D3:1. There is no
        // 0x2FFF, so firmwareBytes stays empty and firmwareWrites stays at 0.
        for (uint8_t i = 0; i < 4; ++i)
            add(0x210C, static_cast<uint8_t>(i + 1), &m_CustomMemory[i], CO_UNSIGNED32, MAP_NO);
        add(0x3000, 5, &m_PulseNumber32, CO_UNSIGNED32, MAP_NO);
        add(0x30B0, 0, &m_HomePosition, CO_INTEGER32, MAP_RPDO);
        add(0x30D3, 1, &m_VelocityAveraged, CO_INTEGER32, MAP_TPDO);
        add(0x3160, 1, &m_Epos4AnalogIn[0], CO_INTEGER16, MAP_TPDO);
        add(0x3160, 2, &m_Epos4AnalogIn[1], CO_INTEGER16, MAP_TPDO);
        add(0x3182, 1, &m_Epos4AnalogOut[0], CO_INTEGER32, MAP_RPDO);
        add(0x3182, 2, &m_Epos4AnalogOut[1], CO_INTEGER32, MAP_RPDO);
        add(0x3141, 2, &m_DigitalInputPolarity, CO_UNSIGNED16, MAP_NO);
        add(0x3012, 6, &m_SsiSpecialBits, CO_UNSIGNED16, MAP_NO);
    }
    // Last step, taken only once all of the generation's entries are in the dictionary.
    startCycle();
}

ScriptedEposDrive::~ScriptedEposDrive()
{
    // Stopped here, while the members these entries point at are still alive. Waiting for the base
    // destructor would leave the node running against this class's destroyed members.
    stopCycle();
}

bool ScriptedEposDrive::isSigned32(uint16_t Index) const
{
    // These three indices hold int32 members in this class, so their 4-byte writes are recorded as
    // signed values. Every other index is left to the base's rule.
    return Index == 0x2081 || Index == 0x30B0 || Index == 0x3182 || ScriptedDs402Drive::isSigned32(Index);
}

bool ScriptedEposDrive::onFirmwareWrite(CLocalObjDicEntry* pEntry, CObjDicWriteParam& Param)
{
    // Called with the dictionary lock held.
    const uint8_t Sub = pEntry->subIndex();
    // A refusal is one-shot: the flag is cleared here, so the next write to the same sub is
    // stored. operator[] reads an unseen sub as false.
    if (m_FirmwareRefusals[Sub]) {
        m_FirmwareRefusals[Sub] = false;
        // The write is refused with this abort code and is neither stored nor counted.
        Param.SdoAbortCode = 0x08000020;
        return false;
    }
    const uint8_t* pBytes = static_cast<const uint8_t*>(Param.pData);
    // Each write replaces the whole payload; a write with DataSize 0 leaves an empty vector.
    m_Firmware[Sub].assign(pBytes, pBytes + Param.DataSize);
    ++m_FirmwareWrites[Sub];
    return true;
}

std::vector<uint8_t> ScriptedEposDrive::firmwareBytes(uint8_t Sub)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // operator[] inserts an empty vector for a sub never written, so such a sub returns no bytes.
    return m_Firmware[Sub];
}

int ScriptedEposDrive::firmwareWrites(uint8_t Sub)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // A sub never written counts 0.
    return m_FirmwareWrites[Sub];
}

void ScriptedEposDrive::refuseFirmwareWrite(uint8_t Sub)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // Consumed by the next onFirmwareWrite on this sub.
    m_FirmwareRefusals[Sub] = true;
}

void ScriptedEposDrive::setRevisionNumber(uint32_t Revision)
{
    CObjDicAccessGuard Guard(objectDictionary());
    d_ptr->CommonObjDic.RevisionNumber = Revision;
}

void ScriptedEposDrive::setHomePosition(int32_t Position)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // Backs 0x2081 on an EPOS and 0x30B0 on an EPOS4.
    m_HomePosition = Position;
}

int32_t ScriptedEposDrive::homePosition()
{
    CObjDicAccessGuard Guard(objectDictionary());
    return m_HomePosition;
}

void ScriptedEposDrive::setFollowingError(int16_t Value)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // Only an EPOS maps this member (0x20F4). On an EPOS4 the value is stored, but no entry shows
    // it.
    m_FollowingError = Value;
}

void ScriptedEposDrive::setVelocityDemand(int32_t Value)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // Backs 0x606B, which both generations register.
    m_VelocityDemand = Value;
}

void ScriptedEposDrive::setAveragedVelocity(int32_t Value)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // Backs 0x2028 on an EPOS and 0x30D3:1 on an EPOS4.
    m_VelocityAveraged = Value;
}

void ScriptedEposDrive::setPulseNumber(uint32_t Value)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // Both members are set because the product code decides which one is registered. The 16-bit
    // member keeps only the low half, so 70000 reads back as 4464 from a version-1 EPOS.
    m_PulseNumber16 = static_cast<uint16_t>(Value);
    m_PulseNumber32 = Value;
}

void ScriptedEposDrive::setCustomMemory(unsigned Index, uint32_t Value)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // Index 0 to 3 is sub 1 to 4 of 0x200C or 0x210C; larger indices are ignored.
    if (Index < 4)
        m_CustomMemory[Index] = Value;
}

void ScriptedEposDrive::setDosiraMemory(uint32_t Numerator, uint32_t AxisLength, uint32_t ConfigWord,
                                        uint32_t Denominator)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_CustomMemory[0] = Numerator;
    m_CustomMemory[1] = AxisLength;
    m_CustomMemory[2] = ConfigWord;
    m_CustomMemory[3] = Denominator;
}

void ScriptedEposDrive::setDigitalOutputs(uint16_t States)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // Writes 0x2078:1. Called through a ScriptedEposDrive, this overload hides the base's
    // setDigitalOutputs(uint32_t), so the CiA 402 outputs 0x60FE:1 need a base-class reference.
    m_DigOut[0] = States;
}

void ScriptedEposDrive::setExecMask(uint16_t Mask)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // Writes 0x2071:4.
    m_DigIn[3] = Mask;
}

void ScriptedEposDrive::setCapturedPosition(unsigned Sub, int32_t Position)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // Sub 1 is element 0, and subs 5 and 6 are elements 1 and 2 (Sub - 4). Any other sub,
    // including 2 to 4, changes nothing.
    if (Sub == 1)
        m_MarkerPositions[0] = Position;
    else if (Sub == 5 || Sub == 6)
        m_MarkerPositions[Sub - 4] = Position;
}

void ScriptedEposDrive::setMarkerCounter(uint16_t Count)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_MarkerCounter = Count;
}

void ScriptedEposDrive::setAnalogIn(unsigned Channel, int16_t Value)
{
    CObjDicAccessGuard Guard(objectDictionary());
    if (Channel < 2)
        m_AnalogIn[Channel] = Value;
}

void ScriptedEposDrive::setEposInputs(uint16_t States)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_DigIn[0] = States;
}

void ScriptedEposDrive::setEposInputMask(uint16_t Mask)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_DigIn[1] = Mask;
}

uint16_t ScriptedEposDrive::eposOutputs()
{
    CObjDicAccessGuard Guard(objectDictionary());
    return m_DigOut[0];
}

void ScriptedEposDrive::setMaxProfileVelocity(uint32_t Velocity)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_MaxProfileVelocity = Velocity;
}

void ScriptedEposDrive::setNotationIndices(int8_t Velocity, int8_t Acceleration)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_VelocityNotation = Velocity;
    m_AccelerationNotation = Acceleration;
}

void ScriptedEposDrive::setEpos4AnalogIn(unsigned Channel, int16_t Value)
{
    CObjDicAccessGuard Guard(objectDictionary());
    if (Channel < 2)
        m_Epos4AnalogIn[Channel] = Value;
}

int32_t ScriptedEposDrive::epos4AnalogOut(unsigned Channel)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // A channel out of range reads as 0 rather than failing.
    return Channel < 2 ? m_Epos4AnalogOut[Channel] : 0;
}

void ScriptedEposDrive::setEpos4AnalogOut(unsigned Channel, int32_t Value)
{
    CObjDicAccessGuard Guard(objectDictionary());
    if (Channel < 2)
        m_Epos4AnalogOut[Channel] = Value;
}

void ScriptedEposDrive::setDigitalInputPolarity(uint16_t Polarity)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_DigitalInputPolarity = Polarity;
}

uint16_t ScriptedEposDrive::digitalInputPolarity()
{
    CObjDicAccessGuard Guard(objectDictionary());
    return m_DigitalInputPolarity;
}

void ScriptedEposDrive::setSsiSpecialBits(uint16_t Bits)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_SsiSpecialBits = Bits;
}

} // namespace KelvoTest
