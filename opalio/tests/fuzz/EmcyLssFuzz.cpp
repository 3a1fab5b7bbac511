// Fuzz target: emergency frames into the EMCY listener of remote node 5.
// Input: records of a head byte (bits 0-3 the frame length) and 8 data
// bytes. Each frame is handled twice, the second time with the bytes past
// its length changed.
// Invariants: the stored and the reported error code are the frame's bytes
// 0-1 (a byte past the length counts as 0); nothing past the frame length
// changes what is stored or reported.
#include <opalio/bus/StackEvent.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/EmcyListener.h>
#include <opalio/emcy/EmcyMsg.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <cstdint>
#include <vector>

using namespace Kelvo;

namespace {

struct Seen {
    uint16_t Code;
    uint8_t Register;
    uint64_t Field;
    uint8_t Length;
    bool operator==(const Seen& o) const
    {
        return Code == o.Code && Register == o.Register && Field == o.Field && Length == o.Length;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    CRemoteDevice Dev(5);
    CEmcyListener Listener(&Dev);
    std::vector<Seen> Reported;
    boost::signals2::scoped_connection Connection = Dev.signalEmergency.connect([&Reported](const CEmcyMsg& m) {
        Reported.push_back({m.emergencyErrorCode(), m.errorRegister(), m.manufacturerErrField(),
                            m.getDataLen()});
    });
    FUZZ_CHECK(Listener.getLastErrCode() == 0, "no code before the first emergency");

    for (size_t at = 0; at + 9 <= Size; at += 9) {
        const uint8_t Len = Data[at] & 0x0F;
        const uint8_t Dlc = Len > 8 ? 8 : Len;
        uint8_t Bytes[8];
        for (unsigned i = 0; i < 8; ++i)
            Bytes[i] = Data[at + 1 + i];
        uint8_t Within[8] = {};
        for (unsigned i = 0; i < Dlc; ++i)
            Within[i] = Bytes[i];
        const uint16_t Code = static_cast<uint16_t>(Within[0] | (Within[1] << 8));

        Seen Results[2];
        for (int Pass = 0; Pass < 2; ++Pass) {
            CCANMsg Frame(0x85, Len);
            uint8_t Sent[8];
            for (unsigned i = 0; i < 8; ++i)
                Sent[i] = i < Dlc ? Bytes[i] : static_cast<uint8_t>(Pass == 0 ? Bytes[i] : ~Bytes[i]);
            Frame.setData(reinterpret_cast<const char*>(Sent), 0, 8);
            Frame.setDataLen(Len);
            const size_t Before = Reported.size();
            Listener.handleAsyncEvent(CStackEventData(0, uint64_t(0), Frame));
            FUZZ_CHECK(Reported.size() == Before + 1, "every emergency is reported once");
            FUZZ_CHECK(Listener.getLastErrCode() == Code, "the stored code is bytes 0-1 of the frame");
            Results[Pass] = Reported.back();
            FUZZ_CHECK(Results[Pass].Code == Code, "the reported code is bytes 0-1 of the frame");
            FUZZ_CHECK(Results[Pass].Length == Dlc, "the reported frame keeps its length");
        }
        FUZZ_CHECK(Results[0] == Results[1], "nothing past the frame length is read");
        FUZZ_CHECK(Results[0].Register == Within[2], "the error register is byte 2, or 0 past the length");
    }
    return 0;
}
