/*
 * Pairs expedited SDO requests with their answers by replaying the frames in order. For each node
 * it keeps the output position of the request still waiting for a reply. Each request appends an
 * entry at once, so the output follows request order, and a later answer from the same node only
 * fills in that entry. sdoDownloads reuses decodeSdo and only formats its downloads.
 */
#include "SdoDecoder.h"

#include <cstdio>

namespace KelvoTest {

namespace {
uint16_t indexOf(const Kelvo::CCANMsg& m)
{
    // The index is little-endian in bytes 1 and 2: bytes 0x40, 0x60 give 0x6040.
    return static_cast<uint16_t>(m[1] | (m[2] << 8));
}

uint32_t valueOf(const Kelvo::CCANMsg& m, unsigned Size)
{
    uint32_t v = 0;
    // Reads bytes 4 to 7, least significant first, stopping after Size bytes, with Size capped at
    // 4.
    for (unsigned i = 0; i < Size && i < 4; ++i)
        v |= static_cast<uint32_t>(m[4 + i]) << (8 * i);
    return v;
}

// Size of an expedited transfer from its command byte.
unsigned expeditedSize(uint8_t Cmd)
{
    // With the size bit (bit 0) set, bits 2 and 3 count the unused bytes: 0x2B gives 4 - 2 = 2 and
    // 0x2F gives 1. Without that bit, 4 is assumed.
    return (Cmd & 0x01) != 0 ? 4u - ((Cmd >> 2) & 0x03) : 4u;
}
} // namespace

std::string SdoAccess::toString() const
{
    char Buf[64];
    std::snprintf(Buf, sizeof(Buf), "%s %04X:%02X=%X%s", Download ? "down" : "up", Index, Sub, Value,
                  Answered ? "" : " (no answer)");
    return Buf;
}

std::vector<SdoAccess> decodeSdo(const std::vector<Kelvo::CCANMsg>& Frames)
{
    std::vector<SdoAccess> Out;
    // Pending request per node, as an index into Out.
    std::vector<long> Pending(128, -1);
    for (const Kelvo::CCANMsg& m : Frames) {
        const uint32_t Id = m.getID();
        // Extended frames and frames shorter than 8 bytes are skipped without touching any pending
        // request.
        if (m.isExtended() || m.getDataLen() < 8)
            continue;
        const uint8_t Cmd = m[0];
        // Requests arrive on 0x601 to 0x67F, so Node is 1 to 127 and stays inside Pending.
        if (Id > 0x600 && Id < 0x680) {
            const uint8_t Node = static_cast<uint8_t>(Id - 0x600);
            const uint8_t Ccs = Cmd >> 5;
            // An expedited initiate download carries its value, while an upload request (ccs 2)
            // has none yet. Any other client command, such as a segment or an abort, ends the
            // node's pending request.
            if (Ccs == 1 && (Cmd & 0x02) != 0) {
                Out.push_back({true, Node, indexOf(m), m[3], valueOf(m, expeditedSize(Cmd)), false});
                Pending[Node] = static_cast<long>(Out.size() - 1);
            } else if (Ccs == 2) {
                Out.push_back({false, Node, indexOf(m), m[3], 0, false});
                Pending[Node] = static_cast<long>(Out.size() - 1);
            } else {
                Pending[Node] = -1;
            }
        } else if (Id > 0x580 && Id < 0x600) {
            const uint8_t Node = static_cast<uint8_t>(Id - 0x580);
            // An answer with no pending request is ignored. A new request to the same node
            // replaces the pending one, so the older entry stays unanswered.
            const long p = Pending[Node];
            if (p < 0)
                continue;
            SdoAccess& a = Out[static_cast<size_t>(p)];
            const uint8_t Scs = Cmd >> 5;
            // Only a download response (scs 3) confirms a download, and only an expedited upload
            // response fills in a value. An abort or a segmented upload answer leaves Answered
            // false.
            if (a.Download && Scs == 3) {
                a.Answered = true;
            } else if (!a.Download && Scs == 2 && (Cmd & 0x02) != 0) {
                a.Value = valueOf(m, expeditedSize(Cmd));
                a.Answered = true;
            }
            // Any answer, matched or not, ends the wait, so a second reply is not applied.
            Pending[Node] = -1;
        }
    }
    return Out;
}

std::vector<std::string> sdoDownloads(const std::vector<Kelvo::CCANMsg>& Frames)
{
    std::vector<std::string> Out;
    for (const SdoAccess& a : decodeSdo(Frames)) {
        // Downloads are listed whether they were answered or not.
        if (!a.Download)
            continue;
        char Buf[32];
        std::snprintf(Buf, sizeof(Buf), "%04X:%02X=%X", a.Index, a.Sub, a.Value);
        Out.push_back(Buf);
    }
    return Out;
}

} // namespace KelvoTest
