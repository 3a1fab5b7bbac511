/*
 * Drives a multi-channel KS Vario controller through its CANopen driver object. Set points and
 * actual values travel as signed 16-bit tenths, and manual output values as signed 16-bit numbers.
 * Each channel's control word is cached for read-modify-write bit changes, and the last manual
 * value written is cached so that readControlValue can answer in manual mode without asking the
 * node. connectToDevice sizes both caches, and the methods that use them throw -22 for any channel
 * before that. The factory builds the controller from configuration properties.
 */
#include <driver/canopen/Controller/ControllerKsVario.h>

#include <driver/canopen/IO/DS404DriverSupport.h>

#include <opalio/driver/ds301/KsVarioCtrl.h>

#include <cmath>
#include <limits>
#include <utility>
#include <driver/canopen/CANopenDeviceCreation.h>
#include <core/BusRegistry.h>
#include <core/Environment.h>

namespace Vxl {

namespace {

constexpr uint16_t UnreadCtrlword = 0xFFFF;
// Until a manual value has been written successfully, readControlValue returns -1 for a channel in
// manual mode.
constexpr int32_t NoManualOutput = -1;
constexpr double Int16Min = std::numeric_limits<int16_t>::min();
constexpr double Int16Max = std::numeric_limits<int16_t>::max();

} // namespace

CControllerKsVario::CControllerKsVario(const std::string& Name, Kelvo::CKsVarioCtrl* pCANopenDevice)
    : IControllerInterface(Name), CCANopenDeviceImpl(Name), m_pCANopenDevice(pCANopenDevice)
{
}

CControllerKsVario::~CControllerKsVario() = default;

void CControllerKsVario::connectToDevice()
{
    // The count is read before the guard is taken; a null device throws -22 here and leaves the
    // caches untouched.
    const uint16_t Count = getNoOfChannels();
    Kelvo::CLogicalDeviceAccessGuard Guard(m_pCANopenDevice);
    // Both resizes keep existing entries and fill new channels with the unread or no-value marker.
    m_ControlwordCache.resize(Count, UnreadCtrlword);
    m_ManualOutputCache.resize(getNoOfChannels(), NoManualOutput);
}

uint16_t CControllerKsVario::getNoOfChannels() const
{
    if (m_pCANopenDevice == nullptr)
        VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", -22);
    uint8_t Count = 0;
    VXL_DS404_RAISE("Vxl::CDeviceAccessException", m_pCANopenDevice->getNoOfChannels(Count));
    return Count;
}

IDeviceInterface* CControllerKsVario::device()
{
    return this;
}

Kelvo::CLogicalDevice* CControllerKsVario::getCANopenDevice()
{
    return m_pCANopenDevice;
}

void CControllerKsVario::checkCachedChannel(uint8_t Channel) const
{
    // Both caches are empty before connectToDevice, so every channel fails this check until then.
    if (Channel >= m_ControlwordCache.size() || Channel >= m_ManualOutputCache.size())
        VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", -22);
}

void CControllerKsVario::ensureCtrlWordUpToDate(uint8_t Channel)
{
    uint16_t& Cached = m_ControlwordCache[Channel];
    if (Cached != UnreadCtrlword)
        return;
    // The read fills the cache entry in place; the caller holds the guard and has already checked
    // the channel.
    const TErrCode Result = m_pCANopenDevice->readCtrlword(Channel, Cached);
    if (Result < 0) {
        Cached = UnreadCtrlword;
        VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", Result);
    }
}

void CControllerKsVario::changeCtrlword(uint8_t Channel, uint16_t Bits, bool Set)
{
    Kelvo::CLogicalDeviceAccessGuard Guard(m_pCANopenDevice);
    checkCachedChannel(Channel);
    ensureCtrlWordUpToDate(Channel);
    uint16_t& Cached = m_ControlwordCache[Channel];
    // Set ORs the bits in and clear ANDs with their complement, for example 0x0012 with Bits
    // 0x0002 cleared gives 0x0010.
    Cached = static_cast<uint16_t>(Set ? (Cached | Bits) : (Cached & ~Bits));
    const TErrCode Result = m_pCANopenDevice->writeCtrlword(Channel, Cached);
    if (Result < 0) {
        // The node may not hold the word now: read it again next time.
        Cached = UnreadCtrlword;
        VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", Result);
    }
}

void CControllerKsVario::enableControlLoop(uint8_t Channel, bool Enable)
{
    // The bit means the controller is off, so enabling clears it and disabling sets it.
    changeCtrlword(Channel, Kelvo::CKsVarioCtrl::CW_CONTROLLER_OFF, !Enable);
}

void CControllerKsVario::setManualMode(uint8_t Channel, bool Manual)
{
    changeCtrlword(Channel, Kelvo::CKsVarioCtrl::CW_SIGNAL_MANUAL_OPERATION, Manual);
}

bool CControllerKsVario::isControlLoopEnabled(uint8_t Channel)
{
    Kelvo::CLogicalDeviceAccessGuard Guard(m_pCANopenDevice);
    checkCachedChannel(Channel);
    ensureCtrlWordUpToDate(Channel);
    return (m_ControlwordCache[Channel] & Kelvo::CKsVarioCtrl::CW_CONTROLLER_OFF) == 0;
}

void CControllerKsVario::writeSetPoint(uint8_t Channel, double SetPointValue)
{
    // Rounds half up to tenths, for example 21.34 gives 213 (21.3) and -1.26 gives -13 (-1.3). The
    // int16 range therefore limits set points to -3276.8 through 3276.7.
    const double Tenths = std::floor(SetPointValue * 10.0 + 0.5);
    VXL_DS404_CHECK_RANGE(Tenths, Int16Min, Int16Max);
    if (m_pCANopenDevice == nullptr)
        VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", -22);
    VXL_DS404_CHECK("Vxl::CDeviceAccessException",
                    m_pCANopenDevice->writeSetpoint(Channel, static_cast<int16_t>(Tenths)),
                    "m_pCANopenDevice->writeSetpoint() returned error: %x");
}

double CControllerKsVario::readSetpoint(uint8_t Channel)
{
    if (m_pCANopenDevice == nullptr)
        VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", -22);
    int16_t Tenths = 0;
    VXL_DS404_RAISE("Vxl::CDeviceAccessException", m_pCANopenDevice->readSetpoint(Channel, Tenths));
    // Tenths back to units: 215 gives 21.5.
    return Tenths / 10.0;
}

double CControllerKsVario::readActualValue(uint8_t Channel)
{
    if (m_pCANopenDevice == nullptr)
        VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", -22);
    int16_t Tenths = 0;
    VXL_DS404_RAISE("Vxl::CDeviceAccessException", m_pCANopenDevice->readProcessValue(Channel, Tenths));
    return Tenths / 10.0;
}

void CControllerKsVario::writeManualControlValue(uint8_t Channel, double ControlValue)
{
    const double Truncated = std::trunc(ControlValue);
    VXL_DS404_CHECK_RANGE(Truncated, Int16Min, Int16Max);
    Kelvo::CLogicalDeviceAccessGuard Guard(m_pCANopenDevice);
    checkCachedChannel(Channel);
    const int16_t Value = static_cast<int16_t>(Truncated);
    VXL_DS404_RAISE("Vxl::CDeviceAccessException", m_pCANopenDevice->writeManualControlValue(Channel, Value));
    // The cache is updated only after the write succeeds, still under the guard.
    m_ManualOutputCache[Channel] = Value;
}

double CControllerKsVario::readControlValue(uint8_t Channel)
{
    {
        // The guard covers only the cache check; it is released before the PID value is read.
        Kelvo::CLogicalDeviceAccessGuard Guard(m_pCANopenDevice);
        checkCachedChannel(Channel);
        ensureCtrlWordUpToDate(Channel);
        if ((m_ControlwordCache[Channel] & Kelvo::CKsVarioCtrl::CW_SIGNAL_MANUAL_OPERATION) != 0)
            return m_ManualOutputCache[Channel];
    }
    int16_t Value = 0;
    VXL_DS404_RAISE("Vxl::CDeviceAccessException", m_pCANopenDevice->readPIDControlValue(Channel, Value));
    return Value;
}

uint32_t CControllerKsVario::readStatus(uint8_t Channel)
{
    if (m_pCANopenDevice == nullptr)
        VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", -22);
    uint32_t Status = 0;
    VXL_DS404_RAISE("Vxl::CDeviceAccessException", m_pCANopenDevice->readStatus(Channel, Status));
    // Only the low 16 bits of the status are returned.
    return Status & 0xFFFFu;
}

void CControllerKsVario::startCalibration(uint8_t Channel)
{
    (void)Channel;
    // The channel is ignored and no exception is raised; the request is only logged.
    LOG4CPLUS_INFO(Kelvo::Diag::diagLogger(), "Start calibration not supported by this device");
}

void CControllerKsVario::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    m_Node = std::move(Node);
}

// ---------------------------------------------------------------------------
// Factory

std::string CControllerKsVarioFactory::getTypeName() const
{
    return "Vxl::CControllerKsVario";
}

IDeviceInterface* CControllerKsVarioFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    IDeviceFactory::deviceNameFromProperties(Properties);
    // Both lookups discard their results. Boost's get throws if a key is missing, so a
    // configuration without a name or a CANopenDevice key fails before any bus lookup or device
    // creation.
    Properties.get<std::string>("CANopenDevice");
    // The bus stays alive while the controller is created and added to it.
    const std::shared_ptr<IBus> Bus =
        CEnvironment::getInstance()->busRegistry().get(Properties.get<std::string>("Bus"));
    return createCANopenDevice<Kelvo::CKsVarioCtrl, CControllerKsVario>(Properties, "Kelvo::CKsVarioCtrl");
}

} // namespace Vxl
