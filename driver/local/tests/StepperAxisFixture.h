#pragma once
// A configured stepper axis on the fake hardware: a powerSTEP01 model on the
// SPI bus "spi0" (chip select line 5, enable line 6), one device unit per
// millimetre and a counter chip on its own bus for the encoder.
#include "LocalTestSupport.h"

#include <driver/local/Axis/EncoderSPICounter48Bit.h>
#include <driver/local/Axis/HomingInterfaceSTMicroStepping.h>
#include <driver/local/Axis/STMicroSteppingAxis.h>

#include <device/axis/AxisSiUnits.h>

#include <FakeStChip.h>

#include <pinora/chips/SpiQuadratureCounter48Bit.h>
#include <pinora/common/LinuxSpiBus.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VxlLocalTest {

// Status words of the powerSTEP01 (flags active low except BUSY's sense).
constexpr uint16_t STATUS_IDLE = 0xE002;
constexpr uint16_t STATUS_BUSY = 0xE000;
constexpr uint16_t STATUS_STEP_LOSS = 0xA000;

// The counter chip of the encoder: answers its 48-bit position read with
// the scripted count and records what it receives.
class FakeCounter {
public:
    std::vector<uint8_t> onRecord(const PinoraTest::SpiRecord& Record)
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        const uint8_t Byte = Record.Tx.empty() ? 0 : Record.Tx[0];
        Received.push_back(Byte);
        if (m_Pending.empty() && Byte == 0x88) {
            for (int Shift = 40; Shift >= 0; Shift -= 8) {
                m_Pending.push_back(static_cast<uint8_t>(static_cast<uint64_t>(Raw) >> Shift));
            }
            return {0};
        }
        if (!m_Pending.empty()) {
            const uint8_t Out = m_Pending.front();
            m_Pending.erase(m_Pending.begin());
            return {Out};
        }
        return {0};
    }
    bool received(const std::vector<uint8_t>& Bytes) const
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        return std::search(Received.begin(), Received.end(), Bytes.begin(), Bytes.end()) != Received.end();
    }

    int64_t Raw = 0;
    std::vector<uint8_t> Received;

private:
    mutable std::mutex m_Mutex;
    std::vector<uint8_t> m_Pending;
};

inline std::string axisXml(const std::string& Extra = std::string(),
                           const std::string& Homing = "SwitchSpeed_steps_per_second=\"150\" STALL_TH=\"3\" "
                                                       "ACC=\"100\" Direction=\"1\"")
{
    return "<Device Name=\"X\"><PositionUnitsPerRevolution>1</PositionUnitsPerRevolution>"
           "<SpiMotorDriver ChipSelect=\"5\" TypeName=\"Pinora::CMotorDriver1ChnPowerSTEP01\" SpiBus=\"spi0\" "
           "Enable=\"6\"><Registers><R Address=\"14\" Value=\"10\"/><R Address=\"14\" Value=\"20\"/>"
           "<R Address=\"05\" Value=\"80\"/></Registers></SpiMotorDriver><HomingInterface " +
           Homing + "/>" + Extra + "</Device>";
}

class StepperAxis : public LocalEnvironment {
protected:
    void SetUp() override
    {
        LocalEnvironment::SetUp();
        m_SpiBus.reset(new Pinora::CLinuxSpiBus);
        m_SpiBus->setSpiSpeedKHz(1000);
        m_SpiBus->setMode(3);
        ASSERT_EQ(0, m_SpiBus->open());
        chip.reset(new PinoraTest::FakeStChip(PinoraTest::FakeStChip::POWERSTEP01, hw.spi, hw.gpio, 5, 0));
        chip->setRegister(27, STATUS_IDLE);
    }
    void TearDown() override
    {
        axis.reset();
        chip.reset();
        m_SpiBus.reset();
        LocalEnvironment::TearDown();
    }

    void registerBus() { Pinora::CLinuxSpiBus::addBus("spi0", m_SpiBus.get()); }

    // The axis from the registered factory, configured with Xml.
    void createAxis(const std::string& Xml = axisXml())
    {
        auto Device = create("Vxl::CSTMicroSteppingAxis", Xml);
        axis.reset(dynamic_cast<Vxl::CSTMicroSteppingAxis*>(Device.release()));
        ASSERT_TRUE(axis);
        axis->addEventListener(&events);
    }
    void connectAxis(const std::string& Xml = axisXml())
    {
        registerBus();
        createAxis(Xml);
        axis->connectToDevice();
        clear();
    }
    void clear()
    {
        chip->clear();
        hw.trace->clear();
        events.clear();
    }
    // SI values of device values.
    double siPosition(double Device) const { return axis->siUnits()->toPositionUnit(Device); }
    double siVelocity(double Device) const { return axis->siUnits()->toVelocityUnit(Device); }
    // The opcodes of the commands the chip received since the last clear.
    std::vector<uint8_t> opcodes() const
    {
        std::vector<uint8_t> Result;
        const auto Bytes = chip->bytes();
        size_t i = 0;
        while (i < Bytes.size()) {
            const uint8_t Op = Bytes[i];
            Result.push_back(Op);
            i += 1 + commandLength(Op);
        }
        return Result;
    }
    unsigned commandLength(uint8_t Op) const
    {
        if (Op == 0xD0 || (Op & 0xE0) == 0x20) {
            return (Op & 0xE0) == 0x20 && (Op & 0x1F) != 27 ? chip->registerBytes(Op & 0x1F) : 2;
        }
        if ((Op & 0xE0) == 0x00) {
            return chip->registerBytes(Op & 0x1F);
        }
        if ((Op & 0xFE) == 0x50 || (Op & 0xFE) == 0x40 || Op == 0x60 || (Op & 0xFE) == 0x68) {
            return 3;
        }
        return 0;
    }
    // The bytes of the first command with this opcode, opcode included.
    std::vector<uint8_t> command(uint8_t Op) const
    {
        const auto Bytes = chip->bytes();
        size_t i = 0;
        while (i < Bytes.size()) {
            const unsigned Length = commandLength(Bytes[i]);
            if (Bytes[i] == Op) {
                return std::vector<uint8_t>(Bytes.begin() + i, Bytes.begin() + std::min(Bytes.size(), i + 1 + Length));
            }
            i += 1 + Length;
        }
        return {};
    }

    std::unique_ptr<Pinora::CLinuxSpiBus> m_SpiBus;
    std::unique_ptr<PinoraTest::FakeStChip> chip;
    std::unique_ptr<Vxl::CSTMicroSteppingAxis> axis;
    RecordingListener events;
};

} // namespace VxlLocalTest
