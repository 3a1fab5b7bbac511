#pragma once
// Receive PDO of a TMCM axis: transmission type 255, and its configuration
// leaves the module's own transmission type alone.
#include <opalio/pdo/RemotePDO.h>

namespace Kelvo {

class CTmcmRemoteRxPDO : public CRemoteRxPDO {
public:
    // The result of writeTransmissionType.
    static constexpr TErrCode ERR_TRANSMISSION_TYPE_NOT_WRITABLE = -787;

    CTmcmRemoteRxPDO(CLogicalDevice* pOwnerDevice, uint8_t PdoNum);

    // COB-ID invalid, mapping disabled, mapping entries, their count, COB-ID
    // valid; no transmission type.
    TErrCode writeCfgToDev(ICfgWriter* pWriter, bool& rChanged) override;
    // Writes nothing: -787.
    TErrCode writeTransmissionType(ICfgWriter* pWriter, bool& rChanged) override;
};

} // namespace Kelvo
