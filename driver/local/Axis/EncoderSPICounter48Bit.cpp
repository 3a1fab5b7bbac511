/*
 * Turns one counter of an iC-MD chip into an encoder position. Reads go through the chip object at
 * 16 or 32 bits, then polarity and offset are applied in unsigned 32-bit arithmetic, so results
 * wrap instead of overflowing. The offset is kept in pulses, so a later setPulsesPerRevolution
 * does not rescale it, while revolutions() divides by the current value. The chip object is held
 * by shared_ptr, and the axis pointer is only stored and handed back.
 */
#include <driver/local/Axis/EncoderSPICounter48Bit.h>

#include <driver/local/Common/LocalDeviceSupport.h>

#include <common/Exceptions.h>

#include <pinora/chips/SpiQuadratureCounter48Bit.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace Vxl {

class CEncoderSPICounter48BitPrivate {
public:
    CEncoderSPICounter48BitPrivate(CEncoderSPICounter48Bit* Encoder,
                                   std::shared_ptr<Pinora::iC_MD::CSpiQuadratureCounter48Bit> Counter,
                                   uint8_t CounterIndex, CEncoderSPICounter48Bit::tGranularity Width)
        : q_ptr(Encoder), Encoder(std::move(Counter)), Counter(CounterIndex), Granularity(Width)
    {
    }

    CEncoderSPICounter48Bit* q_ptr;
    // Not owned; this class only stores and returns it.
    IAxisInterface* Axis = nullptr;
    std::shared_ptr<Pinora::iC_MD::CSpiQuadratureCounter48Bit> Encoder;
    // Index of the chip's counter, passed to every chip call.
    uint8_t Counter;
    int32_t PulsesPerRevolution = 2000;
    // Kept in pulses as the low 32 bits of the truncated product; added to every reading.
    int32_t CounterOffset = 0;
    CEncoderSPICounter48Bit::tPolarity Polarity = CEncoderSPICounter48Bit::POLARITY_POSITVE;
    CEncoderSPICounter48Bit::tGranularity Granularity;
};

CEncoderSPICounter48Bit::CEncoderSPICounter48Bit(std::shared_ptr<Pinora::iC_MD::CSpiQuadratureCounter48Bit> Encoder,
                                                 uint8_t Counter, tGranularity Granularity)
    : d(new CEncoderSPICounter48BitPrivate(this, std::move(Encoder), Counter, Granularity))
{
    // Runs after the private object is built; a null chip throws here, so every later method can
    // dereference Encoder.
    CNullPointerException::throwIfNull(d->Encoder.get(), "Encoder without counter chip");
}

CEncoderSPICounter48Bit::~CEncoderSPICounter48Bit() = default;

void CEncoderSPICounter48Bit::setAxis(IAxisInterface* Axis)
{
    d->Axis = Axis;
}

IAxisInterface* CEncoderSPICounter48Bit::axis() const
{
    return d->Axis;
}

void CEncoderSPICounter48Bit::setPulsesPerRevolution(int32_t PulsesPerRev)
{
    // Zero would make revolutions() divide by zero; negative values are accepted.
    if (PulsesPerRev == 0) {
        const std::string Message = "Pulses per revolution must not be 0";
        logExceptionThrown("std::invalid_argument", Message);
        throw std::invalid_argument(Message);
    }
    d->PulsesPerRevolution = PulsesPerRev;
}

int32_t CEncoderSPICounter48Bit::pulsesPerRevolution() const
{
    return d->PulsesPerRevolution;
}

void CEncoderSPICounter48Bit::setPolarity(tPolarity EncoderPolarity)
{
    d->Polarity = EncoderPolarity;
}

CEncoderSPICounter48Bit::tPolarity CEncoderSPICounter48Bit::polarity() const
{
    return d->Polarity;
}

void CEncoderSPICounter48Bit::setPositionOffset(double Revolutions)
{
    // Example: 2000 pulses per revolution and 1.25 revolutions give 2500, and -0.0007 revolutions
    // give trunc(-1.4) = -1.
    const double Pulses = std::trunc(static_cast<double>(d->PulsesPerRevolution) * Revolutions);
    // 2^63: the first value beyond a signed 64-bit number.
    const double Limit = 9223372036854775808.0;
    // A NaN, an infinite value or a value outside the int64 range would make the int64 conversion
    // undefined, so it is rejected before the offset changes.
    if (!std::isfinite(Pulses) || Pulses >= Limit || Pulses < -Limit) {
        const std::string Message = "Encoder position offset of " + std::to_string(Revolutions) +
                                    " revolutions out of range";
        logExceptionThrown("std::out_of_range", Message);
        throw std::out_of_range(Message);
    }
    // The chain int64, uint64, uint32, int32 keeps the low 32 bits without signed overflow: 2^32 +
    // 5 pulses store 5, and -1 stays -1.
    d->CounterOffset = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(Pulses))));
}

int32_t CEncoderSPICounter48Bit::positionOffset() const
{
    return d->CounterOffset;
}

void CEncoderSPICounter48Bit::reset()
{
    // Only the chip's count is cleared; polarity and CounterOffset still apply, so a read right
    // after returns the offset.
    const TErrCode Result = d->Encoder->clearCounter(d->Counter);
    if (Result < 0) {
        LocalDevice::throwDeviceAccessError(Result);
    }
}

int32_t CEncoderSPICounter48Bit::counterValue()
{
    int32_t Value = 0;
    TErrCode Result = 0;
    switch (d->Granularity) {
    case GRANULARITY_32:
        Result = d->Encoder->readPosition32(d->Counter, Value);
        break;
    // The signed 16-bit reading is sign-extended, so the raw count then only spans -32768 to 32767
    // before the offset is added.
    case GRANULARITY_16: {
        int16_t Narrow = 0;
        Result = d->Encoder->readPosition16(d->Counter, Narrow);
        Value = Narrow;
        break;
    }
    // Any value cast into tGranularity other than the two enumerators lands here, and nothing is
    // read from the chip.
    default: {
        const std::string Message = "Granularity " + std::to_string(static_cast<int>(d->Granularity)) +
                                    " not supported.";
        logExceptionThrown("std::invalid_argument", Message);
        throw std::invalid_argument(Message);
    }
    }
    if (Result < 0) {
        LocalDevice::throwDeviceAccessError(Result);
    }
    // Unsigned arithmetic makes negation and addition wrap modulo 2^32. Example: count 100,
    // negative polarity and offset 50 give -100 + 50 = -50.
    uint32_t Count = static_cast<uint32_t>(Value);
    if (d->Polarity != POLARITY_POSITVE) {
        Count = 0u - Count;
    }
    return static_cast<int32_t>(Count + static_cast<uint32_t>(d->CounterOffset));
}

double CEncoderSPICounter48Bit::revolutions()
{
    // Uses the count after polarity and offset: a count of 3000 at 2000 pulses per revolution
    // gives 1.5.
    return static_cast<double>(counterValue()) / static_cast<double>(d->PulsesPerRevolution);
}

} // namespace Vxl
