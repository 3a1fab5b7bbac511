#pragma once
// An encoder read from one counter of an iC-MD quadrature counter chip: the
// count with polarity and offset, and the count in revolutions.
#include <cstdint>
#include <memory>

namespace Pinora {
namespace iC_MD {
class CSpiQuadratureCounter48Bit;
}
} // namespace Pinora

namespace Vxl {

class IAxisInterface;
class CEncoderSPICounter48BitPrivate;

class CEncoderSPICounter48Bit {
public:
    enum tPolarity : int { POLARITY_POSITVE = 0, POLARITY_NEGATIVE = 1 };
    enum tGranularity : int { GRANULARITY_32 = 0, GRANULARITY_16 = 1 };

    // Counter: index of the chip's counter (0..2); Granularity: width of the
    // counter read. 2000 pulses per revolution, offset 0, positive polarity.
    CEncoderSPICounter48Bit(std::shared_ptr<Pinora::iC_MD::CSpiQuadratureCounter48Bit> Encoder, uint8_t Counter,
                            tGranularity Granularity);
    virtual ~CEncoderSPICounter48Bit();
    CEncoderSPICounter48Bit(const CEncoderSPICounter48Bit&) = delete;
    CEncoderSPICounter48Bit& operator=(const CEncoderSPICounter48Bit&) = delete;

    void setAxis(IAxisInterface* Axis);
    IAxisInterface* axis() const;
    // 0 throws std::invalid_argument and keeps the old value.
    void setPulsesPerRevolution(int32_t PulsesPerRev);
    int32_t pulsesPerRevolution() const;
    void setPolarity(tPolarity EncoderPolarity);
    tPolarity polarity() const;
    // The offset becomes pulses per revolution x Revolutions, truncated
    // toward zero, low 32 bits. A product that is not finite or beyond
    // 64 bits throws std::out_of_range and keeps the old offset.
    void setPositionOffset(double Revolutions);
    int32_t positionOffset() const;
    // Clears the chip's counter; the offset stays.
    void reset();
    // The count: the counter read at the configured width, negated with
    // negative polarity, plus the offset (wrapping in 32 bits). Read failures
    // throw CDeviceAccessException.
    int32_t counterValue();
    double revolutions();

private:
    std::unique_ptr<CEncoderSPICounter48BitPrivate> d;
};

} // namespace Vxl
