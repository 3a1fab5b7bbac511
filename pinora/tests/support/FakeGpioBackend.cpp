/*
 * Implements a scripted GPIO backend. Each backend call takes the mutex and goes through enter,
 * which counts the call, applies any scripted failure and logs it to the call list and the shared
 * trace; per-line state changes only after that succeeds. Tests script input levels and failures
 * beforehand, then inspect written levels, connection, direction and the call log. Line entries
 * are created on first touch by backend calls or setLevel, while the query methods never create
 * entries and report defaults for unknown lines.
 */
#include "FakeGpioBackend.h"

namespace PinoraTest {

FakeGpioBackend::FakeGpioBackend(std::shared_ptr<HardwareTrace> Trace)
    : m_Trace(std::move(Trace))
{
}

void FakeGpioBackend::setLevel(unsigned Line, int Level)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Lines[Line].Level = Level ? 1 : 0;
}

void FakeGpioBackend::failCall(const std::string& Operation, unsigned Line, TErrCode Code, int Occurrence)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // at is absolute: with 2 earlier calls and Occurrence 1 it is 3, the count the next call
    // reaches; 0 or a negative Occurrence means every call.
    int at = Occurrence > 0 ? m_Counts[{Operation, Line}] + Occurrence : 0;
    m_Failures.push_back({Operation, Line, Code, at});
}

void FakeGpioBackend::clearFailures()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Failures.clear();
}

std::vector<int> FakeGpioBackend::writes(unsigned Line) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Lines.find(Line);
    return it == m_Lines.end() ? std::vector<int>() : it->second.Writes;
}

int FakeGpioBackend::level(unsigned Line) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Lines.find(Line);
    return it == m_Lines.end() ? -1 : it->second.Level;
}

bool FakeGpioBackend::connected(unsigned Line) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Lines.find(Line);
    return it != m_Lines.end() && it->second.Connected;
}

Kelvo::ePinDirection FakeGpioBackend::direction(unsigned Line) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Lines.find(Line);
    return it == m_Lines.end() ? Kelvo::INPUT_PIN : it->second.Direction;
}

std::vector<std::string> FakeGpioBackend::calls() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Calls;
}

void FakeGpioBackend::clearCalls()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Calls.clear();
    // Call counts and scripted failures survive this, so Occurrence numbering continues; levels
    // and connection state are kept too.
    for (auto& line : m_Lines)
        line.second.Writes.clear();
}

// Callers hold m_Mutex. The first matching failure in script order wins; one-shot entries are
// erased when hit, every-call entries stay, and the call is logged even when it fails.
TErrCode FakeGpioBackend::enter(const std::string& Operation, unsigned Line, const std::string& Detail)
{
    int count = ++m_Counts[{Operation, Line}];
    TErrCode code = 0;
    for (auto it = m_Failures.begin(); it != m_Failures.end(); ++it) {
        if (it->Operation == Operation && it->Line == Line && (it->Occurrence == 0 || it->Occurrence == count)) {
            code = it->Code;
            if (it->Occurrence != 0)
                m_Failures.erase(it);
            break;
        }
    }
    std::string call = Operation + " " + std::to_string(Line) + (Detail.empty() ? "" : " " + Detail);
    m_Calls.push_back(call);
    std::string text = "gpio " + std::to_string(Line) + " " + Operation + (Detail.empty() ? "" : " " + Detail);
    m_Trace->add(code ? text + " FAILED" : text);
    return code;
}

TErrCode FakeGpioBackend::exportLine(unsigned Line)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return enter("export", Line, "");
}

TErrCode FakeGpioBackend::connectLine(unsigned Line, Kelvo::ePinDirection Direction)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    TErrCode code = enter("connect", Line, Direction == Kelvo::OUTPUT_PIN ? "out" : "in");
    if (code)
        return code;
    m_Lines[Line].Connected = true;
    m_Lines[Line].Direction = Direction;
    return 0;
}

int FakeGpioBackend::readLine(unsigned Line)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // An unscripted line (-1) reads as 0; the logged detail shows that level even when the read
    // fails, and a failure returns the negative code instead.
    int level = m_Lines[Line].Level < 0 ? 0 : m_Lines[Line].Level;
    TErrCode code = enter("read", Line, std::to_string(level));
    return code ? code : level;
}

TErrCode FakeGpioBackend::writeLine(unsigned Line, Kelvo::ePinValue Level)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    int level = Level == Kelvo::LOW ? 0 : 1;
    TErrCode code = enter("write", Line, std::to_string(level));
    if (code)
        return code;
    // State changes only after a successful enter, so a failed write leaves Level and Writes
    // untouched.
    m_Lines[Line].Level = level;
    m_Lines[Line].Writes.push_back(level);
    return 0;
}

TErrCode FakeGpioBackend::releaseLine(unsigned Line)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    TErrCode code = enter("release", Line, "");
    if (code)
        return code;
    // Direction is kept; only Connected drops.
    m_Lines[Line].Connected = false;
    return 0;
}

} // namespace PinoraTest
