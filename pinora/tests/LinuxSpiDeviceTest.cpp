/*
 * Tests CLinuxSpiDevice and its helpers against the fake hardware, checking recorded SPI and GPIO
 * events. A device chain is a shared list of devices: a chained transfer from any device holding
 * the list sends every listed device's bytes from the last entry to the first and stops at the
 * first failure. The tests also cover transferData with its latch pulse and the bus's transfer
 * mutex, a device without selector or bus, the inverted-pin chip selector, the address decoder
 * that writes one address bit per pin, and the fake pin backend itself.
 */
#include "SpiTestUtil.h"

#include <FakeHardware.h>

#include <pinora/common/LinuxSpiBus.h>
#include <pinora/common/LinuxSpiDevice.h>

#include <kelvo/LinuxIoPin.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Pinora;
using PinoraTest::TestDevice;
using Strings = std::vector<std::string>;

namespace {

class SpiDeviceTest : public ::testing::Test {
protected:
    SpiDeviceTest()
        : log({"DiagLogger"})
    {
        bus.reset(new CLinuxSpiBus);
        EXPECT_EQ(bus->open(), 0);
        hw.trace->clear();
        hw.spi->clearCalls();
    }

    Strings transmitted() const { return hw.trace->events("spi tx"); }

    PinoraTest::FakeHardware hw;
    VxlTest::LogCapture log;
    std::unique_ptr<CLinuxSpiBus> bus;
};

TEST_F(SpiDeviceTest, ChainRunsFromTheLastEntryAndStopsAtTheFirstFailure)
{
    // The outsider shares the chain but is not in its list.
    TestDevice a(bus.get(), {0xA0}), b(bus.get(), {0xB0}), c(bus.get(), {0xC0}), outsider(bus.get(), {0xD0});
    auto chain = std::make_shared<CLinuxSpiDevice::tDeviceChain>(CLinuxSpiDevice::tDeviceChain{&a, &b, &c});
    for (CLinuxSpiDevice* d : {&a, &b, &c, &outsider})
        d->setDeviceChain(chain);

    for (CLinuxSpiDevice* d : {&a, &b, &c, &outsider}) {
        hw.trace->clear();
        EXPECT_EQ(d->executeChainedDataTransfer(), 0);
        // Every device that holds the chain, the outsider included, sends the three listed
        // devices' bytes from the last entry to the first; the outsider's own 0xD0 is never sent.
        EXPECT_EQ(transmitted(), (Strings{"spi tx C0", "spi tx B0", "spi tx A0"}))
            << "the device runs only when it is in the list";
    }

    hw.trace->clear();
    hw.spi->failCall("MESSAGE", 2, EIO);
    // The second message, B0, fails, so the chain returns -5 and A0 is never sent.
    EXPECT_EQ(a.executeChainedDataTransfer(), -5);
    EXPECT_EQ(transmitted(), (Strings{"spi tx C0"}));
    EXPECT_EQ(hw.trace->events("spi message").back(), "spi message 1 FAILED");
    EXPECT_TRUE(hw.gpio->calls().empty()) << "chained transfers select no chip";

    TestDevice alone(bus.get(), {0xEE});
    hw.trace->clear();
    // A device whose chain was never set sends only its own bytes.
    EXPECT_EQ(alone.executeChainedDataTransfer(), 0);
    EXPECT_EQ(transmitted(), (Strings{"spi tx EE"}));
}

TEST_F(SpiDeviceTest, DestroyedDeviceLeavesItsChain)
{
    TestDevice a(bus.get(), {0xA0});
    // The device's own chain is shared with b, which is then listed after it.
    auto chain = a.deviceChain();
    {
        TestDevice b(bus.get(), {0xB0});
        b.setDeviceChain(chain);
        chain->assign({&a, &b});
    }
    // Destroying b removed it from the list, so the chain now sends only A0.
    EXPECT_EQ(*chain, (CLinuxSpiDevice::tDeviceChain{&a}));
    EXPECT_EQ(a.executeChainedDataTransfer(), 0);
    EXPECT_EQ(transmitted(), (Strings{"spi tx A0"}));
}

TEST_F(SpiDeviceTest, TransferDataWithoutWriteNeitherLocksNorTransfers)
{
    TestDevice device(bus.get(), {0x42});
    std::promise<void> locked, release;
    // The other thread holds the bus's transfer mutex until released; the promises order the steps
    // so the call below runs while the lock is held.
    std::thread holder([&] {
        Kelvo::CGuard lock(bus->transferMutex());
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    // NO_TRANSFER returns at once; had it taken the held mutex, this line would block forever.
    EXPECT_EQ(device.transferData(CLinuxSpiDevice::NO_TRANSFER), 0);
    release.set_value();
    holder.join();
    EXPECT_TRUE(hw.trace->events().empty());
}

TEST_F(SpiDeviceTest, LatchPulseFollowsTheChainedBytes)
{
    Kelvo::CLinuxIoPin latch(20, Kelvo::OUTPUT_PIN);
    TestDevice device(bus.get(), {0x42}, nullptr, &latch);
    EXPECT_EQ(&device.latchPin(), &latch);
    EXPECT_EQ(device.transferData(CLinuxSpiDevice::DO_TRANSFER), 0);
    // The latch is driven low before the bytes and pulsed high and low after them.
    EXPECT_EQ(hw.trace->events(),
              (Strings{"gpio 20 write 0", "spi message 1", "spi tx 42", "gpio 20 write 1", "gpio 20 write 0"}));

    hw.trace->clear();
    hw.spi->failCall("MESSAGE", 1, EIO);
    EXPECT_EQ(device.transferData(CLinuxSpiDevice::DO_TRANSFER), -5);
    // A failed message skips the pulse, so the latch stays low.
    EXPECT_EQ(hw.trace->events(), (Strings{"gpio 20 write 0", "spi message 1 FAILED"}));
    EXPECT_EQ(hw.gpio->level(20), 0);
    // tryLock succeeds only if the failed transfer released the mutex; the unlock undoes the
    // test's own lock.
    EXPECT_TRUE(bus->transferMutex().tryLock()) << "the lock is released on failure";
    bus->transferMutex().unlock();
}

TEST_F(SpiDeviceTest, DeviceWithoutSelectorOrBus)
{
    TestDevice device(bus.get(), {0x42});
    EXPECT_EQ(device.chipSelector(), nullptr);
    // With no selector, enabling chip select returns 0 and writes no GPIO.
    EXPECT_EQ(device.enableChipSelect(true), 0);
    EXPECT_EQ(device.executeManagedTransfer(CS_SELECT_DESELECT), 0);
    EXPECT_TRUE(hw.gpio->calls().empty());
    EXPECT_EQ(transmitted(), (Strings{"spi tx 42"}));

    TestDevice orphan(nullptr, {0x42});
    uint8_t byte = 1;
    spi_ioc_transfer record = {};
    record.tx_buf = reinterpret_cast<uintptr_t>(&byte);
    record.len = 1;
    stSpiMultipleTransferSettings multi;
    multi.ioc_transfer = &record;
    multi.transfer_count = 1;
    log.clear();
    // Each of the four execute calls without a bus returns -22 and logs one line.
    EXPECT_EQ(orphan.executeTransfer(), -22);
    EXPECT_EQ(orphan.executeManagedTransfer(CS_SELECT_DESELECT), -22);
    EXPECT_EQ(orphan.executeTransfer(multi), -22);
    EXPECT_EQ(orphan.executeManagedTransfer(multi, CS_NOTHING), -22);
    auto texts = log.texts("DiagLogger");
    ASSERT_EQ(texts.size(), 4u);
    for (const auto& t : texts)
        EXPECT_EQ(t, "Return code  -22 0x0016 - Invalid argument");
    EXPECT_EQ(orphan.transferData(true), -22);
    // Without a bus the device still has a mutex of its own to lock.
    Kelvo::CGuard lock(orphan.transferMutex());
    EXPECT_NE(&orphan.transferMutex(), &bus->transferMutex());
    // The one transmitted byte is the first device's; the orphan sent nothing.
    EXPECT_EQ(transmitted().size(), 1u) << "nothing reached the bus";

    orphan.setBus(bus.get());
    // Once a bus is set, the device uses the bus's mutex.
    EXPECT_EQ(&orphan.transferMutex(), &bus->transferMutex());
}

TEST_F(SpiDeviceTest, SelectorWritesHighForSelectThroughThePinMode)
{
    CGpioPinChipSelector selector;
    selector.setIoPin(Kelvo::CLinuxIoPin(9, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT));
    EXPECT_EQ(selector.ioPin().pinNumber(), 9u);
    EXPECT_TRUE(hw.gpio->calls().empty()) << "the selector neither configures nor connects its pin";
    EXPECT_EQ(selector.enable(true), 0);
    EXPECT_EQ(selector.enable(false), 0);
    selector.ioPin().configure(9, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_HW);
    EXPECT_EQ(selector.enable(true), 0);
    // On the inverted pin, select writes 0 and release 1; after switching to PIN_MODE_HW, select
    // writes 1.
    EXPECT_EQ(hw.gpio->writes(9), (std::vector<int>{0, 1, 1}));
    hw.gpio->failCall("write", 9, -16, 1);
    // A failing pin write is returned as the selector's result.
    EXPECT_EQ(selector.enable(false), -16);
}

TEST(SpiAddressDecoderTest, WritesBitsInPinOrderAndStopsAtFailures)
{
    PinoraTest::FakeHardware hw;
    VxlTest::LogCapture log({"DiagLogger"});
    CLinuxIoPinAddressDecoder decoder;
    for (unsigned line : {10, 11, 12})
        ASSERT_EQ(decoder.addPin(line, Kelvo::PIN_MODE_HW), 0);
    EXPECT_TRUE(hw.gpio->calls().empty()) << "adding connects nothing";

    // Each pin takes one address bit, lowest bit on the first pin: 5 is 101 binary, giving 1, 0,
    // 1; 13 is 1101, whose bit 3 has no pin, so the lines match.
    for (uint32_t address : {5u, 13u}) {
        hw.trace->clear();
        EXPECT_EQ(decoder.writeAddress(address), 0);
        EXPECT_EQ(hw.trace->events(), (Strings{"gpio 10 write 1", "gpio 11 write 0", "gpio 12 write 1"})) << address;
    }

    hw.trace->clear();
    hw.gpio->failCall("write", 11, -5, 1);
    // Address 2 gives pin 10 a 0, then pin 11's write of 1 fails and the loop stops, leaving pin
    // 12 at the 1 from the last address; the failure logs one record.
    EXPECT_EQ(decoder.writeAddress(2), -5);
    EXPECT_EQ(hw.trace->events(), (Strings{"gpio 10 write 0", "gpio 11 write 1 FAILED"}));
    EXPECT_EQ(hw.gpio->level(12), 1) << "the third pin keeps its level";
    EXPECT_EQ(log.records("DiagLogger").size(), 1u);

    hw.trace->clear();
    hw.gpio->failCall("connect", 11, -13, 1);
    // Connecting stops at the first failing pin; a retry connects all three.
    EXPECT_EQ(decoder.connectPins(), -13);
    EXPECT_EQ(hw.trace->events(), (Strings{"gpio 10 connect out", "gpio 11 connect out FAILED"}));
    EXPECT_EQ(decoder.connectPins(), 0);
    EXPECT_TRUE(hw.gpio->connected(12));

    for (unsigned line = 13; line < 42; ++line)
        ASSERT_EQ(decoder.addPin(line, Kelvo::PIN_MODE_INVERT), 0);
    EXPECT_EQ(decoder.addPin(99, Kelvo::PIN_MODE_HW), -28);
    EXPECT_EQ(decoder.pin(31).pinNumber(), 41u);
    EXPECT_EQ(decoder.pin(31).mode(), Kelvo::PIN_MODE_INVERT);
    EXPECT_THROW(decoder.pin(32), std::out_of_range);

    hw.trace->clear();
    EXPECT_EQ(decoder.writeAddress(0x80000000u), 0);
    auto writes = hw.trace->events("gpio");
    ASSERT_EQ(writes.size(), 32u);
    // All 32 pins are written; bit 31 is 1, which inverted pin 41 puts on the line as 0.
    EXPECT_EQ(writes[31], "gpio 41 write 0") << "bit 31 on an inverted pin";
}

TEST(SpiGpioPinTest, InvertedPinAndConnectFailureOnTheFakeBackend)
{
    PinoraTest::FakeHardware hw;
    Kelvo::CLinuxIoPin pin(3, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT);
    EXPECT_EQ(pin.write(Kelvo::HIGH), 0);
    // Writing HIGH to an inverted pin puts 0 on the line, and a line at 1 reads back as 0.
    EXPECT_EQ(hw.gpio->level(3), 0);
    hw.gpio->setLevel(3, 1);
    EXPECT_EQ(pin.read(), 0);
    hw.gpio->failCall("connect", 3, -1234, 1);
    EXPECT_EQ(pin.connect(), -1234);
    // A failed connect returns the backend's code and leaves the pin unconnected; a retry connects
    // it as an output.
    EXPECT_FALSE(hw.gpio->connected(3));
    EXPECT_EQ(pin.connect(), 0);
    EXPECT_EQ(hw.gpio->direction(3), Kelvo::OUTPUT_PIN);
}

} // namespace
