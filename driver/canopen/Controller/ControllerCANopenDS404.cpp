/*
 * Drives the controller function block of a CiA 404 measuring device. The private object holds the
 * device, the block pointer and one cached control byte per channel. connectToDevice must run
 * first: it finds the block, requires float data, registers this object as the block's event
 * listener and sizes the cache, and until then every operation throws through
 * throwOnFunctionBlockNotInitialized. Value reads and writes go straight to the block, and block
 * errors are passed to the check macros under the CDeviceAccessException name. Control-byte bits
 * are changed by a cached read-modify-write under the device's access guard, and block events
 * reach the channel listeners through deviceEvent.
 */
#include <driver/canopen/Controller/ControllerCANopenDS404.h>

#include <driver/canopen/Controller/ControllerCANopenDS404Private.h>
#include <driver/canopen/IO/DS404DriverSupport.h>

#include <opalio/device/LogicalDevice.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Vxl {

using Kelvo::DS404::CControlByte;

// ControllerFunctionBlock starts null, so each operation refuses to run until connectToDevice has
// found a float block.
CControllerCANopenDS404Private::CControllerCANopenDS404Private(CControllerCANopenDS404* q,
                                                               Kelvo::CDS404MeasurementDevice* pMeasurementDevice)
    : IControllerInterfacePrivate(q), MeasurementDevice(pMeasurementDevice), ControllerFunctionBlock(nullptr)
{
}

void CControllerCANopenDS404Private::ensureControlByteCacheUpToDate(uint8_t Channel)
{
    // INVALID marks an unknown byte, so a channel's byte is read from the node once; later calls
    // reuse it until a failed transfer marks it INVALID again.
    CControlByte& Cached = ControlByteCache[Channel];
    if (Cached.m_Data != CControlByte::INVALID)
        return;
    // The read fills the cache entry in place. Only a negative result counts as failure, so a
    // positive result keeps whatever was read.
    const TErrCode Result = ControllerFunctionBlock->readControlByte(Channel, Cached);
    if (Result < 0) {
        // A failed read leaves nothing known.
        Cached.m_Data = CControlByte::INVALID;
        VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", Result);
    }
}

// The private object is handed to IControllerInterface, which stores it as d_ptr; d_func casts it
// back to its real type.
CControllerCANopenDS404::CControllerCANopenDS404(const std::string& Name,
                                                 Kelvo::CDS404MeasurementDevice* pMeasurementDevice)
    : IControllerInterface(Name, new CControllerCANopenDS404Private(this, pMeasurementDevice)),
      CCANopenDeviceImpl(Name)
{
}

CControllerCANopenDS404::~CControllerCANopenDS404()
{
    // The block outlives the controller: clearing waits for an event in
    // delivery.
    CControllerCANopenDS404Private* d = d_func();
    if (d->MeasurementDevice != nullptr) {
        // The device is asked for its block again instead of using ControllerFunctionBlock, so the
        // listener is cleared even if connectToDevice never ran or failed after the lookup.
        Kelvo::CDS404ControllerFunctionBlock* pBlock = d->MeasurementDevice->getFunctionBlockController();
        if (pBlock != nullptr)
            pBlock->clearEventListener(this);
    }
}

CControllerCANopenDS404Private* CControllerCANopenDS404::d_func() const
{
    // This static_cast is valid because the constructor always passes a
    // CControllerCANopenDS404Private.
    return static_cast<CControllerCANopenDS404Private*>(d_ptr);
}

void CControllerCANopenDS404::throwOnFunctionBlockNotInitialized() const
{
    // The block is null before the first connect and after a connect that found a non-float block.
    CNullPointerException::throwIfNull(
        d_func()->ControllerFunctionBlock,
        "d->ControllerFunctionBlock not initialized. Call CControllerCANopenDS404::connectToDevice() first.");
}

void CControllerCANopenDS404::connectToDevice()
{
    CControllerCANopenDS404Private* d = d_func();
    // A null device is turned into a null block here, so both cases leave through the same error
    // path.
    d->ControllerFunctionBlock =
        d->MeasurementDevice != nullptr ? d->MeasurementDevice->getFunctionBlockController() : nullptr;
    if (d->ControllerFunctionBlock == nullptr) {
        LOG4CPLUS_ERROR(Kelvo::Diag::diagLogger(),
                        "MeasurementDevice->getFunctionBlockController() returned 0 reference");
        VXL_DS404_THROW_TEXT("CDeviceAccessException",
                             "Device " + getName() +
                                 " has no controller function block. "
                                 "MeasurementDevice->getFunctionBlockController() returned 0 reference");
    }
    // Set points, actual values and the manual value are served as floats
    // only.
    if (d->ControllerFunctionBlock->getDataType() != Kelvo::DS404_DATA_TYPE_FLOAT) {
        // The pointer is reset so that later operations keep refusing to run instead of using a
        // block with the wrong data type.
        d->ControllerFunctionBlock = nullptr;
        VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", -202);
    }
    // Registering as listener happens only after both checks pass, so a failed connect never
    // registers this object.
    d->ControllerFunctionBlock->setEventListener(this);
    // The access guard is held while the cache is resized, because changeControlByte reads and
    // writes the cache under the same guard.
    Kelvo::CLogicalDeviceAccessGuard Guard(d->MeasurementDevice);
    // resize keeps existing entries. For example, a first connect with 4 channels gives 4 INVALID
    // bytes, and a reconnect reporting 6 channels adds 2 INVALID bytes and keeps the first 4.
    d->ControlByteCache.resize(d->ControllerFunctionBlock->channelCount(), CControlByte(CControlByte::INVALID));
}

Kelvo::CLogicalDevice* CControllerCANopenDS404::getCANopenDevice()
{
    return d_func()->MeasurementDevice;
}

uint16_t CControllerCANopenDS404::getNoOfChannels() const
{
    throwOnFunctionBlockNotInitialized();
    return d_func()->ControllerFunctionBlock->channelCount();
}

IDeviceInterface* CControllerCANopenDS404::device()
{
    return this;
}

void CControllerCANopenDS404::writeSetPoint(uint8_t Channel, double SetPointValue)
{
    throwOnFunctionBlockNotInitialized();
    // The ±FLT_MAX bound keeps the float cast from overflowing, so a value such as 1e39 is refused
    // before anything is sent.
    VXL_DS404_CHECK_RANGE(SetPointValue, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX));
    VXL_DS404_CHECK("Vxl::CDeviceAccessException",
                    d_func()->ControllerFunctionBlock->writeSetpoint1(Channel, static_cast<float>(SetPointValue)),
                    "d->ControllerFunctionBlock->writeSetpoint1() returned error: %x");
}

void CControllerCANopenDS404::writeManualControlValue(uint8_t Channel, double ControlValue)
{
    throwOnFunctionBlockNotInitialized();
    // Truncation goes toward zero: 12.9 gives 12 and -3.7 gives -3. The range check runs on the
    // truncated value, so 32767.9 is accepted as 32767 and 32768.0 is refused.
    const double Truncated = std::trunc(ControlValue);
    VXL_DS404_CHECK_RANGE(Truncated, static_cast<double>(std::numeric_limits<int16_t>::min()),
                          static_cast<double>(std::numeric_limits<int16_t>::max()));
    VXL_DS404_CHECK("Vxl::CDeviceAccessException",
                    d_func()->ControllerFunctionBlock->writeManualControlValue(Channel,
                                                                              static_cast<int16_t>(Truncated)),
                    "d->ControllerFunctionBlock->writeManualControlValue() returned error: %x");
}

double CControllerCANopenDS404::readSetpoint(uint8_t Channel)
{
    throwOnFunctionBlockNotInitialized();
    float Value = 0.0f;
    VXL_DS404_CHECK("Vxl::CDeviceAccessException",
                    d_func()->ControllerFunctionBlock->readEffectiveSetpoint(Channel, Value),
                    "d->ControllerFunctionBlock->readEffectiveSetpoint() returned error: %x");
    return Value;
}

double CControllerCANopenDS404::readActualValue(uint8_t Channel)
{
    throwOnFunctionBlockNotInitialized();
    float Value = 0.0f;
    VXL_DS404_CHECK("Vxl::CDeviceAccessException", d_func()->ControllerFunctionBlock->readActualValue(Channel, Value),
                    "d->ControllerFunctionBlock->readActualValue() returned error: %x");
    return Value;
}

double CControllerCANopenDS404::readControlValue(uint8_t Channel)
{
    throwOnFunctionBlockNotInitialized();
    int16_t Value = 0;
    VXL_DS404_CHECK("Vxl::CDeviceAccessException", d_func()->ControllerFunctionBlock->readControlValue(Channel, Value),
                    "d->ControllerFunctionBlock->readControlValue() returned error: %x");
    return Value;
}

uint32_t CControllerCANopenDS404::readStatus(uint8_t Channel)
{
    throwOnFunctionBlockNotInitialized();
    Kelvo::DS404::CStatusWord Status(0);
    VXL_DS404_CHECK("Vxl::CDeviceAccessException", d_func()->ControllerFunctionBlock->readStatus(Channel, Status),
                    "d->ControllerFunctionBlock->readStatus() returned error: %x");
    return Status.m_Data;
}

bool CControllerCANopenDS404::isControlLoopEnabled(uint8_t Channel)
{
    throwOnFunctionBlockNotInitialized();
    Kelvo::DS404::CStatusWord Status(0);
    VXL_DS404_CHECK("Vxl::CDeviceAccessException", d_func()->ControllerFunctionBlock->readStatus(Channel, Status),
                    "d->ControllerFunctionBlock->readStatus() returned error: %x");
    // Unlike the control-byte setters, the status word is read from the node on each call, so the
    // answer reflects what the node reports and not the cached byte.
    return (Status.m_Data & 0x0001) != 0;
}

void CControllerCANopenDS404::changeControlByte(uint8_t Channel, uint8_t Mask, bool Set, const char* Message)
{
    throwOnFunctionBlockNotInitialized();
    CControllerCANopenDS404Private* d = d_func();
    // The guard spans the read, the change and the write, so two concurrent bit changes on the
    // same channel cannot overwrite each other's bits.
    Kelvo::CLogicalDeviceAccessGuard Guard(d->MeasurementDevice);
    // The cache size is the channel count seen at connect time.
    if (Channel >= d->ControlByteCache.size())
        VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", -22);
    d->ensureControlByteCacheUpToDate(Channel);
    CControlByte& Cached = d->ControlByteCache[Channel];
    // Only the bits in Mask change, and the other bits keep their cached value.
    Cached.setBitValues(Mask, Set);
    const TErrCode Result = d->ControllerFunctionBlock->writeControlByte(Channel, Cached);
    // Any nonzero result is logged, but only a negative one throws. A positive result keeps the
    // new byte in the cache as written.
    if (Result != 0)
        DS404Driver::logResult(Message, Result);
    if (Result < 0) {
        // The node may not hold the byte now: read it again next time.
        Cached.m_Data = CControlByte::INVALID;
        VXL_DS404_THROW_CODE("Vxl::CDeviceAccessException", Result);
    }
}

void CControllerCANopenDS404::startCalibration(uint8_t Channel)
{
    // This method only sets the bit; nothing here ever clears it.
    changeControlByte(Channel, CControlByte::BIT_SELF_OPTIMIZATION, true,
                      "d->ControllerFunctionBlock->startCalibration() returned error: %x");
}

void CControllerCANopenDS404::enableControlLoop(uint8_t Channel, bool Enable)
{
    changeControlByte(Channel, CControlByte::BIT_SWITCH_ON, Enable,
                      "d->ControllerFunctionBlock->writeControlByte() returned error: %x");
}

void CControllerCANopenDS404::setManualMode(uint8_t Channel, bool Manual)
{
    changeControlByte(Channel, CControlByte::BIT_MANUAL_MODE, Manual,
                      "d->ControllerFunctionBlock->writeControlByte() returned error: %x");
}

void CControllerCANopenDS404::deviceEvent(int EventId)
{
    // Runs on the stack's event thread: nothing may escape.
    try {
        // Only std::exception is caught; a failed delivery is logged and the event is dropped.
        emitChannelEvent(EventId);
    } catch (const std::exception& E) {
        LOG4CPLUS_ERROR(Kelvo::Diag::diagLogger(), "Controller event " << EventId << " not delivered: " << E.what());
    }
}

void CControllerCANopenDS404::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    // Each call replaces the node held before, which is released if nothing else shares it.
    m_Node = std::move(Node);
}

} // namespace Vxl
