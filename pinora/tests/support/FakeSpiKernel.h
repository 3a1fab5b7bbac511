#pragma once
// Scripted spidev kernel: records every call, keeps the mode, bit order, word
// size and speed of each node, answers the read-back ioctls from them and
// fills receive buffers from a script.
#include "HardwareTrace.h"

#include <pinora/common/SpiKernel.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PinoraTest {

// One record of one message as the node ran it.
struct SpiRecord {
    bool HasTx = false;
    std::vector<uint8_t> Tx;     // the len bytes sent (empty without transmit buffer)
    uint32_t Len = 0;
    uint32_t SpeedHz = 0;        // the record's speed_hz
    uint8_t BitsPerWord = 0;     // the record's bits_per_word
    uint32_t Mode = 0;           // the node's mode when it ran
    uint8_t LsbFirst = 0;        // the node's bit order when it ran
};

// One call on the kernel.
struct SpiCall {
    std::string Name;    // "open", "close", "write", "MESSAGE" or the ioctl name (e.g. "WR_MODE32")
    uint32_t Value = 0;  // the value written, the record count, or the descriptor of close
    bool Failed = false;
};

class FakeSpiKernel : public Pinora::ISpiKernel {
public:
    explicit FakeSpiKernel(std::shared_ptr<HardwareTrace> Trace = std::make_shared<HardwareTrace>());

    // --- script ---
    // The Occurrence-th call named Name (1 = the next such call from now on,
    // counted per name; 0 = every such call) fails with Errno.
    void failCall(const std::string& Name, int Occurrence, int Errno);
    void clearFailures();
    // Receive bytes of the next records, one entry per record (settling
    // transfers included); missing bytes read 0.
    void queueRx(std::vector<uint8_t> Bytes);
    // When set, gives the receive bytes of every record instead of the queue.
    void setRxHandler(std::function<std::vector<uint8_t>(const SpiRecord&)> Handler);

    // --- observation ---
    std::vector<SpiCall> calls() const;
    std::vector<std::string> callNames() const;
    std::vector<std::vector<SpiRecord>> messages() const;  // successful messages only
    std::vector<SpiRecord> records() const;                // their records, in order
    std::vector<std::vector<uint8_t>> writes() const;
    std::vector<std::string> openedPaths() const;
    std::vector<int> closedDescriptors() const;
    int openDescriptors() const;
    void clearCalls();
    HardwareTrace& trace() { return *m_Trace; }

    // --- kernel ---
    int open(const char* Path, int Flags) override;
    int close(int Fd) override;
    ssize_t write(int Fd, const void* Data, size_t Size) override;
    int writeMode32(int Fd, uint32_t Mode) override;
    int readMode32(int Fd, uint32_t* Mode) override;
    int writeMode(int Fd, uint8_t Mode) override;
    int writeLsbFirst(int Fd, uint8_t LsbFirst) override;
    int writeBitsPerWord(int Fd, uint8_t Bits) override;
    int readBitsPerWord(int Fd, uint8_t* Bits) override;
    int writeMaxSpeedHz(int Fd, uint32_t Hz) override;
    int readMaxSpeedHz(int Fd, uint32_t* Hz) override;
    int message(int Fd, struct spi_ioc_transfer* Transfers, unsigned Count) override;

private:
    struct Node {
        uint32_t Mode = 0;
        uint8_t LsbFirst = 0;
        uint8_t Bits = 8;
        uint32_t SpeedHz = 500000;
    };
    struct Failure {
        std::string Name;
        int Occurrence;
        int Errno;
    };

    // Records the call; false (errno set) when a failure is scripted for it.
    bool enter(const std::string& Name, uint32_t Value, const std::string& TraceText);
    Node* node(int Fd);

    std::shared_ptr<HardwareTrace> m_Trace;
    mutable std::mutex m_Mutex;
    std::vector<Failure> m_Failures;
    std::map<std::string, int> m_CallCounts;
    std::vector<SpiCall> m_Calls;
    std::vector<std::vector<SpiRecord>> m_Messages;
    std::vector<std::vector<uint8_t>> m_Writes;
    std::deque<std::vector<uint8_t>> m_Rx;
    std::function<std::vector<uint8_t>(const SpiRecord&)> m_RxHandler;
    std::map<std::string, Node> m_Nodes;
    std::map<int, std::string> m_OpenFds;
    std::vector<std::string> m_OpenedPaths;
    std::vector<int> m_Closed;
    int m_NextFd = 3;
};

} // namespace PinoraTest
