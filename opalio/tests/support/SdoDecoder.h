#pragma once
// Lists the expedited SDO downloads and uploads that frames on the wire
// carry: requests to 0x600 + node id, answers from 0x580 + node id.
#include <opalio/common/CANMsg.h>

#include <cstdint>
#include <string>
#include <vector>

namespace KelvoTest {

struct SdoAccess {
    bool Download;  // else upload
    uint8_t NodeId;
    uint16_t Index;
    uint8_t Sub;
    uint32_t Value; // downloaded value, or the value an upload answered
    bool Answered;  // the server confirmed (false: aborted or no answer seen)

    std::string toString() const;
};

// Decodes the frames in order; segmented and block transfers are skipped.
std::vector<SdoAccess> decodeSdo(const std::vector<Kelvo::CCANMsg>& Frames);
// Only the downloads, as "IIII:SS=VALUE" (hex) strings.
std::vector<std::string> sdoDownloads(const std::vector<Kelvo::CCANMsg>& Frames);

} // namespace KelvoTest
