/*
 * Simulates an ST stepper driver on the fake SPI kernel byte by byte. onRecord receives each
 * transfer and checks chip select, then feeds the bytes to onByte. onByte decodes an opcode,
 * learns how many argument or answer bytes follow, and calls finishCommand once they have passed.
 * One mutex guards the registers, the status queue and the byte and command logs, which both the
 * test's script and observation methods and the kernel's handler use. A command split across
 * transfers resumes in the next selected transfer until clear() drops it.
 */
#include "FakeStChip.h"

namespace PinoraTest {

namespace {

// Register lengths in bits, addresses 1.. (from the chips' register maps).
const std::vector<unsigned> L6470Bits = {22, 9, 22, 20, 12, 12, 10, 13, 8, 8, 8, 8, 14,
                                         8,  8, 8,  4,  5,  4,  7,  10, 8, 8, 16, 16};
const std::vector<unsigned> PowerStep01Bits = {22, 9, 22, 20, 12, 12, 10, 12, 8, 8, 8, 8, 14, 8,
                                               8,  8, 8,  5,  5,  5,  11, 8,  8, 11, 8, 16, 16};

// Formats the low opcode bit and the argument as text, e.g. opcode 0x51 with 6710 gives "1 6710".
std::string directionAnd(uint8_t Opcode, uint32_t Value)
{
    return std::to_string(Opcode & 1) + " " + std::to_string(Value);
}

} // namespace

FakeStChip::FakeStChip(Chip Type, std::shared_ptr<FakeSpiKernel> Kernel, std::shared_ptr<FakeGpioBackend> Gpio,
                       int CsLine, int CsSelectedLevel)
    : m_Type(Type)
    , m_Kernel(std::move(Kernel))
    , m_Gpio(std::move(Gpio))
    , m_CsLine(CsLine)
    , m_CsSelectedLevel(CsSelectedLevel)
{
    m_Kernel->setRxHandler([this](const SpiRecord& Record) { return onRecord(Record); });
}

FakeStChip::~FakeStChip()
{
    // Unregisters the handler installed by the constructor, since it captures this and would
    // otherwise be called on a destroyed object.
    m_Kernel->setRxHandler(nullptr);
}

unsigned FakeStChip::registerBytes(uint8_t Address) const
{
    const auto& bits = m_Type == L6470 ? L6470Bits : PowerStep01Bits;
    // Addresses run from 1 to the table size (25 for L6470, 27 for powerSTEP01); anything else,
    // including 0, has no register.
    if (Address < 1 || Address > bits.size())
        return 0;
    // Rounds bits up to whole bytes: 22 bits give 3, 9 bits give 2.
    return (bits[Address - 1] + 7) / 8;
}

void FakeStChip::setRegister(uint8_t Address, uint32_t Value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Registers[Address] = Value;
}

void FakeStChip::queueStatus(uint16_t Word)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_StatusQueue.push_back(Word);
}

void FakeStChip::failByte(int Occurrence, int Errno)
{
    // Failure injection is handed to the kernel under the call name "MESSAGE"; the chip keeps no
    // count of its own.
    m_Kernel->failCall("MESSAGE", Occurrence, Errno);
}

uint32_t FakeStChip::reg(uint8_t Address) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Registers.find(Address);
    return it == m_Registers.end() ? 0 : it->second;
}

std::vector<std::string> FakeStChip::commands() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Commands;
}

std::vector<uint8_t> FakeStChip::bytes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Bytes;
}

void FakeStChip::clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Commands.clear();
    m_Bytes.clear();
    // Zeroing m_Remaining makes the next byte start a new opcode; registers and queued status
    // words are kept.
    m_Remaining = 0;
}

std::vector<uint8_t> FakeStChip::onRecord(const SpiRecord& Record)
{
    // The GPIO level is read before the lock is taken; while deselected, every byte answers 0xFF
    // and none is logged or decoded.
    if (m_CsLine >= 0 && m_Gpio->level(static_cast<unsigned>(m_CsLine)) != m_CsSelectedLevel)
        return std::vector<uint8_t>(Record.Len, 0xFF);
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<uint8_t> rx;
    for (size_t i = 0; i < Record.Len; ++i)
        rx.push_back(onByte(Record.HasTx && i < Record.Tx.size() ? Record.Tx[i] : 0));
    return rx;
}

uint8_t FakeStChip::onByte(uint8_t Byte)
{
    m_Bytes.push_back(Byte);
    // Inside a command, the argument is shifted in most significant byte first and the answer goes
    // out in the same order, e.g. a 3-byte answer 0x123456 is sent as 0x12, 0x34, 0x56.
    if (m_Remaining > 0) {
        --m_Remaining;
        m_Value = (m_Value << 8) | Byte;
        uint8_t out = static_cast<uint8_t>(m_Answer >> (8 * m_Remaining));
        if (m_Remaining == 0)
            finishCommand();
        return out;
    }

    // A new opcode; the opcode byte itself always answers 0x00.
    m_Opcode = Byte;
    m_Value = 0;
    m_Answer = 0;
    m_Total = 0;
    // The status register is the last entry of each bit table and is 16 bits wide.
    const uint8_t statusAddress = m_Type == L6470 ? 25 : 27;
    if (Byte == 0xD0 || ((Byte & 0xE0) == 0x20 && (Byte & 0x1F) == statusAddress)) {
        // A status read: the scripted word first, then the register.
        uint16_t word = static_cast<uint16_t>(m_Registers[statusAddress]);
        if (!m_StatusQueue.empty()) {
            word = m_StatusQueue.front();
            m_StatusQueue.pop_front();
        }
        m_Total = 2;
        m_Answer = word;
    } else if ((Byte & 0xE0) == 0x20) {
        const uint8_t address = Byte & 0x1F;
        // An address outside the table gives zero bytes, so the command ends at once;
        // m_Registers[] still inserts a zero entry for it.
        m_Total = registerBytes(address);
        m_Answer = m_Registers[address];
    } else if ((Byte & 0xE0) == 0x00) {
        // Address 0 has zero register bytes, so it finishes immediately without writing anything.
        m_Total = registerBytes(Byte & 0x1F);  // SET_PARAM (NOP for address 0)
    } else if ((Byte & 0xFE) == 0x50 || (Byte & 0xFE) == 0x40 || Byte == 0x60 || (Byte & 0xFE) == 0x68
               || (Byte & 0xF6) == 0x82) {
        // These opcodes take a 3-byte argument; any other opcode takes none and finishes at once.
        m_Total = 3;
    }
    m_Remaining = m_Total;
    if (m_Remaining == 0)
        finishCommand();
    return 0x00;
}

void FakeStChip::finishCommand()
{
    const uint8_t op = m_Opcode;
    // SET_PARAM keeps only the register's width, e.g. 0x3FF written to the 9-bit address 2 is
    // stored as 0x1FF; a width of 32 or more keeps all bits.
    if ((op & 0xE0) == 0x00) {
        if (op & 0x1F) {
            const unsigned bits = (m_Type == L6470 ? L6470Bits : PowerStep01Bits)[(op & 0x1F) - 1];
            m_Registers[op & 0x1F] = m_Value & ((bits >= 32 ? 0 : (1u << bits)) - 1);
        }
        return;
    }
    // Reads have already answered and leave nothing to log.
    if ((op & 0xE0) == 0x20 || op == 0xD0)
        return;
    // Families whose low bit carries the direction are matched with that bit masked off.
    switch (op & 0xFE) {
    case 0x50:
        m_Commands.push_back("RUN " + directionAnd(op, m_Value));
        return;
    case 0x40:
        m_Commands.push_back("MOVE " + directionAnd(op, m_Value));
        return;
    case 0x68:
        m_Commands.push_back("GOTO_DIR " + directionAnd(op, m_Value));
        return;
    case 0x58:
        m_Commands.push_back("STEP_CLOCK " + std::to_string(op & 1));
        return;
    default:
        break;
    }
    switch (op) {
    case 0x60:
        m_Commands.push_back("GOTO " + std::to_string(m_Value));
        return;
    case 0x70:
        m_Commands.push_back("GO_HOME");
        return;
    case 0x78:
        m_Commands.push_back("GO_MARK");
        return;
    case 0xD8:
        // Besides logging, this command clears register 1.
        m_Registers[1] = 0;
        m_Commands.push_back("RESET_POS");
        return;
    case 0xC0:
        m_Commands.push_back("RESET_DEVICE");
        return;
    case 0xB0:
        m_Commands.push_back("SOFT_STOP");
        return;
    case 0xB8:
        m_Commands.push_back("HARD_STOP");
        return;
    case 0xA0:
        m_Commands.push_back("SOFT_HIZ");
        return;
    case 0xA8:
        m_Commands.push_back("HARD_HIZ");
        return;
    default:
        // Any other opcode is logged with its decimal value.
        m_Commands.push_back("UNKNOWN " + std::to_string(op));
        return;
    }
}

} // namespace PinoraTest
