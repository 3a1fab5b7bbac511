#pragma once
// Byte-level model of an ST motor-driver chip (L6470 or powerSTEP01) on the
// fake spidev kernel. While its chip-select line is at the selected level it
// decodes each opcode with the number of bytes that follow, keeps a register
// map, answers GET_PARAM and GET_STATUS, and logs motion commands. Bytes
// clocked while it is not selected (settling transfers) are ignored.
#include "FakeGpioBackend.h"
#include "FakeSpiKernel.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PinoraTest {

class FakeStChip {
public:
    enum Chip { L6470, POWERSTEP01 };

    // Installs itself as the kernel's receive handler. CsLine: the GPIO line
    // of the chip select (selected at line level CsSelectedLevel, read from
    // Gpio); a negative line means always selected.
    FakeStChip(Chip Type, std::shared_ptr<FakeSpiKernel> Kernel, std::shared_ptr<FakeGpioBackend> Gpio,
               int CsLine = -1, int CsSelectedLevel = 0);
    ~FakeStChip();
    FakeStChip(const FakeStChip&) = delete;
    FakeStChip& operator=(const FakeStChip&) = delete;

    // --- script ---
    void setRegister(uint8_t Address, uint32_t Value);
    // Status words answered by the next status reads (GET_PARAM STATUS or
    // GET_STATUS), one per read; then the STATUS register.
    void queueStatus(uint16_t Word);
    // The Occurrence-th byte from now on (1 = the next) fails with Errno.
    void failByte(int Occurrence, int Errno);

    // --- observation ---
    uint32_t reg(uint8_t Address) const;
    // Motion and control commands, e.g. "RUN 1 6710", "MOVE 0 2097151",
    // "GOTO 4194303", "GOTO_DIR 1 5", "SOFT_STOP", "HARD_HIZ", "RESET_POS".
    std::vector<std::string> commands() const;
    // Every byte the chip saw while selected.
    std::vector<uint8_t> bytes() const;
    // Register bytes of the chip type (0: no such register).
    unsigned registerBytes(uint8_t Address) const;
    // Forgets the observations and a command left unfinished (a chip waits
    // for the rest of an interrupted command, as the real ones do).
    void clear();

private:
    std::vector<uint8_t> onRecord(const SpiRecord& Record);
    uint8_t onByte(uint8_t Byte);
    void finishCommand();

    Chip m_Type;
    std::shared_ptr<FakeSpiKernel> m_Kernel;
    std::shared_ptr<FakeGpioBackend> m_Gpio;
    int m_CsLine;
    int m_CsSelectedLevel;

    mutable std::mutex m_Mutex;
    std::map<uint8_t, uint32_t> m_Registers;
    std::deque<uint16_t> m_StatusQueue;
    std::vector<std::string> m_Commands;
    std::vector<uint8_t> m_Bytes;

    // Command in progress.
    uint8_t m_Opcode = 0;
    unsigned m_Remaining = 0;
    unsigned m_Total = 0;
    uint32_t m_Value = 0;    // bytes received
    uint32_t m_Answer = 0;   // bytes to answer
};

} // namespace PinoraTest
