#pragma once
// EPOS and EPOS4 drive doubles: the CiA 402 double with the maker's objects,
// a product code in 0x1018:2, and the firmware object 0x2FFF whose
// sub-indices keep the bytes written to them and can refuse a write.
#include <ScriptedDs402Drive.h>

#include <cstdint>
#include <map>
#include <vector>

namespace KelvoTest {

class ScriptedEposDrive : public ScriptedDs402Drive {
public:
    enum Generation {
        Epos,
        Epos4
    };

    // The product code's bits 20 to 23 give the controller version; a
    // version-1 EPOS keeps a 16-bit encoder pulse number.
    ScriptedEposDrive(uint8_t NodeId, Generation Gen, uint32_t ProductCode = 0x00210000);
    ~ScriptedEposDrive() override;

    void setRevisionNumber(uint32_t Revision);
    void setHomePosition(int32_t Position);
    int32_t homePosition();
    void setFollowingError(int16_t Value);
    void setVelocityDemand(int32_t Value);
    void setAveragedVelocity(int32_t Value);
    void setPulseNumber(uint32_t Value);
    void setCustomMemory(unsigned Index, uint32_t Value);
    // EPOS: the Dosira pump's layout of the customer memory 0x200C: sub 1
    // gear numerator, 2 axis length, 3 configuration word, 4 gear
    // denominator.
    void setDosiraMemory(uint32_t Numerator, uint32_t AxisLength, uint32_t ConfigWord, uint32_t Denominator);
    void setDigitalOutputs(uint16_t States);
    void setExecMask(uint16_t Mask);
    void setCapturedPosition(unsigned Sub, int32_t Position);
    // Capture counter 0x2074:4.
    void setMarkerCounter(uint16_t Count);
    void setAnalogIn(unsigned Channel, int16_t Value);
    void setEposInputs(uint16_t States);
    // Input functions 0x2071:2.
    void setEposInputMask(uint16_t Mask);
    uint16_t eposOutputs();
    // Maximum profile velocity 0x607F and the notation indices of velocity
    // 0x608B and acceleration 0x608D.
    void setMaxProfileVelocity(uint32_t Velocity);
    void setNotationIndices(int8_t Velocity, int8_t Acceleration);
    // EPOS4: analog inputs 0x3160:1-2 and analog outputs 0x3182:1-2.
    void setEpos4AnalogIn(unsigned Channel, int16_t Value);
    int32_t epos4AnalogOut(unsigned Channel);
    void setEpos4AnalogOut(unsigned Channel, int32_t Value);
    // EPOS4: digital-input polarity 0x3141:2 and the trailing special bits
    // of the SSI encoder 0x3012:6 (custom persistent memory 0x210C:1-4 is
    // setCustomMemory).
    void setDigitalInputPolarity(uint16_t Polarity);
    uint16_t digitalInputPolarity();
    void setSsiSpecialBits(uint16_t Bits);

    // Bytes last stored in 0x2FFF:Sub (1 to 5).
    std::vector<uint8_t> firmwareBytes(uint8_t Sub);
    // Writes of 0x2FFF:Sub stored so far.
    int firmwareWrites(uint8_t Sub);
    // The next write of 0x2FFF:Sub is refused.
    void refuseFirmwareWrite(uint8_t Sub);

protected:
    bool isSigned32(uint16_t Index) const override;

private:
    bool onFirmwareWrite(Kelvo::CLocalObjDicEntry* pEntry, Kelvo::CObjDicWriteParam& Param);

    uint16_t m_Software = 0x2126;
    uint32_t m_CustomMemory[4] = {0, 0, 0, 0};
    int16_t m_CurrentAveraged = 0;
    int32_t m_VelocityAveraged = 0;
    int32_t m_VelocityDemand = 0;
    uint16_t m_DigIn[4] = {0, 0, 0, 0};
    int32_t m_MarkerPositions[3] = {0, 0, 0};
    uint8_t m_EdgeType = 0;
    uint8_t m_CaptureMode = 0;
    uint16_t m_MarkerCounter = 0;
    uint16_t m_DigOut[3] = {0, 0, 0};
    int16_t m_AnalogIn[2] = {0, 0};
    int32_t m_HomePosition = 0;
    int16_t m_FollowingError = 0;
    uint16_t m_PulseNumber16 = 0;
    uint32_t m_PulseNumber32 = 0;
    uint8_t m_Password[4] = {0, 0, 0, 0};
    std::map<uint8_t, std::vector<uint8_t>> m_Firmware;
    std::map<uint8_t, int> m_FirmwareWrites;
    std::map<uint8_t, bool> m_FirmwareRefusals;
    uint32_t m_MaxProfileVelocity = 0;
    int8_t m_VelocityNotation = 0;
    int8_t m_AccelerationNotation = 0;
    int16_t m_Epos4AnalogIn[2] = {0, 0};
    int32_t m_Epos4AnalogOut[2] = {0, 0};
    uint16_t m_DigitalInputPolarity = 0;
    uint16_t m_SsiSpecialBits = 0;
};

} // namespace KelvoTest
