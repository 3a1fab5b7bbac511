/*
 * Implements a scripted spidev kernel. Every call takes the mutex and first passes through enter,
 * which counts it per name, applies any scripted errno and logs it; only then is the descriptor
 * checked and node state changed. Descriptors map to paths and settings live per path, so a
 * reopened path sees earlier settings. message copies each transfer into an SpiRecord, fills
 * receive buffers from a handler or a queue, and keeps the message only once it completes.
 */
#include "FakeSpiKernel.h"

#include <linux/spi/spidev.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace PinoraTest {

FakeSpiKernel::FakeSpiKernel(std::shared_ptr<HardwareTrace> Trace)
    : m_Trace(std::move(Trace))
{
}

void FakeSpiKernel::failCall(const std::string& Name, int Occurrence, int Errno)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // at is absolute: with 2 earlier calls of that name and Occurrence 1 it is 3, the count the
    // next call reaches; 0 or a negative Occurrence means every call.
    int at = Occurrence > 0 ? m_CallCounts[Name] + Occurrence : 0;
    m_Failures.push_back({Name, at, Errno});
}

void FakeSpiKernel::clearFailures()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Failures.clear();
}

void FakeSpiKernel::queueRx(std::vector<uint8_t> Bytes)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Rx.push_back(std::move(Bytes));
}

void FakeSpiKernel::setRxHandler(std::function<std::vector<uint8_t>(const SpiRecord&)> Handler)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_RxHandler = std::move(Handler);
}

std::vector<SpiCall> FakeSpiKernel::calls() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Calls;
}

std::vector<std::string> FakeSpiKernel::callNames() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::string> names;
    for (const auto& c : m_Calls)
        names.push_back(c.Name);
    return names;
}

std::vector<std::vector<SpiRecord>> FakeSpiKernel::messages() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Messages;
}

std::vector<SpiRecord> FakeSpiKernel::records() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<SpiRecord> all;
    for (const auto& m : m_Messages)
        all.insert(all.end(), m.begin(), m.end());
    return all;
}

std::vector<std::vector<uint8_t>> FakeSpiKernel::writes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Writes;
}

std::vector<std::string> FakeSpiKernel::openedPaths() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_OpenedPaths;
}

std::vector<int> FakeSpiKernel::closedDescriptors() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Closed;
}

int FakeSpiKernel::openDescriptors() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<int>(m_OpenFds.size());
}

void FakeSpiKernel::clearCalls()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Call counts, failures, the receive queue, the handler, nodes and open descriptors are kept,
    // so Occurrence numbering continues and openDescriptors is unaffected.
    m_Calls.clear();
    m_Messages.clear();
    m_Writes.clear();
    m_OpenedPaths.clear();
    m_Closed.clear();
}

bool FakeSpiKernel::enter(const std::string& Name, uint32_t Value, const std::string& TraceText)
{
    // Callers hold m_Mutex. The first matching failure in script order wins and one-shot entries
    // are erased when hit; the Failed flag reflects only scripted failures, not later descriptor
    // or argument checks.
    int count = ++m_CallCounts[Name];
    int failErrno = 0;
    for (auto it = m_Failures.begin(); it != m_Failures.end(); ++it) {
        if (it->Name == Name && (it->Occurrence == 0 || it->Occurrence == count)) {
            failErrno = it->Errno;
            if (it->Occurrence != 0)
                m_Failures.erase(it);
            break;
        }
    }
    m_Calls.push_back({Name, Value, failErrno != 0});
    m_Trace->add(failErrno ? TraceText + " FAILED" : TraceText);
    if (failErrno) {
        // errno is set only on a scripted failure, so callers can return -1 with that value.
        errno = failErrno;
        return false;
    }
    return true;
}

FakeSpiKernel::Node* FakeSpiKernel::node(int Fd)
{
    auto it = m_OpenFds.find(Fd);
    if (it == m_OpenFds.end())
        return nullptr;
    return &m_Nodes[it->second];
}

int FakeSpiKernel::open(const char* Path, int)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::string path = Path ? Path : "";
    if (!enter("open", 0, "spi open " + path))
        return -1;
    // Descriptors start at 3 and are never reused, even after close.
    int fd = m_NextFd++;
    m_OpenFds[fd] = path;
    m_OpenedPaths.push_back(path);
    // Creates the path's node with defaults (mode 0, 8 bits, 500000 Hz) on first open only; later
    // descriptors of the same path share it.
    m_Nodes[path];
    return fd;
}

int FakeSpiKernel::close(int Fd)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A scripted close failure returns before erasing, so the descriptor stays open.
    if (!enter("close", static_cast<uint32_t>(Fd), "spi close " + std::to_string(Fd)))
        return -1;
    if (!m_OpenFds.erase(Fd)) {
        errno = EBADF;
        return -1;
    }
    m_Closed.push_back(Fd);
    return 0;
}

ssize_t FakeSpiKernel::write(int Fd, const void* Data, size_t Size)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const uint8_t* bytes = static_cast<const uint8_t*>(Data);
    // The bytes are copied before enter so the trace shows them even for a failing or
    // bad-descriptor write.
    std::vector<uint8_t> data(bytes, bytes + Size);
    if (!enter("write", static_cast<uint32_t>(Size), "spi write " + hexBytes(data)))
        return -1;
    if (!node(Fd)) {
        errno = EBADF;
        return -1;
    }
    m_Writes.push_back(std::move(data));
    return static_cast<ssize_t>(Size);
}

// Shared body of the setting ioctls: the call is logged with its value, then the value is stored
// on the descriptor's node; nothing changes on a scripted failure or an unknown descriptor.
#define FAKE_SPI_WRITE(NAME, FIELD, VALUE)                                                                   \
    std::lock_guard<std::mutex> lock(m_Mutex);                                                               \
    if (!enter(NAME, VALUE, std::string("spi ") + NAME + " " + std::to_string(VALUE)))                       \
        return -1;                                                                                           \
    Node* n = node(Fd);                                                                                      \
    if (!n) {                                                                                                \
        errno = EBADF;                                                                                       \
        return -1;                                                                                           \
    }                                                                                                        \
    n->FIELD = VALUE;                                                                                        \
    return 0;

// Shared body of the read-back ioctls: the output is written only on success, from the node's
// current value.
#define FAKE_SPI_READ(NAME, FIELD, OUT)                                                                      \
    std::lock_guard<std::mutex> lock(m_Mutex);                                                               \
    if (!enter(NAME, 0, std::string("spi ") + NAME))                                                         \
        return -1;                                                                                           \
    Node* n = node(Fd);                                                                                      \
    if (!n) {                                                                                                \
        errno = EBADF;                                                                                       \
        return -1;                                                                                           \
    }                                                                                                        \
    *OUT = n->FIELD;                                                                                         \
    return 0;

int FakeSpiKernel::writeMode32(int Fd, uint32_t Mode) { FAKE_SPI_WRITE("WR_MODE32", Mode, Mode) }
int FakeSpiKernel::readMode32(int Fd, uint32_t* Mode) { FAKE_SPI_READ("RD_MODE32", Mode, Mode) }
// writeMode and writeMode32 both store into the same Mode field, so either is read back by
// readMode32.
int FakeSpiKernel::writeMode(int Fd, uint8_t Mode) { FAKE_SPI_WRITE("WR_MODE", Mode, Mode) }
int FakeSpiKernel::writeLsbFirst(int Fd, uint8_t LsbFirst) { FAKE_SPI_WRITE("WR_LSB_FIRST", LsbFirst, LsbFirst) }
int FakeSpiKernel::writeBitsPerWord(int Fd, uint8_t Bits) { FAKE_SPI_WRITE("WR_BITS_PER_WORD", Bits, Bits) }
int FakeSpiKernel::readBitsPerWord(int Fd, uint8_t* Bits) { FAKE_SPI_READ("RD_BITS_PER_WORD", Bits, Bits) }
int FakeSpiKernel::writeMaxSpeedHz(int Fd, uint32_t Hz) { FAKE_SPI_WRITE("WR_MAX_SPEED_HZ", SpeedHz, Hz) }
int FakeSpiKernel::readMaxSpeedHz(int Fd, uint32_t* Hz) { FAKE_SPI_READ("RD_MAX_SPEED_HZ", SpeedHz, Hz) }

#undef FAKE_SPI_WRITE
#undef FAKE_SPI_READ

// Runs in two phases: records are built under the lock, then receive bytes are produced with the
// lock released, so a handler may call back into this kernel without deadlocking on the
// non-recursive mutex.
int FakeSpiKernel::message(int Fd, struct spi_ioc_transfer* Transfers, unsigned Count)
{
    std::vector<SpiRecord> records;
    std::function<std::vector<uint8_t>(const SpiRecord&)> handler;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!enter("MESSAGE", Count, "spi message " + std::to_string(Count)))
            return -1;
        Node* n = node(Fd);
        // Zero records or more than MAX_SPI_MESSAGE_RECORDS give EINVAL on an open descriptor; an
        // unknown descriptor gives EBADF whatever the arguments.
        if (!n || !Transfers || Count == 0 || Count > Pinora::MAX_SPI_MESSAGE_RECORDS) {
            errno = n ? EINVAL : EBADF;
            return -1;
        }
        for (unsigned i = 0; i < Count; ++i) {
            const spi_ioc_transfer& t = Transfers[i];
            SpiRecord r;
            // A zero tx_buf means a receive-only record; Tx stays empty but Len keeps the length.
            r.HasTx = t.tx_buf != 0;
            if (r.HasTx) {
                const uint8_t* tx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(t.tx_buf));
                r.Tx.assign(tx, tx + t.len);
            }
            r.Len = t.len;
            r.SpeedHz = t.speed_hz;
            r.BitsPerWord = t.bits_per_word;
            // Mode and bit order come from the node as last set by ioctl, not from the transfer.
            r.Mode = n->Mode;
            r.LsbFirst = n->LsbFirst;
            m_Trace->add(r.HasTx ? "spi tx " + hexBytes(r.Tx) : std::string("spi tx -"));
            records.push_back(std::move(r));
        }
        // Copied under the lock so the handler can run unlocked below.
        handler = m_RxHandler;
    }
    for (unsigned i = 0; i < Count; ++i) {
        std::vector<uint8_t> rx;
        // A handler overrides the queue; otherwise each record pops one queued entry, even a
        // record without rx_buf, and an empty queue gives no bytes.
        if (handler) {
            rx = handler(records[i]);
        } else {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (!m_Rx.empty()) {
                rx = std::move(m_Rx.front());
                m_Rx.pop_front();
            }
        }
        if (Transfers[i].rx_buf) {
            uint8_t* out = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Transfers[i].rx_buf));
            size_t len = Transfers[i].len;
            // Zeroed first, so short data leaves zeros: len 4 with queued {0xAA, 0xBB} gives AA BB
            // 00 00; extra queued bytes are dropped.
            std::memset(out, 0, len);
            if (!rx.empty())
                std::memcpy(out, rx.data(), std::min(len, rx.size()));
        }
    }
    // Only messages that reach here are kept, so messages() omits failed and rejected ones.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Messages.push_back(std::move(records));
    return 0;
}

} // namespace PinoraTest
