#pragma once
// What the maxon EPOS generations share as CiA 402 drives: node-id and
// bit-rate objects, the controller version, the referenced-to-home bit, the
// simplified set-point handshake and the object the actual velocity is read
// from.
#include <opalio/common/CANopenTypes.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>

#include <cstdint>

namespace Kelvo {
namespace Epos {

class CEposHomingMode;

// Values of the bit-rate object 0x2001 (code 5 is not used).
enum eCANBitrate : uint8_t {
    KBIT_1000 = 0,
    KBIT_800 = 1,
    KBIT_500 = 2,
    KBIT_250 = 3,
    KBIT_125 = 4,
    KBIT_50 = 6,
    KBIT_20 = 7,
    KBIT_AUTO = 9
};

// The EPOS code of a stack bit rate; a rate without code gives KBIT_AUTO and
// clears *pOk (which may be null).
uint8_t toEposCANBitRate(eBaudRate BaudRate, bool* pOk = nullptr);

enum eStatusWordBits : uint16_t {
    STATUS_WORD_BIT_REFERENCED_TO_HOME = 0x8000
};

// Result code of a bit rate the drive has no code for.
constexpr TErrCode ERR_UNSUPPORTED_BITRATE = -201;
// Result code of an index out of range.
constexpr TErrCode ERR_OUT_OF_RANGE = -513;

namespace ObjDicEntry {

// Objects both generations share.
enum eObjDicIndex : uint16_t {
    H2000_NODE_ID = 0x2000,
    H2001_CAN_BITRATE = 0x2001
};

// Objects of the EPOS.
enum eEposObjDicIndex : uint16_t {
    H2003_VERSION = 0x2003,
    H200C_CUSTOM_PERSISTENT_MEM = 0x200C,
    H2027_CURRENT_ACTUAL_AVERAGED = 0x2027,
    H2028_VELOCITY_ACTUAL_AVERAGED = 0x2028,
    H2070_DIGITAL_IN_CFG = 0x2070,
    H2071_DIGITAL_IN_FUNC = 0x2071,
    H2074_POSITION_MARKER = 0x2074,
    H2078_DIGITAL_OUT_FUNC = 0x2078,
    H2079_DIGITAL_OUT_CFG = 0x2079,
    H207C_ANALOG_IN = 0x207C,
    H2080_CURRENT_THRESHOLD = 0x2080,
    H2081_HOME_POSITION = 0x2081,
    H20F4_FOLLOW_ERR_ACTUAL = 0x20F4,
    H2210_POS_SENSOR_CFG = 0x2210,
    H2FFF_FIRMWARE = 0x2FFF,
    H4430_ANALOG_INPUTS_ADJUSTMENT = 0x4430
};

enum eOD_2003_Version_Subs : uint8_t {
    SUB_H2003_01_SOFTWARE = 1,
    SUB_H2003_02_HARDWARE = 2,
    SUB_H2003_03_APP_NUMBER = 3,
    SUB_H2003_04_APP_VERSION = 4,
    SUB_H2003_05_BASESECTOR = 5
};

enum eOD_2FFF_Firmware_Subs : uint8_t {
    SUB_H2FFF_01_PROGRAMMING_START = 1,
    SUB_H2FFF_02_TOOLS = 2,
    SUB_H2FFF_03_CODE0 = 3,
    SUB_H2FFF_04_CODE1 = 4,
    SUB_H2FFF_05_CODE3 = 5
};

} // namespace ObjDicEntry

class CEposDriveBase : public DS402::CDriveDevice {
public:
    enum eVelocityReadMode : int32_t {
        VelocityReadActual = 0,
        VelocityReadActualAveraged = 1,
        VelocityReadDemand = 2
    };

    explicit CEposDriveBase(CRemoteDevice* pCANopenNode);
    ~CEposDriveBase() override;

    TErrCode initCommParam() override;
    // 1: the EPOS profile position mode; 6: the EPOS homing mode of the
    // earlier generations; others as the CiA 402 drive.
    DS402::COperationMode* createOperationMode(int8_t ModeId) override;

    TErrCode writeNodeId(uint8_t NodeId);
    TErrCode readNodeId(uint8_t& NodeId);
    // -201 without a frame for a rate the drive has no code for.
    TErrCode writeCANBitrate(eBaudRate BaudRate);
    // Bits 20 to 23 of the product code 0x1018:2.
    TErrCode readEposVersion();
    TErrCode readVelocityDemandValue(int32_t& Velocity);
    // 1 when bit 15 of the status word is set, 0 when clear.
    long readIsPositionReferencedToHome();

    void enableSimplifiedHandshake(bool bEnable) { m_SimplifiedHandshake = bEnable; }
    bool isSimplifiedHandshakeEnabled() const { return m_SimplifiedHandshake; }
    // The homing mode when it is the EPOS one, else null.
    CEposHomingMode* homingMode() const;
    eVelocityReadMode velocityReadMode() const { return m_VelocityReadMode; }

protected:
    // Whether a transmit PDO of the node carries the object.
    bool isInputProcessData(uint16_t ObjDicIndex, uint8_t ObjDicSub) const;

    eVelocityReadMode m_VelocityReadMode;
    bool m_SimplifiedHandshake;
};

} // namespace Epos
} // namespace Kelvo
