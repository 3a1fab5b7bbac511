#pragma once
// A slave node that presents itself as a CiA 401 generic I/O module: the
// application declares its inputs and outputs once per kind and width, and
// each declaration adds the objects, backed by arrays of the slave, and
// announces the kind in the device type.
#include <opalio/objdic/LocalObjDictionary.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>
#include <opalio/slave/SlaveDevice.h>

#include <cstdint>
#include <vector>

namespace Kelvo {
namespace DS401 {

class CGenericIoSlave : public CSlaveDevice {
public:
    static constexpr uint8_t MAX_CHANNEL_SUB_INDEX = 254;

    explicit CGenericIoSlave(uint8_t NodeId);
    ~CGenericIoSlave() override;

    // Default write handlers: print the value and store it.
    virtual bool on_H6411_AnalogOut16Write(CLocalObjDicEntry* pSender, CObjDicWriteParam& rParam);
    virtual bool on_H6200_DigOut8Write(CLocalObjDicEntry* pSender, CObjDicWriteParam& rParam);

    // 0; -513 for a count of 255; -22 for a data type that the kind has
    // not, or for a kind and width declared already. A refused declaration
    // changes nothing.
    TErrCode createDigitalInputs(uint8_t ChannelCount, eStdDataType DataType);
    TErrCode createAnalogInputs(uint8_t ChannelCount, eStdDataType DataType);
    // An empty callback installs the default handler of the kind and width,
    // if it has one.
    TErrCode createDigitalOutputs(uint8_t ChannelCount, eStdDataType DataType,
                                  const CLocalObjDicEntry::tWriteCallback& Callback);
    TErrCode createAnalogOutputs(uint8_t ChannelCount, eStdDataType DataType,
                                 const CLocalObjDicEntry::tWriteCallback& Callback);
    void setIoFunctionalityFlag(eDS401FunctionalityId Functionality);

    std::vector<uint8_t> m_DigIn8bit;
    std::vector<uint16_t> m_DigIn16bit;
    std::vector<uint32_t> m_DigIn32bit;
    std::vector<uint8_t> m_DigOut8bit;
    std::vector<uint16_t> m_DigOut16bit;
    std::vector<uint32_t> m_DigOut32bit;
    std::vector<int8_t> m_AnalogIn8bit;
    std::vector<int16_t> m_AnalogIn16bit;
    std::vector<int32_t> m_AnalogIn32bit;
    std::vector<float> m_AnalogInFloat;
    std::vector<int8_t> m_AnalogOut8bit;
    std::vector<int16_t> m_AnalogOut16bit;
    std::vector<int32_t> m_AnalogOut32bit;
    std::vector<float> m_AnalogOutFloat;

private:
    template <typename T>
    TErrCode declare(std::vector<T>& rArray, uint8_t ChannelCount, eStdDataType DataType, uint16_t Index,
                     eDS401FunctionalityId Functionality, eObjDicEntryAccessType Access, eObjDicPdoMapping Mapping,
                     const CLocalObjDicEntry::tWriteCallback& Handler);

    // Object indices declared so far.
    std::vector<uint16_t> m_DeclaredIndices;
};

} // namespace DS401
} // namespace Kelvo
