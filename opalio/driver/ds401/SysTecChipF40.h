#pragma once
// SysTec F40 I/O chip: a CiA 401 node whose I/O set follows its
// configuration value (0x2000) and whose analog outputs are PWM outputs.
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>

#include <cstdint>

namespace Kelvo {
namespace SysTec {

namespace ObjDicEntry {
enum eObjDicIndex : uint16_t {
    H2000_IO_CONFIGURATION = 0x2000,
    H2001_NMT_BOOT_NETWORK = 0x2001,
    H6500_PWM_OUTPUT_PULSE = 0x6500,
    H6510_PWM_OUTPUT_PERIOD = 0x6510,
    H6543_PWM_OUTPUT_PULSE_ERR_MODE = 0x6543,
    H6544_PWM_OUTPUT_PULSE_ERR_VAL = 0x6544
};
} // namespace ObjDicEntry

enum eFunctionalityFlags : uint8_t {
    DI = 1,
    DO = 2,
    AI = 4,
    PWM = 8
};

// Functionality flags of the configuration values 0 to 6.
extern const uint8_t IoConfigurationTable[7];

// The four PWM outputs: pulse width (0x6500) and period (0x6510) in µs.
class CChipF40AnalogOutFunctionality : public CDS401AnalogOutFunctionality {
public:
    static constexpr uint8_t PWM_CHANNELS = 4;

    explicit CChipF40AnalogOutFunctionality(CDS401GenericIoDevice* pIoDevice);

    // 0 without access: the channel count is fixed.
    TErrCode init() override;
    // A negative value sends 0; others are truncated toward zero. NaN,
    // infinity and values above 65535 give -513 without a transfer.
    TErrCode writeOutput(uint8_t Channel, double Value) override;
    // By SDO, unsigned; the value is stored only on success.
    TErrCode readOutput(uint8_t Channel, double* pValue) override;
    // -513 for 42 µs or less.
    virtual TErrCode writePwmPeriod(uint8_t Channel, uint16_t Microseconds);
};

class CChipF40 : public CDS401GenericIoDevice {
public:
    explicit CChipF40(CRemoteDevice* pCANopenNode);
    // Leaves the node's list first: nothing is routed to a half-destroyed module.
    ~CChipF40() override;

    // Creates the functionalities of the configuration value; a value
    // outside the table creates none.
    TErrCode setupFunctionalities() override;
};

} // namespace SysTec
} // namespace Kelvo
