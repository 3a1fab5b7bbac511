#pragma once
// Joins the master ends of two pseudo-terminals: whatever one side's slave
// writes, the other side's slave reads. Lets a client and a server that each
// open a serial port by name talk to each other.
#include <dwen/tests/PtyPair.h>

#include <atomic>
#include <cstdint>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace DwenTest {

class Relay {
public:
    Relay(PtyPair& A, PtyPair& B) : m_A(A), m_B(B), m_Thread([this] { run(); }) {}
    ~Relay()
    {
        m_Stop = true;
        m_Thread.join();
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

private:
    void run()
    {
        while (!m_Stop) {
            struct pollfd P[2] = {{m_A.master(), POLLIN, 0}, {m_B.master(), POLLIN, 0}};
            if (::poll(P, 2, 20) <= 0)
                continue;
            uint8_t Buf[256];
            if (P[0].revents & POLLIN) {
                const ssize_t n = ::read(m_A.master(), Buf, sizeof(Buf));
                if (n > 0)
                    m_B.write(std::vector<uint8_t>(Buf, Buf + n));
            }
            if (P[1].revents & POLLIN) {
                const ssize_t n = ::read(m_B.master(), Buf, sizeof(Buf));
                if (n > 0)
                    m_A.write(std::vector<uint8_t>(Buf, Buf + n));
            }
        }
    }
    PtyPair& m_A;
    PtyPair& m_B;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

} // namespace DwenTest
