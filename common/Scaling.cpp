/*
 * Converts between raw device values and scaled values, and builds scalings by type name from a
 * Boost property tree. createScaling reads the type name, fetches its factory from a process-wide
 * registry, builds the object, then passes the same tree to its setProperties, so each type reads
 * its own parameters after construction. CLinearScaling applies factor * raw + offset, the two
 * Pt100 classes convert resistance or converter counts to degrees Celsius by formula, and
 * CNTC10KScaling interpolates in a resistance table. Every conversion returns its argument
 * unchanged while the inherited active flag is off.
 */
#include <common/LinearScaling.h>
#include <common/NTC10KScaling.h>
#include <common/Pt100Scaling.h>

#include <common/Exceptions.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace Vxl {

namespace pt = boost::property_tree;

// --- IScalingInterface -------------------------------------------------------

void IScalingInterface::setProperties(const pt::ptree& /*Properties*/) {}

tScalingFactoryMap& IScalingInterface::scalingFactoryRegistry()
{
    // Built on first use. If a caller inserts an entry before the first lookup, the map is not
    // empty and the built-in entries are never added; if the map is cleared later, the next call
    // fills them in again.
    static tScalingFactoryMap Registry;
    if (Registry.empty()) {
        Registry["Vxl::CLinearScaling"] = [](const pt::ptree&) -> IScalingInterface* {
            return new CLinearScaling(1.0, 0.0);
        };
        // Of the scaling classes in this file, only the linear and the Tolvex Pt100 types are
        // registered here.
        Registry["Vxl::CTolvexPt100Scaling"] = [](const pt::ptree&) -> IScalingInterface* {
            return new CTolvexPt100Scaling();
        };
    }
    return Registry;
}

ScalingFactoryFunction IScalingInterface::scalingFactory(const std::string& TypeName)
{
    const tScalingFactoryMap& Registry = scalingFactoryRegistry();
    const auto It = Registry.find(TypeName);
    // A registered but empty std::function is rejected like an unknown name, so callers never
    // receive a factory they cannot call.
    if (It == Registry.end() || !It->second) {
        const std::string Message = "Scaling type " + TypeName + " not supported";
        logExceptionThrown("std::invalid_argument", Message);
        throw std::invalid_argument(Message);
    }
    return It->second;
}

IScalingInterface* IScalingInterface::createScaling(const pt::ptree& Properties)
{
    const std::string TypeName =
        Properties.get<std::string>("Scaling.<xmlattr>.Type", "Vxl::CLinearScaling");
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CfgLogger")),
                    "Creating scaling interface " << TypeName);
    // The unique_ptr deletes the object if the null check or setProperties throws; ownership
    // passes to the caller only after configuration has succeeded.
    std::unique_ptr<IScalingInterface> Scaling(scalingFactory(TypeName)(Properties));
    CNullPointerException::throwIfNull(Scaling.get(),
                                       "Scaling factory " + TypeName + " created no scaling");
    Scaling->setProperties(Properties);
    return Scaling.release();
}

// --- CLinearScaling ----------------------------------------------------------

CLinearScaling::CLinearScaling(double Factor, double Offset)
    : m_fScalingFactor(Factor), m_fScalingOffset(Offset)
{
}

CLinearScaling::CLinearScaling(const CPoint& Point1, const CPoint& Point2)
    : m_fScalingFactor(1.0), m_fScalingOffset(0.0)
{
    setupFromTwoPoints(Point1, Point2);
}

double CLinearScaling::getScaledValue(double Raw) const
{
    if (!m_ScalingActive) {
        return Raw;
    }
    return Raw * m_fScalingFactor + m_fScalingOffset;
}

double CLinearScaling::getUnscaledValue(double Scaled) const
{
    if (!m_ScalingActive) {
        return Scaled;
    }
    return (Scaled - m_fScalingOffset) / m_fScalingFactor;
}

void CLinearScaling::setScalingFactor(double Factor)
{
    m_fScalingFactor = Factor;
    m_ScalingChangedSignal();
}

void CLinearScaling::setScalingOffset(double Offset)
{
    m_fScalingOffset = Offset;
    m_ScalingChangedSignal();
}

void CLinearScaling::setupFromTwoPoints(const CPoint& Point1, const CPoint& Point2)
{
    const double Dx = Point2.x() - Point1.x();
    // Slope through both points, offset fitted to point 1. Example: (4, 0) and (20, 100) give
    // factor 100 / 16 = 6.25 and offset 0 - 6.25 * 4 = -25. If the x values lie within 1e-12 of
    // each other, the factor falls back to 1.
    m_fScalingFactor = std::fabs(Dx) <= 1e-12 ? 1.0 : (Point2.y() - Point1.y()) / Dx;
    m_fScalingOffset = Point1.y() - m_fScalingFactor * Point1.x();
    m_ScalingChangedSignal();
}

void CLinearScaling::reset()
{
    // Unlike the setters, reset emits no changed signal.
    m_fScalingFactor = 1.0;
    m_fScalingOffset = 0.0;
}

void CLinearScaling::setProperties(const pt::ptree& Properties)
{
    // Missing entries and text that is not a number count as absent.
    const auto X1 = Properties.get_optional<double>("Scaling.<xmlattr>.x1");
    const auto Y1 = Properties.get_optional<double>("Scaling.<xmlattr>.y1");
    const auto X2 = Properties.get_optional<double>("Scaling.<xmlattr>.x2");
    const auto Y2 = Properties.get_optional<double>("Scaling.<xmlattr>.y2");
    // Precedence: all four point attributes, then both ScalingFactor and ScalingOffset elements,
    // then the Factor and Offset attributes one at a time. An incomplete point set or pair is
    // ignored, not mixed in.
    if (X1 && Y1 && X2 && Y2) {
        setupFromTwoPoints(CPoint(*X1, *Y1), CPoint(*X2, *Y2));
        return;
    }
    const auto Factor = Properties.get_optional<double>("ScalingFactor");
    const auto Offset = Properties.get_optional<double>("ScalingOffset");
    if (Factor && Offset) {
        setScalingFactor(*Factor);
        setScalingOffset(*Offset);
        return;
    }
    // Each absent attribute keeps the current coefficient, so a tree with none of these keys
    // changes nothing but still emits the changed signal twice.
    setScalingFactor(Properties.get_optional<double>("Scaling.<xmlattr>.Factor")
                         .value_or(m_fScalingFactor));
    setScalingOffset(Properties.get_optional<double>("Scaling.<xmlattr>.Offset")
                         .value_or(m_fScalingOffset));
}

namespace {
bool fuzzyEqual(double A, double B)
{
    // Relative tolerance of 1e-12 of the smaller magnitude: 1 and 1 + 1e-13 compare equal, 1 and
    // 1.00001 do not. If either value is 0, only an exact 0 on the other side passes.
    return std::fabs(A - B) * 1000000000000.0 <= std::min(std::fabs(A), std::fabs(B));
}
} // namespace

bool operator==(const CLinearScaling& Left, const CLinearScaling& Right)
{
    return fuzzyEqual(Left.getScalingFactor(), Right.getScalingFactor()) &&
           fuzzyEqual(Left.getScalingOffset(), Right.getScalingOffset());
}

bool operator!=(const CLinearScaling& Left, const CLinearScaling& Right)
{
    return !(Left == Right);
}

// --- Pt100 -------------------------------------------------------------------

double CPt100Scaling::getScaledValue(double R) const
{
    if (!m_ScalingActive) {
        return R;
    }
    if (R >= 100.0) {
        // From 100 ohm up, the quadratic in getUnscaledValue is solved for T, so this branch is
        // its exact inverse. Example: R = 138.5 gives 3367.82 - sqrt(11342221.26 - 663564), about
        // 100 degrees, and getUnscaledValue(100) = 100 + 39.08 - 0.58 = 138.5.
        return 3367.821440882454 - std::sqrt(11342221.257667571 - (R - 100.0) / 5.802e-5);
    }
    // Below 100 ohm a cubic in R is used; at R = 100 it gives -242.078 + 222.764 + 24.984 - 5.67,
    // about 0, so both branches meet at 0 degrees.
    return -242.078 + 2.22764 * R + 0.0024984 * R * R - 5.67e-6 * R * R * R;
}

double CPt100Scaling::getUnscaledValue(double T) const
{
    if (!m_ScalingActive) {
        return T;
    }
    const double R = 100.0 + 0.390802 * T - 5.802e-5 * T * T;
    if (T >= 0.0) {
        return R;
    }
    // Below 0 degrees a further term is added; it vanishes at T = 0, so the branches meet at 100
    // ohm.
    return R - 4.2735e-10 * (T - 100.0) * T * T * T;
}

double CTolvexPt100Scaling::getScaledValue(double Raw) const
{
    if (!m_ScalingActive) {
        return Raw;
    }
    // Counts to volts for a 15-bit converter with 5 V full scale, then volts to ohms by the
    // inverse of the relation in getUnscaledValue. Example: Raw 8274 gives about 1.2626 V and
    // about 100.0 ohm, hence about 0 degrees.
    const double V = Raw * 5.0 / 32767.0;
    const double R = (20000.0 * V + 24500.0) / (498.775 - V);
    return CPt100Scaling::getScaledValue(R);
}

double CTolvexPt100Scaling::getUnscaledValue(double T) const
{
    if (!m_ScalingActive) {
        return T;
    }
    const double R = CPt100Scaling::getUnscaledValue(T);
    const double V = 500.0 * R / (R + 20000.0) - 1.225;
    // Rounds half up to whole counts. Example: 0 degrees gives R = 100, V = 50000 / 20100 - 1.225,
    // about 1.2626, and 8274.08 counts, returned as 8274.
    return std::floor(V * 32767.0 / 5.0 + 0.5);
}

// --- NTC 10k -----------------------------------------------------------------

namespace {
const double kNtcTable[CNTC10KScaling::TableSize] = {
    205200, 154800, 117900, 90690, 70370, 55070, 43440, 34530, 27640, 22270, 18060, 14740,
    12110,  10000,  8309,   6941,  5828,  4916,  4165,  3543,  3027,  2595,  2233,  1929,
    1672,   1451,   1261,   1097,  956.3, 835.7, 731.7, 642.1, 565.0, 498.6};
} // namespace

CNTC10KScaling::CNTC10KScaling()
    : m_DeltaTemperature(5), m_MinTemperature(-40.0), m_MaxTemperature(125.0)
{
    // Each instance copies the 34 descending resistances; index i stands for -40 + 5 * i degrees,
    // so the table spans -40 to 125.
    std::copy(std::begin(kNtcTable), std::end(kNtcTable), m_ResistanceLookUpTable);
}

double CNTC10KScaling::getScaledValue(double R) const
{
    if (!m_ScalingActive || std::isnan(R)) {
        return R;
    }
    // Function-local statics: computed on the first call that gets this far, then shared by all
    // instances.
    static const double MaxResistance =
        *std::max_element(m_ResistanceLookUpTable, m_ResistanceLookUpTable + TableSize);
    static const double MinResistance =
        *std::min_element(m_ResistanceLookUpTable, m_ResistanceLookUpTable + TableSize);
    // Resistances beyond the table clamp: at or above the largest entry gives -40 degrees, at or
    // below the smallest gives 125.
    if (R >= MaxResistance) {
        return m_MinTemperature;
    }
    if (R <= MinResistance) {
        return m_MaxTemperature;
    }
    // Bisection over the descending table.
    int Left = 0;
    int Right = TableSize - 1;
    while (Right >= Left) {
        const int Mid = (Left + Right) / 2;
        // The table descends, so a resistance below the middle entry lies at a higher index, which
        // is a higher temperature. An exact match returns its grid temperature: 10000 at index 13
        // gives 25.
        if (R < m_ResistanceLookUpTable[Mid]) {
            Left = Mid + 1;
        } else if (R > m_ResistanceLookUpTable[Mid]) {
            Right = Mid - 1;
        } else {
            return m_MinTemperature + m_DeltaTemperature * Mid;
        }
    }
    // Here Right == Left - 1 and table[Right] > R > table[Left].
    const double TLeft = m_MinTemperature + m_DeltaTemperature * Left;
    const double TRight = m_MinTemperature + m_DeltaTemperature * Right;
    const double RLeft = m_ResistanceLookUpTable[Left];
    const double RRight = m_ResistanceLookUpTable[Right];
    // Linear interpolation between the two neighbours. Example: R = 9000 ends with Right = 13
    // (10000, 25 degrees) and Left = 14 (8309, 30 degrees), giving 25 + (-1000) * 5 / (-1691),
    // about 27.96.
    return TRight + (R - RRight) * (TLeft - TRight) / (RLeft - RRight);
}

double CNTC10KScaling::getUnscaledValue(double T) const
{
    if (!m_ScalingActive || std::isnan(T)) {
        return T;
    }
    if (T >= m_MaxTemperature) {
        return m_ResistanceLookUpTable[TableSize - 1];
    }
    if (T <= m_MinTemperature) {
        return m_ResistanceLookUpTable[0];
    }
    const double Steps = (T - m_MinTemperature) / m_DeltaTemperature;
    // A multiple of 5 lands on a grid point; since -40 is also a multiple of 5, Steps is then a
    // whole number.
    if (std::fmod(T, static_cast<double>(m_DeltaTemperature)) == 0.0) {
        return m_ResistanceLookUpTable[static_cast<int>(Steps)];
    }
    const int I = std::min(static_cast<int>(Steps), TableSize - 2);
    const double T0 = m_MinTemperature + m_DeltaTemperature * I;
    const double R0 = m_ResistanceLookUpTable[I];
    const double R1 = m_ResistanceLookUpTable[I + 1];
    return R0 + (T - T0) * (R1 - R0) / m_DeltaTemperature;
}

} // namespace Vxl
