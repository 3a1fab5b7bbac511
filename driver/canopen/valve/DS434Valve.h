#pragma once
// A valve whose switching head sits on a CiA 434 syringe-pump module: it has
// no node of its own and switches through the pump's node.
#include <core/IDeviceFactory.h>
#include <core/IDeviceInterface.h>
#include <device/valve/IValve.h>

#include <memory>
#include <string>

namespace Vxl {

class CDS434ValvePrivate;

// Configuration: NumberOfValvePositions, InputPositionIndex and
// OutputPositionIndex (numbers 0 to 255, required) and PumpDevice, the name
// of the CiA 434 syringe pump that carries the valve. Device access (lock,
// errors, bus, object dictionary) is the pump's.
class CDS434Valve : public IValve, public IDeviceInterface {
public:
    explicit CDS434Valve(const std::string& Name);
    ~CDS434Valve() override;

    // Sends the valve command twice on a change of position, once otherwise;
    // does not wait for the head to arrive.
    void switchToPosition(int LogicalValvePosition) override;
    void toggle() override;
    int actualValvePosition() override;
    int numberOfValvePositions() const override;
    // Sends the initial position and the method; the cached position stays.
    // A position outside the valve's or a method outside 0-255 raises
    // COutOfRangeException and nothing is sent.
    void initializeHardware(int InitialPosition, int Method) override;
    // Logical and physical positions are equal here.
    virtual int toPhysicalPosition(int LogicalValvePosition);
    virtual int toLogicalPosition(int PhysicalValvePosition);
    // The cached position; the first call reads it from the module. Read
    // while the head moves or in error, it is POS_UNKNOWN and not cached.
    virtual int physicalValvePosition();
    virtual int inputPositionIndex() const;
    virtual int outputPositionIndex() const;

    // Finds the pump named by PumpDevice on the pump name server.
    void connectToDevice() override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t ErrorCode) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;
    std::shared_ptr<IBus> getBus() const override;
    void setProperties(const boost::property_tree::ptree& Properties) override;
    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;

private:
    CDS434ValvePrivate* d_func();
    const CDS434ValvePrivate* d_func() const;
};

class CDS434ValveFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
