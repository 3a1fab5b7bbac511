/*
 * Drives a TMCM axis over CiA 402 and adds optional digital input and output devices on
 * drive-specific objects, created from IO attributes of the properties. enable retries once after
 * clearing a fault for one error code. Preconfigured entries are written once the drive is
 * disabled or a one-second wait has run out.
 */
#include <driver/canopen/Axis/TmcmAxis.h>
#include <driver/canopen/Axis/TmcmAxisPrivate.h>

#include <common/Exceptions.h>

#include <opalio/profiles/ds402/DS402DriveDevice.h>

#include <chrono>
#include <thread>

namespace Vxl {

namespace {

// A boolean attribute of the IO element: "true", "false", "1" or "0".
bool ioFlag(const boost::property_tree::ptree& Properties, const char* Key)
{
    const boost::optional<std::string> Text = Properties.get_optional<std::string>(Key);
    // Only the exact texts "true" and "1" count; "TRUE", a missing attribute or anything else is
    // false.
    return Text && (*Text == "true" || *Text == "1");
}

} // namespace

CTmcmAxisPrivate::~CTmcmAxisPrivate()
{
    DigOut.reset();
    DigIn.reset();
}

CTmcmAxis::CTmcmAxis(Kelvo::DS402::CDriveDevice* pDrive, const std::string& Name)
    : CAxisCANopenDS402(pDrive, Name, new CTmcmAxisPrivate())
{
}

CTmcmAxisPrivate* CTmcmAxis::tmcm()
{
    // The static_cast holds because the constructor passes a CTmcmAxisPrivate.
    return static_cast<CTmcmAxisPrivate*>(d_func());
}

CDS402DigitalIn* CTmcmAxis::digitalIn()
{
    return tmcm()->DigIn.get();
}

CDS402DigitalOut* CTmcmAxis::digitalOut()
{
    return tmcm()->DigOut.get();
}

void CTmcmAxis::enable()
{
    try {
        CAxisCANopenDS402::enable();
    } catch (const CDeviceAccessException& e) {
        // Any other code, and a failure of the second attempt, reaches the caller.
        if (e.getErrorCode() != 1604)
            throw;
        CAxisCANopenDS402::clearFault();
        CAxisCANopenDS402::enable();
    }
}

void CTmcmAxis::setProperties(const boost::property_tree::ptree& Properties)
{
    CAxisCANopenDS402::setProperties(Properties);
    if (ioFlag(Properties, "IO.<xmlattr>.DigIn")) {
        // The old object leaves the name server before the new one enters.
        tmcm()->DigIn.reset();
        tmcm()->DigIn.reset(new CDS402DigitalIn(this, Kelvo::CObjDicIndex(0x2702, 0), 32));
    }
    if (ioFlag(Properties, "IO.<xmlattr>.DigOut")) {
        tmcm()->DigOut.reset();
        tmcm()->DigOut.reset(new CDS402DigitalOut(this, Kelvo::CObjDicIndex(0x2703, 1), 32));
    }
}

void CTmcmAxis::writePreconfiguredObjDictEntries()
{
    clearFault();
    disable();
    // The drive's answer as it comes, also on the bus's event thread.
    const Kelvo::CLogicalDevice::CWaitScope Wait(ds402CANopenDrive());
    const auto Start = std::chrono::steady_clock::now();
    // At least one 10 ms sleep, then polling every 10 ms until the drive is disabled or 1000 ms
    // have passed; the base write follows either way.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (isEnabled() && std::chrono::steady_clock::now() - Start < std::chrono::milliseconds(1000));
    CAxisCANopenDS402::writePreconfiguredObjDictEntries();
}

} // namespace Vxl
