#pragma once
// Layer-setting-services frame: command specifier in byte 0, parameters in
// bytes 1-7, multi-byte values little-endian.
#include <opalio/common/CANMsg.h>
#include <opalio/device/IdentityObject.h>

#include <cstdint>

namespace Kelvo {

// Index of a bit rate in the CiA bit-timing table (index 5 is not used).
enum eCiABitRate : uint8_t {
    CiABitRate_KBit_1000 = 0,
    CiABitRate_KBit_800 = 1,
    CiABitRate_KBit_500 = 2,
    CiABitRate_KBit_250 = 3,
    CiABitRate_KBit_125 = 4,
    CiABitRate_KBit_50 = 6,
    CiABitRate_KBit_20 = 7,
    CiABitRate_KBit_10 = 8,
    CiABitRate_KBit_Auto = 9,
    CiABitRate_Count = 10
};

class CLSSMsg : public CCANMsg {
public:
    enum eCommands : uint8_t {
        Command_SwitchStateGlobal = 0x04,
        Command_ConfigureNodeId = 0x11,
        Command_ConfigureBitrate = 0x13,
        Command_ActivateBitrate = 0x15,
        Command_StoreConfig = 0x17,
        Command_SwitchStateSelectiveVendorId = 0x40,
        Command_SwitchStateSelectiveProductCode = 0x41,
        Command_SwitchStateSelectiveRevision = 0x42,
        Command_SwitchStateSelectiveSerialNumber = 0x43,
        Command_SwitchStateSelectiveAcknowledged = 0x44,
        Command_IdentifyVendor = 0x46,
        Command_IdentifyProductcode = 0x47,
        Command_IdentifyRevisionLow = 0x48,
        Command_IdentifyRevisionHigh = 0x49,
        Command_IdentifySerialNumberLow = 0x4A,
        Command_IdentifySerialNumberHigh = 0x4B,
        Command_IdentifyNonConfiguredSlaves = 0x4C,
        Command_SlaveIdentified = 0x4F,
        Command_NonConfiguredSlaveIdentified = 0x50,
        Command_FastScan = 0x51,
        Command_InquireVendor = 0x5A,
        Command_InquireProductCode = 0x5B,
        Command_InquireRevision = 0x5C,
        Command_InquireSerialNumber = 0x5D,
        Command_InquireNodeId = 0x5E
    };
    enum eStates : uint8_t { State_Waiting = 0, State_Configuration = 1 };
    enum eIndex : uint8_t { Index_Command = 0, Index_ParameterByte1 = 1, Index_ParameterByte2 = 2 };

    // DLC 8, data frame, 11-bit identifier, data 0.
    explicit CLSSMsg(uint32_t CanId = 0);
    CLSSMsg(const CLSSMsg&) = default;
    CLSSMsg& operator=(const CLSSMsg&) = default;
    // Copies identifier word, time stamp, DLC and data.
    CLSSMsg& operator=(const CCANMsg& rMsg);

    void setSwitchStateGlobalConfiguration();
    void setSwitchStateGlobalWaiting();
    // 0x40 + part for the parts 0-3; a larger part leaves byte 0 as it is.
    void setSwitchStateSelectiveToConfiguration(CIdentityObject::Index Part, uint32_t Value);
    void setConfigureNodeId(int8_t NodeId);
    void setConfigureBitRate(eCiABitRate BitRate);
    void setActivateBitRate(uint16_t SwitchDelay_ms);
    void setIdentifyNonConfigured();
    void setIdentifyVendorId(uint32_t Value);
    void setIdentifyProductCode(uint32_t Value);
    void setIdentifyRevisionLower(uint32_t Value);
    void setIdentifyRevisionUpper(uint32_t Value);
    void setIdentifySerialLower(uint32_t Value);
    void setIdentifySerialUpper(uint32_t Value);
    void setStoreConfiguration();
    void setInquireNodeId();
    // 0x5A + part for the parts 0-3; a larger part leaves byte 0 as it is.
    void setInquireLSSAddress(CIdentityObject::Index Part);

    uint8_t inquiredNodeId() const { return m_Data.bytes[Index_ParameterByte1]; }
    uint32_t inquiredLSSAddress() const;
    bool isInquiry() const;
    // An inquiry answer, or an answer whose byte 1 is 0.
    bool isSuccessfull() const;
    int8_t lssError() const { return static_cast<int8_t>(m_Data.bytes[Index_ParameterByte1]); }
    // Command specifier in the low byte, error code in the high byte.
    uint16_t error() const;
    bool isNonConfiguredIdentfied() const { return command() == Command_NonConfiguredSlaveIdentified; }
    bool isLSSAddressIdentified() const { return command() == Command_SlaveIdentified; }
    bool isSlaveSwitchedToConfiguration() const { return command() == Command_SwitchStateSelectiveAcknowledged; }
    uint8_t command() const { return m_Data.bytes[Index_Command]; }
    // The command specifier of the slaves' answer to a request, 0 for a
    // request that is not answered.
    static uint8_t answerCommand(uint8_t RequestCommand);
    // An answer with this command specifier: a data frame of 8 bytes whose
    // byte 0 is the (non-zero) command.
    bool isAnswer(uint8_t Command) const;

    // Used by the answer box.
    bool m_Blocked = false;

private:
    void setCommandAndValue(uint8_t Command, uint32_t Value);
};

// The address range of the identify service.
class CLSSAddressRange {
public:
    uint32_t serialMin() const { return m_MinimumSerial; }
    uint32_t serialMax() const { return m_MaximumSerial; }
    uint32_t revisionMin() const { return m_MinimumRevision; }
    uint32_t revisionMax() const { return m_MaximumRevision; }
    uint32_t vendorId() const { return m_VendorId; }
    uint32_t productCode() const { return m_ProductCode; }
    void setSerialRange(uint32_t Min, uint32_t Max)
    {
        m_MinimumSerial = Min;
        m_MaximumSerial = Max;
    }
    void setRevisionRange(uint32_t Min, uint32_t Max)
    {
        m_MinimumRevision = Min;
        m_MaximumRevision = Max;
    }
    void setVendorId(uint32_t Value) { m_VendorId = Value; }
    void setProductCode(uint32_t Value) { m_ProductCode = Value; }

private:
    uint32_t m_MinimumSerial = 0;
    uint32_t m_MaximumSerial = 0;
    uint32_t m_MinimumRevision = 0;
    uint32_t m_MaximumRevision = 0;
    uint32_t m_VendorId = 0;
    uint32_t m_ProductCode = 0;
};

} // namespace Kelvo
