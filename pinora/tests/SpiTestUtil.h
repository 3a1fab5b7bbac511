#pragma once
// Small helpers of the SPI tests: a device whose record the test fills, and
// one-record transfers with their own buffers.
#include <pinora/common/LinuxSpiBus.h>
#include <pinora/common/LinuxSpiDevice.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace PinoraTest {

// A record over its own transmit and receive buffers.
struct TestRecord {
    explicit TestRecord(std::vector<uint8_t> Tx, uint32_t SpeedHz = 0, uint32_t Mode = 0)
        : tx(std::move(Tx))
        , rx(tx.size(), 0)
        , settings()
    {
        settings.ioc_transfer.tx_buf = reinterpret_cast<uintptr_t>(tx.data());
        settings.ioc_transfer.rx_buf = reinterpret_cast<uintptr_t>(rx.data());
        settings.ioc_transfer.len = static_cast<uint32_t>(tx.size());
        settings.ioc_transfer.speed_hz = SpeedHz;
        settings.ioc_transfer.bits_per_word = 8;
        settings.bus_settings.Mode = Mode;
    }
    TestRecord(const TestRecord&) = delete;
    TestRecord& operator=(const TestRecord&) = delete;

    std::vector<uint8_t> tx;
    std::vector<uint8_t> rx;
    Pinora::stSpiTransferSettings settings;
};

// A device whose standard record sends the given bytes.
class TestDevice : public Pinora::CLinuxSpiDevice {
public:
    explicit TestDevice(Pinora::CLinuxSpiBus* Bus = nullptr, std::vector<uint8_t> Tx = {0x00},
                        Pinora::ILinuxSpiChipSelector* ChipSelect = nullptr, Kelvo::CLinuxIoPin* LatchPin = nullptr)
        : CLinuxSpiDevice(Bus, ChipSelect, LatchPin)
    {
        setBytes(std::move(Tx));
    }

    void setBytes(std::vector<uint8_t> Tx, uint32_t SpeedHz = USE_DEFAULT_BUS_SPEED, uint32_t Mode = 0)
    {
        tx = std::move(Tx);
        rx.assign(tx.size(), 0);
        m_TransferSettings.ioc_transfer.tx_buf = reinterpret_cast<uintptr_t>(tx.data());
        m_TransferSettings.ioc_transfer.rx_buf = reinterpret_cast<uintptr_t>(rx.data());
        m_TransferSettings.ioc_transfer.len = static_cast<uint32_t>(tx.size());
        m_TransferSettings.ioc_transfer.speed_hz = SpeedHz;
        m_TransferSettings.bus_settings.Mode = Mode;
    }
    Pinora::stSpiTransferSettings& settings() { return m_TransferSettings; }

    std::vector<uint8_t> tx;
    std::vector<uint8_t> rx;
};

} // namespace PinoraTest
