#pragma once
// Multi-channel controller device over a KS Vario controller node, whose
// process data are multiplexed by channel: set points and process values in
// signed 16-bit tenths, loop and manual mode through each channel's control
// word (cached), and the manual output value remembered per channel.
#include <device/controller/AbstractControllerFactory.h>
#include <device/controller/ControllerInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kelvo {
class CRemoteDevice;
class CKsVarioCtrl;
}

namespace Vxl {

class CControllerKsVario : public IControllerInterface, public CCANopenDeviceImpl {
public:
    // Registers under Name on the controller name server first; the node's
    // controller object is not owned. Caches empty until connect.
    CControllerKsVario(const std::string& Name, Kelvo::CKsVarioCtrl* pCANopenDevice);
    ~CControllerKsVario() override;

    // Values that are not finite or do not fit a signed 16-bit number after
    // their conversion are refused before anything is sent.
    // floor(value * 10 + 0.5) to 0x2476.
    void writeSetPoint(uint8_t Channel, double SetPointValue) override;
    // Truncated toward zero to 0x24C5 and remembered for manual mode.
    void writeManualControlValue(uint8_t Channel, double ControlValue) override;
    double readSetpoint(uint8_t Channel) override;
    double readActualValue(uint8_t Channel) override;
    // In manual mode the remembered manual value (-1 before one was
    // written), else the controller output, unscaled.
    double readControlValue(uint8_t Channel) override;
    uint32_t readStatus(uint8_t Channel) override;
    // Not supported by the node: an info line only.
    void startCalibration(uint8_t Channel) override;
    // The operations on the cached control word raise CDeviceAccessException
    // (-22) for a channel without cache entry (before connect, or at or
    // beyond the channel count), under the node's lock.
    void enableControlLoop(uint8_t Channel, bool Enable) override;
    void setManualMode(uint8_t Channel, bool Manual) override;
    // From the cached control word.
    bool isControlLoopEnabled(uint8_t Channel) override;

    // Sizes both caches to the channel count, keeping known entries.
    void connectToDevice() override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    Kelvo::CLogicalDevice* getCANopenDevice() override;

    // Reads the channel's control word unless it is cached; the caller holds
    // the node's lock and has checked the channel.
    void ensureCtrlWordUpToDate(uint8_t Channel);

    // Keeps the node alive for as long as the driver lives (the node is
    // shared among the drivers on it).
    void keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node);

private:
    void checkCachedChannel(uint8_t Channel) const;
    // Sets or clears Bits in the cached control word and writes it.
    void changeCtrlword(uint8_t Channel, uint16_t Bits, bool Set);

    Kelvo::CKsVarioCtrl* m_pCANopenDevice;
    std::vector<uint16_t> m_ControlwordCache;
    std::vector<int32_t> m_ManualOutputCache;
    std::shared_ptr<Kelvo::CRemoteDevice> m_Node;
};

class CControllerKsVarioFactory : public CAbstractControllerFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
