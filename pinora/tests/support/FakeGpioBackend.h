#pragma once
// Scripted GPIO lines: records every line operation, keeps each line's level
// (written levels, or scripted input levels) and fails by script.
#include "HardwareTrace.h"

#include <kelvo/Gpio.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PinoraTest {

class FakeGpioBackend : public Kelvo::IGpioBackend {
public:
    explicit FakeGpioBackend(std::shared_ptr<HardwareTrace> Trace = std::make_shared<HardwareTrace>());

    // --- script ---
    // The level a read of the line returns (until the line is written).
    void setLevel(unsigned Line, int Level);
    // Operation ("export", "connect", "read", "write", "release") on Line
    // fails with Code (negative): the Occurrence-th such call from now on
    // (1 = the next), or every call with 0.
    void failCall(const std::string& Operation, unsigned Line, TErrCode Code, int Occurrence = 0);
    void clearFailures();

    // --- observation ---
    // Line levels written to the line, in order (failed writes excluded).
    std::vector<int> writes(unsigned Line) const;
    // Current level (-1 if never written or scripted).
    int level(unsigned Line) const;
    bool connected(unsigned Line) const;
    Kelvo::ePinDirection direction(unsigned Line) const;
    // Every operation as "<op> <line>[ <value>]", in order.
    std::vector<std::string> calls() const;
    void clearCalls();
    HardwareTrace& trace() { return *m_Trace; }

    // --- backend ---
    TErrCode exportLine(unsigned Line) override;
    TErrCode connectLine(unsigned Line, Kelvo::ePinDirection Direction) override;
    int readLine(unsigned Line) override;
    TErrCode writeLine(unsigned Line, Kelvo::ePinValue Level) override;
    TErrCode releaseLine(unsigned Line) override;

private:
    struct LineState {
        int Level = -1;
        bool Connected = false;
        Kelvo::ePinDirection Direction = Kelvo::INPUT_PIN;
        std::vector<int> Writes;
    };
    struct Failure {
        std::string Operation;
        unsigned Line;
        TErrCode Code;
        int Occurrence;
    };

    // The scripted code of this call (0 when none); records and traces it.
    TErrCode enter(const std::string& Operation, unsigned Line, const std::string& Detail);

    std::shared_ptr<HardwareTrace> m_Trace;
    mutable std::mutex m_Mutex;
    std::map<unsigned, LineState> m_Lines;
    std::vector<Failure> m_Failures;
    std::map<std::pair<std::string, unsigned>, int> m_Counts;
    std::vector<std::string> m_Calls;
};

} // namespace PinoraTest
