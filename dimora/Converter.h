// Converters between compatible units, and the one-off conversion record.
//
// concatenate(), hashCode() and getSymbol() are not virtual: the variant that
// runs is chosen by the declared class of the handle the call is made
// through. Through a general CConverterPtr the general rules apply.
#pragma once

#include <dimora/Global.h>

namespace dimora
{

class CConverter : public std::enable_shared_from_this<CConverter>
{
public:
    CConverter() = default;
    CConverter(const CConverter&) = delete;
    CConverter& operator=(const CConverter&) = delete;
    virtual ~CConverter();

    virtual CConverterPtr inverse() = 0;
    virtual double convert(double x) const = 0;
    virtual double derivative(double x) const = 0;
    virtual bool isLinear() const = 0;
    // Linear converters are equal when their slopes at zero have the same
    // single-precision bit pattern.
    virtual bool equals(CConverterPtr Other) const;

    // The process-wide identity converter, recognised by address.
    static CConverterPtr identity();

    // Single-precision bit pattern of the slope at zero.
    int hashCode() const;
    // Applies Converter first, then this converter.
    CConverterPtr concatenate(CConverterPtr Converter);
    // The general converter writes no text.
    string_t getSymbol(CUnitPtr SystemUnit) const;
};

class CIdentity : public CConverter
{
public:
    CConverterPtr inverse() override;
    double convert(double x) const override;
    double derivative(double x) const override;
    bool isLinear() const override;

    // Converter itself.
    CConverterPtr concatenate(CConverterPtr Converter);
};

class CCompound : public CConverter
{
public:
    // Applies first, then second; throws std::invalid_argument for an empty part.
    CCompound(CConverterPtr first, CConverterPtr second);

    const CConverterPtr& first() const { return m_First; }
    const CConverterPtr& second() const { return m_Second; }

    CConverterPtr inverse() override;
    double convert(double x) const override;
    double derivative(double x) const override;
    bool isLinear() const override;
    bool equals(CConverterPtr Other) const override;

private:
    CConverterPtr m_First;
    CConverterPtr m_Second;
};

class CAddConverter : public CConverter
{
public:
    explicit CAddConverter(double offset) : m_Offset(offset) {}

    double getOffset() const { return m_Offset; }

    CConverterPtr inverse() override;
    double convert(double x) const override;
    double derivative(double x) const override;
    bool isLinear() const override;
    bool equals(CConverterPtr Other) const override;

    // Two add converters merge into one with the summed offset.
    CConverterPtr concatenate(CConverterPtr Converter);
    int hashCode() const;
    // "[" symbol "+" offset "]"
    string_t getSymbol(CUnitPtr SystemUnit) const;

private:
    double m_Offset;
};

class CMultiplyConverter : public CConverter
{
public:
    explicit CMultiplyConverter(double Factor) : m_Factor(Factor) {}

    double factor() const { return m_Factor; }

    CConverterPtr inverse() override;
    double convert(double x) const override;
    double derivative(double x) const override;
    bool isLinear() const override;

    // Two multiply converters merge into one with the product of the factors.
    CConverterPtr concatenate(CConverterPtr Converter);
    // "[" symbol "*" factor "]"
    string_t getSymbol(CUnitPtr SystemUnit) const;

private:
    double m_Factor;
};

// A value with its unit, for a one-off conversion.
class Convert
{
public:
    Convert(double value, CUnitPtr unit) : m_Value(value), m_Unit(std::move(unit)) {}

    double to(CUnitPtr Unit) const;

private:
    double m_Value;
    CUnitPtr m_Unit;
};

} // namespace dimora
