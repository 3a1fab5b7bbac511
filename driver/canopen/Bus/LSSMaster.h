#pragma once
// Layer setting services of the CANopen stack's master for the device model:
// every stack failure becomes a CDeviceAccessException.
#include <opalio/common/CANopenTypes.h>
#include <opalio/device/IdentityObject.h>

#include <cstdint>

namespace Kelvo {
class CLSSMaster;
class CLSSAddressRange;
} // namespace Kelvo

namespace Vxl {

class CLSSMaster {
public:
    // The stack's LSS master belongs to the stack's master; it is not owned.
    explicit CLSSMaster(Kelvo::CLSSMaster* pOpalioLSSMaster);
    virtual ~CLSSMaster();

    CLSSMaster(const CLSSMaster&) = delete;
    CLSSMaster& operator=(const CLSSMaster&) = delete;

    Kelvo::CLSSMaster* opalioLSSMaster() const { return m_OpalioLSSMaster; }

    uint8_t inquireNodeId();
    void switchToStateWaitingGlobal();
    void switchToStateConfigurationGlobal();
    void switchToStateConfiguration(const Kelvo::CIdentityObject& Address);
    Kelvo::CIdentityObject inquireLSSAddress();
    void configureNodeId(int8_t NodeId);
    // True when a node without node id answered.
    bool identifyNonConfigured();
    // True when a node inside the identity range answered.
    bool identify(const Kelvo::CLSSAddressRange& AddressRange);
    void storeConfiguration();
    void configureBaudRate(Kelvo::eBaudRate BaudRate);
    void activateBaudRate();
    void selectBaudRate(Kelvo::eBaudRate BaudRate);

private:
    Kelvo::CLSSMaster* m_OpalioLSSMaster;
};

} // namespace Vxl
