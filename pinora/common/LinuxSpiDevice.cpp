/*
 * Implements the chip-driver base and its helpers. A device hands its stored record, or a caller's
 * record array, to its bus as a plain or a chip-select-managed transfer, and logs each negative
 * result at the place of the call. Chained devices share one vector through a shared_ptr.
 * transferData locks the bus mutex, clocks the chain and pulses the latch pin. The file also holds
 * a GPIO chip selector, a guard that releases a chip on early exit, and a decoder that spreads a
 * number over output lines.
 */
#include "pinora/common/LinuxSpiDevice.h"

#include "pinora/common/ReturnCode.h"

#include <algorithm>
#include <cstring>

namespace Pinora {

CGpioPinChipSelector::CGpioPinChipSelector(const Kelvo::CLinuxIoPin& IoPin)
    : m_IoPin(IoPin)
{
}

TErrCode CGpioPinChipSelector::enable(bool Enable)
{
    return m_IoPin.write(Enable ? Kelvo::HIGH : Kelvo::LOW);
}

void CGpioPinChipSelector::setIoPin(const Kelvo::CLinuxIoPin& IoPin)
{
    m_IoPin = IoPin;
}

Kelvo::CLinuxIoPin& CGpioPinChipSelector::ioPin()
{
    return m_IoPin;
}

// The chain starts as an empty list held only by this device, so executeChainedDataTransfer uses
// the device's own record until setDeviceChain installs a shared list. The record is
// value-initialized: its buffers, length and speed start at zero.
CLinuxSpiDevice::CLinuxSpiDevice(CLinuxSpiBus* Bus, ILinuxSpiChipSelector* ChipSelect, Kelvo::CLinuxIoPin* LatchPin)
    : m_TransferSettings()
    , m_Bus(Bus)
    , m_ChipSelect(ChipSelect)
    , m_LatchPin(LatchPin)
    , m_DeviceChain(std::make_shared<tDeviceChain>())
{
    m_TransferSettings.ioc_transfer.bits_per_word = 8;
    m_TransferSettings.bus_settings.Mode = 0;
    m_TransferSettings.bus_settings.LSBFirst = 0;
}

CLinuxSpiDevice::~CLinuxSpiDevice()
{
    // setDeviceChain may have installed null.
    if (!m_DeviceChain)
        return;
    // The other members of the chain must not reach a destroyed device.
    auto& chain = *m_DeviceChain;
    // Erase-remove takes out every entry equal to this, duplicates included, and every device
    // sharing the vector sees the shorter list.
    chain.erase(std::remove(chain.begin(), chain.end(), this), chain.end());
}

// Without a bus the result is -22. A negative bus result is logged at this line; zero or a
// positive count passes through unlogged.
TErrCode CLinuxSpiDevice::executeTransfer()
{
    if (!m_Bus)
        return PINORA_LOG_RETURN_CODE(-22);
    TErrCode rc = m_Bus->transferData(m_TransferSettings);
    return rc < 0 ? PINORA_LOG_RETURN_CODE(rc) : rc;
}

TErrCode CLinuxSpiDevice::executeManagedTransfer(eCS_Handling ChipSelectHandling)
{
    if (!m_Bus)
        return PINORA_LOG_RETURN_CODE(-22);
    TErrCode rc = m_Bus->executeManagedTransfer(this, m_TransferSettings, ChipSelectHandling);
    return rc < 0 ? PINORA_LOG_RETURN_CODE(rc) : rc;
}

TErrCode CLinuxSpiDevice::executeTransfer(stSpiMultipleTransferSettings& TransferSettings)
{
    if (!m_Bus)
        return PINORA_LOG_RETURN_CODE(-22);
    TErrCode rc = m_Bus->transferMultipleData(TransferSettings);
    return rc < 0 ? PINORA_LOG_RETURN_CODE(rc) : rc;
}

TErrCode CLinuxSpiDevice::executeManagedTransfer(stSpiMultipleTransferSettings& TransferSettings,
                                                 eCS_Handling ChipSelectHandling)
{
    if (!m_Bus)
        return PINORA_LOG_RETURN_CODE(-22);
    TErrCode rc = m_Bus->executeManagedTransferMultipleData(this, TransferSettings, ChipSelectHandling);
    return rc < 0 ? PINORA_LOG_RETURN_CODE(rc) : rc;
}

TErrCode CLinuxSpiDevice::busTransfer(stSpiTransferSettings& TransferSettings)
{
    return m_Bus ? m_Bus->transferData(TransferSettings) : -22;
}

TErrCode CLinuxSpiDevice::busManagedTransfer(stSpiTransferSettings& TransferSettings, eCS_Handling ChipSelectHandling)
{
    return m_Bus ? m_Bus->executeManagedTransfer(this, TransferSettings, ChipSelectHandling) : -22;
}

TErrCode CLinuxSpiDevice::busManagedTransfer(stSpiMultipleTransferSettings& TransferSettings,
                                             eCS_Handling ChipSelectHandling)
{
    return m_Bus ? m_Bus->executeManagedTransferMultipleData(this, TransferSettings, ChipSelectHandling) : -22;
}

// For a list {A, B, C} the plain transfers run C, B, A. Null entries are skipped and the first
// failure stops the rest. The calling device is clocked only if it is itself in the list.
TErrCode CLinuxSpiDevice::executeChainedDataTransfer()
{
    if (!m_DeviceChain || m_DeviceChain->empty()) {
        TErrCode rc = executeTransfer();
        return rc < 0 ? PINORA_LOG_RETURN_CODE(rc) : rc;
    }
    const tDeviceChain& chain = *m_DeviceChain;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!*it)
            continue;
        TErrCode rc = (*it)->executeTransfer();
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
    }
    return 0;
}

TErrCode CLinuxSpiDevice::transferData(bool DoWrite)
{
    if (!DoWrite)
        return 0;
    // The lock spans the latch writes and all chained transfers, so no driver holding the same
    // mutex can put its bytes between them.
    Kelvo::CGuard lock(transferMutex());
    TErrCode rc;
    if (m_LatchPin) {
        rc = m_LatchPin->write(Kelvo::LOW);
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
    }
    rc = executeChainedDataTransfer();
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // After the transfers the latch goes HIGH and back LOW, ending at the level it was driven to
    // before them.
    if (m_LatchPin) {
        rc = m_LatchPin->write(Kelvo::HIGH);
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
        rc = m_LatchPin->write(Kelvo::LOW);
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
    }
    return 0;
}

void CLinuxSpiDevice::setBus(CLinuxSpiBus* Bus)
{
    m_Bus = Bus;
}

void CLinuxSpiDevice::setChipSelector(ILinuxSpiChipSelector* ChipSelector)
{
    m_ChipSelect = ChipSelector;
}

ILinuxSpiChipSelector* CLinuxSpiDevice::chipSelector() const
{
    return m_ChipSelect;
}

void CLinuxSpiDevice::setLatchPin(Kelvo::CLinuxIoPin* LatchPin)
{
    m_LatchPin = LatchPin;
}

Kelvo::CLinuxIoPin& CLinuxSpiDevice::latchPin()
{
    return *m_LatchPin;
}

std::shared_ptr<CLinuxSpiDevice::tDeviceChain> CLinuxSpiDevice::deviceChain() const
{
    return m_DeviceChain;
}

void CLinuxSpiDevice::setDeviceChain(std::shared_ptr<tDeviceChain> DeviceChain)
{
    m_DeviceChain = std::move(DeviceChain);
}

// Without a bus the device locks its own mutex, which excludes no other device. After setBus the
// lock is the one shared by every device on that bus.
Kelvo::CMutex& CLinuxSpiDevice::transferMutex()
{
    return m_Bus ? m_Bus->transferMutex() : m_NoBusMutex;
}

TErrCode CLinuxSpiDevice::enableChipSelect(bool Enable)
{
    // A missing selector counts as success.
    if (!m_ChipSelect)
        return 0;
    return m_ChipSelect->enable(Enable);
}

CChipSelectRelease::~CChipSelectRelease()
{
    // dismiss() cleared the pointer because the frame released the chip itself.
    if (!m_Device)
        return;
    try {
        m_Device->enableChipSelect(false);
    } catch (...) {
        // A selector that throws (a shift-register selector without a map
        // entry for its address) must not end the process here.
    }
}

TErrCode CLinuxIoPinAddressDecoder::addPin(unsigned PinNumber, Kelvo::ePinMode PinMode)
{
    // Every pin is added as an output; PinMode only sets its mode, such as inversion.
    if (m_IoPins.size() >= MAX_PINS)
        return -28;
    m_IoPins.emplace_back(PinNumber, Kelvo::OUTPUT_PIN, PinMode);
    return 0;
}

TErrCode CLinuxIoPinAddressDecoder::connectPins()
{
    for (auto& pin : m_IoPins) {
        TErrCode rc = pin.connect();
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
    }
    return 0;
}

TErrCode CLinuxIoPinAddressDecoder::writeAddress(uint32_t Address)
{
    for (size_t i = 0; i < m_IoPins.size(); ++i) {
        // Pin i carries bit i: Address 5 on three pins writes HIGH, LOW, HIGH, and higher bits
        // have no pin. A failing pin leaves the earlier pins on the new bits and the later ones at
        // their old levels.
        TErrCode rc = m_IoPins[i].write((Address >> i) & 1u ? Kelvo::HIGH : Kelvo::LOW);
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
    }
    return 0;
}

Kelvo::CLinuxIoPin& CLinuxIoPinAddressDecoder::pin(size_t Index)
{
    return m_IoPins.at(Index);
}

} // namespace Pinora
