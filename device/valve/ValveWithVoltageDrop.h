#pragma once
// A digital-I/O valve whose coil is switched with a high voltage that a
// one-shot timer lowers a configurable time later.
#include <device/valve/DigitalIoValve.h>

#include <kelvo/AlarmTimer.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Vxl {

class CValveWithVoltageDropPrivate : public CDigitalIoValvePrivate {
public:
    explicit CValveWithVoltageDropPrivate(IValve* Valve);

    // Lowers the voltage; runs on the timer's thread and returns false.
    bool timerCallback();

    Kelvo::CAlarmTimer ValveSwitchTmr;
    // Levels of the selection outputs that select the high voltage.
    uint32_t HighVoltageSelectionValue = 0;
    // The selection outputs.
    uint32_t HighVoltageSelectionMask = 0;
    uint8_t SwitchOffPositionIndex = 0;
    bool VoltageDropEnabled = true;
    // Held while a lowering runs; Closing is set under it when the valve
    // goes, after which no lowering runs.
    std::mutex LoweringMutex;
    std::atomic<bool> Closing{false};
};

class CValveWithVoltageDrop : public CDigitalIoValve {
public:
    explicit CValveWithVoltageDrop(const std::string& Name);
    // Stops the timer and waits for a running lowering.
    ~CValveWithVoltageDrop() override;

    void switchToPosition(int TargetPosition) override;
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // Performs a pending lowering at once and stops the timer.
    void disconnectFromDevice() override;

    void enableVoltageDrop(bool Enable);
    bool isVoltageDropEnabled() const;
    void setVoltageLowerageMsecs(uint16_t Msecs);
    // Throws COutOfRangeException for an output number of 32 or more.
    void setHighVoltageDigOutChannelNumber(uint8_t DigOutChannel, bool Set);
    void setSwitchOffPositionIndex(uint8_t PositionIndex);

protected:
    CValveWithVoltageDropPrivate* d_func() { return static_cast<CValveWithVoltageDropPrivate*>(d_ptr); }
    const CValveWithVoltageDropPrivate* d_func() const
    {
        return static_cast<const CValveWithVoltageDropPrivate*>(d_ptr);
    }

private:
    friend class CValveWithVoltageDropPrivate;
    // Writes the low-voltage selection with the current position's pattern.
    void lowerVoltage();
};

class CValveWithVoltageDropFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
