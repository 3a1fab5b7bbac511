/*
 * Produces text forms for the laboratory-automation words and codes. The control word and the
 * operation command are printed as hex plus their masked fields, cut to 31 characters. The FSA
 * status names live in one map for the whole process. Emergency codes of this profile get their
 * own texts, and every other code falls back to the CiA 301 texts.
 */
#include "DS434_common.h"

#include <opalio/emcy/DS301EmcyErrorCodes.h>

#include <cstdio>

namespace Kelvo {
namespace DS434 {

namespace {

// The word texts end after 31 characters: a longer text is cut there.
constexpr size_t MaxTextLength = 31;

std::string cut(const char* Text)
{
    // Copies the whole text before cutting it; Text must be a non-null, terminated string.
    std::string Out(Text);
    if (Out.size() > MaxTextLength)
        Out.resize(MaxTextLength);
    return Out;
}

CEnumStringMap buildFsaStatusStringMap()
{
    CEnumStringMap Map;
    // States 9 to 14 get no name; only 0 to 8 and 15 are inserted.
    Map.insert(FSA_STATUS_RESERVED, "Reserved");
    Map.insert(FSA_STATUS_IDLE, "Idle");
    Map.insert(FSA_STATUS_CONFIG, "Config");
    Map.insert(FSA_STATUS_NON_OPERATING, "Non-operating");
    Map.insert(FSA_STATUS_OPERATING, "Operating");
    Map.insert(FSA_STATUS_TERMINATED, "Terminated");
    Map.insert(FSA_STATUS_INTERRUPTED, "Interrupted");
    Map.insert(FSA_STATUS_ERROR, "Error");
    Map.insert(FSA_STATUS_DIRECT_EXEC, "Direct execution");
    Map.insert(FSA_STATUS_INIT_INVALID, "Invalid");
    return Map;
}

} // namespace

std::string CControlWord::toString() const
{
    char Buf[64];
    // The fields print masked bit values, not 0 or 1. A set toggle bit prints T:128, RSS prints 64
    // and CS prints 32, so 0x85 gives T:128 CMD:5.
    std::snprintf(Buf, sizeof(Buf), "0x%01x [T:%d RSS:%d CS:%d CMD:%d]", static_cast<unsigned>(m_Data),
                  m_Data & TOGGLE_BIT, m_Data & RSS_BIT, m_Data & CS_BIT, m_Data & FSA_CMD);
    return cut(Buf);
}

std::string COperationCommand::toString() const
{
    char Buf[64];
    // A set bit-mask bit prints BM:32768 and a set toggle bit prints T:16384; CMD is the low byte
    // in decimal.
    std::snprintf(Buf, sizeof(Buf), "0x%02x [BM:%d T:%d CMD:%d]", static_cast<unsigned>(m_Data),
                  m_Data & BITMASK_BIT, m_Data & TOGGLE_BIT, m_Data & COMMAND);
    return cut(Buf);
}

CEnumStringMap* fsaStatusStringMap()
{
    // Filled once, also when several threads make the first call.
    static CEnumStringMap Map = buildFsaStatusStringMap();
    // The pointer refers to the single static map, which stays valid until the process exits;
    // every caller shares it.
    return &Map;
}

namespace EmcyErrCode {

const char* toString(int ErrCode)
{
    switch (ErrCode) {
    case FSA_GENERIC_ERR_UNKNOWN_CMD: return "Invalid FSA command; generic error/unknown command";
    case FSA_TARGET_FSA_STATE_NOT_SUPP: return "Invalid FSA command; target FSA state not supported";
    case FSA_INVALID_BUFFER_INDEX_OR_SUB:
        return "Invalid FSA command; selected command buffer or command buffer sub-index or supported";
    case FSA_SINGLE_STEPPING_NOT_SUPP: return "Invalid FSA command; single stepping not supported";
    case OPCMD_GENERIC_ERR: return "Invalid operation command; generic error";
    case OPCMD_ERR_UNKNOWN_CMD: return "Invalid operation command; command unknown";
    case OPCMD_ERR_PARAM_MISSING: return "Invalid operation command; parameter missing";
    case CMDSTRUCT_GENERIC_ERR: return "Invalid command structure; generic error";
    case CMDSTRUCT_BIT_MASK_ERR: return "Invalid command structure; bit mask error";
    case CMDSTRUCT_PARAM_ERR: return "Invalid command structure; erroneous parameter";
    case CPRAM_GENERIC_ERR: return "CPRAM; generic error";
    case CPRAM_DATA_TRANSF_STORE_ERR:
        return "CPRAM; data cannot be transferred or stored due to current device state";
    case CPRAM_LAS_APP_UPDATE_FAILED: return "CPRAM; Update with LAS application program failed";
    case CPRAM_PARAM_LOCATOR_INCONSISTENT: return "CPRAM; parameter locator inconsistency";
    // Codes outside the laboratory-automation set fall through to the CiA 301 table.
    default: return DS301::EmcyErrCode::toString(ErrCode);
    }
}

} // namespace EmcyErrCode
} // namespace DS434
} // namespace Kelvo
