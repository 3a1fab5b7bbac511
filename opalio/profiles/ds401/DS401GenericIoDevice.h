#pragma once
// Master-side proxy of a CiA 401 generic I/O node: the four functionalities
// found from the node's device type, their channel access and their events.
#include <kelvo/DeliverySlot.h>
#include <kelvo/EventListener.h>
#include <opalio/common/CANopenTypes.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/profiles/CANopenIOEvents.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Kelvo {

enum eDS401FunctionalityId {
    DS401_FUNC_DIG_INPUT = 0,
    DS401_FUNC_DIG_OUTPUT = 1,
    DS401_FUNC_AN_INPUT = 2,
    DS401_FUNC_AN_OUTPUT = 3,
    DS401_FUNC_MAX = 4
};

// Single-bit flags: a set of supported widths is their OR.
enum eDigIoGranularity : uint8_t {
    DS401_DIG_GRANULARITY_1 = 1,
    DS401_DIG_GRANULARITY_8 = 2,
    DS401_DIG_GRANULARITY_16 = 4,
    DS401_DIG_GRANULARITY_32 = 8
};

// Added to the analog base index (0x6400 inputs, 0x6410 outputs).
enum eAnalogIoAccessType : uint8_t {
    DS401_ANALOG_ACCESS_INT8 = 0,
    DS401_ANALOG_ACCESS_INT16 = 1,
    DS401_ANALOG_ACCESS_INT32 = 2,
    DS401_ANALOG_ACCESS_FLOAT = 3
};

namespace DS401 {

enum eObjDicId : uint16_t {
    OD_H6000_DI8_READ_INPUT = 0x6000,
    OD_H6002_DI8_POLARITY = 0x6002,
    OD_H6003_DI8_FILTER_CONST = 0x6003,
    OD_H6005_DI_GLOBAL_INTERRUPT_ENABLE = 0x6005,
    OD_H6006_DI8_INTERRUPT_MASK_ANY_CHANGE = 0x6006,
    OD_H6007_DI8_INTERRUPT_MASK_LOW_TO_HIGH = 0x6007,
    OD_H6008_DI8_INTERRUPT_MASK_HIGH_TO_LOW = 0x6008,
    OD_H6100_DI16_READ_INPUT = 0x6100,
    OD_H6102_DI16_POLARITY = 0x6102,
    OD_H6103_DI16_FILTER_CONST = 0x6103,
    OD_H6106_DI16_INTERRUPT_MASK_ANY_CHANGE = 0x6106,
    OD_H6107_DI16_INTERRUPT_MASK_LOW_TO_HIGH = 0x6107,
    OD_H6108_DI16_INTERRUPT_MASK_HIGH_TO_LOW = 0x6108,
    OD_H6120_DI32_READ_INPUT = 0x6120,
    OD_H6122_DI32_POLARITY = 0x6122,
    OD_H6123_DI32_FILTER_CONST = 0x6123,
    OD_H6126_DI32_INTERRUPT_MASK_ANY_CHANGE = 0x6126,
    OD_H6127_DI32_INTERRUPT_MASK_LOW_TO_HIGH = 0x6127,
    OD_H6128_DI32_INTERRUPT_MASK_HIGH_TO_LOW = 0x6128,
    OD_H6200_DO8_WRITE_OUT = 0x6200,
    OD_H6202_DO8_POLARITY = 0x6202,
    OD_H6206_DO8_ERR_MODE = 0x6206,
    OD_H6207_DO8_ERR_VALUE = 0x6207,
    OD_H6208_DO8_FILTER_MASK = 0x6208,
    OD_H6300_DO16_WRITE_OUT = 0x6300,
    OD_H6302_DO16_POLARITY = 0x6302,
    OD_H6306_DO16_ERR_MODE = 0x6306,
    OD_H6307_DO16_ERR_VALUE = 0x6307,
    OD_H6308_DO16_FILTER_MASK = 0x6308,
    OD_H6320_DO32_WRITE_OUT = 0x6320,
    OD_H6322_DO32_POLARITY = 0x6322,
    OD_H6326_DO32_ERR_MODE = 0x6326,
    OD_H6327_DO32_ERR_VALUE = 0x6327,
    OD_H6328_DO32_FILTER_MASK = 0x6328,
    OD_H6400_AI8_READ_IN = 0x6400,
    OD_H6401_AI16_READ_IN = 0x6401,
    OD_H6402_AI32_READ_IN = 0x6402,
    OD_H6403_AIFL_READ_IN = 0x6403,
    OD_H6410_AO8_WRITE_OUT = 0x6410,
    OD_H6411_AO16_WRITE_OUT = 0x6411,
    OD_H6412_AO32_WRITE_OUT = 0x6412,
    OD_H6413_AOFL_WRITE_OUT = 0x6413
};

namespace EmcyErrCode {

enum eEmcyErrCode : uint32_t {
    WARN_ANALOG_IN_DISABLED = 0x0080,
    OUTPUT_CURRENT_TOO_HIGH = 0x2310,
    OUTPUT_SHORT_CIRCUIT = 0x2320,
    OUTPUT_LOAD_DUMP = 0x2330,
    INPUT_VOLTAGE_TOO_HIGH = 0x3110,
    INPUT_VOLTAGE_TOO_LOW = 0x3120,
    INTERNAL_VOLT_TOO_HIGH = 0x3210,
    INTERNAL_VOLT_TOO_LOW = 0x3220,
    OUTPUT_VOLT_TOO_HIGH = 0x3310,
    OUTPUT_VOLT_TOO_LOW = 0x3320
};

// Constant text of the code; other codes get the CiA 301 text.
const char* toString(int32_t ErrCode);

} // namespace EmcyErrCode
} // namespace DS401

class CDS401GenericIoDevice;

// One kind of I/O of the device. The device owns it; the device and the
// listener pointers are not owned.
class CDS401Functionality {
public:
    CDS401Functionality(CDS401GenericIoDevice* pIoDevice, eDS401FunctionalityId Id);
    virtual ~CDS401Functionality();
    // Probes the node; 0 without access here.
    virtual TErrCode init();

    CDS401Functionality(const CDS401Functionality&) = delete;
    CDS401Functionality& operator=(const CDS401Functionality&) = delete;

    eDS401FunctionalityId functionalityId() const { return m_FunctionalityId; }
    CDS401GenericIoDevice* ioDevice() const { return m_pIoDevice; }
    // The listener must stay alive until it has been cleared (null). Setting
    // it waits for a call of the previous listener that runs on another
    // thread; from inside a call it does not wait.
    void setEventListener(IEventListener* pListener);
    // Clears the slot if it still holds pListener, with the same wait: once
    // it returns, pListener is not called any more.
    void clearEventListener(const IEventListener* pListener);
    IEventListener* eventListener() const;
    // The listener, if any, receives (sub-index - 1) * 256 + id.
    void emitEvent(uint8_t ObjDicSub, int EventId);

protected:
    CDS401GenericIoDevice* m_pIoDevice;
    eDS401FunctionalityId m_FunctionalityId;
    // Locked while the listener is called, so that a listener going away
    // can wait for its call to end.
    CDeliverySlot<IEventListener*> m_EventListener;
};

class CDS401DigIOFunctionality : public CDS401Functionality {
public:
    // Supported {8-bit}, access 8-bit, no lines.
    CDS401DigIOFunctionality(CDS401GenericIoDevice* pIoDevice, eDS401FunctionalityId Id);
    // The derived classes apply the default width through
    // setAccessGranularity once their base indices are known.
    CDS401DigIOFunctionality(CDS401GenericIoDevice* pIoDevice, eDS401FunctionalityId Id, uint8_t SuppGranularities,
                             eDigIoGranularity DefaultGranularity, uint8_t NoOfIoLines);
    TErrCode init() override;
    // -202 for a width not supported; +202 for the 1-bit width, which has no
    // object of its own.
    virtual TErrCode setAccessGranularity(uint8_t Granularity);
    virtual uint8_t getNoOfIoLines() const;

    uint8_t getNoOfChannels() const;
    uint8_t getAccessGranularity() const { return m_AccessGranularity; }
    bool isGranularitySupported(uint8_t Granularity) const { return (m_SuppGranularities & Granularity) != 0; }
    uint8_t supportedGranularities() const { return m_SuppGranularities; }

protected:
    // Base index of a width (8, 16 or 32 bits) of this direction.
    uint16_t baseIndexOf(uint8_t Granularity) const;
    // The base indices of the 8-, 16- and 32-bit objects; the derived
    // classes set them.
    void setBaseIndices(uint16_t Index8, uint16_t Index16, uint16_t Index32);
    // Reads the port count of the 8-, 16- and 32-bit objects in this order.
    TErrCode probe();
    // Object index for a profile index of the 8-bit group (0x60xx / 0x62xx).
    uint16_t objectIndex(uint16_t ProfileIndex) const;
    // -513, -202 or 0 for an access to Channel; the transfer size in bytes.
    TErrCode checkAccess(uint8_t Channel, uint16_t& rSize) const;
    // The channel's value of the object in the access width, from the image.
    TErrCode readChannelEntry(uint16_t ProfileIndex, uint8_t Channel, uint32_t& rValue);

    uint8_t m_SuppGranularities;
    uint8_t m_AccessGranularity;
    uint8_t m_NoOfIoLines;
    uint16_t m_ObjDicOffset;
    uint16_t m_BaseIndices[3];
};

class CDS401DigInFunctionality : public CDS401DigIOFunctionality {
public:
    explicit CDS401DigInFunctionality(CDS401GenericIoDevice* pIoDevice);
    CDS401DigInFunctionality(CDS401GenericIoDevice* pIoDevice, uint8_t SuppGranularities,
                             eDigIoGranularity DefaultGranularity, uint8_t NoOfIoLines);
    TErrCode init() override;
    virtual TErrCode readDigInObjDicEntry(uint16_t ProfileIndex, uint8_t Channel, uint32_t& rValue);
    virtual TErrCode readInput(uint8_t Channel, uint32_t& rInputLines);
    virtual void handleInputChange(uint16_t ObjDicIndex, uint8_t ObjDicSub);
};

class CDS401DigOutFunctionality : public CDS401DigIOFunctionality {
public:
    explicit CDS401DigOutFunctionality(CDS401GenericIoDevice* pIoDevice);
    CDS401DigOutFunctionality(CDS401GenericIoDevice* pIoDevice, uint8_t SuppGranularities,
                              eDigIoGranularity DefaultGranularity, uint8_t NoOfIoLines);
    TErrCode init() override;
    virtual TErrCode writeDigOutObjDicEntry(uint16_t ProfileIndex, uint8_t Channel, uint32_t Value);
    virtual TErrCode writeOutput(uint8_t Channel, uint32_t OutputLines);
    virtual TErrCode readOutput(uint8_t Channel, uint32_t& rOutputLines);
    virtual TErrCode writePolarity(uint8_t Channel, uint32_t Mask);
    virtual TErrCode writeErrMode(uint8_t Channel, uint32_t Mask);
    virtual TErrCode writeErrOutput(uint8_t Channel, uint32_t Mask);
    virtual TErrCode writeFilterMask(uint8_t Channel, uint32_t Mask);
};

class CDS401AnalogIOFunctionality : public CDS401Functionality {
public:
    // Access INT16, no channels.
    CDS401AnalogIOFunctionality(CDS401GenericIoDevice* pIoDevice, eDS401FunctionalityId Id);
    CDS401AnalogIOFunctionality(CDS401GenericIoDevice* pIoDevice, eDS401FunctionalityId Id,
                                eAnalogIoAccessType AccessType, uint8_t NoOfChannels);
    TErrCode init() override;

    uint8_t getNoOfChannels() const { return m_NoOfChannels; }
    eAnalogIoAccessType accessType() const { return m_AccessType; }

protected:
    // Reads the channel count of Base + INT8, INT16, INT32 in this order and
    // takes the access type of the object that answered.
    TErrCode probe(uint16_t BaseIndex);

    eAnalogIoAccessType m_AccessType;
    uint8_t m_NoOfChannels;
};

class CDS401AnalogInFunctionality : public CDS401AnalogIOFunctionality {
public:
    explicit CDS401AnalogInFunctionality(CDS401GenericIoDevice* pIoDevice);
    CDS401AnalogInFunctionality(CDS401GenericIoDevice* pIoDevice, eAnalogIoAccessType AccessType,
                                uint8_t NoOfChannels);
    TErrCode init() override;
    virtual void handleInputChange(uint16_t ObjDicIndex, uint8_t ObjDicSub);
    TErrCode readInput(uint8_t Channel, double& rValue);
};

class CDS401AnalogOutFunctionality : public CDS401AnalogIOFunctionality {
public:
    explicit CDS401AnalogOutFunctionality(CDS401GenericIoDevice* pIoDevice);
    CDS401AnalogOutFunctionality(CDS401GenericIoDevice* pIoDevice, eAnalogIoAccessType AccessType,
                                 uint8_t NoOfChannels);
    TErrCode init() override;
    // The value truncated toward zero; NaN, infinity and values outside the
    // object's integer range give -513 without a transfer.
    virtual TErrCode writeOutput(uint8_t Channel, double Value);
    // Read by SDO, signed; the value is stored only on success.
    virtual TErrCode readOutput(uint8_t Channel, double* pValue);
};

class CDS401GenericIoDevice : public CLogicalDevice {
public:
    // Logical device 0 of the node.
    explicit CDS401GenericIoDevice(CRemoteDevice* pCANopenNode);
    ~CDS401GenericIoDevice() override;

    void handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub) override;
    TErrCode initCommParam() override;
    const char* getEmcyErrMsg(int32_t EmcyCode) override;
    // Creates the functionalities that the device type announces.
    virtual TErrCode setupFunctionalities();

    CDS401Functionality* getFunctionality(eDS401FunctionalityId Id) const;
    CDS401DigInFunctionality* DigIn() const;
    CDS401DigOutFunctionality* DigOut() const;
    CDS401AnalogInFunctionality* AnalogIn() const;
    CDS401AnalogOutFunctionality* AnalogOut() const;
    static bool isFunctionalityPresent(uint32_t DeviceType, eDS401FunctionalityId Id);
    static bool isDevPdoMapSupp(uint32_t DeviceType);
    // False, storing nothing, when the functionality's slot is taken.
    bool addFunctionality(CDS401Functionality* pFunctionality);

protected:
    // Enters f, or deletes it when its slot is taken; then runs its probe.
    void addAndInit(CDS401Functionality* pFunctionality);

    std::atomic<CDS401Functionality*> m_pFunctionalityTbl[DS401_FUNC_MAX];
};

} // namespace Kelvo
