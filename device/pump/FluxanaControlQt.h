#pragma once
// The controller of a continuous-flow pump: a Qt state machine that
// initializes two syringe pumps, runs them in alternation while pumping and
// keeps the volume counters. Commands are posted to the machine as events
// and return at once; queries may be called from any thread.
#include <common/SiUnits.h>
#include <core/DeviceAccessInterlock.h>
#include <device/pump/FluxanaParam.h>
#include <qtrellis/StateMachine.h>

#include <QEvent>

#include <cstdint>
#include <string>

namespace Vxl {

class CFluxanaValve;
class FluxanaControlQtPrivate;
class ISyringePumpInterface;

enum ePumpMode {
    // Dose a given volume at a given flow.
    ModePumpVolume = 0,
    // Pump at a given flow until stopped.
    ModeGenerateFlow = 1
};

namespace Fluxana {

// Selects the pump that refills first or the pump that dispenses first.
enum ePumpModeId {
    Aspirating = 0,
    Dispensing = 1
};

} // namespace Fluxana

// The parameters of one pumping command.
struct stDosingParameters {
    SiUnits::CValueWithUnit TargetFlow{0.0, 0, 1, 1};
    // 0 in the unit (0, 1, 1) for a flow command.
    SiUnits::CValueWithUnit TargetVolume{0.0, 0, 1, 1};
    // An ePumpMode.
    uint8_t Mode = ModeGenerateFlow;
};

// Event types of the controller, obtained from Qt when the library loads.
// Their numbers depend on what registered before: compare only against these.
extern const int Initialize;
extern const int InitializingFailed;
extern const int InitializationRequired;
extern const int StartPumping;
extern const int StopPumping;

// A machine event that carries the parameters of a command.
class CFluxanaEvent : public QEvent {
public:
    CFluxanaEvent(int Type, ePumpMode Mode, const SiUnits::CValueWithUnit& Flow,
                  const SiUnits::CValueWithUnit& Volume);
    ~CFluxanaEvent() override;

    stDosingParameters param() const { return m_Param; }
    // A new event of the same type with the same parameters; the caller owns it.
    CFluxanaEvent* clone() const;

    static CFluxanaEvent* pumpVolumeEvent(const SiUnits::CValueWithUnit& Volume,
                                          const SiUnits::CValueWithUnit& Flow);
    static CFluxanaEvent* generateFlowEvent(const SiUnits::CValueWithUnit& Flow);
    static CFluxanaEvent* initializeEvent();

    stDosingParameters m_Param;
};

class CFluxanaControlQt : public QtVorlix::CStateMachine {
    Q_OBJECT
public:
    typedef SiUnits::CValueWithUnit CValueWithUnit;

    // Creates the states and the two valves Name + "_Valve1" and
    // Name + "_Valve2" (a taken valve name throws; nothing stays registered).
    explicit CFluxanaControlQt(const std::string& Name, QObject* Parent = nullptr);
    ~CFluxanaControlQt() override;

    // The lock of all queries and updates; null selects the built-in one,
    // which does nothing. The interlock must be recursive for its holder.
    void setDeviceAccessInterlock(const IDeviceAccessInterlock* Interlock);
    // The interlock in use; the pumping states hold it for their updates.
    const IDeviceAccessInterlock* deviceAccessInterlock() const;
    // Refused while pumping (CDeviceAccessException, code 1). Otherwise the
    // pumps and valves are taken over and an initialized controller must be
    // initialized again.
    void setParameters(const CFluxanaParam& Parameters);
    // The references are read after the interlock has been released.
    const CFluxanaParam& parameters() const;
    const stPumpConfig& constPumpConfig(uint8_t Index) const;
    stPumpConfig& pumpConfig(uint8_t Index);
    // A copy taken under the interlock.
    CFluxanaParam copyOfParameters() const;
    ISyringePumpInterface* syringePump(uint8_t Index) const;
    // Index 0 or 1; others throw std::out_of_range.
    CFluxanaValve* fluxanaValve(uint8_t Index) const;

    // Commands; dropped unless the machine runs and is in a state that takes them.
    void pumpVolume(const CValueWithUnit& Volume, const CValueWithUnit& Flow);
    void generateFlow(const CValueWithUnit& Flow);

    bool isPumping() const;
    bool isInitializing() const;
    // True in Idle, Pumping and ReenterPumping.
    bool isInitialized() const;
    CValueWithUnit targetFlow() const;
    // The target flow while pumping, else 0 in its unit.
    CValueWithUnit currentFlow() const;
    // For the machine's thread, which alone writes it.
    const stDosingParameters& dosingParamaters() const;
    // In the unit of the target volume of the current command.
    CValueWithUnit dosedVolume() const;
    CValueWithUnit accumulatedVolume() const;

public slots:
    void initialize();
    void stopPumping();

private slots:
    void onInitializingEntered();
    void doInitializing();
    void onInitializingExited();
    void onPumpingEntered(QEvent* e);
    void onIdleEntered(QEvent* e);
    void onPumpFinishedDispensing(double DispensedVolume_ml, double DosedVolume_ml);
    void onStartPumpingTriggered();

private:
    friend class FluxanaControlQtPrivate;
    FluxanaControlQtPrivate* d;
};

} // namespace Vxl
