#pragma once
// A valve whose positions are bit patterns on the outputs of one digital
// output device.
#include <core/IDeviceFactory.h>
#include <core/IDeviceInterface.h>
#include <device/valve/IValve.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Vxl {

class IDigitalOutInterface;

class CDigitalIoValvePrivate : public IValvePrivate {
public:
    explicit CDigitalIoValvePrivate(IValve* Valve) : IValvePrivate(Valve) {}

    int32_t CurrentPosIndexCache = IValve::POS_NOT_INITIALIZED;
    // OR of all patterns: the outputs the valve drives.
    uint32_t OutputMask = 0;
    // Output pattern of each position.
    std::vector<uint32_t> PositionBitfields;
    std::array<int32_t, ValvePositionCnt> NamedPositionIndex{{1, 0, 1, 0, -1, -1}};
    // Not owned.
    IDigitalOutInterface* IoDevice = nullptr;
};

class CDigitalIoValve : public IValve, public IDeviceInterface {
public:
    explicit CDigitalIoValve(const std::string& Name);
    CDigitalIoValve(const std::string& Name, CDigitalIoValvePrivate* Private);
    ~CDigitalIoValve() override;

    void switchToPosition(int TargetPosition) override;
    void toggle() override;
    int namedPositionIndex(eNamedValvePosition NamedValvePosition) const override;
    int actualValvePosition() override;
    int numberOfValvePositions() const override;

    // Determines the position while it is not known: reads the outputs back
    // once the output device's bus is connected.
    virtual void initializePositionCache();
    virtual IDigitalOutInterface* ioInterface() const;

    // The device side is that of the output device's device.
    void connectToDevice() override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t DevErr) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;
    std::shared_ptr<IBus> getBus() const override;
    void setProperties(const boost::property_tree::ptree& Properties) override;
    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;

    void addValvePosition(uint32_t IO_Bitmask);
    // Throws COutOfRangeException for a role outside the six roles.
    void setNamedPositionIndex(eNamedValvePosition NamedPosition, int Index);
    void setDigitalOutputDevice(IDigitalOutInterface* IoDevice);

protected:
    CDigitalIoValvePrivate* d_func() { return static_cast<CDigitalIoValvePrivate*>(d_ptr); }
    const CDigitalIoValvePrivate* d_func() const { return static_cast<const CDigitalIoValvePrivate*>(d_ptr); }

    // The device under the output device; CNullPointerException without one.
    IDeviceInterface* outputDeviceDevice() const;
    // True when the output device's bus exists and is connected.
    bool isBusConnected() const;
    // The first position whose pattern equals Value, or POS_NOT_INITIALIZED.
    int findPosition(uint32_t Value) const;
};

class CDigitalIoValveFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
