/*
 * Gives a CiA 401 generic I/O node one optional functionality object per kind: digital in, digital
 * out, analog in and analog out. These live in a table of atomic slots indexed by functionality
 * id. setupFunctionalities creates the kinds flagged in the device-type word and calls each one's
 * init. For digital and analog kinds, init probes which object width the node has. Channel reads
 * and writes go through the logical device, by process data or SDO, with subindex = channel + 1.
 * Input changes reported by remote Tx PDOs come in through handleProcDataChange and go out to a
 * listener as events encoded by subindex.
 */
#include "DS401GenericIoDevice.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/emcy/DS301EmcyErrorCodes.h>

#include <cmath>
#include <limits>

namespace Kelvo {

namespace {

constexpr TErrCode ERR_OUT_OF_RANGE = -513;
constexpr TErrCode ERR_NOT_SUPPORTED = -202;
constexpr TErrCode WARN_NOT_USABLE = 202;
constexpr TErrCode ERR_INVALID = -22;
constexpr TErrCode ERR_OBJECT_DOES_NOT_EXIST = -1036;
constexpr uint16_t AN_IN_BASE = 0x6400;
constexpr uint16_t AN_OUT_BASE = 0x6410;
constexpr unsigned DEVICE_TYPE_FUNCTIONALITY_BIT = 16;
// Device-type bit 23 marks a node that supports PDO mapping by device.
constexpr uint32_t DEVICE_TYPE_PDO_MAPPING_BIT = 1u << 23;

uint16_t transferSize(uint8_t Granularity)
{
    // Bytes per transfer for a granularity. The 1-bit granularity and unknown values give 0, which
    // callers treat as not transferable.
    switch (Granularity) {
    case DS401_DIG_GRANULARITY_8:
        return 1;
    case DS401_DIG_GRANULARITY_16:
        return 2;
    case DS401_DIG_GRANULARITY_32:
        return 4;
    default:
        return 0;
    }
}

uint16_t analogSize(eAnalogIoAccessType Type)
{
    switch (Type) {
    case DS401_ANALOG_ACCESS_INT8:
        return 1;
    case DS401_ANALOG_ACCESS_INT16:
        return 2;
    case DS401_ANALOG_ACCESS_INT32:
        return 4;
    default:
        return 0;
    }
}

// Reads Size (1, 2 or 4) bytes; Pdo selects the process-data path.
TErrCode readValue(CLogicalDevice* pDevice, bool Pdo, uint16_t Size, uint16_t Index, uint8_t Sub, uint32_t& rRaw)
{
    uint8_t B = 0;
    uint16_t W = 0;
    uint32_t D = 0;
    // The buffer matches the width, so the device fills a variable of exactly Size bytes. A size
    // other than 1 or 2 uses the 32-bit one.
    void* pBuf = Size == 1 ? static_cast<void*>(&B) : Size == 2 ? static_cast<void*>(&W) : static_cast<void*>(&D);
    const TErrCode Result = Pdo ? pDevice->readProcData(pBuf, Size, Index, Sub, CONSIDER_ENDIAN, PDO_TRANSFER)
                                : pDevice->readObjDicEntry(pBuf, Size, Index, Sub, CONSIDER_ENDIAN);
    if (Result >= 0)
        rRaw = Size == 1 ? B : Size == 2 ? W : D;
    return Result;
}

TErrCode writeValue(CLogicalDevice* pDevice, uint16_t Size, uint16_t Index, uint8_t Sub, uint32_t Raw)
{
    const uint8_t B = static_cast<uint8_t>(Raw);
    const uint16_t W = static_cast<uint16_t>(Raw);
    // Raw is narrowed to the low 1 or 2 bytes for small sizes. Size 4 sends Raw itself.
    const void* pBuf = Size == 1   ? static_cast<const void*>(&B)
                       : Size == 2 ? static_cast<const void*>(&W)
                                   : static_cast<const void*>(&Raw);
    // Writes always go through the process data with TRANSMIT_NOW, so a mapped output is sent at
    // once.
    return pDevice->writeProcData(pBuf, Size, Index, Sub, TRANSMIT_NOW, CONSIDER_ENDIAN);
}

int32_t signExtend(uint32_t Raw, uint16_t Size)
{
    // For example, 0xFF at size 1 gives -1, and 0x8000 at size 2 gives -32768.
    if (Size == 1)
        return static_cast<int8_t>(static_cast<uint8_t>(Raw));
    if (Size == 2)
        return static_cast<int16_t>(static_cast<uint16_t>(Raw));
    return static_cast<int32_t>(Raw);
}

// Sets the node's pre-operational SDO time-out for its lifetime.
class CPreopTimeout {
public:
    // The pre-operational SDO time-out holds only while this object lives, so a probe's early
    // return still restores the default.
    explicit CPreopTimeout(CLogicalDevice* pDevice) : m_pNode(pDevice->CANopenNode())
    {
        if (m_pNode != nullptr)
            m_pNode->setSdoTransferTimeoutPreop();
    }
    ~CPreopTimeout()
    {
        if (m_pNode != nullptr)
            m_pNode->setSdoTransferTimeoutDefault();
    }
    CPreopTimeout(const CPreopTimeout&) = delete;
    CPreopTimeout& operator=(const CPreopTimeout&) = delete;

private:
    CRemoteDevice* m_pNode;
};

} // namespace

namespace DS401 {
namespace EmcyErrCode {

const char* toString(int32_t ErrCode)
{
    switch (ErrCode) {
    case WARN_ANALOG_IN_DISABLED:
        return "Warning:Analogue inputs disabled";
    case OUTPUT_CURRENT_TOO_HIGH:
        return "Current at outputs too high (overload)";
    case OUTPUT_SHORT_CIRCUIT:
        return "Short circuit at outputs";
    case OUTPUT_LOAD_DUMP:
        return "Load dump at outputs";
    case INPUT_VOLTAGE_TOO_HIGH:
        return "Input voltage too high";
    case INPUT_VOLTAGE_TOO_LOW:
        return "Input voltage too low";
    case INTERNAL_VOLT_TOO_HIGH:
        return "Internal voltage too high";
    case INTERNAL_VOLT_TOO_LOW:
        return "Internal voltage too low";
    case OUTPUT_VOLT_TOO_HIGH:
        return "Output voltage too high";
    case OUTPUT_VOLT_TOO_LOW:
        return "Output voltage too low";
    default:
        // Codes not specific to this profile fall back to the general DS301 texts.
        return DS301::EmcyErrCode::toString(ErrCode);
    }
}

} // namespace EmcyErrCode
} // namespace DS401

// ---------------------------------------------------------------------------
// Functionality root

CDS401Functionality::CDS401Functionality(CDS401GenericIoDevice* pIoDevice, eDS401FunctionalityId Id)
    : m_pIoDevice(pIoDevice), m_FunctionalityId(Id)
{
}

CDS401Functionality::~CDS401Functionality() = default;

TErrCode CDS401Functionality::init()
{
    return 0;
}

void CDS401Functionality::setEventListener(IEventListener* pListener)
{
    m_EventListener.set(pListener);
}

void CDS401Functionality::clearEventListener(const IEventListener* pListener)
{
    m_EventListener.clearIf(pListener);
}

IEventListener* CDS401Functionality::eventListener() const
{
    return m_EventListener.get();
}

void CDS401Functionality::emitEvent(uint8_t ObjDicSub, int EventId)
{
    m_EventListener.deliver([&](IEventListener* pListener) {
        // Subindex n becomes channel n - 1, and each channel gets a block of 256 ids. For example,
        // sub 3 with EVENT_INPUT_CHANGED (1) gives 2 * 256 + 1 = 513.
        pListener->deviceEvent((static_cast<int>(ObjDicSub) - 1) * 256 + EventId);
    });
}

// ---------------------------------------------------------------------------
// Digital I/O

CDS401DigIOFunctionality::CDS401DigIOFunctionality(CDS401GenericIoDevice* pIoDevice, eDS401FunctionalityId Id)
    : CDS401Functionality(pIoDevice, Id),
      m_SuppGranularities(DS401_DIG_GRANULARITY_8),
      m_AccessGranularity(DS401_DIG_GRANULARITY_8),
      m_NoOfIoLines(0),
      m_ObjDicOffset(0),
      m_BaseIndices{0, 0, 0}
{
}

CDS401DigIOFunctionality::CDS401DigIOFunctionality(CDS401GenericIoDevice* pIoDevice, eDS401FunctionalityId Id,
                                                   uint8_t SuppGranularities, eDigIoGranularity DefaultGranularity,
                                                   uint8_t NoOfIoLines)
    : CDS401Functionality(pIoDevice, Id),
      m_SuppGranularities(SuppGranularities),
      m_AccessGranularity(static_cast<uint8_t>(DefaultGranularity)),
      m_NoOfIoLines(NoOfIoLines),
      m_ObjDicOffset(0),
      m_BaseIndices{0, 0, 0}
{
}

TErrCode CDS401DigIOFunctionality::init()
{
    return 0;
}

void CDS401DigIOFunctionality::setBaseIndices(uint16_t Index8, uint16_t Index16, uint16_t Index32)
{
    m_BaseIndices[0] = Index8;
    m_BaseIndices[1] = Index16;
    m_BaseIndices[2] = Index32;
    // The offset starts at the 8-bit base until a granularity is chosen.
    m_ObjDicOffset = Index8;
}

uint16_t CDS401DigIOFunctionality::baseIndexOf(uint8_t Granularity) const
{
    switch (Granularity) {
    case DS401_DIG_GRANULARITY_16:
        return m_BaseIndices[1];
    case DS401_DIG_GRANULARITY_32:
        return m_BaseIndices[2];
    default:
        // Granularities other than 16 and 32, the 1-bit one included, map to the 8-bit base.
        return m_BaseIndices[0];
    }
}

TErrCode CDS401DigIOFunctionality::setAccessGranularity(uint8_t Granularity)
{
    // SuppGranularities is a bit mask, and a granularity is accepted only if it shares a bit with
    // it.
    if ((Granularity & m_SuppGranularities) == 0)
        return ERR_NOT_SUPPORTED;
    m_AccessGranularity = Granularity;
    switch (Granularity) {
    case DS401_DIG_GRANULARITY_1:
        // The 1-bit granularity is stored, but it leaves the offset as it was. checkAccess later
        // refuses every channel under it.
        return WARN_NOT_USABLE;
    case DS401_DIG_GRANULARITY_8:
    case DS401_DIG_GRANULARITY_16:
    case DS401_DIG_GRANULARITY_32:
        m_ObjDicOffset = baseIndexOf(Granularity);
        return 0;
    default:
        return 0;
    }
}

uint8_t CDS401DigIOFunctionality::getNoOfIoLines() const
{
    return m_NoOfIoLines;
}

uint8_t CDS401DigIOFunctionality::getNoOfChannels() const
{
    const unsigned Lines = getNoOfIoLines();
    switch (m_AccessGranularity) {
    case DS401_DIG_GRANULARITY_1:
        return static_cast<uint8_t>(Lines);
    case DS401_DIG_GRANULARITY_8:
        // For example, 20 lines give 3 channels at 8 bits, 2 at 16 bits and 1 at 32 bits.
        return static_cast<uint8_t>((Lines + 7) / 8);
    case DS401_DIG_GRANULARITY_16:
        return static_cast<uint8_t>((Lines + 15) / 16);
    case DS401_DIG_GRANULARITY_32:
        return static_cast<uint8_t>((Lines + 31) / 32);
    default:
        return 0;
    }
}

TErrCode CDS401DigIOFunctionality::probe()
{
    static const uint8_t Widths[] = {DS401_DIG_GRANULARITY_8, DS401_DIG_GRANULARITY_16, DS401_DIG_GRANULARITY_32};
    // The probe runs under the pre-operational SDO time-out.
    CPreopTimeout Timeout(m_pIoDevice);
    TErrCode Result = ERR_OBJECT_DOES_NOT_EXIST;
    for (uint8_t Width : Widths) {
        uint8_t Ports = 0;
        // Reads subindex 0 of each width's base object, from 8 to 32 bits. A missing object moves
        // on to the next width. Any other outcome ends the probe.
        Result = m_pIoDevice->readObjDicEntry(&Ports, 1, baseIndexOf(Width), 0, CONSIDER_ENDIAN);
        if (Result == ERR_OBJECT_DOES_NOT_EXIST)
            continue;
        if (Result >= 0) {
            // The found width is usable whatever the default set held.
            m_SuppGranularities = static_cast<uint8_t>(m_SuppGranularities | Width);
            setAccessGranularity(Width);
            // For example, 3 entries at 16 bits give 3 * 8 * 2 = 48 lines. The count is clamped at
            // 255 to fit in the byte.
            const unsigned Lines = static_cast<unsigned>(Ports) * 8u * transferSize(Width);
            m_NoOfIoLines = static_cast<uint8_t>(Lines > 255 ? 255 : Lines);
        }
        break;
    }
    // If all three objects are missing, the result is ERR_OBJECT_DOES_NOT_EXIST. On any other
    // error nothing is changed.
    return Result;
}

uint16_t CDS401DigIOFunctionality::objectIndex(uint16_t ProfileIndex) const
{
    // Only the low byte of the profile index is kept and ORed into the current base. For example,
    // offset 0x6300 with profile index 0x6206 gives 0x6306.
    return static_cast<uint16_t>(m_ObjDicOffset | (ProfileIndex & 0xFF));
}

TErrCode CDS401DigIOFunctionality::checkAccess(uint8_t Channel, uint16_t& rSize) const
{
    // A channel below the count, which is at most 255, keeps Channel + 1 inside a uint8_t
    // subindex.
    if (Channel >= getNoOfChannels())
        return ERR_OUT_OF_RANGE;
    rSize = transferSize(m_AccessGranularity);
    if (rSize == 0)
        return m_AccessGranularity == DS401_DIG_GRANULARITY_1 ? ERR_NOT_SUPPORTED : ERR_OUT_OF_RANGE;
    return 0;
}

TErrCode CDS401DigIOFunctionality::readChannelEntry(uint16_t ProfileIndex, uint8_t Channel, uint32_t& rValue)
{
    uint16_t Size = 0;
    const TErrCode Check = checkAccess(Channel, Size);
    if (Check < 0)
        return Check;
    // Reads come from the process-data image, not by SDO.
    return readValue(m_pIoDevice, true, Size, objectIndex(ProfileIndex), static_cast<uint8_t>(Channel + 1), rValue);
}

CDS401DigInFunctionality::CDS401DigInFunctionality(CDS401GenericIoDevice* pIoDevice)
    : CDS401DigIOFunctionality(pIoDevice, DS401_FUNC_DIG_INPUT)
{
    setBaseIndices(DS401::OD_H6000_DI8_READ_INPUT, DS401::OD_H6100_DI16_READ_INPUT, DS401::OD_H6120_DI32_READ_INPUT);
}

CDS401DigInFunctionality::CDS401DigInFunctionality(CDS401GenericIoDevice* pIoDevice, uint8_t SuppGranularities,
                                                   eDigIoGranularity DefaultGranularity, uint8_t NoOfIoLines)
    : CDS401DigIOFunctionality(pIoDevice, DS401_FUNC_DIG_INPUT, SuppGranularities, DefaultGranularity, NoOfIoLines)
{
    setBaseIndices(DS401::OD_H6000_DI8_READ_INPUT, DS401::OD_H6100_DI16_READ_INPUT, DS401::OD_H6120_DI32_READ_INPUT);
    // If DefaultGranularity is not in the supported mask, this call refuses it. The granularity
    // then stays as the base constructor set it, with the offset at the 8-bit base.
    setAccessGranularity(static_cast<uint8_t>(DefaultGranularity));
}

TErrCode CDS401DigInFunctionality::init()
{
    // The default granularity given to the constructor is replaced by whatever width the node
    // answers on.
    return probe();
}

TErrCode CDS401DigInFunctionality::readDigInObjDicEntry(uint16_t ProfileIndex, uint8_t Channel, uint32_t& rValue)
{
    return readChannelEntry(ProfileIndex, Channel, rValue);
}

TErrCode CDS401DigInFunctionality::readInput(uint8_t Channel, uint32_t& rInputLines)
{
    return readDigInObjDicEntry(DS401::OD_H6000_DI8_READ_INPUT, Channel, rInputLines);
}

void CDS401DigInFunctionality::handleInputChange(uint16_t, uint8_t ObjDicSub)
{
    emitEvent(ObjDicSub, CANopenIO::EVENT_INPUT_CHANGED);
}

CDS401DigOutFunctionality::CDS401DigOutFunctionality(CDS401GenericIoDevice* pIoDevice)
    : CDS401DigIOFunctionality(pIoDevice, DS401_FUNC_DIG_OUTPUT)
{
    setBaseIndices(DS401::OD_H6200_DO8_WRITE_OUT, DS401::OD_H6300_DO16_WRITE_OUT, DS401::OD_H6320_DO32_WRITE_OUT);
}

CDS401DigOutFunctionality::CDS401DigOutFunctionality(CDS401GenericIoDevice* pIoDevice, uint8_t SuppGranularities,
                                                     eDigIoGranularity DefaultGranularity, uint8_t NoOfIoLines)
    : CDS401DigIOFunctionality(pIoDevice, DS401_FUNC_DIG_OUTPUT, SuppGranularities, DefaultGranularity, NoOfIoLines)
{
    setBaseIndices(DS401::OD_H6200_DO8_WRITE_OUT, DS401::OD_H6300_DO16_WRITE_OUT, DS401::OD_H6320_DO32_WRITE_OUT);
    setAccessGranularity(static_cast<uint8_t>(DefaultGranularity));
}

TErrCode CDS401DigOutFunctionality::init()
{
    return probe();
}

TErrCode CDS401DigOutFunctionality::writeDigOutObjDicEntry(uint16_t ProfileIndex, uint8_t Channel, uint32_t Value)
{
    uint16_t Size = 0;
    const TErrCode Check = checkAccess(Channel, Size);
    if (Check < 0)
        return Check;
    // The profile index is translated to the current width's object, so the 8-bit indices in the
    // callers below also reach the 16- and 32-bit objects.
    return writeValue(m_pIoDevice, Size, objectIndex(ProfileIndex), static_cast<uint8_t>(Channel + 1), Value);
}

TErrCode CDS401DigOutFunctionality::writeOutput(uint8_t Channel, uint32_t OutputLines)
{
    return writeDigOutObjDicEntry(DS401::OD_H6200_DO8_WRITE_OUT, Channel, OutputLines);
}

TErrCode CDS401DigOutFunctionality::readOutput(uint8_t Channel, uint32_t& rOutputLines)
{
    // Reads back the output value held in the process-data image.
    return readChannelEntry(DS401::OD_H6200_DO8_WRITE_OUT, Channel, rOutputLines);
}

TErrCode CDS401DigOutFunctionality::writePolarity(uint8_t Channel, uint32_t Mask)
{
    return writeDigOutObjDicEntry(DS401::OD_H6202_DO8_POLARITY, Channel, Mask);
}

TErrCode CDS401DigOutFunctionality::writeErrMode(uint8_t Channel, uint32_t Mask)
{
    return writeDigOutObjDicEntry(DS401::OD_H6206_DO8_ERR_MODE, Channel, Mask);
}

TErrCode CDS401DigOutFunctionality::writeErrOutput(uint8_t Channel, uint32_t Mask)
{
    return writeDigOutObjDicEntry(DS401::OD_H6207_DO8_ERR_VALUE, Channel, Mask);
}

TErrCode CDS401DigOutFunctionality::writeFilterMask(uint8_t Channel, uint32_t Mask)
{
    return writeDigOutObjDicEntry(DS401::OD_H6208_DO8_FILTER_MASK, Channel, Mask);
}

// ---------------------------------------------------------------------------
// Analog I/O

CDS401AnalogIOFunctionality::CDS401AnalogIOFunctionality(CDS401GenericIoDevice* pIoDevice, eDS401FunctionalityId Id)
    : CDS401Functionality(pIoDevice, Id), m_AccessType(DS401_ANALOG_ACCESS_INT16), m_NoOfChannels(0)
{
}

CDS401AnalogIOFunctionality::CDS401AnalogIOFunctionality(CDS401GenericIoDevice* pIoDevice, eDS401FunctionalityId Id,
                                                         eAnalogIoAccessType AccessType, uint8_t NoOfChannels)
    : CDS401Functionality(pIoDevice, Id), m_AccessType(AccessType), m_NoOfChannels(NoOfChannels)
{
}

TErrCode CDS401AnalogIOFunctionality::init()
{
    return 0;
}

TErrCode CDS401AnalogIOFunctionality::probe(uint16_t BaseIndex)
{
    static const eAnalogIoAccessType Types[] = {DS401_ANALOG_ACCESS_INT8, DS401_ANALOG_ACCESS_INT16,
                                                DS401_ANALOG_ACCESS_INT32};
    CPreopTimeout Timeout(m_pIoDevice);
    TErrCode Result = ERR_OBJECT_DOES_NOT_EXIST;
    for (eAnalogIoAccessType Type : Types) {
        uint8_t Channels = 0;
        // BaseIndex + Type picks the object for each access type, and its subindex 0 gives the
        // channel count.
        Result = m_pIoDevice->readObjDicEntry(&Channels, 1, static_cast<uint16_t>(BaseIndex + Type), 0,
                                              CONSIDER_ENDIAN);
        if (Result == ERR_OBJECT_DOES_NOT_EXIST)
            continue;
        if (Result >= 0) {
            m_NoOfChannels = Channels;
            // The channels are accessed through the object that answered.
            m_AccessType = Type;
        } else {
            // Any error other than a missing object leaves zero channels, so every later channel
            // access returns out of range.
            m_NoOfChannels = 0;
        }
        break;
    }
    return Result;
}

CDS401AnalogInFunctionality::CDS401AnalogInFunctionality(CDS401GenericIoDevice* pIoDevice)
    : CDS401AnalogIOFunctionality(pIoDevice, DS401_FUNC_AN_INPUT)
{
}

CDS401AnalogInFunctionality::CDS401AnalogInFunctionality(CDS401GenericIoDevice* pIoDevice,
                                                         eAnalogIoAccessType AccessType, uint8_t NoOfChannels)
    : CDS401AnalogIOFunctionality(pIoDevice, DS401_FUNC_AN_INPUT, AccessType, NoOfChannels)
{
}

TErrCode CDS401AnalogInFunctionality::init()
{
    return probe(AN_IN_BASE);
}

void CDS401AnalogInFunctionality::handleInputChange(uint16_t, uint8_t ObjDicSub)
{
    emitEvent(ObjDicSub, CANopenIO::EVENT_INPUT_CHANGED);
}

TErrCode CDS401AnalogInFunctionality::readInput(uint8_t Channel, double& rValue)
{
    // Channel count 0, before or after a failed probe, refuses every channel.
    if (Channel >= m_NoOfChannels)
        return ERR_OUT_OF_RANGE;
    const uint16_t Size = analogSize(m_AccessType);
    // An access type without an integer size, such as float, is not supported here.
    if (Size == 0)
        return ERR_NOT_SUPPORTED;
    uint32_t Raw = 0;
    const TErrCode Result = readValue(m_pIoDevice, true, Size, static_cast<uint16_t>(AN_IN_BASE + m_AccessType),
                                      static_cast<uint8_t>(Channel + 1), Raw);
    if (Result >= 0)
        rValue = signExtend(Raw, Size);
    return Result;
}

CDS401AnalogOutFunctionality::CDS401AnalogOutFunctionality(CDS401GenericIoDevice* pIoDevice)
    : CDS401AnalogIOFunctionality(pIoDevice, DS401_FUNC_AN_OUTPUT)
{
}

CDS401AnalogOutFunctionality::CDS401AnalogOutFunctionality(CDS401GenericIoDevice* pIoDevice,
                                                           eAnalogIoAccessType AccessType, uint8_t NoOfChannels)
    : CDS401AnalogIOFunctionality(pIoDevice, DS401_FUNC_AN_OUTPUT, AccessType, NoOfChannels)
{
}

TErrCode CDS401AnalogOutFunctionality::init()
{
    return probe(AN_OUT_BASE);
}

TErrCode CDS401AnalogOutFunctionality::writeOutput(uint8_t Channel, double Value)
{
    if (Channel >= m_NoOfChannels)
        return ERR_OUT_OF_RANGE;
    if (m_AccessType == DS401_ANALOG_ACCESS_FLOAT)
        return ERR_NOT_SUPPORTED;
    const uint16_t Size = analogSize(m_AccessType);
    if (Size == 0)
        return ERR_INVALID;
    if (!std::isfinite(Value))
        return ERR_OUT_OF_RANGE;
    // The value is truncated toward zero: 12.9 gives 12 and -3.7 gives -3. The truncated value
    // must fit the signed width. At size 2, 32767.9 passes as 32767, but 32768.0 returns out of
    // range.
    const double Truncated = std::trunc(Value);
    const double Limit = Size == 1 ? 128.0 : Size == 2 ? 32768.0 : 2147483648.0;
    if (Truncated < -Limit || Truncated > Limit - 1.0)
        return ERR_OUT_OF_RANGE;
    // Negative values go out in two's complement. For example, -1 at size 2 becomes 0xFFFFFFFF,
    // which writeValue narrows to 0xFFFF.
    const int32_t Integer = static_cast<int32_t>(Truncated);
    return writeValue(m_pIoDevice, Size, static_cast<uint16_t>(AN_OUT_BASE + m_AccessType),
                      static_cast<uint8_t>(Channel + 1), static_cast<uint32_t>(Integer));
}

TErrCode CDS401AnalogOutFunctionality::readOutput(uint8_t Channel, double* pValue)
{
    if (Channel >= m_NoOfChannels)
        return ERR_OUT_OF_RANGE;
    if (m_AccessType == DS401_ANALOG_ACCESS_FLOAT)
        return ERR_NOT_SUPPORTED;
    const uint16_t Size = analogSize(m_AccessType);
    if (Size == 0)
        return ERR_INVALID;
    uint32_t Raw = 0;
    // Reads by SDO from the node, not from the image. A null pValue still does the read and
    // returns its result.
    const TErrCode Result = readValue(m_pIoDevice, false, Size, static_cast<uint16_t>(AN_OUT_BASE + m_AccessType),
                                      static_cast<uint8_t>(Channel + 1), Raw);
    if (Result >= 0 && pValue != nullptr)
        *pValue = signExtend(Raw, Size);
    return Result;
}

// ---------------------------------------------------------------------------
// Device

CDS401GenericIoDevice::CDS401GenericIoDevice(CRemoteDevice* pCANopenNode) : CLogicalDevice(pCANopenNode, 0)
{
    for (auto& Entry : m_pFunctionalityTbl)
        Entry = nullptr;
}

CDS401GenericIoDevice::~CDS401GenericIoDevice()
{
    // Off the node's list first: a change being handled on the event thread
    // is waited for before the functionalities go.
    leaveCANopenNode();
    // exchange empties each slot before the delete, so a lookup after this point gets null and
    // never a deleted object.
    for (auto& Entry : m_pFunctionalityTbl)
        delete Entry.exchange(nullptr);
}

CDS401Functionality* CDS401GenericIoDevice::getFunctionality(eDS401FunctionalityId Id) const
{
    if (Id < 0 || Id >= DS401_FUNC_MAX)
        return nullptr;
    return m_pFunctionalityTbl[Id].load();
}

CDS401DigInFunctionality* CDS401GenericIoDevice::DigIn() const
{
    // The static cast relies on each slot holding the class that belongs to its id.
    return static_cast<CDS401DigInFunctionality*>(getFunctionality(DS401_FUNC_DIG_INPUT));
}

CDS401DigOutFunctionality* CDS401GenericIoDevice::DigOut() const
{
    return static_cast<CDS401DigOutFunctionality*>(getFunctionality(DS401_FUNC_DIG_OUTPUT));
}

CDS401AnalogInFunctionality* CDS401GenericIoDevice::AnalogIn() const
{
    return static_cast<CDS401AnalogInFunctionality*>(getFunctionality(DS401_FUNC_AN_INPUT));
}

CDS401AnalogOutFunctionality* CDS401GenericIoDevice::AnalogOut() const
{
    return static_cast<CDS401AnalogOutFunctionality*>(getFunctionality(DS401_FUNC_AN_OUTPUT));
}

bool CDS401GenericIoDevice::isFunctionalityPresent(uint32_t DeviceType, eDS401FunctionalityId Id)
{
    if (Id < 0 || Id >= DS401_FUNC_MAX)
        return false;
    // Functionality id n is flagged at bit 16 + n. For example, id 1 tests 1u << 17 = 0x20000.
    return (DeviceType & (1u << (DEVICE_TYPE_FUNCTIONALITY_BIT + static_cast<unsigned>(Id)))) != 0;
}

bool CDS401GenericIoDevice::isDevPdoMapSupp(uint32_t DeviceType)
{
    return (DeviceType & DEVICE_TYPE_PDO_MAPPING_BIT) != 0;
}

bool CDS401GenericIoDevice::addFunctionality(CDS401Functionality* pFunctionality)
{
    if (pFunctionality == nullptr)
        return false;
    const eDS401FunctionalityId Id = pFunctionality->functionalityId();
    if (Id < 0 || Id >= DS401_FUNC_MAX)
        return false;
    CDS401Functionality* Expected = nullptr;
    // Only an empty slot takes the functionality. A second one with the same id gets false.
    return m_pFunctionalityTbl[Id].compare_exchange_strong(Expected, pFunctionality);
}

void CDS401GenericIoDevice::addAndInit(CDS401Functionality* pFunctionality)
{
    if (!addFunctionality(pFunctionality)) {
        // A refused functionality was never owned by the table, so it is deleted here.
        delete pFunctionality;
        return;
    }
    // The functionality stays in the table whatever init returns.
    pFunctionality->init();
}

TErrCode CDS401GenericIoDevice::setupFunctionalities()
{
    CDeviceTypeObject DeviceType;
    const TErrCode Result = readDeviceType(DeviceType);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    const uint32_t Word = DeviceType.data();
    // The kinds are created and probed in a fixed order: digital in, digital out, analog out,
    // analog in. Kinds not flagged stay null.
    if (isFunctionalityPresent(Word, DS401_FUNC_DIG_INPUT))
        addAndInit(new CDS401DigInFunctionality(this));
    if (isFunctionalityPresent(Word, DS401_FUNC_DIG_OUTPUT))
        addAndInit(new CDS401DigOutFunctionality(this));
    if (isFunctionalityPresent(Word, DS401_FUNC_AN_OUTPUT))
        addAndInit(new CDS401AnalogOutFunctionality(this));
    if (isFunctionalityPresent(Word, DS401_FUNC_AN_INPUT))
        addAndInit(new CDS401AnalogInFunctionality(this));
    return Result;
}

TErrCode CDS401GenericIoDevice::initCommParam()
{
    // The base communication parameters come first. The functionalities are set up only after they
    // succeed.
    const TErrCode Result = CLogicalDevice::initCommParam();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return setupFunctionalities();
}

void CDS401GenericIoDevice::handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub)
{
    // Digital input objects lie between 0x6000 and 0x61FF and end in hex digit 0. For example,
    // 0x6000, 0x6100 and 0x6120 pass, but 0x6002 does not.
    if (wObjDicIndex >= 0x6000 && wObjDicIndex <= 0x61FF && (wObjDicIndex & 0x000F) == 0) {
        CDS401DigInFunctionality* pDigIn = DigIn();
        if (pDigIn != nullptr)
            pDigIn->handleInputChange(wObjDicIndex, ObjDicSub);
        return;
    }
    // Other indices are ignored, and so is a change whose functionality is absent.
    if (wObjDicIndex >= DS401::OD_H6400_AI8_READ_IN && wObjDicIndex <= DS401::OD_H6402_AI32_READ_IN) {
        CDS401AnalogInFunctionality* pAnalogIn = AnalogIn();
        if (pAnalogIn != nullptr)
            pAnalogIn->handleInputChange(wObjDicIndex, ObjDicSub);
    }
}

const char* CDS401GenericIoDevice::getEmcyErrMsg(int32_t EmcyCode)
{
    return DS401::EmcyErrCode::toString(EmcyCode);
}

} // namespace Kelvo
