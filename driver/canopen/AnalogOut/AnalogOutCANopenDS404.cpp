/*
 * Analog-output driver over the analog-output function block of a CiA 404 measuring device.
 * connectToDevice fetches the block and caches its data type, and the channel operations go
 * through block(), which throws while none is stored. writeOutput range-checks the value for the
 * cached type before writing: floats as they are, integers scaled by 100. readOutput returns the
 * block's value unscaled. The on/off calls use the block's operating-mode object and stop using it
 * for good once the node reports that object missing.
 */
#include <driver/canopen/AnalogOut/AnalogOutCANopenDS404.h>

#include <driver/canopen/IO/DS404DriverSupport.h>

#include <cmath>
#include <limits>
#include <utility>
#include <driver/canopen/CANopenDeviceCreation.h>

namespace Vxl {

namespace {

// The node's answer that the operating-mode object does not exist.
constexpr TErrCode NoOperatingModeObject = -1036;

std::string noBlockText(const std::string& Name)
{
    return "Device " + Name +
           " has no analog output functionality. m_pCANopenDevice->getFunctionBlockAnalogOut()  returned 0 "
           "reference";
}

} // namespace

CAnalogOutCANopenDS404::CAnalogOutCANopenDS404(const std::string& Name,
                                               Kelvo::CDS404MeasurementDevice* pCANopenDevice)
    : IAnalogOutInterface(Name), CCANopenDeviceImpl(Name), m_pCANopenDevice(pCANopenDevice), m_pAnalogOutHw(nullptr),
      m_DeviceDataType(Kelvo::DS404_DATA_TYPE_INT16), m_SupportsOnOff(true)
{
}

CAnalogOutCANopenDS404::~CAnalogOutCANopenDS404() = default;

void CAnalogOutCANopenDS404::connectToDevice()
{
    // A null device gives a null block, so both cases end in the same error below.
    m_pAnalogOutHw = m_pCANopenDevice != nullptr ? m_pCANopenDevice->getFunctionBlockAnalogOut() : nullptr;
    if (m_pAnalogOutHw == nullptr) {
        LOG4CPLUS_ERROR(Kelvo::Diag::diagLogger(),
                        "m_pCANopenDevice->getFunctionBlockAnalogOut() returned 0 reference");
        VXL_DS404_THROW_TEXT("CDeviceAccessException", noBlockText(getName()));
    }
    // Cached once; writeOutput and readOutput choose their path from it.
    m_DeviceDataType = m_pAnalogOutHw->getDataType();
}

Kelvo::CDS404AnalogOutFunctionBlock* CAnalogOutCANopenDS404::block() const
{
    if (m_pAnalogOutHw == nullptr)
        VXL_DS404_THROW_TEXT("CDeviceAccessException", noBlockText(getName()));
    return m_pAnalogOutHw;
}

void CAnalogOutCANopenDS404::writeOutput(uint32_t Channel, double Value)
{
    Kelvo::CDS404AnalogOutFunctionBlock* pBlock = block();
    // Only the low 8 bits of Channel reach the block.
    const uint8_t Ch = static_cast<uint8_t>(Channel);
    switch (m_DeviceDataType) {
    case Kelvo::DS404_DATA_TYPE_FLOAT:
        // Values beyond the float range are rejected before the cast to float.
        VXL_DS404_CHECK_RANGE(Value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX));
        VXL_DS404_RAISE("Vxl::CDeviceAccessException", pBlock->writePV(Ch, static_cast<float>(Value)));
        return;
    case Kelvo::DS404_DATA_TYPE_INT16:
    case Kelvo::DS404_DATA_TYPE_INT24:
    case Kelvo::DS404_DATA_TYPE_INT32: {
        // The product is truncated toward zero; it must fit 32 bits.
        const double Scaled = std::trunc(Value * 100.0);
        // Checked after scaling: 12.345 becomes 1234.5 and then 1234, and any value whose scaled
        // form leaves the int32 range is rejected.
        VXL_DS404_CHECK_RANGE(Scaled, static_cast<double>(std::numeric_limits<int32_t>::min()),
                              static_cast<double>(std::numeric_limits<int32_t>::max()));
        VXL_DS404_CHECK("Vxl::CDeviceAccessException", pBlock->writePV(Ch, static_cast<int>(Scaled)),
                        "m_pAnalogOutHw->writePV() returned error: %x");
        return;
    }
    }
    // Reached only for a data type outside the cases above, reported with code -22.
    VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", -22);
}

double CAnalogOutCANopenDS404::readOutput(uint32_t Channel)
{
    Kelvo::CDS404AnalogOutFunctionBlock* pBlock = block();
    const uint8_t Ch = static_cast<uint8_t>(Channel);
    switch (m_DeviceDataType) {
    case Kelvo::DS404_DATA_TYPE_FLOAT: {
        float F = 0.0f;
        VXL_DS404_RAISE("Vxl::CDeviceAccessException", pBlock->readPV(Ch, &F));
        return F;
    }
    case Kelvo::DS404_DATA_TYPE_INT16:
    case Kelvo::DS404_DATA_TYPE_INT24:
    case Kelvo::DS404_DATA_TYPE_INT32: {
        int I = 0;
        VXL_DS404_CHECK("Vxl::CDeviceAccessException", pBlock->readPV(Ch, &I),
                        "m_pAnalogOutHw->readPV() returned error: %x");
        // The integer is returned as read, without writeOutput's factor of 100: a stored 1234
        // reads as 1234.
        return I;
    }
    }
    VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", -22);
}

void CAnalogOutCANopenDS404::writeOn(uint32_t Channel, bool On)
{
    // Once the node has reported no operating-mode object, switching is skipped without an error.
    if (!m_SupportsOnOff)
        return;
    const TErrCode Result = block()->writeOn(static_cast<uint8_t>(Channel), On);
    // That answer is not treated as an error here; any other failure still throws below.
    if (Result == NoOperatingModeObject) {
        // Latched, so later calls on any channel skip the node.
        m_SupportsOnOff = false;
        return;
    }
    VXL_DS404_CHECK("Vxl::CDeviceAccessException", Result, "m_pAnalogOutHw->writeOn() returned error: %x");
}

bool CAnalogOutCANopenDS404::isOn(uint32_t Channel)
{
    // Without the operating-mode object, every output counts as on.
    if (!m_SupportsOnOff)
        return true;
    bool On = false;
    const TErrCode Result = block()->readOn(static_cast<uint8_t>(Channel), On);
    if (Result == NoOperatingModeObject) {
        m_SupportsOnOff = false;
        return true;
    }
    VXL_DS404_CHECK("Vxl::CDeviceAccessException", Result, "m_pAnalogOutHw->readOn() returned error: %x");
    return On;
}

uint16_t CAnalogOutCANopenDS404::getNoOfChannels() const
{
    uint8_t Count = 0;
    VXL_DS404_CHECK("Vxl::CDeviceAccessException", block()->getNoOfChannels(Count),
                    "m_pAnalogOutHw->getNoOfChannels() returned error: %x");
    // The block's 8-bit count, widened.
    return Count;
}

IDeviceInterface* CAnalogOutCANopenDS404::device()
{
    return this;
}

Kelvo::CLogicalDevice* CAnalogOutCANopenDS404::getCANopenDevice()
{
    return m_pCANopenDevice;
}

void CAnalogOutCANopenDS404::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    m_Node = std::move(Node);
}

// ---------------------------------------------------------------------------
// Factory

std::string CAnalogOutCANopenDS404Factory::getTypeName() const
{
    return "Vxl::CAnalogOutCANopenDS404";
}

IDeviceInterface* CAnalogOutCANopenDS404Factory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return createCANopenDevice<Kelvo::CDS404MeasurementDevice, CAnalogOutCANopenDS404>(
        Properties, "Kelvo::CDS404MeasurementDevice");
}

} // namespace Vxl
