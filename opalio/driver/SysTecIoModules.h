#pragma once
// SysTec CANopen I/O modules and a BeagleBone Black controller board: the
// CiA 401 and CiA 404 proxies with the fixed content of each product.
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>
#include <opalio/profiles/ds404/DS404MeasurementDevice.h>

#include <cstdint>

namespace Kelvo {

namespace SysTecIOXx {
namespace EmcyErrCode {

enum eEmcyErrCode : uint32_t {
    MAINS_VOLTAGE_TOO_LOW = 0x3120,
    DEV_TEMPR_ABOVE_60_DEGREE = 0x4201,
    HW_RESET = 0x5001,
    CRC_FLASH = 0x5002,
    CRC_RAM = 0x5003,
    CRC_EEPROM = 0x5004,
    SW_RESET = 0x6101,
    STACK_OVERFLOW = 0x6102,
    UNUSED_SW_INTERRUPT = 0x6103,
    INPUT_SENSOR_FRACTION = 0xFF03,
    UPPER_LIMIT = 0xFF04,
    INPUT_SHORT_CIRCUIT = 0xFF05,
    VALUE_RANGE_TOO_LOW = 0xFF06,
    VALUE_RANGE_TOO_HIGH = 0xFF07,
    SHORT_CIRC_OR_CABLE_BREAK = 0xFF08
};

// Text of the module family's code; the empty text for other codes.
const char* toString(int32_t ErrCode);

} // namespace EmcyErrCode
} // namespace SysTecIOXx

// 24 digital outputs in three 8-bit ports.
class CSysTecIOX3_24DO : public CDS401GenericIoDevice {
public:
    explicit CSysTecIOX3_24DO(CRemoteDevice* pCANopenNode);
    // Leaves the node's list first: nothing is routed to a half-destroyed module.
    ~CSysTecIOX3_24DO() override;

    TErrCode setupPDOs() override;
    const char* getEmcyErrMsg(int32_t EmcyCode) override;
    TErrCode setupFunctionalities() override;

    // One 8-bit port (0-2).
    TErrCode writeOutput(uint8_t Port, uint8_t OutputLines);
};

// 8 analog inputs, INTEGER16.
class CSysTecIOX4_8AI : public CDS404MeasurementDevice {
public:
    explicit CSysTecIOX4_8AI(CRemoteDevice* pCANopenNode);
    // Leaves the node's list first: nothing is routed to a half-destroyed module.
    ~CSysTecIOX4_8AI() override;

    TErrCode setupPDOs() override;
    const char* getEmcyErrMsg(int32_t EmcyCode) override;
    TErrCode setupFunctionBlocks() override;
    virtual TErrCode setupRemoteDeviceTxPDOs();

    TErrCode readChannelStatus(uint8_t Channel, uint8_t& rStatus);
    TErrCode readAnalogValue(uint8_t Channel, int16_t& rAnalogValue);
    TErrCode accessChannelEnabled(uint8_t Channel, bool& rbEnabled, eDataAccessType Access);
};

// 8 RTD temperature inputs, INTEGER16.
class CSysTecIOX5_8RTD : public CDS404MeasurementDevice {
public:
    explicit CSysTecIOX5_8RTD(CRemoteDevice* pCANopenNode);
    // Leaves the node's list first: nothing is routed to a half-destroyed module.
    ~CSysTecIOX5_8RTD() override;

    TErrCode setupPDOs() override;
    const char* getEmcyErrMsg(int32_t EmcyCode) override;
    TErrCode setupFunctionBlocks() override;
    virtual TErrCode setupRemoteDeviceTxPDOs();

    TErrCode readTemperature(uint8_t Channel, int16_t& rTemperature);
    TErrCode readChannelStatus(uint8_t Channel, uint8_t& rStatus);
};

// 8 analog outputs, INTEGER16.
class CSysTecIOX6_8AO : public CDS404MeasurementDevice {
public:
    explicit CSysTecIOX6_8AO(CRemoteDevice* pCANopenNode);
    // Leaves the node's list first: nothing is routed to a half-destroyed module.
    ~CSysTecIOX6_8AO() override;

    TErrCode setupPDOs() override;
    const char* getEmcyErrMsg(int32_t EmcyCode) override;
    TErrCode setupFunctionBlocks() override;
    virtual TErrCode setupRemoteDeviceRxPDOs();

    TErrCode writeAnalogOutput(uint8_t Channel, int16_t AnalogOutputValue);
};

// Controller board: FLOAT analog inputs (8), analog outputs (2),
// controllers (2) and 2 digital output lines.
class CBeagleboneBlackController : public CDS404MeasurementDevice {
public:
    explicit CBeagleboneBlackController(CRemoteDevice* pCANopenNode);
    // Leaves the node's list first: nothing is routed to a half-destroyed module.
    ~CBeagleboneBlackController() override;

    TErrCode setupFunctionBlocks() override;
};

} // namespace Kelvo
