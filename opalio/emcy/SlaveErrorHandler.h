#pragma once
// Error bookkeeping of the system's own slave node: active errors, error
// register (0x1001), error history (0x1003), EMCY COB-ID (0x1014), the EMCY
// frames, the supervision of the CAN controller's status flags and the
// fatal-error flag.
#include <kelvo/ErrorCodes.h>
#include <opalio/common/CANMsg.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/objdic/LocalObjDictionary.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

namespace Kelvo {

class CSlaveDevice;
class SlaveErrorHandlerPrivate;

struct stActiveError {
    uint16_t EmergencyErrorCode;
    uint16_t ErrorRegister;
    // A code is active at most once.
    bool operator<(const stActiveError& Other) const { return EmergencyErrorCode < Other.EmergencyErrorCode; }
};
typedef std::set<stActiveError> tActiveErrorSet;

// One entry of the error history. In memory (little endian) it is the
// 32-bit value of a 0x1003 sub-index: code in bits 0-15, additional
// information in bits 16-31.
struct stPreDefinedErrorField {
    uint16_t ErrorCode;
    uint16_t AdditionalInfo;

    uint32_t value() const { return static_cast<uint32_t>(ErrorCode) | (static_cast<uint32_t>(AdditionalInfo) << 16); }
};
static_assert(sizeof(stPreDefinedErrorField) == 4, "an error history entry is one UNSIGNED32");

class CSlaveErrorHandler : public IRemotelyAccessible {
public:
    static constexpr bool ERROR_OCCURED = true;
    static constexpr bool ERROR_GONE = false;
    static constexpr unsigned HISTORY_SIZE = 16;

    explicit CSlaveErrorHandler(CSlaveDevice* pOwnerDevice);
    ~CSlaveErrorHandler() override;
    CSlaveErrorHandler(const CSlaveErrorHandler&) = delete;
    CSlaveErrorHandler& operator=(const CSlaveErrorHandler&) = delete;

    void sdoReadData(CSdoTransferData& Transfer) override;
    void sdoWriteData(CSdoTransferData& Transfer) override;
    void registerObjDicEntries(CLocalObjDictionary* pObjDictionary) override;
    void restoreData(CLocalObjDicEntry* pEntry, const void* pImage) override;

    void reportErrorOccurred(uint16_t ErrorCode, eErrRegBit Bit, uint64_t ManufacturerField);
    void reportErrorGone(uint16_t ErrorCode);
    void reportError(uint16_t ErrorCode, eErrRegBit Bit, uint64_t ManufacturerField, bool Occurred);
    void reportAllErrorsGone();
    bool isErrorActive(uint16_t ErrorCode) const;
    bool hasErrors() const;
    // No lock: the caller holds the node's data lock while it reads.
    const tActiveErrorSet& activeErrors() const;
    uint8_t errorRegister() const;
    void reportFatalError();
    bool hasFatalError() const;
    // Compares the controller's status flags with those seen last. Returns 0.
    TErrCode process();

    // Number of history entries and one entry (n from 1), under the lock.
    uint8_t numberOfErrors() const;
    uint32_t historyEntry(unsigned n) const;

    // (code, occurred); emitted while the node's data lock is held.
    boost::signals2::signal<void(uint16_t, bool)> emergencyEvent;

    std::unique_ptr<SlaveErrorHandlerPrivate> d;

private:
    void sendEmcy(uint16_t ErrorCode, uint64_t ManufacturerField);
};

} // namespace Kelvo
