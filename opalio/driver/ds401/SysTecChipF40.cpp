/*
 * Builds an F40 chip's functionalities from its configuration value, read once at setup and looked
 * up in a table of DI, DO, AI and PWM flags. It drives the chip's PWM outputs as its analog
 * outputs. Pulse width and period go to objects 0x6500 and 0x6510 at sub-index channel + 1 through
 * the owning I/O device.
 */
#include "SysTecChipF40.h"

#include <opalio/common/OpaloLog.h>

#include <cmath>

namespace Kelvo {
namespace SysTec {

namespace {
constexpr TErrCode ERR_OUT_OF_RANGE = -513;
constexpr uint16_t MIN_PWM_PERIOD_US = 43;
} // namespace

// Indexed by the configuration value: value 5 gives DI | PWM, value 2 gives DI | DO | PWM.
const uint8_t IoConfigurationTable[7] = {
    DI | DO | AI | PWM, DI | DO | AI | PWM, DI | DO | PWM, DI | DO | PWM, DI | AI | PWM, DI | PWM, DI | DO | AI | PWM,
};

CChipF40AnalogOutFunctionality::CChipF40AnalogOutFunctionality(CDS401GenericIoDevice* pIoDevice)
    : CDS401AnalogOutFunctionality(pIoDevice, DS401_ANALOG_ACCESS_INT16, PWM_CHANNELS)
{
}

TErrCode CChipF40AnalogOutFunctionality::init()
{
    return 0;
}

TErrCode CChipF40AnalogOutFunctionality::writeOutput(uint8_t Channel, double Value)
{
    if (Channel >= PWM_CHANNELS || !std::isfinite(Value))
        return ERR_OUT_OF_RANGE;
    // Examples: -3.5 sends 0, 1234.9 sends 1234, and 70000 gives -513.
    const double Truncated = Value < 0.0 ? 0.0 : std::trunc(Value);
    if (Truncated > 65535.0)
        return ERR_OUT_OF_RANGE;
    const uint16_t Pulse = static_cast<uint16_t>(Truncated);
    return m_pIoDevice->writeProcData(&Pulse, 2, ObjDicEntry::H6500_PWM_OUTPUT_PULSE,
                                      static_cast<uint8_t>(Channel + 1), TRANSMIT_NOW, CONSIDER_ENDIAN);
}

TErrCode CChipF40AnalogOutFunctionality::readOutput(uint8_t Channel, double* pValue)
{
    if (Channel >= PWM_CHANNELS)
        return ERR_OUT_OF_RANGE;
    uint16_t Pulse = 0;
    const TErrCode Result = m_pIoDevice->readObjDicEntry(&Pulse, 2, ObjDicEntry::H6500_PWM_OUTPUT_PULSE,
                                                         static_cast<uint8_t>(Channel + 1), CONSIDER_ENDIAN);
    // A null pValue still performs the read and returns its result.
    if (Result >= 0 && pValue != nullptr)
        *pValue = Pulse;
    return Result;
}

TErrCode CChipF40AnalogOutFunctionality::writePwmPeriod(uint8_t Channel, uint16_t Microseconds)
{
    if (Channel >= PWM_CHANNELS || Microseconds < MIN_PWM_PERIOD_US)
        return ERR_OUT_OF_RANGE;
    return m_pIoDevice->writeProcData(&Microseconds, 2, ObjDicEntry::H6510_PWM_OUTPUT_PERIOD,
                                      static_cast<uint8_t>(Channel + 1), TRANSMIT_NOW, CONSIDER_ENDIAN);
}

CChipF40::CChipF40(CRemoteDevice* pCANopenNode) : CDS401GenericIoDevice(pCANopenNode) {}

CChipF40::~CChipF40()
{
    leaveCANopenNode();
}

TErrCode CChipF40::setupFunctionalities()
{
    uint8_t Configuration = 0;
    const TErrCode Result =
        readObjDicEntry(&Configuration, 1, ObjDicEntry::H2000_IO_CONFIGURATION, 0, CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // An unknown value is logged but returns the read's non-negative result, so the caller sees
    // success with no functionality added.
    if (Configuration >= sizeof(IoConfigurationTable)) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Unknown IO configuration %u", static_cast<unsigned>(Configuration));
        return Result;
    }
    const uint8_t Flags = IoConfigurationTable[Configuration];
    // Each flag adds and initializes its functionality in this fixed order: digital in, digital
    // out, analog in, PWM.
    if ((Flags & DI) != 0)
        addAndInit(new CDS401DigInFunctionality(this));
    if ((Flags & DO) != 0)
        addAndInit(new CDS401DigOutFunctionality(this));
    if ((Flags & AI) != 0)
        addAndInit(new CDS401AnalogInFunctionality(this));
    if ((Flags & PWM) != 0)
        addAndInit(new CChipF40AnalogOutFunctionality(this));
    return Result;
}

} // namespace SysTec
} // namespace Kelvo
