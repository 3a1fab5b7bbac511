/*
 * Runs a CiA 401 generic I/O slave whose inputs and outputs are declared at run time. Each create
 * call checks the channel count and data type, then hands the matching member array, object index
 * and access to declare. declare sizes that array once, adds a sub-index 0 count entry and one
 * entry per channel pointing into the array, and sets the kind's bit in the device type. The
 * object dictionary guard is held wherever the device type or an array is changed. The destructor
 * stops the device thread before the arrays are freed.
 */
#include "DS401GenericIoSlave.h"

#include <opalio/common/OpaloLog.h>

#include <algorithm>

namespace Kelvo {
namespace DS401 {

namespace {
constexpr TErrCode ERR_OUT_OF_RANGE = -513;
constexpr TErrCode ERR_INVALID = -22;
// Goes into the low 16 bits of the device type, beside the functionality bits set in the high
// half.
constexpr uint32_t PROFILE_NUMBER = 401;
} // namespace

// Each array starts with one zero element; declare later resizes it to the declared channel count.
CGenericIoSlave::CGenericIoSlave(uint8_t NodeId)
    : CSlaveDevice(NodeId),
      m_DigIn8bit(1),
      m_DigIn16bit(1),
      m_DigIn32bit(1),
      m_DigOut8bit(1),
      m_DigOut16bit(1),
      m_DigOut32bit(1),
      m_AnalogIn8bit(1),
      m_AnalogIn16bit(1),
      m_AnalogIn32bit(1),
      m_AnalogInFloat(1),
      m_AnalogOut8bit(1),
      m_AnalogOut16bit(1),
      m_AnalogOut32bit(1),
      m_AnalogOutFloat(1)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // The high half keeps any functionality bits already set and the low half becomes 401. For
    // example, 0x00050000 becomes 0x00050191.
    d_ptr->CommonObjDic.DeviceType = (d_ptr->CommonObjDic.DeviceType & 0xFFFF0000u) | PROFILE_NUMBER;
}

CGenericIoSlave::~CGenericIoSlave()
{
    // The device thread reads the I/O values of this part: it ends first.
    leaveBus();
    // join blocks until the thread returns, so no read of the arrays is still running when they
    // are destroyed.
    deviceThread()->join();
}

void CGenericIoSlave::setIoFunctionalityFlag(eDS401FunctionalityId Functionality)
{
    // An id outside the enum's range is ignored without an error, so declare can call this without
    // checking.
    if (Functionality < 0 || Functionality >= DS401_FUNC_MAX)
        return;
    CObjDicAccessGuard Guard(objectDictionary());
    // Each kind gets its own bit above bit 15. For example, a value of 2 sets bit 18 (0x00040000).
    // The bits only accumulate and are never cleared here.
    d_ptr->CommonObjDic.DeviceType |= 1u << (16 + static_cast<unsigned>(Functionality));
}

// Shared by all create calls. It refuses an index declared before, then sizes the array, marks the
// kind and adds the entries. Sub-index n is backed by rArray[n-1]. With a ChannelCount of 3 that
// gives sub 0 = 3 and subs 1..3 bound to elements 0..2.
template <typename T>
TErrCode CGenericIoSlave::declare(std::vector<T>& rArray, uint8_t ChannelCount, eStdDataType DataType,
                                  uint16_t Index, eDS401FunctionalityId Functionality, eObjDicEntryAccessType Access,
                                  eObjDicPdoMapping Mapping, const CLocalObjDicEntry::tWriteCallback& Handler)
{
    // The entries point into the array: it is sized once, by the one
    // declaration of its object.
    if (std::find(m_DeclaredIndices.begin(), m_DeclaredIndices.end(), Index) != m_DeclaredIndices.end())
        return ERR_INVALID;
    // The index is recorded before any entry is added, so a second call for the same kind and
    // width is refused even if the first failed part way.
    m_DeclaredIndices.push_back(Index);
    {
        CObjDicAccessGuard Guard(objectDictionary());
        // Resizing may move the storage, so it happens under the guard and before any entry takes
        // an element's address. The array is never resized again.
        rArray.resize(ChannelCount);
    }
    setIoFunctionalityFlag(Functionality);
    // Sub-index 0 is a constant UNSIGNED8 holding the count. A count of 0 gives an object with no
    // channel entries.
    addConstObjDicEntry(Index, 0, ChannelCount, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_CONST);
    for (unsigned Sub = 1; Sub <= ChannelCount; ++Sub) {
        CLocalObjDicEntry* pEntry = addObjDicEntry(Index, static_cast<uint8_t>(Sub), &rArray[Sub - 1], sizeof(T),
                                                   DataType, CONSIDER_ENDIAN, Access, Mapping, nullptr);
        // Entries without a set handler get no write callback. All input kinds, and outputs
        // declared with an empty callback and no default, are plain stores.
        if (pEntry != nullptr && Handler.isSet())
            pEntry->setEntryWriteCallback(Handler);
    }
    return 0;
}

TErrCode CGenericIoSlave::createDigitalInputs(uint8_t ChannelCount, eStdDataType DataType)
{
    // The count is checked before the type. So 255 channels with an unsupported type returns the
    // out-of-range code, not the invalid one.
    if (ChannelCount > MAX_CHANNEL_SUB_INDEX)
        return ERR_OUT_OF_RANGE;
    // Inputs are read-only TPDO objects, so no write handler is installed.
    const CLocalObjDicEntry::tWriteCallback None;
    switch (DataType) {
    case CO_UNSIGNED8:
        return declare(m_DigIn8bit, ChannelCount, DataType, OD_H6000_DI8_READ_INPUT, DS401_FUNC_DIG_INPUT, OD_RO,
                       MAP_TPDO, None);
    case CO_UNSIGNED16:
        return declare(m_DigIn16bit, ChannelCount, DataType, OD_H6100_DI16_READ_INPUT, DS401_FUNC_DIG_INPUT, OD_RO,
                       MAP_TPDO, None);
    case CO_UNSIGNED32:
        return declare(m_DigIn32bit, ChannelCount, DataType, OD_H6120_DI32_READ_INPUT, DS401_FUNC_DIG_INPUT, OD_RO,
                       MAP_TPDO, None);
    default:
        return ERR_INVALID;
    }
}

TErrCode CGenericIoSlave::createAnalogInputs(uint8_t ChannelCount, eStdDataType DataType)
{
    if (ChannelCount > MAX_CHANNEL_SUB_INDEX)
        return ERR_OUT_OF_RANGE;
    const CLocalObjDicEntry::tWriteCallback None;
    switch (DataType) {
    case CO_INTEGER8:
        return declare(m_AnalogIn8bit, ChannelCount, DataType, OD_H6400_AI8_READ_IN, DS401_FUNC_AN_INPUT, OD_RO,
                       MAP_TPDO, None);
    case CO_INTEGER16:
        return declare(m_AnalogIn16bit, ChannelCount, DataType, OD_H6401_AI16_READ_IN, DS401_FUNC_AN_INPUT, OD_RO,
                       MAP_TPDO, None);
    case CO_INTEGER32:
        return declare(m_AnalogIn32bit, ChannelCount, DataType, OD_H6402_AI32_READ_IN, DS401_FUNC_AN_INPUT, OD_RO,
                       MAP_TPDO, None);
    case CO_REAL32:
        return declare(m_AnalogInFloat, ChannelCount, DataType, OD_H6403_AIFL_READ_IN, DS401_FUNC_AN_INPUT, OD_RO,
                       MAP_TPDO, None);
    default:
        return ERR_INVALID;
    }
}

TErrCode CGenericIoSlave::createDigitalOutputs(uint8_t ChannelCount, eStdDataType DataType,
                                               const CLocalObjDicEntry::tWriteCallback& Callback)
{
    if (ChannelCount > MAX_CHANNEL_SUB_INDEX)
        return ERR_OUT_OF_RANGE;
    switch (DataType) {
    case CO_UNSIGNED8:
        // Only the 8-bit width gets a default handler when the callback is empty. The 16- and
        // 32-bit widths pass the callback through as given.
        return declare(
            m_DigOut8bit, ChannelCount, DataType, OD_H6200_DO8_WRITE_OUT, DS401_FUNC_DIG_OUTPUT, OD_RW, MAP_RPDO,
            Callback.isSet() ? Callback
                             : CLocalObjDicEntry::tWriteCallback(this, &CGenericIoSlave::on_H6200_DigOut8Write));
    case CO_UNSIGNED16:
        return declare(m_DigOut16bit, ChannelCount, DataType, OD_H6300_DO16_WRITE_OUT, DS401_FUNC_DIG_OUTPUT, OD_RW,
                       MAP_RPDO, Callback);
    case CO_UNSIGNED32:
        return declare(m_DigOut32bit, ChannelCount, DataType, OD_H6320_DO32_WRITE_OUT, DS401_FUNC_DIG_OUTPUT, OD_RW,
                       MAP_RPDO, Callback);
    default:
        return ERR_INVALID;
    }
}

TErrCode CGenericIoSlave::createAnalogOutputs(uint8_t ChannelCount, eStdDataType DataType,
                                              const CLocalObjDicEntry::tWriteCallback& Callback)
{
    if (ChannelCount > MAX_CHANNEL_SUB_INDEX)
        return ERR_OUT_OF_RANGE;
    switch (DataType) {
    case CO_INTEGER8:
        return declare(m_AnalogOut8bit, ChannelCount, DataType, OD_H6410_AO8_WRITE_OUT, DS401_FUNC_AN_OUTPUT, OD_RW,
                       MAP_RPDO, Callback);
    case CO_INTEGER16:
        // The 16-bit width is the only analog output with a default handler. The other widths are
        // declared without a callback when none is given.
        return declare(
            m_AnalogOut16bit, ChannelCount, DataType, OD_H6411_AO16_WRITE_OUT, DS401_FUNC_AN_OUTPUT, OD_RW, MAP_RPDO,
            Callback.isSet() ? Callback
                             : CLocalObjDicEntry::tWriteCallback(this, &CGenericIoSlave::on_H6411_AnalogOut16Write));
    case CO_INTEGER32:
        return declare(m_AnalogOut32bit, ChannelCount, DataType, OD_H6412_AO32_WRITE_OUT, DS401_FUNC_AN_OUTPUT, OD_RW,
                       MAP_RPDO, Callback);
    case CO_REAL32:
        return declare(m_AnalogOutFloat, ChannelCount, DataType, OD_H6413_AOFL_WRITE_OUT, DS401_FUNC_AN_OUTPUT, OD_RW,
                       MAP_RPDO, Callback);
    default:
        return ERR_INVALID;
    }
}

bool CGenericIoSlave::on_H6411_AnalogOut16Write(CLocalObjDicEntry* pSender, CObjDicWriteParam& rParam)
{
    const int16_t Value = rParam.data<int16_t>();
    opaloStdErrPrintf("onAnalogOutputWrite() not properly implemented - value %d stored for channel %d\n", Value,
                      static_cast<int>(pSender->subIndex()) - 1);
    pSender->writeData(rParam.pData);
    return true;
}

bool CGenericIoSlave::on_H6200_DigOut8Write(CLocalObjDicEntry* pSender, CObjDicWriteParam& rParam)
{
    const uint8_t Value = rParam.data<uint8_t>();
    opaloStdErrPrintf("onDigitalOutputWrite() not properly implemented - value %d stored for channel %d\n", Value,
                      static_cast<int>(pSender->subIndex()) - 1);
    pSender->writeData(rParam.pData);
    return true;
}

} // namespace DS401
} // namespace Kelvo
