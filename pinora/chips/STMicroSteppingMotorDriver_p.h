#pragma once
// Private part of the ST motor driver, extended by each chip.
#include "pinora/chips/STMicroSteppingMotorDriver.h"

namespace Pinora {

class CSTMicroSteppingMotorDriverPrivate {
public:
    virtual ~CSTMicroSteppingMotorDriverPrivate() = default;
    virtual ST::CStatus& status() = 0;

    TErrCode spiTransferByte(uint8_t TxByte, uint8_t& RxByte);
    // The register's bytes, most significant first: Value out, Result in.
    TErrCode spiTransferHandler(uint8_t Parameter, uint32_t Value, uint32_t& Result);
    // Opcode and a 24-bit value, most significant byte first.
    TErrCode sendCommandWithValue(uint8_t Opcode, uint32_t Value);
    TErrCode sendSingleByteCommand(uint8_t Opcode);
    bool validRegister(uint8_t Parameter) const;

    static uint32_t toSPEED_Value(float StepsPerSecond);
    static float fromSPEED_Value(uint32_t SPEED_VALUE);
    static uint32_t ACC_DEC_Value(float StepsPerSecond2);
    static uint32_t INTSPEED_Value(float StepsPerSecond);
    static uint32_t toMAXSPEED_Value(float StepsPerSecond);
    static float fromMAXSPEED_Value(uint32_t MAXSPEED_Value);
    static uint32_t MINSPEED_Value(float StepsPerSecond);
    static uint32_t toABSPOSValue(int32_t Position);
    static int32_t fromABSPOSValue(uint32_t AbsolutePosition);

    CSTMicroSteppingMotorDriver* q_ptr = nullptr;
    uint8_t SPI_TxBuffer = 0;
    uint8_t SPI_RxBuffer = 0;
};

} // namespace Pinora
