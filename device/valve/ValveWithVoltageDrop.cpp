/*
 * Switches a digital-I/O valve with the selection outputs at high voltage and, unless the drop is
 * disabled, lets a one-shot timer rewrite them to low voltage after VoltageLowerageTime. Every
 * switch writes the position pattern and the selection in one writeOutputs call; switching to
 * SwitchOffPositionIndex writes the low selection at once and stops the timer. The timer's
 * callback runs on another thread and calls lowerVoltage under LoweringMutex. The destructor takes
 * that mutex to set Closing, so no lowering runs on a valve being destroyed.
 */
#include "device/valve/ValveWithVoltageDrop.h"

#include "device/valve/ValveConfiguration.h"

#include <common/Exceptions.h>
#include <device/io/DigitalOutInterface.h>

#include <kelvo/Callback.h>

#include <boost/optional.hpp>

#include <log4cplus/loggingmacros.h>

#include <exception>

namespace Vxl {

namespace {

// Selection outputs are bits of a 32-bit output word.
const unsigned SELECTION_WORD_BITS = 32;

} // namespace

CValveWithVoltageDropPrivate::CValveWithVoltageDropPrivate(IValve* Valve)
    : CDigitalIoValvePrivate(Valve), ValveSwitchTmr(1000, 1)
{
    ValveSwitchTmr.setAlarmCallback(cb::Callback0<bool>(this, &CValveWithVoltageDropPrivate::timerCallback));
}

bool CValveWithVoltageDropPrivate::timerCallback()
{
    std::lock_guard<std::mutex> Lock(LoweringMutex);
    // Once the destructor has set Closing, the valve is no longer used.
    if (Closing) {
        return false;
    }
    CValveWithVoltageDrop* const Valve = static_cast<CValveWithVoltageDrop*>(q_ptr);
    // Exceptions are logged rather than thrown because this runs on the timer's thread.
    try {
        Valve->lowerVoltage();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(Valve->deviceLogger(), "Voltage lowering of valve " << Valve->getName() << " failed: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(Valve->deviceLogger(), "Voltage lowering of valve " << Valve->getName() << " failed");
    }
    return false;
}

CValveWithVoltageDrop::CValveWithVoltageDrop(const std::string& Name)
    : CDigitalIoValve(Name, new CValveWithVoltageDropPrivate(nullptr))
{
}

CValveWithVoltageDrop::~CValveWithVoltageDrop()
{
    CValveWithVoltageDropPrivate* const d = d_func();
    {
        // Waits for a running lowering; none starts afterwards.
        std::lock_guard<std::mutex> Lock(d->LoweringMutex);
        d->Closing = true;
    }
    // The timer is stopped only after Closing is set, so a callback firing in between returns at
    // once.
    d->ValveSwitchTmr.stop();
}

void CValveWithVoltageDrop::switchToPosition(int TargetPosition)
{
    CDeviceAcessGuard Guard(this);
    CValveWithVoltageDropPrivate* const d = d_func();
    // Positions beyond a byte would wrap in the switch-off comparison.
    const int PositionCount = numberOfValvePositions();
    if (TargetPosition < 0 || TargetPosition >= PositionCount || TargetPosition > 255) {
        throwPositionOutOfRange(TargetPosition, PositionCount);
    }
    if (TargetPosition == actualValvePosition()) {
        return;
    }
    const uint8_t Index = static_cast<uint8_t>(TargetPosition);
    const bool SwitchOff = Index == d->SwitchOffPositionIndex;
    if (SwitchOff) {
        // Switch-off needs no later lowering, so a pending one is cancelled.
        d->ValveSwitchTmr.stop();
    } else if (d->VoltageDropEnabled) {
        // With the drop disabled no timer runs, and the high voltage stays selected until the next
        // switch to the switch-off position.
        d->ValveSwitchTmr.start();
    }
    // Example: Mask 0x4 and Value 0x4 give 0x4 (high) for a switch and 0x0 for switch-off; a Mask
    // of 0 adds no selection output to the write.
    const uint32_t Selection = SwitchOff ? (d->HighVoltageSelectionMask & ~d->HighVoltageSelectionValue)
                                         : (d->HighVoltageSelectionMask & d->HighVoltageSelectionValue);
    d->IoDevice->writeOutputs(d->OutputMask | d->HighVoltageSelectionMask, Selection | d->PositionBitfields[Index]);
    d->CurrentPosIndexCache = TargetPosition;
}

void CValveWithVoltageDrop::setProperties(const boost::property_tree::ptree& Properties)
{
    CDigitalIoValve::setProperties(Properties);
    CValveWithVoltageDropPrivate* const d = d_func();

    // VoltageLowerageTime must be a decimal integer that fits uint32_t; it becomes the timer's
    // interval.
    d->ValveSwitchTmr.setInterval(ValveConfiguration::readRequiredInteger<uint32_t>(Properties, "VoltageLowerageTime"));
    d->ValveSwitchTmr.setName(getName() + "_ValveSwitchTmr");

    // A HighVoltage element gives mask and value directly as decimal attributes; otherwise a
    // single output number selects high voltage by setting its bit.
    if (Properties.get_child_optional("HighVoltage")) {
        d->HighVoltageSelectionMask =
            ValveConfiguration::readRequiredInteger<uint32_t>(Properties, "HighVoltage.<xmlattr>.Mask");
        d->HighVoltageSelectionValue =
            ValveConfiguration::readRequiredInteger<uint32_t>(Properties, "HighVoltage.<xmlattr>.Value");
    } else {
        const uint8_t Output = ValveConfiguration::readRequiredInteger<uint8_t>(Properties, "DigitalOutHighVoltage");
        // Shifting 1u by 32 or more is undefined, so output numbers are limited to 0..31; e.g.
        // output 5 gives mask and value 0x20.
        if (Output >= SELECTION_WORD_BITS) {
            const std::string Message = "DigitalOutHighVoltage " + std::to_string(Output) + " of valve " + getName() +
                                        " is not an output of the 32-bit selection word";
            logExceptionThrown("CConfigurationException", Message);
            throw CConfigurationException(Message);
        }
        d->HighVoltageSelectionMask = 1u << Output;
        d->HighVoltageSelectionValue = 1u << Output;
    }

    d->SwitchOffPositionIndex = ValveConfiguration::readRequiredInteger<uint8_t>(Properties, "SwitchOffPositionIndex");
    // Without VoltageDropEnabled, the current setting (true by default) stays.
    if (const boost::optional<bool> Enabled = Properties.get_optional<bool>("VoltageDropEnabled")) {
        d->VoltageDropEnabled = *Enabled;
    }
}

void CValveWithVoltageDrop::disconnectFromDevice()
{
    CValveWithVoltageDropPrivate* const d = d_func();
    // A pending lowering is done now so the outputs are not left at high voltage once the device
    // is disconnected.
    if (d->ValveSwitchTmr.isStarted()) {
        d->ValveSwitchTmr.stop();
        d->timerCallback();
    }
    CDigitalIoValve::disconnectFromDevice();
}

void CValveWithVoltageDrop::enableVoltageDrop(bool Enable)
{
    d_func()->VoltageDropEnabled = Enable;
}

bool CValveWithVoltageDrop::isVoltageDropEnabled() const
{
    return d_func()->VoltageDropEnabled;
}

void CValveWithVoltageDrop::setVoltageLowerageMsecs(uint16_t Msecs)
{
    d_func()->ValveSwitchTmr.setInterval(Msecs);
}

void CValveWithVoltageDrop::setHighVoltageDigOutChannelNumber(uint8_t DigOutChannel, bool Set)
{
    if (DigOutChannel >= SELECTION_WORD_BITS) {
        const std::string Message = "High-voltage output number out of range.";
        logOutOfRangeThrown("COutOfRangeException", DigOutChannel, 0, SELECTION_WORD_BITS - 1, Message);
        throw COutOfRangeException(0, DigOutChannel, SELECTION_WORD_BITS - 1, Message);
    }
    CValveWithVoltageDropPrivate* const d = d_func();
    // Set selects high voltage on this output; clearing it empties the mask, so switches then
    // write no selection output. Example: channel 3 with Set gives 0x8 for both.
    d->HighVoltageSelectionValue = 1u << DigOutChannel;
    d->HighVoltageSelectionMask = Set ? d->HighVoltageSelectionValue : 0u;
}

void CValveWithVoltageDrop::setSwitchOffPositionIndex(uint8_t PositionIndex)
{
    d_func()->SwitchOffPositionIndex = PositionIndex;
}

void CValveWithVoltageDrop::lowerVoltage()
{
    CDeviceAcessGuard Guard(this);
    CValveWithVoltageDropPrivate* const d = d_func();
    const uint32_t Mask = d->HighVoltageSelectionMask;
    // Low voltage is every selection output whose high-voltage level is 0, e.g. Mask 0x6 and Value
    // 0x2 give 0x4.
    const uint32_t LowVoltage = Mask & ~d->HighVoltageSelectionValue;
    const int Position = actualValvePosition();
    if (Position < 0 || Position >= numberOfValvePositions()) {
        // No pattern to keep: only the selection outputs go low.
        d->IoDevice->writeOutputs(Mask, LowVoltage);
        return;
    }
    // The position's pattern is written again with the low selection, so the valve stays where it
    // was switched.
    d->IoDevice->writeOutputs(Mask | d->OutputMask, LowVoltage | d->PositionBitfields[static_cast<size_t>(Position)]);
}

std::string CValveWithVoltageDropFactory::getTypeName() const
{
    return "Vxl::CValveWithVoltageDrop";
}

IDeviceInterface* CValveWithVoltageDropFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CValveWithVoltageDrop(deviceNameFromProperties(Properties));
}

} // namespace Vxl
