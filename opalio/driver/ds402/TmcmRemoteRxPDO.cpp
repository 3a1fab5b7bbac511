/*
 * Configures a TMCM receive PDO, created with transmission type 255 (event driven). Its
 * configuration never sends a transmission type. writeTransmissionType is overridden to write
 * nothing and return -787. writeCfgToDev replaces the base sequence: invalidate the PDO, disable
 * the mapping, write the entries and their count, then validate.
 */
#include "TmcmRemoteRxPDO.h"

#include <opalio/common/OpaloLog.h>

namespace Kelvo {

CTmcmRemoteRxPDO::CTmcmRemoteRxPDO(CLogicalDevice* pOwnerDevice, uint8_t PdoNum)
    : CRemoteRxPDO(pOwnerDevice, PdoNum, PDO_TRANSMISSION_TYPE_EVENT_DRIVEN_PROFILE)
{
}

TErrCode CTmcmRemoteRxPDO::writeTransmissionType(ICfgWriter*, bool&)
{
    return ERR_TRANSMISSION_TYPE_NOT_WRITABLE;
}

TErrCode CTmcmRemoteRxPDO::writeCfgToDev(ICfgWriter* pWriter, bool& rChanged)
{
    // The PDO is made invalid first, so the module does not use a half-written mapping.
    TErrCode Result = writePdoValid(false);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = writePdoMappingDisabled(pWriter);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // Logs its own failure.
    Result = writeMappingEntries(pWriter, rChanged, 0, m_MappedObjCnt);
    if (Result < 0)
        return Result;
    // The count is written last, after every entry. A failure before this step leaves the PDO
    // invalid.
    Result = writeNoOfMappingEntries(m_MappedObjCnt, pWriter, rChanged);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = writePdoValid(true);
    if (Result < 0)
        logReturnCode(Result);
    return Result;
}

} // namespace Kelvo
