/*
 * Drives a stepping-motor chip over Linux SPI, one byte per transfer. The private part moves
 * single bytes through two one-byte buffers, frames register values by their bit length from
 * registerBitLength(), and converts physical units to register codes and back. Public calls hold
 * the transfer mutex for a whole command, opcode byte first, so another thread's bytes cannot fall
 * between an opcode and its data. A name-keyed registry creates the two registered chip types.
 */
#include "pinora/chips/STMicroSteppingMotorDriver.h"

#include "pinora/chips/STMicroSteppingMotorDriver_p.h"
#include "pinora/common/ReturnCode.h"

#include <stdexcept>

namespace Pinora {

namespace {

constexpr uint32_t ABS_POS_RANGE = 0x400000;  // 22-bit two's complement
// The move value is 21 bits wide, so larger step counts are clamped to 0x1FFFFF.
constexpr uint32_t MOVE_MAXIMUM = 0x1FFFFF;

// Input × factor in single precision, truncated, limited to Maximum; negative,
// zero and NaN inputs give 0. The limit is checked before converting, so no
// out-of-range float reaches the integer conversion.
uint32_t scaled(float Input, float Factor, uint32_t Maximum)
{
    if (!(Input > 0.0f))
        return 0;
    const float product = Input * Factor;
    if (!(product < static_cast<float>(Maximum)))
        return Maximum;
    return static_cast<uint32_t>(product);
}

} // namespace

// --- private part -------------------------------------------------------------

TErrCode CSTMicroSteppingMotorDriverPrivate::spiTransferByte(uint8_t TxByte, uint8_t& RxByte)
{
    // The transfer settings' tx_buf points at SPI_TxBuffer, so the byte must be stored there
    // before the transfer.
    SPI_TxBuffer = TxByte;
    // Each byte is a separate transfer of length 1 using m_TransferSettings.
    TErrCode rc = q_ptr->busManagedTransfer(q_ptr->m_TransferSettings, CS_SELECT_DESELECT);
    if (rc < 0)
        return rc;
    // RxByte is left unchanged when the transfer fails.
    RxByte = SPI_RxBuffer;
    return rc;
}

bool CSTMicroSteppingMotorDriverPrivate::validRegister(uint8_t Parameter) const
{
    const auto& table = q_ptr->registerBitLength();
    // Addresses start at 1 and index the table at Parameter - 1. A table entry of 255 marks an
    // address with no register, so 0, addresses past the table and such gaps are all refused.
    return Parameter >= 1 && Parameter <= table.size() && table[Parameter - 1] != 255;
}

TErrCode CSTMicroSteppingMotorDriverPrivate::spiTransferHandler(uint8_t Parameter, uint32_t Value, uint32_t& Result)
{
    // Takes no lock itself: getParameter and setParameter hold the transfer mutex across the
    // opcode byte and these data bytes.
    if (!validRegister(Parameter))
        return -22;
    // The bit length is rounded up to whole bytes: a 22-bit register takes 3 bytes, an 8-bit one
    // takes 1.
    const unsigned bytes = (q_ptr->registerBitLength()[Parameter - 1] + 7u) / 8u;
    // Most significant byte first: for 3 bytes the shifts are 16, 8 and 0, so Value 0x012345 goes
    // out as 0x01, 0x23, 0x45.
    for (unsigned i = bytes; i-- > 0;) {
        const unsigned shift = 8u * i;
        uint8_t rx = 0;
        TErrCode rc = spiTransferByte(static_cast<uint8_t>(Value >> shift), rx);
        if (rc < 0)
            return rc;
        // Only the transferred bytes are replaced, and higher bits of Result keep what the caller
        // passed in, so getPosition and getSpeed pass 0. If a byte fails, the bytes before it are
        // already in Result.
        Result = (Result & ~(0xFFu << shift)) | (static_cast<uint32_t>(rx) << shift);
    }
    return 0;
}

TErrCode CSTMicroSteppingMotorDriverPrivate::sendCommandWithValue(uint8_t Opcode, uint32_t Value)
{
    // Held for all four bytes, so no other command's bytes come between the opcode and its value.
    Kelvo::CGuard lock(q_ptr->transferMutex());
    // Bits 0 to 23 of Value are sent, highest first, and anything above bit 23 is dropped:
    // 0x0ABCDE goes out as 0x0A, 0xBC, 0xDE after the opcode.
    const uint8_t bytes[4] = {Opcode, static_cast<uint8_t>(Value >> 16), static_cast<uint8_t>(Value >> 8),
                              static_cast<uint8_t>(Value)};
    for (uint8_t byte : bytes) {
        uint8_t rx = 0;
        TErrCode rc = spiTransferByte(byte, rx);
        // Bytes received while sending are ignored. A failure stops the command part way through.
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
    }
    return 0;
}

TErrCode CSTMicroSteppingMotorDriverPrivate::sendSingleByteCommand(uint8_t Opcode)
{
    Kelvo::CGuard lock(q_ptr->transferMutex());
    uint8_t rx = 0;
    return spiTransferByte(Opcode, rx);
}

uint32_t CSTMicroSteppingMotorDriverPrivate::toSPEED_Value(float StepsPerSecond)
{
    // 100 steps/s gives 6710.8864, which becomes 6710; the result is limited to 0xFFFFF.
    return scaled(StepsPerSecond, 67.108864f, 0xFFFFF);
}

float CSTMicroSteppingMotorDriverPrivate::fromSPEED_Value(uint32_t SPEED_VALUE)
{
    // Inverse of toSPEED_Value without the truncation: 6710 reads back as about 99.99 steps/s.
    return static_cast<float>(SPEED_VALUE) / 67.108864f;
}

uint32_t CSTMicroSteppingMotorDriverPrivate::ACC_DEC_Value(float StepsPerSecond2)
{
    // 1000 steps/s² gives 68.72, which becomes 68; the result is limited to 4095 and serves both
    // ACC and DEC.
    return scaled(StepsPerSecond2, 0.068719476736f, 4095);
}

uint32_t CSTMicroSteppingMotorDriverPrivate::INTSPEED_Value(float StepsPerSecond)
{
    // 100 steps/s gives 1677; the result is limited to 16383.
    return scaled(StepsPerSecond, 16.777216f, 16383);
}

uint32_t CSTMicroSteppingMotorDriverPrivate::toMAXSPEED_Value(float StepsPerSecond)
{
    // 1000 steps/s gives 65.536, which becomes 65; the result is limited to 1023.
    return scaled(StepsPerSecond, 0.065536f, 1023);
}

float CSTMicroSteppingMotorDriverPrivate::fromMAXSPEED_Value(uint32_t MAXSPEED_Value)
{
    // 65 reads back as about 991.8 steps/s, so a maximum that was written does not come back
    // exactly.
    return static_cast<float>(MAXSPEED_Value) / 0.065536f;
}

uint32_t CSTMicroSteppingMotorDriverPrivate::MINSPEED_Value(float StepsPerSecond)
{
    // 100 steps/s gives 419; the result is limited to 4095.
    return scaled(StepsPerSecond, 4.194304f, 4095);
}

uint32_t CSTMicroSteppingMotorDriverPrivate::toABSPOSValue(int32_t Position)
{
    // The position is clamped to the driver's range before encoding.
    if (Position > CSTMicroSteppingMotorDriver::MAXIMUM_POSITION)
        Position = CSTMicroSteppingMotorDriver::MAXIMUM_POSITION;
    if (Position < CSTMicroSteppingMotorDriver::MINIMUM_POSITION)
        Position = CSTMicroSteppingMotorDriver::MINIMUM_POSITION;
    if (Position >= 0)
        return static_cast<uint32_t>(Position);
    // A negative position becomes its 22-bit two's complement: -1 gives 0x400000 - 1 = 0x3FFFFF.
    return static_cast<uint32_t>(static_cast<int32_t>(ABS_POS_RANGE) + Position);
}

int32_t CSTMicroSteppingMotorDriverPrivate::fromABSPOSValue(uint32_t AbsolutePosition)
{
    // The register has 22 bits; bits above them carry nothing.
    const uint32_t value = AbsolutePosition & (ABS_POS_RANGE - 1);
    // Values from 0x200000 up are negative: 0x3FFFFF gives -1 and 0x200000 gives -2097152.
    if (value < ABS_POS_RANGE / 2)
        return static_cast<int32_t>(value);
    return static_cast<int32_t>(value) - static_cast<int32_t>(ABS_POS_RANGE);
}

// --- driver -------------------------------------------------------------------

CSTMicroSteppingMotorDriver::CSTMicroSteppingMotorDriver(CSTMicroSteppingMotorDriverPrivate* d)
    : CLinuxSpiDevice(nullptr, nullptr, nullptr)
    , d_ptr(d)
{
    // The back pointer is set before setupSPITransferSettings and any transfer, because the
    // private part reaches the device through q_ptr.
    d_ptr->q_ptr = this;
    setupSPITransferSettings();
}

CSTMicroSteppingMotorDriver::~CSTMicroSteppingMotorDriver() = default;

void CSTMicroSteppingMotorDriver::setupSPITransferSettings()
{
    spi_ioc_transfer& t = m_TransferSettings.ioc_transfer;
    // tx and rx point at the private part's one-byte buffers, so every transfer with these
    // settings moves exactly those bytes, and d_ptr must outlive the settings' use.
    t.tx_buf = reinterpret_cast<uintptr_t>(&d_ptr->SPI_TxBuffer);
    t.rx_buf = reinterpret_cast<uintptr_t>(&d_ptr->SPI_RxBuffer);
    t.len = 1;
    t.speed_hz = 1000000;
    t.bits_per_word = 8;
    t.delay_usecs = 0;
    // Clock idle high with data captured on the second edge (SPI mode 3), most significant bit
    // first, at 1 MHz.
    m_TransferSettings.bus_settings.Mode = SPI_CLOCK_IDLE_HIGH | SPI_CAPTURE_SECOND_TRANSITION;
    m_TransferSettings.bus_settings.LSBFirst = 0;
}

TErrCode CSTMicroSteppingMotorDriver::getParameter(uint8_t Parameter, uint32_t& Value)
{
    Kelvo::CGuard lock(transferMutex());
    // Checked before any byte goes out, so an unknown register causes no SPI traffic; -22 is
    // returned without logging.
    if (!d_ptr->validRegister(Parameter))
        return -22;
    uint8_t rx = 0;
    // The register address is ORed into the opcode byte, and the register bytes follow while zeros
    // are sent.
    TErrCode rc = d_ptr->spiTransferByte(static_cast<uint8_t>(ST::CMD_GET_PARAM | Parameter), rx);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // Value is updated in place: bits beyond the register's bytes keep the caller's value.
    return d_ptr->spiTransferHandler(Parameter, 0, Value);
}

TErrCode CSTMicroSteppingMotorDriver::setParameter(uint8_t Parameter, uint32_t Value)
{
    Kelvo::CGuard lock(transferMutex());
    if (!d_ptr->validRegister(Parameter))
        return -22;
    uint8_t rx = 0;
    TErrCode rc = d_ptr->spiTransferByte(static_cast<uint8_t>(ST::CMD_SET_PARAM | Parameter), rx);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    uint32_t discarded = 0;
    // The bytes clocked back while writing are discarded.
    return d_ptr->spiTransferHandler(Parameter, Value, discarded);
}

TErrCode CSTMicroSteppingMotorDriver::run(float StepsPerSecond, uint8_t Direction)
{
    // A direction above DIRECTION_FORWARD is refused with -22 before anything is sent; an accepted
    // value is ORed into the opcode.
    if (Direction > ST::DIRECTION_FORWARD)
        return -22;
    return d_ptr->sendCommandWithValue(static_cast<uint8_t>(ST::CMD_RUN | Direction),
                                       CSTMicroSteppingMotorDriverPrivate::toSPEED_Value(StepsPerSecond));
}

TErrCode CSTMicroSteppingMotorDriver::move(uint32_t Steps, uint8_t Direction)
{
    if (Direction > ST::DIRECTION_FORWARD)
        return -22;
    // For example, 3,000,000 steps are sent as 2,097,151.
    return d_ptr->sendCommandWithValue(static_cast<uint8_t>(ST::CMD_MOVE | Direction),
                                       Steps > MOVE_MAXIMUM ? MOVE_MAXIMUM : Steps);
}

TErrCode CSTMicroSteppingMotorDriver::goTo(int32_t AbsolutePosition)
{
    // The opcode is sent as is, with no direction bit, followed by the encoded 22-bit position.
    return d_ptr->sendCommandWithValue(ST::CMD_GOTO, CSTMicroSteppingMotorDriverPrivate::toABSPOSValue(AbsolutePosition));
}

TErrCode CSTMicroSteppingMotorDriver::goToDirection(int32_t AbsolutePosition, uint8_t Direction)
{
    if (Direction > ST::DIRECTION_FORWARD)
        return -22;
    return d_ptr->sendCommandWithValue(static_cast<uint8_t>(ST::CMD_GOTO_DIR | Direction),
                                       CSTMicroSteppingMotorDriverPrivate::toABSPOSValue(AbsolutePosition));
}

TErrCode CSTMicroSteppingMotorDriver::softStop()
{
    // Sends only the opcode under the mutex and drops the byte received.
    return d_ptr->sendSingleByteCommand(ST::CMD_SOFT_STOP);
}

TErrCode CSTMicroSteppingMotorDriver::hardStop()
{
    return d_ptr->sendSingleByteCommand(ST::CMD_HARD_STOP);
}

TErrCode CSTMicroSteppingMotorDriver::softHiZ()
{
    return d_ptr->sendSingleByteCommand(ST::CMD_SOFT_HIZ);
}

TErrCode CSTMicroSteppingMotorDriver::hardHiZ()
{
    return d_ptr->sendSingleByteCommand(ST::CMD_HARD_HIZ);
}

TErrCode CSTMicroSteppingMotorDriver::goHome()
{
    return d_ptr->sendSingleByteCommand(ST::CMD_GO_HOME);
}

TErrCode CSTMicroSteppingMotorDriver::goMark()
{
    return d_ptr->sendSingleByteCommand(ST::CMD_GO_MARK);
}

TErrCode CSTMicroSteppingMotorDriver::resetPosition()
{
    return d_ptr->sendSingleByteCommand(ST::CMD_RESET_POS);
}

TErrCode CSTMicroSteppingMotorDriver::resetDevice()
{
    return d_ptr->sendSingleByteCommand(ST::CMD_RESET_DEVICE);
}

TErrCode CSTMicroSteppingMotorDriver::setAcceleration(float StepsPerSecond2)
{
    // setParameter takes the same mutex again while it is held here, so these wrappers rely on
    // transferMutex letting the owning thread lock it twice.
    Kelvo::CGuard lock(transferMutex());
    return setParameter(ST::ACC, CSTMicroSteppingMotorDriverPrivate::ACC_DEC_Value(StepsPerSecond2));
}

TErrCode CSTMicroSteppingMotorDriver::setDeceleration(float StepsPerSecond2)
{
    Kelvo::CGuard lock(transferMutex());
    return setParameter(ST::DEC, CSTMicroSteppingMotorDriverPrivate::ACC_DEC_Value(StepsPerSecond2));
}

TErrCode CSTMicroSteppingMotorDriver::setMaximumVelocity(float StepsPerSecond)
{
    Kelvo::CGuard lock(transferMutex());
    return setParameter(ST::MAX_SPEED, CSTMicroSteppingMotorDriverPrivate::toMAXSPEED_Value(StepsPerSecond));
}

TErrCode CSTMicroSteppingMotorDriver::setMinimumVelocity(float StepsPerSecond)
{
    Kelvo::CGuard lock(transferMutex());
    return setParameter(ST::MIN_SPEED, CSTMicroSteppingMotorDriverPrivate::MINSPEED_Value(StepsPerSecond));
}

TErrCode CSTMicroSteppingMotorDriver::writePosition(int32_t AbsolutePosition)
{
    Kelvo::CGuard lock(transferMutex());
    return setParameter(ST::ABS_POS, CSTMicroSteppingMotorDriverPrivate::toABSPOSValue(AbsolutePosition));
}

TErrCode CSTMicroSteppingMotorDriver::getPosition(int32_t& AbsolutePosition)
{
    Kelvo::CGuard lock(transferMutex());
    // Starts at 0, so only the register's bytes are set before the sign conversion.
    uint32_t value = 0;
    TErrCode rc = getParameter(ST::ABS_POS, value);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    AbsolutePosition = CSTMicroSteppingMotorDriverPrivate::fromABSPOSValue(value);
    return 0;
}

TErrCode CSTMicroSteppingMotorDriver::getSpeed(float& StepsPerSecond)
{
    Kelvo::CGuard lock(transferMutex());
    uint32_t value = 0;
    TErrCode rc = getParameter(ST::SPEED, value);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    StepsPerSecond = CSTMicroSteppingMotorDriverPrivate::fromSPEED_Value(value);
    return 0;
}

TErrCode CSTMicroSteppingMotorDriver::getMaximumVelocity(float& StepsPerSecond)
{
    Kelvo::CGuard lock(transferMutex());
    uint32_t value = 0;
    TErrCode rc = getParameter(ST::MAX_SPEED, value);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    StepsPerSecond = CSTMicroSteppingMotorDriverPrivate::fromMAXSPEED_Value(value);
    return 0;
}

TErrCode CSTMicroSteppingMotorDriver::clearStatus()
{
    Kelvo::CGuard lock(transferMutex());
    uint8_t rx = 0;
    // GET_STATUS comes first; the replies to the two NOPs that follow are the status high byte and
    // then the low byte.
    TErrCode rc = d_ptr->spiTransferByte(ST::CMD_GET_STATUS, rx);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // The status word is updated in place. If the second NOP fails, it keeps the new high byte
    // with the old low byte.
    ST::CStatus& word = status();
    rc = d_ptr->spiTransferByte(ST::CMD_NOP, rx);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // High byte first: replies 0x7E and then 0x03 give m_Data 0x7E03.
    word.m_Data = static_cast<uint16_t>((word.m_Data & 0x00FFu) | (static_cast<uint16_t>(rx) << 8));
    rc = d_ptr->spiTransferByte(ST::CMD_NOP, rx);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    word.m_Data = static_cast<uint16_t>((word.m_Data & 0xFF00u) | rx);
    return 0;
}

// --- factory ------------------------------------------------------------------

CSTMicroSteppingMotorDriver::tMotorDriverFactoryMap& CSTMicroSteppingMotorDriver::motorDriverFactoryRegistry()
{
    static tMotorDriverFactoryMap registry;
    // The map is filled on the first call, while it is still empty; later calls return it as it
    // is.
    if (registry.empty()) {
        registry["Pinora::CMotorDriver1ChnPowerSTEP01"] = createMotorDriver1ChnPowerSTEP01;
        registry["Pinora::CMotorDriver1ChnL6470"] = createMotorDriver1ChnL6470;
    }
    return registry;
}

CSTMicroSteppingMotorDriver::MotorDriverFactoryFunction
CSTMicroSteppingMotorDriver::motorDriverFactory(const std::string& MotorDriverTypeName)
{
    const tMotorDriverFactoryMap& registry = motorDriverFactoryRegistry();
    auto it = registry.find(MotorDriverTypeName);
    // A name registered with an empty function is rejected in the same way as an unknown name.
    if (it == registry.end() || !it->second)
        throw std::invalid_argument("Motor driver type " + MotorDriverTypeName + " not supported");
    return it->second;
}

std::unique_ptr<CSTMicroSteppingMotorDriver> CSTMicroSteppingMotorDriver::create(const std::string& Typename)
{
    // The factory's result is returned as is; an unsupported name throws std::invalid_argument
    // instead.
    return motorDriverFactory(Typename)();
}

} // namespace Pinora
