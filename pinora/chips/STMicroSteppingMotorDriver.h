#pragma once
// Commands of the ST microstepping motor-driver chips (L6470, powerSTEP01):
// registers, motions and the unit conversions between the caller's steps and
// the chips' register scales. Every byte is its own chip-select frame.
#include <pinora/common/LinuxSpiDevice.h>

#include <kelvo/ErrorCodes.h>
#include <kelvo/HasFlags.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Pinora {

namespace ST {

// Register addresses common to both chips.
enum eRegister {
    ABS_POS = 1,
    EL_POS = 2,
    MARK = 3,
    SPEED = 4,
    ACC = 5,
    DEC = 6,
    MAX_SPEED = 7,
    MIN_SPEED = 8,
    KVAL_HOLD = 9,
    KVAL_RUN = 10,
    KVAL_ACC = 11,
    KVAL_DEC = 12,
    INT_SPEED = 13,
    ST_SLP = 14,
    FN_SLP_ACC = 15,
    FN_SLP_DEC = 16,
    K_THERM = 17,
    ADC_OUT = 18,
    OCD_TH = 19,
    STALL_TH = 20,
    FS_SPEED = 21,
    STEP_MODE = 22,
    ALARM_EN = 23,
};

// Opcodes; a register address or a direction goes into the low bits where noted.
enum eCommand {
    CMD_NOP = 0x00,
    CMD_SET_PARAM = 0x00,  // | address
    CMD_GET_PARAM = 0x20,  // | address
    CMD_RUN = 0x50,        // | direction
    CMD_STEP_CLOCK = 0x58,
    CMD_MOVE = 0x40,  // | direction
    CMD_GOTO = 0x60,
    CMD_GOTO_DIR = 0x68,  // | direction
    CMD_GO_UNTIL = 0x82,
    CMD_RELEASE_SW = 0x92,
    CMD_GO_HOME = 0x70,
    CMD_GO_MARK = 0x78,
    CMD_RESET_POS = 0xD8,
    CMD_RESET_DEVICE = 0xC0,
    CMD_SOFT_STOP = 0xB0,
    CMD_HARD_STOP = 0xB8,
    CMD_SOFT_HIZ = 0xA0,
    CMD_HARD_HIZ = 0xA8,
    CMD_GET_STATUS = 0xD0,
};

enum eDirection { DIRECTION_REVERSE = 0, DIRECTION_FORWARD = 1 };

enum eThermalStatus { THERMAL_STATUS_NORMAL = 0, THERMAL_STATUS_WARNING = 1, THERMAL_STATUS_SHUTDOWN = 2 };

// The chip's 16-bit status word and the queries every chip answers.
class CStatus : public Kelvo::CHasFlags<uint16_t> {
public:
    explicit CStatus(uint16_t Word = 0)
        : CHasFlags<uint16_t>(Word)
    {
    }
    virtual ~CStatus() = default;
    virtual bool stepLossDetected() const = 0;
    virtual uint8_t thermalStatus() const = 0;
    virtual bool overCurrentDetected() const = 0;
    virtual bool commandError() const = 0;
    virtual bool isBusy() const = 0;
    virtual uint8_t motionStatus() const = 0;
};

} // namespace ST

class CSTMicroSteppingMotorDriverPrivate;

class CSTMicroSteppingMotorDriver : public CLinuxSpiDevice {
public:
    typedef std::vector<uint8_t> tRegisterBitLength;
    typedef std::function<std::unique_ptr<CSTMicroSteppingMotorDriver>()> MotorDriverFactoryFunction;
    typedef std::map<std::string, MotorDriverFactoryFunction> tMotorDriverFactoryMap;

    static constexpr int32_t MAXIMUM_POSITION = 2097151;
    static constexpr int32_t MINIMUM_POSITION = -2097152;
    static constexpr uint32_t MAXIMUM_SPEED = 15625;
    static constexpr uint32_t MINIMUM_SPEED = 16;
    static constexpr float MAXIMUM_ACCELERATION = 59590.0f;
    static constexpr float MINIMUM_ACCELERATION = 14.55f;

    ~CSTMicroSteppingMotorDriver() override;

    // The chip's register lengths in bits, entry i for address i + 1; 255: no such register.
    virtual const tRegisterBitLength& registerBitLength() const = 0;
    // Reads the chip's status register into status().
    virtual TErrCode readStatus() = 0;
    virtual ST::CStatus& status() = 0;

    TErrCode getParameter(uint8_t Parameter, uint32_t& Value);
    TErrCode setParameter(uint8_t Parameter, uint32_t Value);

    TErrCode run(float StepsPerSecond, uint8_t Direction);
    TErrCode move(uint32_t Steps, uint8_t Direction);
    TErrCode goTo(int32_t AbsolutePosition);
    TErrCode goToDirection(int32_t AbsolutePosition, uint8_t Direction);
    TErrCode softStop();
    TErrCode hardStop();
    TErrCode softHiZ();
    TErrCode hardHiZ();
    TErrCode goHome();
    TErrCode goMark();
    TErrCode resetPosition();
    TErrCode resetDevice();

    TErrCode setAcceleration(float StepsPerSecond2);
    TErrCode setDeceleration(float StepsPerSecond2);
    TErrCode setMaximumVelocity(float StepsPerSecond);
    TErrCode setMinimumVelocity(float StepsPerSecond);
    TErrCode writePosition(int32_t AbsolutePosition);
    TErrCode getPosition(int32_t& AbsolutePosition);
    TErrCode getSpeed(float& StepsPerSecond);
    TErrCode getMaximumVelocity(float& StepsPerSecond);

    // Sends GET_STATUS, which also clears the chip's latched flags, and keeps
    // the word received.
    TErrCode clearStatus();

    static int32_t maximumPosition() { return MAXIMUM_POSITION; }
    static int32_t minimumPosition() { return MINIMUM_POSITION; }
    static uint32_t maximumSpeed() { return MAXIMUM_SPEED; }
    static uint32_t minimumSpeed() { return MINIMUM_SPEED; }
    static float maximumAcceleration() { return MAXIMUM_ACCELERATION; }
    static float minimumAcceleration() { return MINIMUM_ACCELERATION; }

    // A new driver of the named type; throws std::invalid_argument for an unknown name.
    static std::unique_ptr<CSTMicroSteppingMotorDriver> create(const std::string& Typename);
    static MotorDriverFactoryFunction motorDriverFactory(const std::string& MotorDriverTypeName);
    static tMotorDriverFactoryMap& motorDriverFactoryRegistry();

protected:
    explicit CSTMicroSteppingMotorDriver(CSTMicroSteppingMotorDriverPrivate* d);

    std::unique_ptr<CSTMicroSteppingMotorDriverPrivate> d_ptr;

private:
    friend class CSTMicroSteppingMotorDriverPrivate;
    void setupSPITransferSettings();
};

std::unique_ptr<CSTMicroSteppingMotorDriver> createMotorDriver1ChnL6470();
std::unique_ptr<CSTMicroSteppingMotorDriver> createMotorDriver1ChnPowerSTEP01();

} // namespace Pinora
