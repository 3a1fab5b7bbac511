/*
 * Drives CLinuxSpiBus against the fake hardware and compares its recorded trace of SPI and GPIO
 * events, call names and stderr text with exact expected sequences. The tests cover opening, which
 * applies the stored settings in a fixed order and stops at the first failing step; closing and
 * re-opening; managed transfers, which change the speed or mode for one transfer, re-open the node
 * and send a settling record before selecting the chip; chip-select handling; multi-record
 * messages; error reporting; the name registry and the destructor. Each fixture test opens the bus
 * first and then clears the trace and call list, so the expected sequences start after the open.
 */
#include "SpiTestUtil.h"

#include <FakeHardware.h>

#include <pinora/common/LinuxSpiBus.h>
#include <pinora/common/LinuxSpiDevice.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

using namespace Pinora;
using PinoraTest::TestDevice;
using PinoraTest::TestRecord;
using Strings = std::vector<std::string>;

namespace {

// Default open: node, then mode written and read back, bit order written only, then word size and
// speed each written and read back.
const Strings OpenSequence500k = {
    "spi open /dev/spidev1.0", "spi WR_MODE32 0",      "spi RD_MODE32",          "spi WR_LSB_FIRST 0",
    "spi WR_BITS_PER_WORD 8",  "spi RD_BITS_PER_WORD", "spi WR_MAX_SPEED_HZ 500000", "spi RD_MAX_SPEED_HZ"};

// Joins the parts in order into one list, so long expected traces can be written in pieces.
Strings concat(std::initializer_list<Strings> Parts)
{
    Strings all;
    for (const auto& p : Parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class SpiBusTest : public ::testing::Test {
protected:
    SpiBusTest()
        : log({"DiagLogger"})
        , bus(new CLinuxSpiBus)
    {
    }

    // The open's own calls are cleared after it succeeds, so tests compare only what comes after.
    void openBus()
    {
        ASSERT_EQ(bus->open(), 0);
        hw.trace->clear();
        hw.spi->clearCalls();
    }
    Strings trace() const { return hw.trace->events(); }
    // Counts DiagLogger records, the bus's error log lines.
    size_t errorLines() const { return log.records("DiagLogger").size(); }

    PinoraTest::FakeHardware hw;
    VxlTest::LogCapture log;
    std::unique_ptr<CLinuxSpiBus> bus;
};

TEST_F(SpiBusTest, NewBusIsClosedAndOpenAppliesStoredSettingsInOrder)
{
    EXPECT_FALSE(bus->isOpen());
    // A bus that was never opened reports descriptor 0.
    EXPECT_EQ(bus->fileDescriptor(), 0);
    EXPECT_EQ(bus->busSettings().Mode, 0u);
    EXPECT_EQ(bus->busSettings().LSBFirst, 0);

    // Defaults: 8 bits and 500 kHz on "/dev/spidev1.0".
    ASSERT_EQ(bus->open(), 0);
    EXPECT_EQ(trace(), OpenSequence500k);
    EXPECT_TRUE(bus->isOpen());
    // The fake hands out descriptor 3 on the first open.
    EXPECT_EQ(bus->fileDescriptor(), 3);

    // Settings made on a closed bus are stored without any call.
    CLinuxSpiBus other;
    other.setSPIDevice("/dev/spidev0.1");
    hw.trace->clear();
    // On a closed bus each setter returns 0 and only stores its value; the trace stays empty until
    // open applies them.
    EXPECT_EQ(other.setSpiSpeedKHz(250), 0);
    EXPECT_EQ(other.setLSBFirst(1), 0);
    EXPECT_EQ(other.setMode(2), 0);
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(other.busSettings().LSBFirst, 1);
    ASSERT_EQ(other.open(), 0);
    // The stored mode 2, bit order 1 and 250 kHz (250000 Hz) appear in the same order as the
    // default sequence.
    EXPECT_EQ(trace(), (Strings{"spi open /dev/spidev0.1", "spi WR_MODE32 2", "spi RD_MODE32", "spi WR_LSB_FIRST 1",
                                "spi WR_BITS_PER_WORD 8", "spi RD_BITS_PER_WORD", "spi WR_MAX_SPEED_HZ 250000",
                                "spi RD_MAX_SPEED_HZ"}));
    EXPECT_EQ(other.busSettings().Mode, 2u);
}

TEST_F(SpiBusTest, OpenFailuresPrintTheirTextAndStopThere)
{
    struct Case {
        const char* call;
        int err;
        const char* text;
        // Only a failing open leaves the bus closed; a failing ioctl after it returns the error
        // but keeps the node open.
        bool staysOpen;
    };
    const Case cases[] = {
        {"open", ENOENT, "can't open device: No such file or directory", false},
        {"WR_MODE32", EINVAL, "can't set spi mode: Invalid argument", true},
        {"RD_MODE32", EINVAL, "can't get spi mode: Invalid argument", true},
        {"WR_LSB_FIRST", EINVAL, "can't set spi mode: Invalid argument", true},
        {"WR_BITS_PER_WORD", EINVAL, "can't set bits per word: Invalid argument", true},
        {"RD_BITS_PER_WORD", EIO, "can't get bits per word: Input/output error", true},
        {"WR_MAX_SPEED_HZ", EINVAL, "can't set max speed hz: Invalid argument", true},
        {"RD_MAX_SPEED_HZ", EIO, "can't get max speed hz: Input/output error", true},
    };
    for (const auto& c : cases) {
        // A new bus per case, so every case starts from the default settings with no open
        // descriptor.
        CLinuxSpiBus b;
        hw.spi->clearCalls();
        hw.spi->failCall(c.call, 1, c.err);
        testing::internal::CaptureStderr();
        // The result is the negated errno, so ENOENT comes back as -ENOENT.
        EXPECT_EQ(b.open(), -c.err) << c.call;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.text) + "\n") << c.call;
        EXPECT_EQ(b.isOpen(), c.staysOpen) << c.call;
        Strings names = hw.spi->callNames();
        // The last recorded call is the one that failed: open stops at its first failure.
        EXPECT_EQ(names.back(), c.call) << "nothing after the failing step";
        if (!c.staysOpen) {
            // After a failed open the descriptor holds open's negative result, not the 0 of a new
            // bus.
            EXPECT_LT(b.fileDescriptor(), 0) << "a failed open keeps its result";
        }
    }
}

TEST_F(SpiBusTest, OpenOnAnOpenBusClosesTheFirstDescriptorAndCloseFailureKeepsIt)
{
    ASSERT_EQ(bus->open(), 0);
    ASSERT_EQ(bus->open(), 0);
    Strings names = hw.spi->callNames();
    // 17 calls: 8 for the first open, one close of descriptor 3 at index 8, then 8 for the second
    // open starting at index 9.
    ASSERT_EQ(names.size(), 17u);
    EXPECT_EQ(names[8], "close");
    EXPECT_EQ(names[9], "open");
    EXPECT_EQ(hw.spi->closedDescriptors(), (std::vector<int>{3}));
    EXPECT_EQ(hw.spi->openDescriptors(), 1);
    EXPECT_EQ(bus->fileDescriptor(), 4);

    hw.spi->failCall("close", 1, EIO);
    testing::internal::CaptureStderr();
    // A failing close returns -EIO and keeps descriptor 4, so the next close can still release it.
    EXPECT_EQ(bus->close(), -5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't close device: Input/output error\n");
    EXPECT_EQ(bus->fileDescriptor(), 4);
    EXPECT_EQ(bus->close(), 0);
    EXPECT_FALSE(bus->isOpen());
    EXPECT_EQ(bus->fileDescriptor(), 0);

    hw.spi->clearCalls();
    EXPECT_EQ(bus->close(), 0) << "a closed bus has nothing to close";
    // After a successful close the descriptor is 0, and close then makes no call at all.
    EXPECT_TRUE(hw.spi->callNames().empty()) << "descriptor 0 is never closed";
}

// Speed 0 and a speed above the bus's 500 kHz both run at the bus speed, are written back as
// 500000 and need no change; a lower speed writes it, re-opens the node at it, sends one 0xFF byte
// of the record's length, sends the data and then restores 500000 Hz, leaving the record at
// 250000.
TEST_F(SpiBusTest, ManagedTransferSpeedTable)
{
    TestDevice device(bus.get(), {0x5A});
    struct Case {
        uint32_t speed;
        uint32_t after;
        Strings calls;
    };
    const Case cases[] = {
        {0, 500000, {"spi message 1", "spi tx 5A"}},
        {1000000, 500000, {"spi message 1", "spi tx 5A"}},
        {250000, 250000,
         concat({{"spi WR_MAX_SPEED_HZ 250000", "spi close 3"},
                 {"spi open /dev/spidev1.0", "spi WR_MODE32 0", "spi RD_MODE32", "spi WR_LSB_FIRST 0",
                  "spi WR_BITS_PER_WORD 8", "spi RD_BITS_PER_WORD", "spi WR_MAX_SPEED_HZ 250000",
                  "spi RD_MAX_SPEED_HZ"},
                 {"spi message 1", "spi tx FF", "spi message 1", "spi tx 5A", "spi WR_MAX_SPEED_HZ 500000"}})},
    };
    openBus();
    for (const auto& c : cases) {
        hw.trace->clear();
        device.settings().ioc_transfer.speed_hz = c.speed;
        EXPECT_EQ(device.executeManagedTransfer(CS_SELECT_DESELECT), 0) << c.speed;
        // The record's speed is rewritten to the speed actually used.
        EXPECT_EQ(device.settings().ioc_transfer.speed_hz, c.after) << c.speed;
        EXPECT_EQ(trace(), c.calls) << c.speed;
    }
    EXPECT_EQ(errorLines(), 0u);
}

TEST_F(SpiBusTest, NewModeReopensOnceAndSettlesBeforeTheChipIsSelected)
{
    Kelvo::CLinuxIoPin pin(7, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT);
    CGpioPinChipSelector selector(pin);
    TestDevice device(bus.get(), {0x01, 0x02, 0x03}, &selector);
    device.settings().bus_settings.Mode = 3;
    openBus();

    // Setting the mode the bus already holds makes no call.
    EXPECT_EQ(bus->setMode(0), 0) << "the stored mode";
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(bus->setMode(3), 0);
    // On an open bus a mode change is a single WR_MODE call, without the full open sequence.
    EXPECT_EQ(trace(), (Strings{"spi WR_MODE 3"}));
    EXPECT_EQ(bus->busSettings().Mode, 3u);

    hw.trace->clear();
    ASSERT_EQ(device.executeManagedTransfer(CS_SELECT_DESELECT), 0);
    // The device's mode 3 re-opens the node once; the settling message of 0xFF bytes, as long as
    // the data, goes out before the select, so no selected chip receives it.
    EXPECT_EQ(trace(),
              concat({{"spi close 3", "spi open /dev/spidev1.0", "spi WR_MODE32 3", "spi RD_MODE32",
                       "spi WR_LSB_FIRST 0", "spi WR_BITS_PER_WORD 8", "spi RD_BITS_PER_WORD",
                       "spi WR_MAX_SPEED_HZ 500000", "spi RD_MAX_SPEED_HZ"},
                      {"spi message 1", "spi tx FF FF FF", "gpio 7 write 0", "spi message 1", "spi tx 01 02 03",
                       "gpio 7 write 1"}}));
    auto records = hw.spi->records();
    // Two records: the three-byte settling record, then the data record carrying mode 3.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Len, 3u);
    EXPECT_EQ(records[1].Mode, 3u);

    hw.trace->clear();
    ASSERT_EQ(device.executeManagedTransfer(CS_SELECT_DESELECT), 0);
    // The bus already holds the device's mode, so the second transfer is only select, data,
    // release.
    EXPECT_EQ(trace(), (Strings{"gpio 7 write 0", "spi message 1", "spi tx 01 02 03", "gpio 7 write 1"}));
}

TEST_F(SpiBusTest, TransfersInsideAFrameNeverReopen)
{
    Kelvo::CLinuxIoPin pin(7, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT);
    CGpioPinChipSelector selector(pin);
    TestDevice device(bus.get(), {0x01}, &selector);
    device.settings().ioc_transfer.speed_hz = 100000;
    openBus();
    ASSERT_EQ(bus->setMode(1), 0);
    device.settings().bus_settings.Mode = 1;
    hw.trace->clear();
    // Both handlings continue a frame whose chip is already selected; despite 100 kHz being below
    // the bus speed, neither re-opens nor sends a settling byte. The speed is set again before
    // each transfer.
    for (eCS_Handling h : {CS_NOTHING, CS_JUST_DESELECT}) {
        device.settings().ioc_transfer.speed_hz = 100000;
        EXPECT_EQ(device.executeManagedTransfer(h), 0);
    }
    EXPECT_TRUE(hw.trace->events("spi open").empty());
    EXPECT_TRUE(hw.trace->events("spi tx FF").empty()) << "no settling byte into a selected chip";

    hw.trace->clear();
    device.settings().ioc_transfer.speed_hz = 100000;
    EXPECT_EQ(device.executeManagedTransfer(CS_JUST_SELECT), 0);
    // CS_JUST_SELECT starts a frame, so it re-opens once and sends the 0xFF settling byte before
    // the data byte.
    EXPECT_EQ(hw.trace->events("spi open").size(), 1u) << "the next frame start re-opens";
    EXPECT_EQ(hw.trace->events("spi tx"), (Strings{"spi tx FF", "spi tx 01"}));
}

TEST_F(SpiBusTest, ChipSelectHandlingTable)
{
    Kelvo::CLinuxIoPin pin(7, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT);
    CGpioPinChipSelector selector(pin);
    TestDevice device(bus.get(), {0xAB}, &selector);
    struct Case {
        eCS_Handling handling;
        Strings calls;
    };
    const Case cases[] = {
        {CS_SELECT_DESELECT, {"gpio 7 write 0", "spi tx AB", "gpio 7 write 1"}},
        {CS_JUST_SELECT, {"gpio 7 write 0", "spi tx AB"}},
        {CS_JUST_DESELECT, {"spi tx AB", "gpio 7 write 1"}},
        {CS_NOTHING, {"spi tx AB"}},
    };
    openBus();
    for (const auto& c : cases) {
        hw.trace->clear();
        EXPECT_EQ(device.executeManagedTransfer(c.handling), 0);
        Strings seen;
        // The message lines are dropped, so only select writes and transmitted bytes are compared.
        for (const auto& e : trace())
            if (e != "spi message 1")
                seen.push_back(e);
        EXPECT_EQ(seen, c.calls) << c.handling;
    }

    // A failing select stops before the bytes and is logged once by the bus;
    // the chip is released after it, whatever the line holds now.
    hw.gpio->failCall("write", 7, -5, 1);
    hw.trace->clear();
    // A failing select returns the GPIO's -5 without sending the bytes, and the release write is
    // still made; the failure is logged once.
    EXPECT_EQ(bus->executeManagedTransfer(&device, device.settings(), CS_SELECT_DESELECT), -5);
    EXPECT_EQ(trace(), (Strings{"gpio 7 write 0 FAILED", "gpio 7 write 1"}));
    EXPECT_EQ(errorLines(), 1u);
    // A null device is rejected with -22 before any call.
    EXPECT_EQ(bus->executeManagedTransfer(nullptr, device.settings(), CS_NOTHING), -22);
}

TEST_F(SpiBusTest, MultipleRecordsRunAsOneMessageWithSettledSpeeds)
{
    uint8_t bytes[3] = {1, 2, 3};
    spi_ioc_transfer records[3] = {};
    // Speeds cover the 0, above-bus and below-bus cases.
    const uint32_t speeds[3] = {0, 2000000, 100000};
    for (int i = 0; i < 3; ++i) {
        records[i].tx_buf = reinterpret_cast<uintptr_t>(&bytes[i]);
        records[i].len = 1;
        records[i].speed_hz = speeds[i];
    }
    stSpiMultipleTransferSettings multi;
    multi.ioc_transfer = records;
    multi.transfer_count = 3;
    openBus();

    EXPECT_EQ(bus->transferMultipleData(multi), 0);
    // Unmanaged, speed 0 and 2 MHz are settled to the bus's 500000 Hz while 100000 is kept, and
    // the three records go out as one message.
    EXPECT_EQ(records[0].speed_hz, 500000u);
    EXPECT_EQ(records[1].speed_hz, 500000u);
    EXPECT_EQ(records[2].speed_hz, 100000u);
    EXPECT_EQ(trace(), (Strings{"spi message 3", "spi tx 01", "spi tx 02", "spi tx 03"}));

    // Managed: the temporary speed is the first record's; its change re-opens
    // the node, and the settling record copies the first one with 0xFF bytes.
    TestDevice device(bus.get());
    // The first record's 200 kHz drives the re-open; the settling message is a single 0xFF record
    // copied from that first record, then the three-record message, then the bus speed is
    // restored.
    records[0].speed_hz = 200000;
    hw.trace->clear();
    EXPECT_EQ(device.executeManagedTransfer(multi, CS_SELECT_DESELECT), 0);
    EXPECT_EQ(trace(), (Strings{"spi WR_MAX_SPEED_HZ 200000", "spi close 3", "spi open /dev/spidev1.0",
                                "spi WR_MODE32 0", "spi RD_MODE32", "spi WR_LSB_FIRST 0", "spi WR_BITS_PER_WORD 8",
                                "spi RD_BITS_PER_WORD", "spi WR_MAX_SPEED_HZ 200000", "spi RD_MAX_SPEED_HZ",
                                "spi message 1", "spi tx FF", "spi message 3", "spi tx 01", "spi tx 02",
                                "spi tx 03", "spi WR_MAX_SPEED_HZ 500000"}));

    // Zero records and 512 records are both rejected with -22 before any SPI call, managed or not.
    for (uint16_t count : {0, 512}) {
        hw.spi->clearCalls();
        multi.transfer_count = count;
        EXPECT_EQ(bus->transferMultipleData(multi), -22) << count;
        EXPECT_EQ(bus->executeManagedTransferMultipleData(&device, multi, CS_NOTHING), -22) << count;
        EXPECT_TRUE(hw.spi->callNames().empty()) << count;
    }
}

TEST_F(SpiBusTest, FailedMessageStillRestoresTheBusSpeed)
{
    TestRecord record({0x11}, 250000);
    openBus();
    hw.spi->failCall("MESSAGE", 1, EIO);
    testing::internal::CaptureStderr();
    EXPECT_EQ(bus->transferData(record.settings), -5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't transfer data via CLinuxSpiBus: Input/output error\n");
    // The failing message returns -5, prints one stderr line, and the bus speed is restored after
    // it.
    EXPECT_EQ(trace(), (Strings{"spi WR_MAX_SPEED_HZ 250000", "spi message 1 FAILED", "spi WR_MAX_SPEED_HZ 500000"}));

    // The next transfer at the bus speed needs no speed change.
    TestRecord fast({0x22});
    hw.trace->clear();
    EXPECT_EQ(bus->transferData(fast.settings), 0);
    // The bus is back at 500000 Hz, so a transfer at that speed makes no speed call.
    EXPECT_EQ(trace(), (Strings{"spi message 1", "spi tx 22"}));
}

TEST_F(SpiBusTest, FailingModeInsideATransferWritesOneReturnCodeLine)
{
    // The record asks for mode 1 on a bus at mode 0, so the transfer must first write the mode.
    TestRecord record({0x11}, 0, 1);
    openBus();
    hw.spi->failCall("WR_MODE", 1, EINVAL);
    testing::internal::CaptureStderr();
    EXPECT_EQ(bus->transferData(record.settings), -22);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't set spi mode: Invalid argument\n");
    auto records = log.records("DiagLogger");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log4cplus::ERROR_LOG_LEVEL);
    // The DiagLogger line shows the code in decimal and hex: -22 is 0x0016.
    EXPECT_EQ(records[0].text, "Return code  -22 0x0016 - Invalid argument");
    EXPECT_NE(records[0].file.find("LinuxSpiBus.cpp"), std::string::npos);
    EXPECT_GT(records[0].line, 0);
    // The failed mode write stops the transfer before any message.
    EXPECT_EQ(trace(), (Strings{"spi WR_MODE 1 FAILED"})) << "no bytes after the failure";
}

TEST_F(SpiBusTest, BitOrderOnAnOpenBusIsStoredOnlyWhenApplied)
{
    openBus();
    hw.spi->failCall("WR_LSB_FIRST", 1, EINVAL);
    testing::internal::CaptureStderr();
    EXPECT_EQ(bus->setLSBFirst(1), -22);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't set SPI_IOC_WR_LSB_FIRST: Invalid argument\n");
    // A failed bit-order write on an open bus leaves the stored value at 0; only a successful
    // write stores 1.
    EXPECT_EQ(bus->busSettings().LSBFirst, 0);
    EXPECT_EQ(bus->setLSBFirst(1), 0);
    EXPECT_EQ(bus->busSettings().LSBFirst, 1);
    EXPECT_EQ(trace(), (Strings{"spi WR_LSB_FIRST 1 FAILED", "spi WR_LSB_FIRST 1"}));
}

TEST_F(SpiBusTest, ClosedBusTouchesNoDescriptor)
{
    TestRecord record({0x11});
    const uint8_t data[8] = {};
    testing::internal::CaptureStderr();
    // A closed bus returns -9 and prints one line per call, without any SPI call.
    EXPECT_EQ(bus->transferData(record.settings), -9);
    EXPECT_EQ(bus->writeData(data), -9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "can't transfer data via CLinuxSpiBus: Bad file descriptor\n"
              "Writing data to CLinuxSpiBus: Bad file descriptor\n");
    EXPECT_TRUE(trace().empty());
}

TEST_F(SpiBusTest, WriteDataWritesExactlyEightBytes)
{
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    openBus();
    EXPECT_EQ(bus->writeData(data), 0);
    // Only the first eight of the ten bytes are written, in one write call.
    EXPECT_EQ(hw.spi->writes(), (std::vector<std::vector<uint8_t>>{{1, 2, 3, 4, 5, 6, 7, 8}}));

    hw.spi->failCall("write", 1, EIO);
    testing::internal::CaptureStderr();
    EXPECT_EQ(bus->writeData(data), -5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Writing data to CLinuxSpiBus: Input/output error\n");
    // A null buffer returns -22.
    EXPECT_EQ(bus->writeData(nullptr), -22);
}

TEST(SpiBusRegistryTest, FirstBusKeepsTheNameUntilItIsDestroyed)
{
    EXPECT_EQ(CLinuxSpiBus::getBus("registry-test"), nullptr);
    auto a = std::make_unique<CLinuxSpiBus>();
    CLinuxSpiBus b;
    CLinuxSpiBus::addBus("registry-test", a.get());
    // A second bus under a taken name is ignored; the first keeps it, and one bus can hold two
    // names.
    CLinuxSpiBus::addBus("registry-test", &b);
    CLinuxSpiBus::addBus("registry-test-2", a.get());
    EXPECT_EQ(CLinuxSpiBus::getBus("registry-test"), a.get());
    // Lookup needs the exact name; a prefix finds nothing.
    EXPECT_EQ(CLinuxSpiBus::getBus("registry-tes"), nullptr);
    a.reset();
    // Destroying a bus removes every name it held, and the freed name can then be taken by another
    // bus.
    EXPECT_EQ(CLinuxSpiBus::getBus("registry-test"), nullptr);
    EXPECT_EQ(CLinuxSpiBus::getBus("registry-test-2"), nullptr);
    CLinuxSpiBus::addBus("registry-test", &b);
    EXPECT_EQ(CLinuxSpiBus::getBus("registry-test"), &b);
}

TEST(SpiBusLifetimeTest, DestroyedOpenBusClosesItsNode)
{
    PinoraTest::FakeHardware hw;
    {
        CLinuxSpiBus bus;
        ASSERT_EQ(bus.open(), 0);
        EXPECT_EQ(hw.spi->openDescriptors(), 1);
    }
    // The destructor closes the node of a bus still open, leaving the fake with no open
    // descriptor.
    EXPECT_EQ(hw.spi->openDescriptors(), 0);
}

} // namespace
