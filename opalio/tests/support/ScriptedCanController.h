#pragma once
// Test controller: reads come from a script, writes and filter calls are
// recorded, results of open, close and write are set by the test.
#include <opalio/controller/CANController.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace KelvoTest {

class ScriptedCanController : public Kelvo::ICANController {
public:
    struct Read {
        TErrCode Result;
        Kelvo::CCANMsg Msg;
    };

    // Destructions counts the destroyed controllers, if given.
    explicit ScriptedCanController(std::atomic<int>* pDestructions = nullptr);
    ~ScriptedCanController() override;

    TErrCode writeMsg(const Kelvo::CCANMsg& rMsg) override;
    TErrCode readEvent(Kelvo::CCANMsg& rMsg, uint32_t* pDevErrData) override;
    TErrCode addRxFilter(uint32_t Id) override;
    TErrCode removeRxFilter(uint32_t Id) override;
    TErrCode setRxFilters(Kelvo::tCANIdSet Filters) override;
    TErrCode open(Kelvo::TBaudRate BaudRate) override;
    TErrCode close() override;
    Kelvo::TBaudRate getBaudRate() override { return m_Baud; }
    // The status word set by the test (State).
    uint32_t getState() override { return State.load(); }

    // Script: each read takes the next entry; an empty script waits the
    // read time-out (IdleWait_ms) and gives -790.
    void scriptRead(TErrCode Result, const Kelvo::CCANMsg& Msg = Kelvo::CCANMsg());
    void scriptFrame(const Kelvo::CCANMsg& Msg) { scriptRead(0, Msg); }
    // Results of the next writes (0 once used up).
    void scriptWrites(std::vector<TErrCode> Results);
    bool scriptEmpty();
    // Reads that found the script empty: one that starts after the script
    // ran out shows that the reader has handled every scripted entry.
    uint64_t idleReads() const { return m_IdleReads.load(); }

    std::vector<Kelvo::CCANMsg> written();
    std::vector<std::string> filterCalls();

    std::atomic<uint32_t> State{0};
    std::atomic<TErrCode> OpenResult{0};
    std::atomic<TErrCode> CloseResult{0};
    std::atomic<TErrCode> AddFilterResult{0};
    std::atomic<int> Opens{0};
    std::atomic<int> Closes{0};
    uint32_t IdleWait_ms = 5;

private:
    std::mutex m_Mutex;
    std::deque<Read> m_Reads;
    std::deque<TErrCode> m_WriteResults;
    std::vector<Kelvo::CCANMsg> m_Written;
    std::vector<std::string> m_FilterCalls;
    Kelvo::TBaudRate m_Baud = Kelvo::BAUD_KBIT_500;
    std::atomic<int>* m_pDestructions;
    std::atomic<uint64_t> m_IdleReads{0};
};

} // namespace KelvoTest
