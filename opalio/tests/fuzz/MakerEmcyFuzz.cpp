// Fuzz target: emergency frames of a TMCM three-axis module (node 5) through
// its EMCY listener, and the makers' emergency texts of the frames' codes.
// Input: records of a head byte (bits 0-3 the frame length) and 8 data bytes.
// Invariants: every frame reaches exactly one axis: the one in byte 4 when it
// lies within the frame and names axis 0-2, else axis 0; the axis's extended
// text is never empty and equals the text of the plain code unless code and
// byte 3 form a key of the extended table; the TMCM and Elmo texts of a code
// not in their tables are the CiA 402 ones.
#include <opalio/bus/StackEvent.h>
#include <opalio/driver/ds402/ElmoDrive.h>
#include <opalio/driver/ds402/TmcmEmergency.h>
#include <opalio/driver/ds402/TmcmLogicalDrive.h>
#include <opalio/driver/ds402/TmcmTripleAxisStepperModule.h>
#include <opalio/emcy/EmcyListener.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/profiles/ds402/DS402Emergency.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace Kelvo;

namespace {

const std::set<uint16_t> TmcmCodes = {0xFF00, 0xFF01};
const std::set<uint32_t> TmcmKeys = {0x100001, 0x100002, 0x323000, 0x431001, 0x431002, 0x881001, 0x881002,
                                     0x881003, 0xFF0000, 0xFF0101, 0xFF0102, 0xFF0103, 0xFF0104};
const std::set<uint16_t> ElmoCodes = {0x5280, 0x5281, 0x5441, 0x5442, 0x6180, 0x6181, 0x6200, 0x6300,
                                      0x6320, 0x7121, 0x7300, 0x7306, 0x7380, 0x7381, 0x7382, 0x8200,
                                      0x8210, 0x8311, 0x8380, 0x8381, 0x8480, 0x8481, 0x8611, 0x8680,
                                      0xFF00, 0xFF01, 0xFF02, 0xFF10, 0xFF20, 0xFF30, 0xFF34, 0xFF40};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    Trinamic::CTmcmTripleAxisStepperModule Module(5);
    CEmcyListener Listener(&Module);
    CRemoteDevice Other(6);
    Elmo::CElmoDrive Elmo(&Other);
    std::vector<std::pair<int, CEmcyMsg>> Received;
    std::vector<boost::signals2::scoped_connection> Connections;
    for (uint8_t Axis = 0; Axis < 3; ++Axis)
        Connections.emplace_back(Module.axis(Axis)->signalEmergency.connect(
            [&Received, Axis](const CEmcyMsg& m) { Received.emplace_back(Axis, m); }));

    for (size_t at = 0; at + 9 <= Size; at += 9) {
        const uint8_t Len = Data[at] & 0x0F;
        const uint8_t Dlc = Len > 8 ? 8 : Len;
        uint8_t Bytes[8];
        std::memcpy(Bytes, Data + at + 1, 8);
        uint8_t Within[8] = {};
        std::memcpy(Within, Bytes, Dlc);
        const uint16_t Code = static_cast<uint16_t>(Within[0] | (Within[1] << 8));

        CCANMsg Frame(0x85, Len);
        Frame.setData(reinterpret_cast<const char*>(Bytes), 0, 8);
        Frame.setDataLen(Len);
        Received.clear();
        Listener.handleAsyncEvent(CStackEventData(0, uint64_t(0), Frame));
        FUZZ_CHECK(Received.size() == 1, "every emergency reaches one axis");
        const int Expected = Within[4] < 3 ? Within[4] : 0;
        FUZZ_CHECK(Received[0].first == Expected, "routed by byte 4 within the frame, else to axis 0");

        const CEmcyMsg& Msg = Received[0].second;
        const std::string Text = Module.axis(static_cast<uint8_t>(Expected))->getEmcyErrMsgEx(Msg);
        FUZZ_CHECK(!Text.empty(), "an extended text is never empty");
        const uint32_t Key = static_cast<uint32_t>(Code) << 8 | Within[3];
        if (TmcmKeys.count(Key) == 0)
            FUZZ_CHECK(Text == Trinamic::EmcyErrCode::toString(Code), "an unknown key gives the plain text");
        if (TmcmCodes.count(Code) == 0)
            FUZZ_CHECK(std::strcmp(Trinamic::EmcyErrCode::toString(Code), DS402::EmcyErrCode::toString(Code)) == 0,
                       "other TMCM codes give the CiA 402 text");
        const char* ElmoText = Elmo.getEmcyErrMsg(Code);
        FUZZ_CHECK(ElmoText != nullptr && ElmoText[0] != '\0', "every Elmo code has a text");
        if (ElmoCodes.count(Code) == 0)
            FUZZ_CHECK(std::strcmp(ElmoText, DS402::EmcyErrCode::toString(Code)) == 0,
                       "other Elmo codes give the CiA 402 text");
    }
    return 0;
}
