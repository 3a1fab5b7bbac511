#pragma once
// Simulated heater: a plant for the controller checks. One analog output
// sets the heating power in percent, one digital output enables the heater,
// and one analog input delivers the temperature as the raw counts of a
// Pt100 input on the measuring board.
//
// The temperature relaxes toward
//   T_inf = AmbientTemperature_C + GainPerPercent_C * P * E
// with the time constant TimeConstant_s, where P is analog output 0 clamped
// to 0..100 and E is digital output 0 (1 on, 0 off). Before every read and
// every change of P or E the temperature is advanced exactly over the time
// since the last update on the library's monotonic clock.
//
// While the simulated bus is connected, a timer on the default alarm-timer
// manager tells the listener of input channel 0 every 100 ms that its value
// has changed.
#include <driver/sim/SimDeviceFactory.h>
#include <driver/sim/SimDeviceInterface.h>

#include <kelvo/AlarmTimer.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Vxl {

class CSimHeaterAnalogIn;
class CSimHeaterAnalogOut;
class CSimHeaterDigitalOut;

class CSimHeaterDevice : public CSimDeviceInterface, public Kelvo::IAlarmHandler {
public:
    static constexpr uint32_t EVENT_INTERVAL_MS = 100;

    // Registers the analog input, analog output and digital output part
    // under Name on their name servers (a taken name throws and nothing is
    // built). The model starts at the ambient temperature.
    explicit CSimHeaterDevice(const std::string& Name);
    // Stops the event timer and waits for a tick under way first.
    ~CSimHeaterDevice() override;

    // AmbientTemperature_C (20), GainPerPercent_C (10), TimeConstant_s (30).
    // A value that is not a finite number or a time constant <= 0 throws
    // CConfigurationException and changes nothing.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // The connection check, then the event timer starts.
    void connectToDevice() override;
    // The event tick: input-change event on channel 0 while the bus is
    // connected; ends the run otherwise.
    bool processAlarm(Kelvo::CAlarmTimer* pTimer) override;

    // The temperature now (advances the model).
    double temperature_C();
    // The raw counts of input channel 0 (advances the model).
    double rawInput();
    void setPower(double Percent);
    double power() const;
    void setEnabled(bool On);
    bool enabled() const;

    // Connection check of the simulated bus; throws CDeviceAccessException.
    void requireConnection() const { checkConnection(); }
    // Starts the event timer unless it runs or the bus is not connected.
    void startEvents();

private:
    // Advances the temperature to Now_ms; the model lock is held.
    void advanceLocked(uint64_t Now_ms);

    mutable std::mutex m_ModelMutex;
    double m_Ambient_C = 20.0;
    double m_GainPerPercent_C = 10.0;
    double m_TimeConstant_s = 30.0;
    double m_Temperature_C = 20.0;
    double m_Power = 0.0;
    bool m_Enabled = false;
    uint64_t m_LastUpdate_ms = 0;

    std::unique_ptr<CSimHeaterAnalogIn> m_AnalogIn;
    std::unique_ptr<CSimHeaterAnalogOut> m_AnalogOut;
    std::unique_ptr<CSimHeaterDigitalOut> m_DigitalOut;

    std::mutex m_TimerMutex;
    std::unique_ptr<Kelvo::CAlarmTimer> m_EventTimer;
};

class CSimHeaterDeviceFactory : public CSimDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createSimDevice(const std::string& Name) override;
};

} // namespace Vxl
