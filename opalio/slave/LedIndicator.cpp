/*
 * Drives the node's three status LEDs from constant blink patterns. Each CLedChannel looks up its
 * indicator state in LedPhaseTable and, on each process call, moves through that pattern's phases
 * with a polling timer and writes on or off to its ILedControl. CLedIndicator picks the states.
 * The green RUN LED follows the NMT state through the NMT slave's nodeStateChanged signal. The red
 * and device-error LEDs are set in process from the active errors, the CAN controller state and
 * the device-profile flag, all under the device access guard.
 */
#include <opalio/slave/LedIndicator.h>

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/emcy/SlaveErrorHandler.h>
#include <opalio/slave/NmtSlave.h>
#include <opalio/slave/SlaveDevice.h>

#include <exception>

namespace Kelvo {

namespace {
// Bit 15 of a phase word marks an on phase and is ORed with the duration in ms, so ON | 200 means
// 200 ms lit.
constexpr uint16_t ON = 0x8000;

// A single phase of time 0 is permanent: LED_ON stays lit and LED_OFF stays dark, and the timer
// never advances them.
const LedPhaseDefinition LedOnPhases = {1, {ON}};
const LedPhaseDefinition LedOffPhases = {1, {0}};
const LedPhaseDefinition LedFlickeringPhases = {2, {ON | 50, 50}};
const LedPhaseDefinition LedBlinkingPhases = {2, {ON | 200, 200}};
const LedPhaseDefinition LedSingleFlashPhases = {2, {ON | 200, 1000}};
const LedPhaseDefinition LedDoubleFlashPhases = {4, {ON | 200, 200, ON | 200, 1000}};
const LedPhaseDefinition LedTripleFlashPhases = {6, {ON | 200, 200, ON | 200, 200, ON | 200, 1000}};
const LedPhaseDefinition LedQuadrupleFlashPhases = {8, {ON | 200, 200, ON | 200, 200, ON | 200, 200, ON | 200, 1000}};
const LedPhaseDefinition LedSlowBlinkingPhases = {2, {ON | 1000, 1000}};
const LedPhaseDefinition LedSingleGapPhases = {2, {ON | 1000, 200}};

// Masks out only bit 4 (0x10) of the error register; a register of 0x10 alone gives 0 here and
// falls through to the controller checks.
constexpr uint8_t ERR_REG_ALL_BUT_COMM = 0xEF;
constexpr uint32_t WARN_OR_PASSIVE = 0x1E0;
} // namespace

// Entries must keep the order of eIndicatorState, because each channel indexes this table with its
// state value.
const LedPhaseDefinition LedPhaseTable[CLedIndicator::LED_STATE_COUNT] = {
    LedOnPhases,          LedOffPhases,         LedFlickeringPhases,  LedBlinkingPhases,
    LedSingleFlashPhases, LedDoubleFlashPhases, LedTripleFlashPhases, LedQuadrupleFlashPhases,
    LedSlowBlinkingPhases, LedSingleGapPhases};

// ---------------------------------------------------------------------------
// Channel

CLedChannel::CLedChannel()
    : m_State(CLedIndicator::LED_OFF),
      m_Control(new CDummyLedControl),
      m_CurrentLedPhase(-1),
      m_PhaseTimer(0),
      m_On(false)
{
}

// Out-of-range states are ignored, and setting the current state again does nothing, so
// CLedIndicator::process can set the same state every step without restarting the pattern.
void CLedChannel::setState(CLedIndicator::eIndicatorState State)
{
    if (State < 0 || State >= CLedIndicator::LED_STATE_COUNT || State == m_State)
        return;
    // A new pattern begins with its first phase.
    m_State = State;
    // -1 makes the next process call start at phase 0 and restart the timer.
    m_CurrentLedPhase = -1;
}

// The channel takes ownership, and reset deletes the previous output.
void CLedChannel::setControl(ILedControl* pControl)
{
    if (pControl != nullptr)
        m_Control.reset(pControl);
}

void CLedChannel::process()
{
    // Phases advance only when process runs, so a phase ends at the first call after its timer has
    // expired.
    const LedPhaseDefinition& Pattern = LedPhaseTable[m_State];
    bool Changed = false;
    if (m_CurrentLedPhase < 0 || m_CurrentLedPhase >= Pattern.PhaseCount) {
        m_CurrentLedPhase = 0;
        Changed = true;
    } else if (!Pattern.isPermanentPhase(static_cast<unsigned>(m_CurrentLedPhase)) && m_PhaseTimer.isExpired()) {
        m_CurrentLedPhase = static_cast<int8_t>((m_CurrentLedPhase + 1) % Pattern.PhaseCount);
        Changed = true;
    }
    if (Changed)
        m_PhaseTimer.start(Pattern.phaseTime(static_cast<unsigned>(m_CurrentLedPhase)));
    m_On = Pattern.isOn(static_cast<unsigned>(m_CurrentLedPhase));
    m_Control->setOn(m_On);
}

// ---------------------------------------------------------------------------
// Indicator

class CLedIndicatorPrivate {
public:
    CLedIndicatorPrivate(CLedIndicator* pThis, CSlaveDevice* pDevice) : _this(pThis), Device(pDevice) {}

    // The argument is not used. The state is read back from the device, which the NMT slave has
    // already stored before it emits the signal. NMT states not listed leave the green LED as it
    // was.
    void onNodeStateChanged(unsigned short)
    {
        CSlaveDeviceAccessGuard Guard(Device);
        CLedChannel& Green = LEDs[CLedIndicator::GREEN_RUN_LED];
        switch (Device->getNmtState()) {
        case NMT_INITIALISATION:
            Green.setState(CLedIndicator::LED_OFF);
            break;
        case NMT_STOPPED:
            Green.setState(CLedIndicator::LED_SINGLE_FLASH);
            break;
        case NMT_OPERATIONAL:
            Green.setState(CLedIndicator::LED_ON);
            break;
        case NMT_PREOPERATIONAL:
            Green.setState(CLedIndicator::LED_BLINKING);
            break;
        default:
            break;
        }
    }

    CLedIndicator* _this;
    CSlaveDevice* Device;
    CLedChannel LEDs[CLedIndicator::LED_FUNCTION_COUNT];
    // Set through indicateDeviceProfileError; while it is true, process stops updating the red LED
    // and lights the device-error LED.
    bool DeviceProfileError = false;
    boost::signals2::scoped_connection NodeStateConnection;
};

CLedIndicator::CLedIndicator(CSlaveDevice* pDevice) : d(new CLedIndicatorPrivate(this, pDevice))
{
    if (pDevice != nullptr && pDevice->NMTSlave() != nullptr) {
        CLedIndicatorPrivate* p = d.get();
        // The slot captures the raw private pointer, and the destructor disconnects it before d is
        // freed. Exceptions are caught here so that none propagates back into the state-machine
        // entry that emitted the signal.
        d->NodeStateConnection = pDevice->NMTSlave()->nodeStateChanged.connect([p](unsigned short State) {
            try {
                p->onNodeStateChanged(State);
            } catch (const std::exception& e) {
                opaloLog(log4cplus::ERROR_LOG_LEVEL, "LED indicator: exception %s", e.what());
            } catch (...) {
                opaloLog(log4cplus::ERROR_LOG_LEVEL, "LED indicator: unknown exception");
            }
        });
    }
}

CLedIndicator::~CLedIndicator()
{
    d->NodeStateConnection.disconnect();
}

void CLedIndicator::setLedControl(eLedFunction Function, ILedControl* pControl)
{
    if (pControl == nullptr || Function < 0 || Function >= LED_FUNCTION_COUNT)
        return;
    CSlaveDeviceAccessGuard Guard(d->Device);
    d->LEDs[Function].setControl(pControl);
}

void CLedIndicator::indicateDeviceProfileError(bool Active)
{
    CSlaveDeviceAccessGuard Guard(d->Device);
    d->DeviceProfileError = Active;
}

void CLedIndicator::process()
{
    CSlaveDeviceAccessGuard Guard(d->Device);
    uint32_t ControllerState = 0;
    // The bits of the active errors themselves: the register's generic bit
    // comes with every error, a communication error too.
    uint8_t ErrorBits = 0;
    if (d->Device != nullptr) {
        CCANopenBus* pBus = d->Device->getBus();
        ICANController* pController = pBus != nullptr ? pBus->CANController() : nullptr;
        if (pController != nullptr)
            ControllerState = pController->getState();
        if (d->Device->errorHandler() != nullptr)
            for (const stActiveError& Error : d->Device->errorHandler()->activeErrors())
                ErrorBits |= static_cast<uint8_t>(Error.ErrorRegister);
    }
    CLedChannel& Red = d->LEDs[RED_ERROR_LED];
    CLedChannel& DeviceError = d->LEDs[DEVICE_ERROR_LED];
    // Priority order: a non-communication error bit first, then bus-off, then the bits in
    // WARN_OR_PASSIVE, otherwise off. While a device-profile error is set, the red LED keeps the
    // state it last had.
    if (!d->DeviceProfileError) {
        if ((ErrorBits & ERR_REG_ALL_BUT_COMM) != 0)
            Red.setState(LED_SINGLE_GAP);
        else if ((ControllerState & ICANController::CAN_STATE_BUS_OFF) != 0)
            Red.setState(LED_ON);
        else if ((ControllerState & WARN_OR_PASSIVE) != 0)
            Red.setState(LED_SINGLE_FLASH);
        else
            Red.setState(LED_OFF);
        DeviceError.setState(LED_OFF);
    } else {
        DeviceError.setState(LED_ON);
    }
    d->LEDs[GREEN_RUN_LED].process();
    Red.process();
    DeviceError.process();
}

CLedChannel& CLedIndicator::greenRunLed()
{
    return d->LEDs[GREEN_RUN_LED];
}

CLedChannel& CLedIndicator::redErrorLed()
{
    return d->LEDs[RED_ERROR_LED];
}

CLedChannel& CLedIndicator::deviceErrrorLed()
{
    return d->LEDs[DEVICE_ERROR_LED];
}

} // namespace Kelvo
