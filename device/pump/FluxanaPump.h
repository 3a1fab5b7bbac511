#pragma once
// A continuous-flow pump: two syringe pumps and their valves run in
// alternation by a state machine on a worker thread of the pump's own, so
// that the summed flow stays constant. To callers it is an ordinary pump and
// an ordinary device; its C-API handle is its IPumpInterface part.
#include <common/NameServerRegistrator.h>
#include <core/IDeviceFactory.h>
#include <core/IDeviceInterface.h>
#include <device/pump/FluxanaParam.h>
#include <device/pump/IPumpInterface.h>

#include <QObject>
#include <QString>

#include <string>

namespace Vxl {

class CFluxanaControlQt;
class CFluxanaPumpPrivate;
class CFluxanaValve;
class ISyringePumpInterface;

class CFluxanaPump : public QObject,
                     public IPumpInterface,
                     public IDeviceInterface,
                     public CNameServerRegistrator<CFluxanaPump*> {
    Q_OBJECT
public:
    // Name server of all continuous-flow pumps.
    static CNameServer<CFluxanaPump*>& NameServer;

    enum ePumpId {
        FirstPump = 0,
        SecondPump = 1
    };

    // Device property ids.
    enum eProperties {
        PropertyCrossFlowDuration_s = 0,
        PropertyOverlapDuration_s = 1,
        PropertyMinPumpFlow = 2,
        PropertyMaxPumpFlow = 3,
        PropertyRefillFlow = 4,
        PropertySwitchingMode = 5
    };

    // The numbering of device property 5; the reverse of
    // Fluxana::eSwitchingMode.
    enum eSwitchingMode {
        SwitchingCrossFlow = 0,
        SwitchingPressureControlled = 1
    };

    // Registers the pump on the pump name server and on NameServer, and its
    // controller's valves Name + "_StateMachine_Valve1" and "_Valve2" on the
    // valve name server; a taken name throws and nothing stays registered.
    explicit CFluxanaPump(const std::string& Name);
    // Stops the machine and waits for the worker thread if it still runs;
    // the syringe pumps are not touched.
    ~CFluxanaPump() override;

    // Pump operations. Requests are posted to the machine and return at
    // once; without a controller (after disconnecting) they throw
    // CNullPointerException and the boolean queries return false.
    double dosedVolume() override;
    double maximumVolume() override;
    // 0 <= Flow <= maximumFlow(), else std::out_of_range; 0 stops.
    void generateFlow(double Flow) override;
    using IPumpInterface::generateFlow;
    // Always refused: std::runtime_error.
    void setFlowProfile(double FlowAcceleration, double FlowDeceleration) override;
    // minimumFlow() <= Flow <= maximumFlow() and Volume > 0, else
    // std::out_of_range, with the limits of the moment.
    void checkVolumeDosage(double Volume, double Flow) override;
    // Checks as checkVolumeDosage, then posts the request.
    void pumpVolume(double Volume, double Flow) override;
    void stopPumping() override;
    void stopPumpingQuickly() override;
    double actualFlow(tActualFlowReadMode Mode) override;
    bool isPumping() override;
    const IPumpContainerInterface* container() override;
    double maximumFlow() override;
    double maximumFlowAcceleration() override;
    double minimumFlowAcceleration() override;
    double minimumFlow() override;
    double accumulatedVolume() override;
    void changeFlow(double Flow) override;
    double targetFlow() override;
    CPumpSiUnits* siUnits() override;
    // A syringe pump that is not set counts as neither enabled nor faulty.
    bool isEnabled() override;
    bool isInFaultState() override;
    void clearFault() override;
    void enable() override;
    void disable() override;

    // Device operations.
    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t ErrorCode) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;
    std::shared_ptr<IBus> getBus() const override;
    // Connects the syringe pumps' devices, then starts the machine.
    void connectToDevice() override;
    // Stops the machine and waits until the worker thread has finished; the
    // controller is deleted with it.
    void disconnectFromDevice() override;
    IDeviceInterface* device() override;
    // Pump1 and Pump2 (syringe pumps) with their optional Valve1 and Valve2;
    // on failure the parameters stay as they were.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    void setDeviceProperty(int PropertyId, double Value) override;
    double deviceProperty(int PropertyId) const override;

    // Starts the machine once, then requests an initialization. Both
    // syringe pumps must be set (CConfigurationException otherwise).
    void initialize();
    bool isInitializing();
    bool isInitialized();
    // A copy taken under the device lock.
    CFluxanaParam fluxanaParameters() const;
    // Refused while pumping; an initialized pump must be initialized again.
    void setFluxanaParameters(const CFluxanaParam& Parameters);
    ISyringePumpInterface* syringePump(ePumpId Id);
    CFluxanaValve* fluxanaValve(ePumpId Id);
    // The real flows of both syringe pumps, refilling ones counted as 0, in
    // this pump's flow unit.
    double summedPumpsFlow();

    // Leaves both name servers.
    void removeFromNameServer() override;

signals:
    void stateChangedInfo(const QString& StateInfo);

private:
    CFluxanaPumpPrivate* pumpPrivate() const;
    CFluxanaControlQt* control() const;
    CFluxanaControlQt* requireControl() const;
    void startControl();
    void stopControlAndThread();
    std::string pumpName() const;
};

class CFluxanaPumpFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    // The pump named by the properties; the rest of the subtree is read by
    // setProperties.
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
