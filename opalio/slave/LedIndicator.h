#pragma once
// Status LEDs of a slave node: the green RUN LED (NMT state), the red ERROR
// LED (bus and error-register problems) and a device-profile error LED, each
// blinking by a constant phase pattern and switched through an exchangeable
// output.
#include <kelvo/PollingTimer.h>

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>

namespace Kelvo {

class CSlaveDevice;
class CLedIndicatorPrivate;

// Output of one LED.
class ILedControl {
public:
    virtual ~ILedControl() = default;
    virtual void setOn(bool On) = 0;
};

// Stands in until a real output is installed.
class CDummyLedControl : public ILedControl {
public:
    void setOn(bool) override {}
};

// A blink pattern: each phase is bit 15 = on, bits 14-0 = duration in ms
// (0 = permanent).
struct LedPhaseDefinition {
    static constexpr unsigned MAX_PHASES = 8;
    uint8_t PhaseCount;
    uint16_t Phases[MAX_PHASES];

    uint16_t phaseValue(unsigned i) const { return i < PhaseCount && i < MAX_PHASES ? Phases[i] : 0; }
    uint16_t phaseTime(unsigned i) const { return phaseValue(i) & 0x7FFF; }
    bool isOn(unsigned i) const { return (phaseValue(i) & 0x8000) != 0; }
    bool isPermanentPhase(unsigned i) const { return phaseTime(i) == 0; }
};

class CLedIndicator {
public:
    enum eLedFunction { RED_ERROR_LED = 0, GREEN_RUN_LED = 1, DEVICE_ERROR_LED = 2, LED_FUNCTION_COUNT = 3 };
    enum eIndicatorState {
        LED_ON = 0,
        LED_OFF = 1,
        LED_FLICKERING = 2,
        LED_BLINKING = 3,
        LED_SINGLE_FLASH = 4,
        LED_DOUBLE_FLASH = 5,
        LED_TRIPLE_FLASH = 6,
        LED_QUADRUPLE_FLASH = 7,
        LED_SLOW_BLINKING = 8,
        LED_SINGLE_GAP = 9,
        LED_STATE_COUNT = 10
    };

    // Connects to the node's NMT slave; the node must have created it.
    explicit CLedIndicator(CSlaveDevice* pDevice);
    ~CLedIndicator();
    CLedIndicator(const CLedIndicator&) = delete;
    CLedIndicator& operator=(const CLedIndicator&) = delete;

    // Installs an output (owned from now on); null is ignored.
    void setLedControl(eLedFunction Function, ILedControl* pControl);
    void indicateDeviceProfileError(bool Active);
    // One step of the three LEDs.
    void process();

    class CLedChannel& greenRunLed();
    class CLedChannel& redErrorLed();
    class CLedChannel& deviceErrrorLed();

private:
    std::unique_ptr<CLedIndicatorPrivate> d;
};

// Pattern of every indicator state, indexed by the state.
extern const LedPhaseDefinition LedPhaseTable[CLedIndicator::LED_STATE_COUNT];

class CLedChannel {
public:
    CLedChannel();
    CLedChannel(const CLedChannel&) = delete;
    CLedChannel& operator=(const CLedChannel&) = delete;

    void setState(CLedIndicator::eIndicatorState State);
    CLedIndicator::eIndicatorState state() const { return m_State; }
    // Advances the pattern and writes the output.
    void process();
    bool isOn() const { return m_On; }
    // Null is ignored.
    void setControl(ILedControl* pControl);
    ILedControl* control() const { return m_Control.get(); }

private:
    CLedIndicator::eIndicatorState m_State;
    std::unique_ptr<ILedControl> m_Control;
    int8_t m_CurrentLedPhase;
    CPollingTimer m_PhaseTimer;
    bool m_On;
};

} // namespace Kelvo
