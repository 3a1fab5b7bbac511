/*
 * Analog-input driver over the analog-input function block of a CiA 404 measuring device.
 * connectToDevice fetches the block, registers the driver for its change events and caches the
 * block's data type. readInput, readStatus, startCalibration and getNoOfChannels each go through
 * block(), which throws while no block is stored, and hand each stack result to VXL_DS404_CHECK
 * with CDeviceAccessException. The cached type picks whether process values are read as float or
 * as integer tenths.
 */
#include <driver/canopen/AnalogIn/AnalogInCANopenDS404.h>

#include <driver/canopen/IO/DS404DriverSupport.h>

#include <log4cplus/loggingmacros.h>

#include <stdexcept>
#include <utility>
#include <driver/canopen/CANopenDeviceCreation.h>

namespace Vxl {

namespace {

// Log line for the diagnostic logger, kept apart from the exception text, which also names the
// device.
const char* const NoBlockDiag = "m_pCANopenDevice->getFunctionBlockAnalogIn() returned 0 reference";

std::string noBlockText(const std::string& Name)
{
    return "Device " + Name +
           " has no analog input functionality. m_pCANopenDevice->getFunctionBlockAnalogIn()  returned 0 reference";
}

} // namespace

CAnalogInCANopenDS404::CAnalogInCANopenDS404(const std::string& Name, Kelvo::CDS404MeasurementDevice* pCANopenDevice)
    : IAnalogInInterface(Name), CCANopenDeviceImpl(Name), m_pCANopenDevice(pCANopenDevice), m_pAnalogInHw(nullptr),
      m_DeviceDataType(Kelvo::DS404_DATA_TYPE_INT16)
{
}

CAnalogInCANopenDS404::~CAnalogInCANopenDS404()
{
    // The block outlives the driver: clearing waits for an event in delivery.
    if (m_pCANopenDevice != nullptr) {
        // The block is asked for again from the device rather than taken from m_pAnalogInHw, so
        // the listener is cleared even when connect never ran.
        Kelvo::CDS404AnalogInFunctionBlock* pBlock = m_pCANopenDevice->getFunctionBlockAnalogIn();
        if (pBlock != nullptr)
            pBlock->clearEventListener(this);
    }
}

void CAnalogInCANopenDS404::connectToDevice()
{
    // A null device gives a null block, so both cases end in the same error below.
    m_pAnalogInHw = m_pCANopenDevice != nullptr ? m_pCANopenDevice->getFunctionBlockAnalogIn() : nullptr;
    if (m_pAnalogInHw == nullptr) {
        LOG4CPLUS_ERROR(Kelvo::Diag::diagLogger(), NoBlockDiag);
        VXL_DS404_THROW_TEXT("CDeviceAccessException", noBlockText(getName()));
    }
    m_pAnalogInHw->setEventListener(this);
    // Read once here; readInput uses this cached type and never asks the block again.
    m_DeviceDataType = m_pAnalogInHw->getDataType();
}

Kelvo::CDS404AnalogInFunctionBlock* CAnalogInCANopenDS404::block() const
{
    if (m_pAnalogInHw == nullptr)
        VXL_DS404_THROW_TEXT("CDeviceAccessException", noBlockText(getName()));
    return m_pAnalogInHw;
}

double CAnalogInCANopenDS404::readInput(uint8_t Channel)
{
    Kelvo::CDS404AnalogInFunctionBlock* pBlock = block();
    // Starts as an error code, so a data type outside the cases below skips the read and fails the
    // check with -22.
    TErrCode Result = -22;
    double Value = 0.0;
    switch (m_DeviceDataType) {
    case Kelvo::DS404_DATA_TYPE_FLOAT: {
        float F = 0.0f;
        Result = pBlock->readPV(Channel, F);
        Value = F;
        break;
    }
    case Kelvo::DS404_DATA_TYPE_INT16:
    case Kelvo::DS404_DATA_TYPE_INT24:
    case Kelvo::DS404_DATA_TYPE_INT32: {
        int I = 0;
        Result = pBlock->readPV(Channel, I);
        // Integer values are tenths: a raw 235 becomes 23.5, a raw -7 becomes -0.7.
        Value = I / 10.0;
        break;
    }
    }
    VXL_DS404_CHECK("Vxl::CDeviceAccessException", Result, "m_pAnalogInHw->readPV() returned error: %x");
    return Value;
}

uint32_t CAnalogInCANopenDS404::readStatus(uint8_t Channel)
{
    Kelvo::CDS404AnalogInFunctionBlock* pBlock = block();
    uint8_t Status = 0;
    VXL_DS404_CHECK("Vxl::CDeviceAccessException", pBlock->readStatus(Channel, Status),
                    "m_pAnalogInHw->readStatus() returned error: %x");
    return Status;
}

void CAnalogInCANopenDS404::startCalibration(uint8_t Channel)
{
    Kelvo::CDS404AnalogInFunctionBlock* pBlock = block();
    VXL_DS404_CHECK("Vxl::CDeviceAccessException", pBlock->startAutoCalibration(Channel),
                    "m_pAnalogInHw->startAutoCalibration() returned error: %x");
}

uint16_t CAnalogInCANopenDS404::getNoOfChannels() const
{
    Kelvo::CDS404AnalogInFunctionBlock* pBlock = block();
    uint8_t Count = 0;
    VXL_DS404_CHECK("Vxl::CDeviceAccessException", pBlock->getNoOfChannels(Count),
                    "m_pAnalogInHw->getNoOfChannels() returned error: %x");
    // The block reports an 8-bit count, widened here.
    return Count;
}

IDeviceInterface* CAnalogInCANopenDS404::device()
{
    return this;
}

Kelvo::CLogicalDevice* CAnalogInCANopenDS404::getCANopenDevice()
{
    return m_pCANopenDevice;
}

void CAnalogInCANopenDS404::deviceEvent(int EventId)
{
    // Runs on the stack's event thread: nothing may escape.
    try {
        emitChannelEvent(EventId);
    } catch (const std::exception& E) {
        // A failed delivery is logged with its event id and the event is then dropped.
        LOG4CPLUS_ERROR(Kelvo::Diag::diagLogger(), "Analog input event " << EventId << " not delivered: " << E.what());
    }
}

void CAnalogInCANopenDS404::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    m_Node = std::move(Node);
}

// ---------------------------------------------------------------------------
// Factory

std::string CAnalogInCANopenDS404Factory::getTypeName() const
{
    return "Vxl::CAnalogInCANopenDS404";
}

IDeviceInterface* CAnalogInCANopenDS404Factory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return createCANopenDevice<Kelvo::CDS404MeasurementDevice, CAnalogInCANopenDS404>(
        Properties, "Kelvo::CDS404MeasurementDevice");
}

} // namespace Vxl
