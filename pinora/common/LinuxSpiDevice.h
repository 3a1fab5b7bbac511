#pragma once
// The base of every SPI chip driver: one chip on a bus, selected through a
// chip selector, optionally latched by a GPIO pin and chained with others.
#include <pinora/common/LinuxSpiBus.h>

#include <kelvo/ErrorCodes.h>
#include <kelvo/LinuxIoPin.h>
#include <kelvo/Mutex.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Pinora {

// Selects (Enable true) or releases one chip.
class ILinuxSpiChipSelector {
public:
    virtual ~ILinuxSpiChipSelector() = default;
    virtual TErrCode enable(bool Enable) = 0;
};

// Selects by one GPIO line: HIGH for select, LOW for release, through the
// pin's mode (PIN_MODE_INVERT drives the line low when selected). The owner
// configures and connects the pin.
class CGpioPinChipSelector : public ILinuxSpiChipSelector {
public:
    CGpioPinChipSelector() = default;
    explicit CGpioPinChipSelector(const Kelvo::CLinuxIoPin& IoPin);

    TErrCode enable(bool Enable) override;
    void setIoPin(const Kelvo::CLinuxIoPin& IoPin);
    Kelvo::CLinuxIoPin& ioPin();

private:
    Kelvo::CLinuxIoPin m_IoPin;
};

class CLinuxSpiDevice {
public:
    // Devices of one chain, clocked from the last entry to the first.
    typedef std::vector<CLinuxSpiDevice*> tDeviceChain;

    static constexpr bool DO_TRANSFER = true;
    static constexpr bool NO_TRANSFER = false;
    static constexpr uint32_t USE_DEFAULT_BUS_SPEED = 0;

    // None of the three is owned; each may be null and set later.
    explicit CLinuxSpiDevice(CLinuxSpiBus* Bus = nullptr, ILinuxSpiChipSelector* ChipSelect = nullptr,
                             Kelvo::CLinuxIoPin* LatchPin = nullptr);
    // Leaves the chain list (removing itself from it) and gives up its share.
    virtual ~CLinuxSpiDevice();
    CLinuxSpiDevice(const CLinuxSpiDevice&) = delete;
    CLinuxSpiDevice& operator=(const CLinuxSpiDevice&) = delete;

    // The standard record, as a plain or a managed transfer.
    virtual TErrCode executeTransfer();
    virtual TErrCode executeManagedTransfer(eCS_Handling ChipSelectHandling);
    // Plain transfers of every device of the chain list, last entry first;
    // the device's own transfer when the list is empty.
    virtual TErrCode executeChainedDataTransfer();
    // With DoWrite: under the bus lock, latch LOW, the chained transfers,
    // then HIGH and LOW on the latch. Without: nothing.
    virtual TErrCode transferData(bool DoWrite);

    // Several records of the caller, as a plain or a managed transfer.
    TErrCode executeTransfer(stSpiMultipleTransferSettings& TransferSettings);
    TErrCode executeManagedTransfer(stSpiMultipleTransferSettings& TransferSettings,
                                    eCS_Handling ChipSelectHandling);

    void setBus(CLinuxSpiBus* Bus);
    void setChipSelector(ILinuxSpiChipSelector* ChipSelector);
    ILinuxSpiChipSelector* chipSelector() const;
    void setLatchPin(Kelvo::CLinuxIoPin* LatchPin);
    // Only to be called when a latch pin is set.
    Kelvo::CLinuxIoPin& latchPin();
    std::shared_ptr<tDeviceChain> deviceChain() const;
    void setDeviceChain(std::shared_ptr<tDeviceChain> DeviceChain);

    // The bus's recursive transfer mutex (a mutex of the device while it has
    // no bus).
    Kelvo::CMutex& transferMutex();
    // 0 without a chip selector.
    TErrCode enableChipSelect(bool Enable);

protected:
    // The bus's transfers of a record without the device's log line (-22
    // without a bus); chip drivers write their own line where they need one.
    TErrCode busTransfer(stSpiTransferSettings& TransferSettings);
    TErrCode busManagedTransfer(stSpiTransferSettings& TransferSettings, eCS_Handling ChipSelectHandling);
    TErrCode busManagedTransfer(stSpiMultipleTransferSettings& TransferSettings, eCS_Handling ChipSelectHandling);

    stSpiTransferSettings m_TransferSettings;
    CLinuxSpiBus* m_Bus;
    ILinuxSpiChipSelector* m_ChipSelect;
    Kelvo::CLinuxIoPin* m_LatchPin;
    std::shared_ptr<tDeviceChain> m_DeviceChain;

private:
    Kelvo::CMutex m_NoBusMutex;
};

// Releases a device's chip when a chip command leaves before its frame ended
// as planned: a failed step (or an exception) after the chip may have been
// selected never leaves it listening to the next device's bytes on the bus.
// dismiss() once the frame's own last step released the chip. The release's
// own result is dropped: the caller hears the failure that ended the command.
class CChipSelectRelease {
public:
    explicit CChipSelectRelease(CLinuxSpiDevice& Device)
        : m_Device(&Device)
    {
    }
    ~CChipSelectRelease();
    CChipSelectRelease(const CChipSelectRelease&) = delete;
    CChipSelectRelease& operator=(const CChipSelectRelease&) = delete;

    void dismiss() { m_Device = nullptr; }

private:
    CLinuxSpiDevice* m_Device;
};

// Writes a number bit by bit onto up to 32 output lines; the first pin added
// carries bit 0. The lines change one after the other.
class CLinuxIoPinAddressDecoder {
public:
    static constexpr size_t MAX_PINS = 32;

    CLinuxIoPinAddressDecoder() = default;

    // -28 when 32 pins are held. The pin is not connected.
    TErrCode addPin(unsigned PinNumber, Kelvo::ePinMode PinMode);
    // Stops at the first failing pin.
    TErrCode connectPins();
    // Stops at the first failing pin; bits without a pin are ignored.
    TErrCode writeAddress(uint32_t Address);
    // Throws std::out_of_range for an index at or beyond the number of pins.
    Kelvo::CLinuxIoPin& pin(size_t Index);

private:
    std::vector<Kelvo::CLinuxIoPin> m_IoPins;
};

} // namespace Pinora
