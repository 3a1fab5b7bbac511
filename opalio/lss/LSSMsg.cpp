/*
 * Builds and reads LSS frames, each eight data bytes long on a standard identifier. Byte 0 is the
 * command, and 32-bit values take bytes 1 to 4, least significant byte first. Setters write only
 * the bytes their service uses, which is why CLSSMaster clears the frame before each service.
 * answerCommand maps a request's command to the command its answer carries. isAnswer and
 * isSuccessfull judge a received frame against that command.
 */
#include "LSSMsg.h"

namespace Kelvo {

CLSSMsg::CLSSMsg(uint32_t CanId) : CCANMsg(CanId, 8, DATA_FRAME, STANDARD_ID) {}

CLSSMsg& CLSSMsg::operator=(const CCANMsg& rMsg)
{
    CCANMsg::operator=(rMsg);
    return *this;
}

void CLSSMsg::setCommandAndValue(uint8_t Command, uint32_t Value)
{
    m_Data.bytes[Index_Command] = Command;
    // Example: 0x12345678 gives bytes 1 to 4 = 0x78, 0x56, 0x34, 0x12.
    for (int i = 0; i < 4; ++i)
        m_Data.bytes[1 + i] = static_cast<uint8_t>(Value >> (8 * i));
}

void CLSSMsg::setSwitchStateGlobalConfiguration()
{
    m_Data.bytes[Index_Command] = Command_SwitchStateGlobal;
    m_Data.bytes[Index_ParameterByte1] = State_Configuration;
}

void CLSSMsg::setSwitchStateGlobalWaiting()
{
    m_Data.bytes[Index_Command] = Command_SwitchStateGlobal;
    m_Data.bytes[Index_ParameterByte1] = State_Waiting;
}

void CLSSMsg::setSwitchStateSelectiveToConfiguration(CIdentityObject::Index Part, uint32_t Value)
{
    // The command is the vendor-id command offset by Part. A Part beyond the serial number leaves
    // the command byte as it was, but the value is still written.
    if (static_cast<unsigned>(Part) <= CIdentityObject::SERIAL_NUMBER)
        m_Data.bytes[Index_Command] = static_cast<uint8_t>(Command_SwitchStateSelectiveVendorId + Part);
    for (int i = 0; i < 4; ++i)
        m_Data.bytes[1 + i] = static_cast<uint8_t>(Value >> (8 * i));
}

void CLSSMsg::setConfigureNodeId(int8_t NodeId)
{
    m_Data.bytes[Index_Command] = Command_ConfigureNodeId;
    m_Data.bytes[Index_ParameterByte1] = static_cast<uint8_t>(NodeId);
}

void CLSSMsg::setConfigureBitRate(eCiABitRate BitRate)
{
    m_Data.bytes[Index_Command] = Command_ConfigureBitrate;
    m_Data.bytes[Index_ParameterByte1] = 0;
    // Byte 1 is fixed at 0, and byte 2 holds the index that configureBaudRate took from
    // BitRateConvMap.
    m_Data.bytes[Index_ParameterByte2] = BitRate;
}

void CLSSMsg::setActivateBitRate(uint16_t SwitchDelay_ms)
{
    m_Data.bytes[Index_Command] = Command_ActivateBitrate;
    // The delay goes low byte first: 200 ms gives byte 1 = 0xC8 and byte 2 = 0x00.
    m_Data.bytes[1] = static_cast<uint8_t>(SwitchDelay_ms & 0xFF);
    m_Data.bytes[2] = static_cast<uint8_t>(SwitchDelay_ms >> 8);
}

void CLSSMsg::setIdentifyNonConfigured()
{
    m_Data.bytes[Index_Command] = Command_IdentifyNonConfiguredSlaves;
}

void CLSSMsg::setIdentifyVendorId(uint32_t Value)
{
    setCommandAndValue(Command_IdentifyVendor, Value);
}

void CLSSMsg::setIdentifyProductCode(uint32_t Value)
{
    setCommandAndValue(Command_IdentifyProductcode, Value);
}

void CLSSMsg::setIdentifyRevisionLower(uint32_t Value)
{
    setCommandAndValue(Command_IdentifyRevisionLow, Value);
}

void CLSSMsg::setIdentifyRevisionUpper(uint32_t Value)
{
    setCommandAndValue(Command_IdentifyRevisionHigh, Value);
}

void CLSSMsg::setIdentifySerialLower(uint32_t Value)
{
    setCommandAndValue(Command_IdentifySerialNumberLow, Value);
}

void CLSSMsg::setIdentifySerialUpper(uint32_t Value)
{
    setCommandAndValue(Command_IdentifySerialNumberHigh, Value);
}

void CLSSMsg::setStoreConfiguration()
{
    m_Data.bytes[Index_Command] = Command_StoreConfig;
}

void CLSSMsg::setInquireNodeId()
{
    m_Data.bytes[Index_Command] = Command_InquireNodeId;
}

void CLSSMsg::setInquireLSSAddress(CIdentityObject::Index Part)
{
    if (static_cast<unsigned>(Part) <= CIdentityObject::SERIAL_NUMBER)
        m_Data.bytes[Index_Command] = static_cast<uint8_t>(Command_InquireVendor + Part);
}

uint32_t CLSSMsg::inquiredLSSAddress() const
{
    uint32_t Value = 0;
    // The inverse of setCommandAndValue: bytes 0x78, 0x56, 0x34, 0x12 in bytes 1 to 4 give
    // 0x12345678.
    for (int i = 3; i >= 0; --i)
        Value = (Value << 8) | m_Data.bytes[1 + i];
    return Value;
}

bool CLSSMsg::isInquiry() const
{
    // Relies on the inquire commands forming one range, from the vendor command to the node-id
    // command.
    return command() >= Command_InquireVendor && command() <= Command_InquireNodeId;
}

bool CLSSMsg::isSuccessfull() const
{
    return isInquiry() || m_Data.bytes[Index_ParameterByte1] == 0;
}

uint8_t CLSSMsg::answerCommand(uint8_t RequestCommand)
{
    switch (RequestCommand) {
    // Configure, store and inquire answers echo the request's command. The last selective switch
    // and the upper identify frame are answered with a different command. Every other request,
    // including the earlier frames of multi-frame services and activate, gets 0, which isAnswer
    // never matches.
    case Command_ConfigureNodeId:
    case Command_ConfigureBitrate:
    case Command_StoreConfig:
    case Command_InquireVendor:
    case Command_InquireProductCode:
    case Command_InquireRevision:
    case Command_InquireSerialNumber:
    case Command_InquireNodeId:
        return RequestCommand;
    case Command_SwitchStateSelectiveSerialNumber:
        return Command_SwitchStateSelectiveAcknowledged;
    case Command_IdentifySerialNumberHigh:
        return Command_SlaveIdentified;
    case Command_IdentifyNonConfiguredSlaves:
        return Command_NonConfiguredSlaveIdentified;
    default:
        return 0;
    }
}

bool CLSSMsg::isAnswer(uint8_t Command) const
{
    // A frame is taken as the answer only if it is a standard-identifier data frame of full length
    // with the expected command. Command 0 never matches, so nothing is accepted while no service
    // waits.
    return Command != 0 && !isRTR() && !isExtended() && getDataLen() == CAN_MAX_DLC && command() == Command;
}

uint16_t CLSSMsg::error() const
{
    // Example: command byte 0x11 and first parameter byte 0x01 give 0x0111.
    return static_cast<uint16_t>(m_Data.bytes[Index_Command] | (m_Data.bytes[Index_ParameterByte1] << 8));
}

} // namespace Kelvo
