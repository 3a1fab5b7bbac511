/*
 * Keeps a 32-bit shadow of up to four 8-line output ports behind an IShadowedOutputAccess. The
 * access supplies the port count, port reads and writes, a lock and a change hook for each line.
 * The shadow is read from the ports on first use and then answers reads. Writes merge the masked
 * bits into each selected port's shadow byte, send that byte and report each line that changed.
 * Every step runs under the access's lock, and the steps take that lock again while holding it, so
 * the lock must be re-entrant.
 */
#include <driver/canopen/DigitalOut/ShadowedOutputPorts.h>

#include <common/Exceptions.h>

#include <algorithm>
#include <utility>

namespace Vxl {

namespace {

// Four bytes fill the 32-bit shadow, so further ports are never used.
constexpr uint8_t MaxPorts = 4;

[[noreturn]] void throwPortError(const std::string& Message)
{
    logExceptionThrown("CDeviceAccessException", Message);
    throw CDeviceAccessException(Message);
}

} // namespace

// The device-access lock for one scope; released on every path.
class CShadowedOutputPorts::CLock {
public:
    explicit CLock(const IShadowedOutputAccess& Access) : m_Access(Access) { m_Access.lockOutputPorts(); }
    ~CLock() { m_Access.unlockOutputPorts(); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
    const IShadowedOutputAccess& m_Access;
};

CShadowedOutputPorts::CShadowedOutputPorts(const IShadowedOutputAccess& Access, std::string ReadErrorPrefix,
                                           std::string WriteErrorPrefix)
    : m_Access(Access),
      m_ReadErrorPrefix(std::move(ReadErrorPrefix)),
      m_WriteErrorPrefix(std::move(WriteErrorPrefix)),
      m_ShadowOutputs(0u),
      m_ShadowOutputsInitialized(false)
{
}

void CShadowedOutputPorts::checkChannel(uint8_t Channel)
{
    // Raising here, before callers shift, keeps them from shifting by 32 or more.
    if (Channel > MaxChannel) {
        const std::string Message = "Digital output channel out of range.";
        logOutOfRangeThrown("COutOfRangeException", Channel, 0, MaxChannel, Message);
        throw COutOfRangeException(0, Channel, MaxChannel, Message);
    }
}

uint8_t CShadowedOutputPorts::portCount() const
{
    return std::min(m_Access.outputPortCount(), MaxPorts);
}

uint32_t CShadowedOutputPorts::shadowOutputs()
{
    CLock Lock(m_Access);
    if (!m_ShadowOutputsInitialized)
        initShadowOutputs();
    return m_ShadowOutputs.u32();
}

bool CShadowedOutputPorts::isOn(uint8_t Channel)
{
    checkChannel(Channel);
    return (shadowOutputs() >> Channel) & 1u;
}

void CShadowedOutputPorts::initShadowOutputs()
{
    CLock Lock(m_Access);
    // The flag is cleared first, so a failed read leaves the shadow unread and the next use reads
    // it again. Ports read before the failure keep their bytes.
    m_ShadowOutputsInitialized = false;
    const uint8_t Count = portCount();
    for (uint8_t Port = 0; Port < Count; ++Port) {
        uint8_t Value = 0;
        const TErrCode Result = m_Access.readOutputPort(Port, Value);
        m_ShadowOutputs.setU8(Port, Value);
        if (Result != 0)
            throwPortError(m_ReadErrorPrefix + std::to_string(Port) + " returned error: " + std::to_string(Result));
    }
    m_ShadowOutputsInitialized = true;
}

bool CShadowedOutputPorts::isInitialized() const
{
    CLock Lock(m_Access);
    return m_ShadowOutputsInitialized;
}

void CShadowedOutputPorts::writePorts(uint32_t Mask, uint32_t States)
{
    CLock Lock(m_Access);
    const uint8_t Count = portCount();
    const Kelvo::uni32_u PortMasks(Mask);
    const Kelvo::uni32_u PortStates(States);
    for (uint8_t Port = 0; Port < Count; ++Port) {
        const uint8_t PortMask = PortMasks.u8(Port);
        // A port with no bit in the mask is neither read nor written, so a mask of 0 sends
        // nothing.
        if (PortMask == 0)
            continue;
        if (!m_ShadowOutputsInitialized)
            initShadowOutputs();
        // Example: a shadow byte of 0x06, a mask byte of 0x03 and a state byte of 0x01 give (0x06
        // & ~0x03) | 0x01 = 0x05.
        const uint8_t Value =
            static_cast<uint8_t>((m_ShadowOutputs.u8(Port) & ~PortMask) | (PortStates.u8(Port) & PortMask));
        const TErrCode Result = m_Access.writeOutputPort(Port, Value);
        // A failed write throws before the shadow changes. Ports written earlier stay written and
        // shadowed.
        if (Result != 0)
            throwPortError(m_WriteErrorPrefix + std::to_string(Port) + "," + std::to_string(Value) +
                           " returned error: " + std::to_string(Result));
        setPortShadow(Port, Value);
    }
}

void CShadowedOutputPorts::setPortShadow(uint8_t Port, uint8_t Value)
{
    const uint8_t Old = m_ShadowOutputs.u8(Port);
    m_ShadowOutputs.setU8(Port, Value);
    m_ShadowOutputsInitialized = true;
    const uint8_t Changed = Old ^ Value;
    for (uint8_t Bit = 0; Bit < 8; ++Bit) {
        if (Changed & (1u << Bit))
            m_Access.outputLineChanged(static_cast<uint16_t>(Port * 8 + Bit));
    }
}

} // namespace Vxl
