#pragma once
// The identity of a CANopen node (object 0x1018): vendor id, product code,
// revision number and serial number.
#include <kelvo/ErrorCodes.h>

#include <cstdint>
#include <ostream>

namespace Kelvo {

class CSDOClient;
class CCANopenBus;
class CLSSMaster;

constexpr uint16_t OD_H1018_IDENTITY_OBJECT = 0x1018;

class CIdentityObject {
public:
    enum Index {
        VENDOR_ID = 0,
        PRODUCT_CODE = 1,
        REVISION_NUMBER = 2,
        SERIAL_NUMBER = 3
    };

    CIdentityObject() = default;
    CIdentityObject(uint32_t VendorId, uint32_t ProductCode, uint32_t RevisionNumber, uint32_t SerialNumber)
        : m_Data{VendorId, ProductCode, RevisionNumber, SerialNumber}
    {
    }
    // Reads the identity through the client; the result is not kept.
    explicit CIdentityObject(CSDOClient& Client);
    // Inquires the LSS address of the node in configuration state; the
    // result is not kept.
    explicit CIdentityObject(CLSSMaster& LSSMaster);

    uint32_t vendorId() const { return m_Data[VENDOR_ID]; }
    uint32_t productCode() const { return m_Data[PRODUCT_CODE]; }
    uint32_t revisionNumber() const { return m_Data[REVISION_NUMBER]; }
    uint32_t serialNumber() const { return m_Data[SERIAL_NUMBER]; }
    void setVendorId(uint32_t Value) { m_Data[VENDOR_ID] = Value; }
    void setProductCode(uint32_t Value) { m_Data[PRODUCT_CODE] = Value; }
    bool isValid() const { return m_Data[VENDOR_ID] != 0 && m_Data[PRODUCT_CODE] != 0; }
    void invalidate()
    {
        for (uint32_t& v : m_Data)
            v = 0;
    }

    // Reads sub-indexes 1-4 of 0x1018; stops at the first failure, whose
    // code is logged and returned.
    TErrCode readFromSDOClient(CSDOClient& Client);
    // The four LSS address parts in turn; stops at the first failure, whose
    // code is logged and returned.
    TErrCode readFromLSSDevice(CLSSMaster& LSSMaster);
    // Reads by node id over the bus: through the SDO client registered for
    // 0x580 + NodeId when there is one, else through a temporary client; no
    // listener is displaced. Each exchange waits up to TransferTimeout_ms for
    // its answer (without it: the SDO client's default, 200 ms).
    TErrCode readFromNode(uint8_t NodeId, CCANopenBus* pBus);
    TErrCode readFromNode(uint8_t NodeId, CCANopenBus* pBus, uint32_t TransferTimeout_ms);

    uint32_t m_Data[4] = {0, 0, 0, 0};
};

// Vendor id, product code, revision number and serial number separated by
// "-", in the stream's number format.
std::ostream& operator<<(std::ostream& Os, const CIdentityObject& Identity);

} // namespace Kelvo
