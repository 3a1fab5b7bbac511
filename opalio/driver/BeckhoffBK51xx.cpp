/*
 * Builds readable texts for a bus coupler's emergency frames, on top of the generic DS401 I/O
 * device. Byte 2 of the data selects which error bit field to decode: byte 4 for device errors or
 * byte 3 for communication errors. Byte 5 is the trigger, and bytes 6 and 7 carry the K-bus error
 * code, the terminal and the channel. getEmcyErrMsgEx joins the standard code text, the bit-field
 * text and the trigger text. For error code 0 it reports the trigger as resolved and says what is
 * still set.
 */
#include "BeckhoffBK51xx.h"

#include <opalio/emcy/EmcyMsg.h>

#include <cstdio>

namespace Kelvo {

namespace {

constexpr uint8_t ERR_REG_DEVICE_ERRORS = 0x81;
constexpr uint8_t ERR_REG_COMM_ERRORS = 0x91;
constexpr uint8_t TRIGGER_K_BUS_ERROR = 15;
constexpr uint8_t TRIGGER_TERMINAL_ERROR = 16;

std::string hex(unsigned Value)
{
    char Buf[16];
    // A 16-byte buffer is enough: an unsigned value needs at most 8 hex digits plus the
    // terminator.
    std::snprintf(Buf, sizeof(Buf), "%x", Value);
    return Buf;
}

struct BitText {
    uint8_t Mask;
    const char* Text;
};

// Each entry maps one bit to a text. Bits not listed add nothing, so 0x08 here yields only the
// prefix and hex value.
const BitText DeviceErrorTexts[] = {
    {0x01, " Terminal error"},
    {0x02, " K-bus error / IP-Link error"},
    {0x04, " EEPROM error"},
    {0x10, " Unsupported terminal plugged in (BK5110, LC5100)"},
    {0x80, " Altered HW configuration"},
};

const BitText CommErrorTexts[] = {
    {0x01, " Guarding delayed or failed"},
    {0x02, " Sync delayed or failed"},
    {0x04, " Incorrect PDO length parameterized"},
    {0x08, " Event timer timeout: RxPDO not received in time"},
    {0x10, " Receive Queue Overrun"},
    {0x20, " Transmit Queue Overrun"},
    {0x40, " CAN bus OFF"},
};

template <size_t N>
std::string bitFieldText(const char* Prefix, uint8_t Field, const BitText (&Texts)[N])
{
    // A zero field gives an empty string, which getEmcyErrMsgEx reads as no error still present.
    if (Field == 0)
        return std::string();
    std::string Text = std::string(Prefix) + hex(Field) + " - ";
    // Every set bit adds its text in table order. For example, 0x03 with the device table gives
    // "DevErr: 0x3 -  Terminal error K-bus error / IP-Link error".
    for (const BitText& B : Texts)
        if ((Field & B.Mask) != 0)
            Text += B.Text;
    return Text;
}

std::string errorBitFieldText(const CEmcyMsg& rMsg)
{
    // Any other error-register value yields no bit-field text.
    switch (rMsg.m_Data.bytes[2]) {
    case ERR_REG_DEVICE_ERRORS:
        return bitFieldText("DevErr: 0x", rMsg.m_Data.bytes[4], DeviceErrorTexts);
    case ERR_REG_COMM_ERRORS:
        return bitFieldText("Comm Err: 0x", rMsg.m_Data.bytes[3], CommErrorTexts);
    default:
        return std::string();
    }
}

const char* kBusErrorText(uint8_t Code)
{
    // An unlisted code gives an empty text, so the line ends after the hex code.
    switch (Code) {
    case 3:
        return "command error";
    case 4:
        return "Interruption in the K-Bus or in IP-Link";
    case 5:
        return "Error in register communication";
    case 11:
        return "Timeout in extension box";
    case 12:
        return "More than 120 modules in the IP-Link ring";
    case 13:
        return "K-Bus command error, or IP-Link: Unknown extension box";
    case 14:
        return "Alignment error";
    case 15:
        return "Number of terminals changed";
    case 16:
        return "K-Bus reset: Bit length of K-Bus changed";
    case 17:
        return "K-Bus reset: Number of terminals changed";
    case 18:
        return "K-Bus reset: Type of a terminal changed";
    default:
        return "";
    }
}

const char* plainTriggerText(uint8_t Trigger)
{
    switch (Trigger) {
    case 1:
        return "CAN warning limit exceeded (too many error frames)";
    case 2:
        return "CAN bus OFF state has been reached. Since the coupler can no longer send anemergency telegram, an "
               "emergency telegram with trigger 0x40 is sent when the busleaves the off state (a new CAN controller "
               "initialization).";
    case 3:
        return "Transmit queue overrun: CAN messages are being lost";
    case 4:
        return "Receive Queue Overrun: Receive queue overrun: CAN messages are being lost";
    case 6:
        return "Incorrect PDO length parameterized (check mapping).";
    case 7:
        return "Sync delayed (time-out after communication cycle period, index 0x1006) or failed";
    case 8:
        return "Guarding or heartbeat delayed (timeout following guard time x lifetime factor, orfollowing consumer "
               "heartbeat time) or failed.";
    case 9:
        return "Altered HW configuration. The inserted terminals or the composition of the extensionmodules has been "
               "changed since the last save.";
    case 10:
        return "Event timer timeout: RxPDO not received in time";
    case 11:
        return "Logical Tx queue overrun: SYNC interval too short.The coupler could not deliver all the TxPDOs "
               "before the following SYNC telegram. TheTxPDOs are then, for instance, delivered in every second SYNC "
               "interval.Remedy: Lengthen the SYNC interval or raise the transmission type. In some cases itmay be "
               "appropriate to reduce the I/O count at this bus station (e.g. by moving I/Os tothe neighboring "
               "station)";
    case 12:
        return "Unsupported terminal plugged in (BK5110 or LC5100)";
    case 14:
        return "EEPROM error; an error occurred when saving the configuration in the EEPROM";
    default:
        return "";
    }
}

std::string triggerText(const CEmcyMsg& rMsg)
{
    const uint8_t Trigger = rMsg.m_Data.bytes[5];
    const uint8_t Byte6 = rMsg.m_Data.bytes[6];
    const uint8_t Byte7 = rMsg.m_Data.bytes[7];
    std::string Text = "0x" + hex(Trigger) + " - ";
    if (Trigger == TRIGGER_K_BUS_ERROR) {
        Text += "K-bus error 0x" + hex(Byte6) + " - " + kBusErrorText(Byte6);
        // Codes above 3 also name a terminal from byte 7. For example, trigger 15 with byte 6 = 4
        // and byte 7 = 2 gives "0xf - K-bus error 0x4 - Interruption in the K-Bus or in IP-Link in
        // terminal 2".
        if (Byte6 > 3)
            Text += " in terminal " + std::to_string(Byte7);
    } else if (Trigger == TRIGGER_TERMINAL_ERROR) {
        // Only the low two bits of byte 7 form the channel, so 0x06 gives channel 2.
        Text += "Terminal error in terminal " + std::to_string(Byte6) + " channel " + std::to_string(Byte7 & 0x03);
    } else {
        // An unlisted trigger leaves only "0x.. - ".
        Text += plainTriggerText(Trigger);
    }
    return Text;
}

} // namespace

CBeckhoffBK51xx::CBeckhoffBK51xx(CRemoteDevice* pCANopenNode) : CDS401GenericIoDevice(pCANopenNode) {}

CBeckhoffBK51xx::~CBeckhoffBK51xx()
{
    leaveCANopenNode();
}

std::string CBeckhoffBK51xx::getEmcyErrMsgEx(const CEmcyMsg& rEmcyMsg)
{
    const uint16_t Code = rEmcyMsg.emergencyErrorCode();
    const std::string BitFields = errorBitFieldText(rEmcyMsg);
    // A non-zero code is an active error: code text, bit fields, then trigger.
    if (Code != 0)
        return std::string(DS401::EmcyErrCode::toString(Code)) + " | " + BitFields + "   | EMCY Trigger: " +
               triggerText(rEmcyMsg);
    // Code 0 marks a resolved trigger. Any bits still set in the selected field are listed as
    // still present.
    std::string Text = "The following error has been resolved: " + triggerText(rEmcyMsg);
    if (!BitFields.empty())
        Text += " | The following errors are still present: " + BitFields;
    else
        Text += std::string(" | ") + "All previous errors have been resolved and the device is now working properly.";
    return Text;
}

} // namespace Kelvo
