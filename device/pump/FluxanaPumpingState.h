#pragma once
// The state that drives one syringe pump of a continuous-flow pump through
// refill, wait and dispense, and hands over to its partner at the end of a
// stroke. Everything runs on the controller's thread; only the volume
// queries are read from other threads.
#include <qtrellis/StateEx.h>

#include <log4cplus/logger.h>

namespace Vxl {

class CFluxanaControlQt;
class FluxanaPumpingStatePrivate;
class ISyringePumpInterface;

// The phase in which the next entry of Dispensing starts.
enum eDispenseState {
    // Ramp up while the partner ramps down.
    CrossFlowAccelerating = 0,
    ConstantFlow = 1,
    // Ramp down while the partner ramps up.
    CrossFlowDecelerating = 2
};

enum ePumpCycle {
    NormalCycle = 0,
    // The stroke that completes a volume dose.
    LastCycle = 1
};

class CFluxanaPumpingState : public QtVorlix::CStateEx {
    Q_OBJECT
public:
    CFluxanaPumpingState(const QString& Name, QState* Parent);
    ~CFluxanaPumpingState() override;

    void setSyringePump(ISyringePumpInterface* Pump);
    ISyringePumpInterface* syringePump() const;
    // The partner's switch signal then leads from Waiting to Dispensing.
    void setLinkedState(CFluxanaPumpingState* Linked);
    // The first entry leads to Dispensing (true) or to Refilling (false).
    void setInitialStateDispensing(bool Dispensing);
    // Millilitres of the current stroke counted from the start of the
    // command, and from the start of the stroke; 0 outside a stroke.
    double dosedVolume_ml() const;
    double dispensedVolume_ml() const;
    // Null when the state is not part of a continuous-flow controller.
    CFluxanaControlQt* fluxanaControl() const;
    log4cplus::Logger logger() const;

signals:
    void pumpSwitchingStarts();
    void dispensingFinished(double DispensedVolume_ml, double DosedVolume_ml);

public slots:
    void onInitialEntered();
    void onRefillingEntered();
    void doRefilling();
    void onDispensingEntered();
    void doDispensing();
    void onWaitingEntered();
    // The next entry starts a fresh cycle.
    void resetHistory();
    // The dosed volume counts from the current fill level on.
    void resetDosedVolume();

protected:
    void onExit(QEvent* Event) override;

private:
    friend class FluxanaPumpingStatePrivate;
    FluxanaPumpingStatePrivate* d;
};

} // namespace Vxl
