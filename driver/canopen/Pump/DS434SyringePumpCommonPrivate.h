#pragma once
// What the CiA 434 syringe pumps of both firmware generations share: the
// module's proxy, the unit conversion, the cached limits and flow, the doses
// and the FSA changes, the emergency and event forwarding.
#include <device/pump/ISyringePumpInterfacePrivate.h>
#include <driver/canopen/DriveEventForwarder.h>
#include <driver/canopen/Pump/DS434PumpSiUnits.h>

#include <kelvo/ErrorCodes.h>

#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace Kelvo {
class CEmcyMsg;
class CRemoteDevice;
namespace DS434Pump {
class CSyringePumpProxy;
} // namespace DS434Pump
} // namespace Kelvo

namespace Vxl {

class CCANopenDeviceImpl;

class CDS434SyringePumpCommonPrivate : public ISyringePumpInterfacePrivate {
public:
    CDS434SyringePumpCommonPrivate();
    // Cuts the emergency connection and the event forwarding first.
    ~CDS434SyringePumpCommonPrivate() override;

    // Binds the pump's two faces and the proxy: emergencies and events of
    // the proxy reach the pump from now on.
    void bind(ISyringePumpInterface* Pump, CCANopenDeviceImpl* Device, Kelvo::DS434Pump::CSyringePumpProxy* Proxy);
    // Stops emergencies and events; a call in flight ends first.
    void unbind();
    // Re-emits a module emergency on the device's emergency signal.
    void on_EmergencyEvent(const Kelvo::CEmcyMsg& Msg);

    // The proxy's operations that differ between the generations.
    virtual TErrCode proxyDoseRelative(int32_t Volume, int32_t Flow) = 0;
    virtual TErrCode proxyDoseAbsolute(int32_t Volume, int32_t Flow) = 0;
    virtual TErrCode proxyChangeFlow(int32_t Flow) = 0;
    virtual TErrCode proxyStopDosage() = 0;
    virtual bool proxyIsPumping() = 0;
    // Maximum flow acceleration in device flow-acceleration units.
    virtual double deviceMaximumFlowAcceleration() = 0;
    // The generation's limits by SDO; a failed read raises
    // CDeviceAccessException.
    virtual void readLimitsFromDevice() = 0;
    // Brings the module back to direct execution from wherever a failed
    // change of its configuration left it.
    virtual void reenterDirectExecution() = 0;

    // A negative result raises CDeviceAccessException with the code.
    static void check(TErrCode Result);
    // Truncated toward zero; not finite or outside the type raises
    // COutOfRangeException "Value out of device range.".
    static int32_t toDeviceInt32(double DeviceValue);
    static uint32_t toDeviceUint32(double DeviceValue);

    // The pump units of every CiA 434 pump: microlitres, per second, per
    // second squared.
    void setPumpUnits();
    // Device flow (0x6041) and volume (0x6043) units by SDO.
    void readFlowAndVolumeUnits();
    // The conversion factor (0x6023) and the container volume at VolumeIndex;
    // what the module reported, as text, in *pReported when given.
    CSyringe readSyringe(uint16_t VolumeIndex, std::string* pReported = nullptr);
    // 0x6051 and 0x6053 in the device volume and flow units.
    void writeUnitObjects();
    // 0x6029, 0x2043, 0x602A and 0x6026, in this order.
    void readFlowAndVolumeLimits();
    // Reads the limits; they count as the module's once all were read and
    // no syringe change began or ran meanwhile. The caller holds
    // LimitsMutex.
    void reloadLimits();
    // reloadLimits under LimitsMutex.
    void readLimits();
    // Reads the limits first when they are unknown. A read that fails
    // raises CDeviceAccessException with its code and the text "The limits
    // of pump <name> could not be read from the module: <cause>"; while a
    // syringe change is under way (the module's limits are those of a
    // syringe being written) the same text with code 16 and the cause "a
    // syringe change is under way.", without waiting for the change: it
    // holds the node's locks and waits for the module's status, which the
    // bus's event thread delivers.
    void requireLimits();
    // requireLimits, with what it would raise logged instead.
    void readUnknownLimits();
    // After a failed change of the module's configuration: the module back
    // to direct execution, best effort (what fails is logged).
    void recoverFromFailedChange();
    // At the end of a syringe change, out of its scope: limits that are
    // unknown are read. A read that fails becomes Failure when the change
    // had none, else it is logged.
    void readLimitsAfterChange(std::exception_ptr& Failure);
    bool busConnected() const;

    double accumulatedVolume();
    // The value of the module's dosing flow (0x6052, unsigned): the
    // magnitude of Flow in device units, truncated. Flow must be finite,
    // of a sign the caller allows (negative: filling, positive: emptying;
    // 0 always) and no larger than the module's maximum flow (read first
    // when unknown, see requireLimits); otherwise CFlowOutOfRangeException
    // "Flow of pump <name> out of range." with the allowed range in pump
    // units, and nothing is sent.
    int32_t moduleFlow(double Flow, bool NegativeAllowed, bool PositiveAllowed);
    // What a relative dose refuses whatever the module's state: a flow
    // outside 0 to the module's maximum, a volume that does not convert to
    // the module's 32-bit integers.
    void checkDoseRelative(double Volume, double Flow);
    // Checked as above before the module is asked.
    void doseRelative(double Volume, double Flow);
    void doseAbsolute(double SyringeFillLevel, double Flow);
    void generateFlow(double Flow);
    void changeFlow(double Flow);
    void stopPumping();
    void stopPumpingQuickly();
    void setFlowProfile(double FlowAcceleration, double FlowDeceleration);
    double actualFlow(int ReadMode);
    double targetFlow();
    void setCachedFlow(double Flow);
    double cachedFlow();
    void prepareFlowMode(double Flow);
    int32_t deviceFlow(double Flow);

    uint8_t fsaStatus();
    // The command, then up to 1000 ms for the status.
    void fsaChange(uint8_t Command, uint8_t Status);
    bool pumpStatusBit(unsigned Bit);
    int64_t readPositionCounter();

    // Pointers to the pump's faces; set by bind.
    ISyringePumpInterface* Pump = nullptr;
    CCANopenDeviceImpl* Device = nullptr;
    // Not owned: the node owns it.
    Kelvo::DS434Pump::CSyringePumpProxy* Proxy = nullptr;
    // Owned.
    CDS434PumpSiUnits* SiUnitConversion;
    // Whether the limits below are those of the syringe the module holds:
    // false until they are read, from the first write of a new syringe
    // until they are read again, and after a read that failed. A dosing
    // call and a limit's getter read them first while they are unknown.
    std::atomic<bool> LimitsKnown{false};
    // Taken by the reads of the limits, only for their SDO transfers.
    std::mutex LimitsMutex;
    // The syringe changes under way, and all that began: a read of the
    // limits that overlaps one leaves them unknown.
    std::atomic<int> ChangesUnderWay{0};
    std::atomic<uint32_t> ChangesBegun{0};
    // Held by a syringe change for its whole length.
    class CChangeScope {
    public:
        explicit CChangeScope(CDS434SyringePumpCommonPrivate& Pump) : m_Pump(Pump)
        {
            ++m_Pump.ChangesUnderWay;
            ++m_Pump.ChangesBegun;
        }
        ~CChangeScope() { --m_Pump.ChangesUnderWay; }
        CChangeScope(const CChangeScope&) = delete;
        CChangeScope& operator=(const CChangeScope&) = delete;

    private:
        CDS434SyringePumpCommonPrivate& m_Pump;
    };
    // The limits are read again at a syringe change while other threads
    // dose and check against them.
    std::atomic<uint32_t> DeviceMaximumFlow{0};
    std::atomic<uint32_t> DeviceMinimumAbsoluteFlow{0};
    std::atomic<uint32_t> DeviceMaximumVolume{0};
    std::atomic<double> ActuatorTravelRange_mm{0.0};
    // Written under the device-access lock, never across a proxy call.
    int32_t FlowCacheInDeviceUnits = 0;
    // The direction of the flow mode that generateFlow entered last: a flow
    // of 0 or below fills the syringe. Under the device-access lock.
    bool FlowModeFills = false;
    // The node, shared among the drivers on it; goes last.
    std::shared_ptr<Kelvo::CRemoteDevice> Node;

private:
    // The proxy's emergency slot reaches the pump through the gate, which
    // unbind closes.
    struct EmergencyGate {
        std::recursive_mutex Mutex;
        CDS434SyringePumpCommonPrivate* Target = nullptr;
    };
    std::shared_ptr<EmergencyGate> m_Gate = std::make_shared<EmergencyGate>();
    boost::signals2::scoped_connection m_EmergencyConnection;

public:
    std::unique_ptr<CDriveEventForwarder> EventForwarder;
};

} // namespace Vxl
