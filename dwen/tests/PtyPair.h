/*
 * Opens a pseudo-terminal master, grants and unlocks its slave, records the slave's path for the
 * code under test to open, and switches the master to raw mode. The test then writes whole buffers
 * to the master and reads back with one deadline per call. The constructor throws
 * std::runtime_error when the terminal or its name cannot be obtained, and the destructor closes
 * the master.
 */
#pragma once
// A pseudo-terminal: the code under test opens the slave by name, the test
// drives the master end.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace DwenTest {

class PtyPair {
public:
    PtyPair()
    {
        // O_NOCTTY keeps the master from becoming the process's controlling terminal, and
        // O_CLOEXEC keeps it out of child processes; the slave can be opened by name only once
        // grantpt and unlockpt have succeeded.
        m_Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_Master < 0 || ::grantpt(m_Master) != 0 || ::unlockpt(m_Master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        const char* Name = ::ptsname(m_Master);
        if (Name == nullptr)
            throw std::runtime_error("no pseudo-terminal name");
        m_SlaveName = Name;
        // The master end passes bytes unchanged too.
        struct termios Tio;
        // When the attributes cannot be read, the master keeps its default line settings and no
        // error is raised.
        if (::tcgetattr(m_Master, &Tio) == 0) {
            ::cfmakeraw(&Tio);
            ::tcsetattr(m_Master, TCSANOW, &Tio);
        }
    }
    ~PtyPair()
    {
        if (m_Master >= 0)
            ::close(m_Master);
    }
    // Copying is deleted because two copies would both close the one master descriptor.
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slaveName() const { return m_SlaveName; }
    int master() const { return m_Master; }

    void write(const std::vector<uint8_t>& Bytes)
    {
        size_t Done = 0;
        while (Done < Bytes.size()) {
            // Partial writes are continued from Done; a result of zero, EINTR or EAGAIN is retried
            // at once without waiting, and an empty buffer writes nothing.
            const ssize_t n = ::write(m_Master, Bytes.data() + Done, Bytes.size() - Done);
            if (n > 0)
                Done += static_cast<size_t>(n);
            else if (errno != EINTR && errno != EAGAIN)
                throw std::runtime_error("pty write failed");
        }
    }
    void write(const std::string& Text) { write(std::vector<uint8_t>(Text.begin(), Text.end())); }

    // Reads up to Count bytes, waiting at most Timeout_ms in all (generous:
    // a loaded machine may take seconds to bring a reply).
    std::vector<uint8_t> read(size_t Count, int Timeout_ms = 30000)
    {
        std::vector<uint8_t> Out;
        // One deadline covers the whole call: if 4 of 10 bytes arrive after 1 s, the rest may wait
        // at most the remaining 29 s.
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout_ms);
        while (Out.size() < Count) {
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  Deadline - std::chrono::steady_clock::now())
                                  .count();
            if (Left <= 0)
                break;
            struct pollfd P = {m_Master, POLLIN, 0};
            // A poll time-out or interruption loops back, and the deadline check above then ends
            // the loop.
            if (::poll(&P, 1, static_cast<int>(Left)) <= 0)
                continue;
            uint8_t Buf[256];
            // Never asks for more than is still missing, so the result never exceeds Count; on
            // time-out it is shorter, or empty.
            const size_t Want = std::min(sizeof(Buf), Count - Out.size());
            const ssize_t n = ::read(m_Master, Buf, Want);
            // A read returning zero or an error adds nothing, and the loop waits on until the
            // deadline.
            if (n > 0)
                Out.insert(Out.end(), Buf, Buf + n);
        }
        return Out;
    }
    std::string readText(size_t Count, int Timeout_ms = 30000)
    {
        const std::vector<uint8_t> b = read(Count, Timeout_ms);
        return std::string(b.begin(), b.end());
    }

private:
    int m_Master = -1;
    std::string m_SlaveName;
};

} // namespace DwenTest
