#pragma once
// Pieces that the CANopen stack's fuzz targets share.
#include <kelvo/AlarmTimer.h>
#include <kelvo/TestClock.h>

#include <PdoTestNode.h>

#include <vector>

namespace StackFuzz {

// The test clock, and a manually stepped timer manager as the default one,
// for the time of one input.
class ManualTime {
public:
    ManualTime() { Kelvo::CAlarmTimerManager::setDefaultManager(&Timers); }
    ~ManualTime() { Kelvo::CAlarmTimerManager::setDefaultManager(nullptr); }
    ManualTime(const ManualTime&) = delete;
    ManualTime& operator=(const ManualTime&) = delete;

    Kelvo::CTestClock Clock;
    Kelvo::CManualAlarmTimerManager Timers;
};

// The PDO test node 5; what it writes is recorded instead of sent.
class RecordingPdoNode : public KelvoTest::PdoTestNode {
public:
    RecordingPdoNode() : PdoTestNode(5) {}
    TErrCode writeCANMsg(const Kelvo::CCANMsg& rMsg) override
    {
        Sent.push_back(rMsg);
        return 0;
    }
    std::vector<Kelvo::CCANMsg> Sent;
};

} // namespace StackFuzz
