/*
 * Wraps a Linux spidev node behind a replaceable ISpiKernel and keeps a process-wide registry from
 * name to bus. open applies the stored mode, bit order, word size and speed, then keeps the values
 * the driver reports back. Each transfer first applies the record's mode and bit order, clamps
 * every record's speed to the bus speed, switches the bus to the first record's speed and restores
 * the previous speed afterwards. Managed transfers also drive the device's chip select as the
 * eCS_Handling says. After a setting changed on an open node, the next frame start re-opens the
 * node and clocks settling bytes first.
 */
#include "pinora/common/LinuxSpiBus.h"

#include "pinora/common/LinuxSpiDevice.h"
#include "pinora/common/ReturnCode.h"
#include "pinora/common/SpiKernel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <vector>

namespace Pinora {

namespace {

// Maps names to buses it does not own, guarded by Mutex. A bus's destructor removes every name
// that points to it.
struct BusRegistry {
    std::mutex Mutex;
    std::map<std::string, CLinuxSpiBus*> Buses;
};

// Never destroyed: buses that outlive static destruction still leave it safely.
BusRegistry& registry()
{
    static BusRegistry* r = new BusRegistry;
    return *r;
}

// Prints "<Text>: <system error text>" on standard error and returns the
// negated error code of Errno.
TErrCode osFailure(const char* Text, int Errno)
{
    char buffer[128];
    // This is the GNU form of strerror_r: the text may come back in buffer or as a static string,
    // so description is printed, not buffer.
    const char* description = strerror_r(Errno, buffer, sizeof(buffer));
    std::fprintf(stderr, "%s: %s\n", Text, description);
    return -errnoToErrCode(Errno);
}

bool selects(eCS_Handling Handling)
{
    // CS_SELECT_DESELECT counts both here and in releases; CS_NOTHING counts in neither.
    return Handling == CS_SELECT_DESELECT || Handling == CS_JUST_SELECT;
}

bool releases(eCS_Handling Handling)
{
    return Handling == CS_SELECT_DESELECT || Handling == CS_JUST_DESELECT;
}

} // namespace

class CLinuxSpiBusPrivate {
public:
    explicit CLinuxSpiBusPrivate(CLinuxSpiBus* q)
        : q_ptr(q)
        , Kernel(spiKernel())
    {
    }

    CLinuxSpiBus* q_ptr;
    // Used until setSPIDevice is called, and only read by open.
    std::string DeviceName = "/dev/spidev1.0";
    // Only a value above 0 counts as open. Both the initial 0 and a failed open's negative result
    // mean closed.
    int FileDescriptor = 0;
    stBusSettings TransferSettings;
    uint8_t DataBits = 8;
    uint32_t SpeedHz = 500000;
    // Holds the speed that restoreSPISpeed returns to after a transfer switched the bus speed.
    uint32_t SpeedHz_TemporaryBuffer = 500000;
    Kelvo::CMutex Mutex;
    // Set whenever mode, bit order or speed is written to an open node. Only reopenAndSettle
    // clears it.
    bool TransferSettingsChanged = false;
    std::shared_ptr<ISpiKernel> Kernel;

    bool isOpen() const { return FileDescriptor > 0; }

    TErrCode setSpiSpeedHz(uint32_t Hz)
    {
        // A repeated speed returns early, so it neither writes nor marks a change. While closed,
        // the value is only stored and open applies it.
        if (Hz == SpeedHz)
            return 0;
        SpeedHz = Hz;
        if (!isOpen())
            return 0;
        if (Kernel->writeMaxSpeedHz(FileDescriptor, Hz) < 0)
            return osFailure("can't set max speed hz", errno);
        TransferSettingsChanged = true;
        return 0;
    }

    TErrCode temporarilySetSPISpeed(uint32_t Hz)
    {
        SpeedHz_TemporaryBuffer = SpeedHz;
        return setSpiSpeedHz(Hz);
    }

    TErrCode restoreSPISpeed() { return setSpiSpeedHz(SpeedHz_TemporaryBuffer); }

    // A record never runs faster than the bus.
    void settleSpeed(struct spi_ioc_transfer& Record) const
    {
        // For example, with the bus at 500000: a record asking 1000000 or 0 gets 500000, and one
        // asking 200000 keeps 200000.
        if (Record.speed_hz == 0 || Record.speed_hz > SpeedHz)
            Record.speed_hz = SpeedHz;
    }

    TErrCode runMessage(struct spi_ioc_transfer* Records, unsigned Count)
    {
        if (!isOpen())
            return osFailure("can't transfer data via CLinuxSpiBus", EBADF);
        if (Kernel->message(FileDescriptor, Records, Count) < 0)
            return osFailure("can't transfer data via CLinuxSpiBus", errno);
        return 0;
    }

    // Re-opens the node so that it starts with the new settings, then clocks
    // 0xFF bytes with no chip selected so that the clock line idles at its new
    // level before a chip is selected.
    TErrCode reopenAndSettle(const struct spi_ioc_transfer& First)
    {
        TErrCode rc = q_ptr->close();
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
        rc = q_ptr->open();
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
        // As many 0xFF bytes as the first record is long. rx_buf is copied from First, so the
        // settling bytes land in the caller's receive buffer before the real transfer writes it.
        std::vector<uint8_t> ones(First.len, 0xFF);
        struct spi_ioc_transfer settling = First;
        settling.tx_buf = reinterpret_cast<uintptr_t>(ones.data());
        rc = runMessage(&settling, 1);
        if (rc < 0)
            return rc;
        // Cleared only after settling succeeded, so a failed attempt is retried at the next frame
        // start.
        TransferSettingsChanged = false;
        return 0;
    }

    // The steps shared by every transfer: mode, bit order and speed first,
    // the saved speed restored on every path after the speed change.
    TErrCode transfer(struct spi_ioc_transfer* Records, unsigned Count, const stBusSettings& Settings,
                      bool Managed, CLinuxSpiDevice* Device, eCS_Handling Handling)
    {
        // Mode is 32-bit in stBusSettings but setMode takes a byte, so bits above 7 are dropped
        // here.
        TErrCode rc = q_ptr->setMode(static_cast<uint8_t>(Settings.Mode & 0xFFu));
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
        rc = q_ptr->setLSBFirst(Settings.LSBFirst);
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
        for (unsigned i = 0; i < Count; ++i)
            settleSpeed(Records[i]);
        // The whole message runs at the first record's clamped speed. For example, a bus at 500
        // kHz and a record at 200 kHz switch the bus to 200 kHz, which also sets
        // TransferSettingsChanged when the node is open.
        rc = temporarilySetSPISpeed(Records[0].speed_hz);
        if (rc < 0) {
            PINORA_LOG_RETURN_CODE(rc);
            // setSpiSpeedHz stores SpeedHz before writing, so even a failed write needs the
            // restore to put the saved value back.
            restoreSPISpeed();
            return rc;
        }
        rc = Managed ? managedSteps(Records, Count, Device, Handling) : runMessage(Records, Count);
        if (rc < 0) {
            restoreSPISpeed();
            return rc;
        }
        // A failed restore turns a successful transfer into an error result.
        return restoreSPISpeed();
    }

    TErrCode managedSteps(struct spi_ioc_transfer* Records, unsigned Count, CLinuxSpiDevice* Device,
                          eCS_Handling Handling)
    {
        TErrCode rc;
        // Only a transfer that starts a frame re-opens: inside a frame
        // (CS_NOTHING, CS_JUST_DESELECT) the settling bytes would reach the
        // chip that the frame keeps selected. The flag waits for the next start.
        if (TransferSettingsChanged && selects(Handling)) {
            rc = reopenAndSettle(Records[0]);
            if (rc < 0)
                return rc;
        }
        // Chip select is asserted only after any re-open. A failing step returns at once without
        // the deselect below, leaving that case to the caller's releaseOnFailure guard.
        if (selects(Handling)) {
            rc = Device->enableChipSelect(true);
            if (rc < 0)
                return PINORA_LOG_RETURN_CODE(rc);
        }
        rc = runMessage(Records, Count);
        if (rc < 0)
            return rc;
        if (releases(Handling)) {
            rc = Device->enableChipSelect(false);
            if (rc < 0)
                return PINORA_LOG_RETURN_CODE(rc);
        }
        return 0;
    }
};

CLinuxSpiBus::CLinuxSpiBus()
    : d_ptr(new CLinuxSpiBusPrivate(this))
{
}

CLinuxSpiBus::~CLinuxSpiBus()
{
    {
        BusRegistry& r = registry();
        std::lock_guard<std::mutex> lock(r.Mutex);
        // Every name that maps to this bus is erased, since addBus may register one bus under
        // several names.
        for (auto it = r.Buses.begin(); it != r.Buses.end();) {
            if (it->second == this)
                it = r.Buses.erase(it);
            else
                ++it;
        }
    }
    if (d_ptr->isOpen())
        d_ptr->Kernel->close(d_ptr->FileDescriptor);
}

void CLinuxSpiBus::addBus(const std::string& Name, CLinuxSpiBus* SpiBus)
{
    BusRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.Mutex);
    // std::map::emplace keeps an existing entry, so the first bus registered under a name stays.
    r.Buses.emplace(Name, SpiBus);
}

CLinuxSpiBus* CLinuxSpiBus::getBus(const std::string& Name)
{
    BusRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.Mutex);
    auto it = r.Buses.find(Name);
    return it == r.Buses.end() ? nullptr : it->second;
}

void CLinuxSpiBus::setKernel(std::shared_ptr<ISpiKernel> Kernel)
{
    // A null Kernel puts back the default spiKernel().
    d_ptr->Kernel = Kernel ? std::move(Kernel) : spiKernel();
}

void CLinuxSpiBus::setSPIDevice(const std::string& DeviceName)
{
    d_ptr->DeviceName = DeviceName;
}

TErrCode CLinuxSpiBus::open()
{
    CLinuxSpiBusPrivate& d = *d_ptr;
    // Calling open on an open bus closes it first, which is what reopenAndSettle relies on.
    if (d.isOpen()) {
        TErrCode rc = close();
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
    }
    d.FileDescriptor = d.Kernel->open(d.DeviceName.c_str(), O_RDWR | O_CLOEXEC);
    if (d.FileDescriptor < 0)
        return osFailure("can't open device", errno);
    const int fd = d.FileDescriptor;

    // Each setting is written and then read back, and the stored value becomes what the driver
    // reports. An error after this point returns with FileDescriptor still set, so isOpen reports
    // true.
    if (d.Kernel->writeMode32(fd, d.TransferSettings.Mode) < 0)
        return osFailure("can't set spi mode", errno);
    uint32_t mode = 0;
    if (d.Kernel->readMode32(fd, &mode) < 0)
        return osFailure("can't get spi mode", errno);
    d.TransferSettings.Mode = mode;
    if (d.Kernel->writeLsbFirst(fd, d.TransferSettings.LSBFirst) < 0)
        return osFailure("can't set spi mode", errno);

    if (d.Kernel->writeBitsPerWord(fd, d.DataBits) < 0)
        return osFailure("can't set bits per word", errno);
    uint8_t bits = 0;
    if (d.Kernel->readBitsPerWord(fd, &bits) < 0)
        return osFailure("can't get bits per word", errno);
    d.DataBits = bits;

    if (d.Kernel->writeMaxSpeedHz(fd, d.SpeedHz) < 0)
        return osFailure("can't set max speed hz", errno);
    uint32_t speed = 0;
    if (d.Kernel->readMaxSpeedHz(fd, &speed) < 0)
        return osFailure("can't get max speed hz", errno);
    d.SpeedHz = speed;
    return 0;
}

TErrCode CLinuxSpiBus::close()
{
    CLinuxSpiBusPrivate& d = *d_ptr;
    // Descriptor 0 (never opened) or a failed open's result: nothing to close.
    if (!d.isOpen())
        return 0;
    if (d.Kernel->close(d.FileDescriptor) < 0)
        return osFailure("can't close device", errno);
    d.FileDescriptor = 0;
    return 0;
}

bool CLinuxSpiBus::isOpen() const
{
    return d_ptr->isOpen();
}

int CLinuxSpiBus::fileDescriptor() const
{
    return d_ptr->FileDescriptor;
}

stBusSettings CLinuxSpiBus::busSettings() const
{
    return d_ptr->TransferSettings;
}

TErrCode CLinuxSpiBus::setMode(uint8_t Mode)
{
    CLinuxSpiBusPrivate& d = *d_ptr;
    if (Mode == d.TransferSettings.Mode)
        return 0;
    // The mode is stored before the write. setLSBFirst instead stores while closed or only after a
    // successful write.
    d.TransferSettings.Mode = Mode;
    if (!d.isOpen())
        return 0;
    if (d.Kernel->writeMode(d.FileDescriptor, Mode) < 0)
        return osFailure("can't set spi mode", errno);
    d.TransferSettingsChanged = true;
    return 0;
}

TErrCode CLinuxSpiBus::setLSBFirst(uint8_t LSBFirst)
{
    CLinuxSpiBusPrivate& d = *d_ptr;
    if (LSBFirst == d.TransferSettings.LSBFirst)
        return 0;
    if (!d.isOpen()) {
        // Applied by the next open.
        d.TransferSettings.LSBFirst = LSBFirst;
        return 0;
    }
    if (d.Kernel->writeLsbFirst(d.FileDescriptor, LSBFirst) < 0)
        return osFailure("can't set SPI_IOC_WR_LSB_FIRST", errno);
    d.TransferSettings.LSBFirst = LSBFirst;
    d.TransferSettingsChanged = true;
    return 0;
}

TErrCode CLinuxSpiBus::setSpiSpeedKHz(uint16_t KHz)
{
    // The largest argument, 65535 kHz, gives 65535000 Hz, which fits in uint32_t.
    return d_ptr->setSpiSpeedHz(static_cast<uint32_t>(KHz) * 1000u);
}

TErrCode CLinuxSpiBus::transferData(stSpiTransferSettings& TransferSettings)
{
    // An unmanaged transfer: no device, and chip select is never touched.
    return d_ptr->transfer(&TransferSettings.ioc_transfer, 1, TransferSettings.bus_settings, false, nullptr,
                           CS_NOTHING);
}

TErrCode CLinuxSpiBus::transferMultipleData(stSpiMultipleTransferSettings& TransferSettings)
{
    // A null record array, a zero count or more than MAX_SPI_MESSAGE_RECORDS records gives -22
    // before anything is sent.
    if (!TransferSettings.ioc_transfer || TransferSettings.transfer_count == 0
        || TransferSettings.transfer_count > MAX_SPI_MESSAGE_RECORDS)
        return -22;
    return d_ptr->transfer(TransferSettings.ioc_transfer, TransferSettings.transfer_count,
                           TransferSettings.bus_settings, false, nullptr, CS_NOTHING);
}

TErrCode CLinuxSpiBus::executeManagedTransfer(CLinuxSpiDevice* SPIDevice, stSpiTransferSettings& TransferSettings,
                                              eCS_Handling ChipSelectHandling)
{
    if (!SPIDevice)
        return PINORA_LOG_RETURN_CODE(-22);
    CChipSelectRelease releaseOnFailure(*SPIDevice);
    const TErrCode rc = d_ptr->transfer(&TransferSettings.ioc_transfer, 1, TransferSettings.bus_settings, true,
                                        SPIDevice, ChipSelectHandling);
    // The guard is dismissed only on success, so a failed transfer leaves it armed for that case.
    if (rc >= 0)
        releaseOnFailure.dismiss();
    return rc;
}

TErrCode CLinuxSpiBus::executeManagedTransferMultipleData(CLinuxSpiDevice* SPIDevice,
                                                          stSpiMultipleTransferSettings& TransferSettings,
                                                          eCS_Handling ChipSelectHandling)
{
    if (!SPIDevice)
        return PINORA_LOG_RETURN_CODE(-22);
    CChipSelectRelease releaseOnFailure(*SPIDevice);
    // The guard already exists here, so a -22 from this check also leaves it armed.
    if (!TransferSettings.ioc_transfer || TransferSettings.transfer_count == 0
        || TransferSettings.transfer_count > MAX_SPI_MESSAGE_RECORDS)
        return -22;
    const TErrCode rc = d_ptr->transfer(TransferSettings.ioc_transfer, TransferSettings.transfer_count,
                                        TransferSettings.bus_settings, true, SPIDevice, ChipSelectHandling);
    if (rc >= 0)
        releaseOnFailure.dismiss();
    return rc;
}

TErrCode CLinuxSpiBus::writeData(const void* Data)
{
    CLinuxSpiBusPrivate& d = *d_ptr;
    if (!Data)
        return -22;
    if (!d.isOpen())
        return osFailure("Writing data to CLinuxSpiBus", EBADF);
    // Exactly 8 bytes are written from Data, so the caller's buffer must hold at least 8. A short
    // write is reported as EIO.
    ssize_t written = d.Kernel->write(d.FileDescriptor, Data, 8);
    if (written < 0)
        return osFailure("Writing data to CLinuxSpiBus", errno);
    if (written != 8)
        return osFailure("Writing data to CLinuxSpiBus", EIO);
    return 0;
}

Kelvo::CMutex& CLinuxSpiBus::transferMutex()
{
    // Callers such as the counter chip hold this lock around a frame of several transfers to keep
    // other transfers out of it.
    return d_ptr->Mutex;
}

} // namespace Pinora
