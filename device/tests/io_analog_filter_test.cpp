// Moving-average and moving-median input filters and their creation from a
// Filter element.
#include <device/io/AnalogInFilter.h>
#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Vxl;
using boost::property_tree::ptree;

namespace {

// Quiet NaN used to show how each filter carries a NaN sample through its window.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Either attribute is left out when its argument is null, so tests can provoke missing-Type and
// missing-Values errors.
ptree filterElement(const char* Type, const char* Values)
{
    ptree Tree;
    if (Type) {
        Tree.put("<xmlattr>.Type", Type);
    }
    if (Values) {
        Tree.put("<xmlattr>.Values", Values);
    }
    return Tree;
}

// Returns one filtered output per sample, in input order.
std::vector<double> feed(IAnalogInFilterInterface& Filter, const std::vector<double>& Samples)
{
    std::vector<double> Results;
    for (double Sample : Samples) {
        Results.push_back(Filter.filteredValue(Sample));
    }
    return Results;
}

std::unique_ptr<IAnalogInFilterInterface> create(const char* Type, const char* Values)
{
    // createFilter either returns a new filter or throws, so the pointer only needs owning on
    // success.
    return std::unique_ptr<IAnalogInFilterInterface>(IAnalogInFilterInterface::createFilter(filterElement(Type, Values)));
}

struct FilterCase {
    const char* Type;
    const char* Values;
    std::vector<double> Samples;
    std::vector<double> Expected;
};

} // namespace

TEST(AnalogInFilter, WindowedFiltersGiveTheExpectedSequences)
{
    // The first sample fills the whole window. For example, average window 4 with 1,5,5,5 sees
    // 1,1,1,1 then 1,1,1,5 (avg 2) then 1,1,5,5 (avg 3). An even median window takes the sorted
    // element at index n/2: window 4 holding 1,1,2,3 gives 2. The 0.1, 0.2, 0.3 outputs show
    // single-precision rounding of the running sum.
    const FilterCase Cases[] = {
        {"Vxl::CAnalogInAverageFilter", "4", {1, 5, 5, 5, 5, 5}, {1, 2, 3, 4, 5, 5}},
        {"Vxl::CAnalogInAverageFilter",
         "3",
         {0.1, 0.2, 0.3},
         {0.10000000149011612, 0.13333334028720856, 0.20000000298023224}},
        {"Vxl::CAnalogInAverageFilter", "1", {1, 2, 3}, {1, 2, 3}},
        {"Vxl::CAnalogInMedianFilter", "3", {5, 1, 1, 9, 9}, {5, 5, 1, 1, 9}},
        {"Vxl::CAnalogInMedianFilter", "4", {1, 2, 3, 4}, {1, 1, 2, 3}},
        {"Vxl::CAnalogInMedianFilter", "2", {1, 2, 3}, {1, 2, 3}},
        {"Vxl::CAnalogInMedianFilter", "1", {4, -2, 7.5}, {4, -2, 7.5}},
    };
    for (const FilterCase& C : Cases) {
        SCOPED_TRACE(std::string(C.Type) + " window " + C.Values);
        auto Filter = create(C.Type, C.Values);
        const std::vector<double> Results = feed(*Filter, C.Samples);
        ASSERT_EQ(Results.size(), C.Expected.size());
        for (std::size_t i = 0; i < Results.size(); ++i) {
            EXPECT_EQ(Results[i], C.Expected[i]) << "sample " << i;
        }
    }
}

TEST(AnalogInFilter, AverageKeepsTheRoundingResidueOfItsRunningSum)
{
    // With window 1 every output is the running sum after adding the new sample and removing the
    // old one, so the rounding residue shows directly.
    CAnalogInAverageFilter Filter(1);
    EXPECT_EQ(Filter.filteredValue(0.1), 0.10000000149011612);
    // The sum keeps 0.1 rounded to single precision; removing the exact 0.1
    // leaves the residue 1.4901161193847656e-9, to which 1e-9 is added.
    EXPECT_EQ(Filter.filteredValue(1e-9), 2.4901161133072947e-09);
}

TEST(AnalogInFilter, PassThroughFilterReturnsTheSample)
{
    CAnalogInNullFilter Filter;
    EXPECT_EQ(feed(Filter, {0.1, -3, 1e300}), (std::vector<double>{0.1, -3, 1e300}));
}

TEST(AnalogInFilter, AverageRecoversFromANaNSample)
{
    // Window 3 starts as 1,1,1; the NaN stays in the window for samples 1 to 3, and at sample 4 it
    // has dropped out, so the output is 1 again rather than NaN for good.
    auto Filter = create("Vxl::CAnalogInAverageFilter", "3");
    const std::vector<double> Results = feed(*Filter, {1, NaN, 1, 1, 1});
    EXPECT_EQ(Results[0], 1);
    EXPECT_TRUE(std::isnan(Results[1]));
    EXPECT_TRUE(std::isnan(Results[2]));
    EXPECT_TRUE(std::isnan(Results[3]));
    EXPECT_EQ(Results[4], 1);

    // Samples beyond the single-precision range behave alike.
    CAnalogInAverageFilter Huge(2);
    EXPECT_EQ(Huge.filteredValue(1), 1);
    EXPECT_TRUE(std::isinf(Huge.filteredValue(1e300)));
    EXPECT_TRUE(std::isinf(Huge.filteredValue(1)));
    EXPECT_EQ(Huge.filteredValue(1), 1);
}

TEST(AnalogInFilter, MedianSortsNaNAfterEveryNumber)
{
    CAnalogInMedianFilter Three(3);
    EXPECT_EQ(Three.filteredValue(2), 2);
    EXPECT_EQ(Three.filteredValue(NaN), 2);   // 2, 2, NaN
    EXPECT_TRUE(std::isnan(Three.filteredValue(NaN))); // 2, NaN, NaN
    EXPECT_TRUE(std::isnan(Three.filteredValue(1))); // 1, NaN, NaN
    EXPECT_EQ(Three.filteredValue(0), 1);            // 1, 0, NaN
    CAnalogInMedianFilter Seven(7);
    const std::vector<double> Samples = {NaN, 3, NaN, -1, NaN, 5, 0, NaN, 2, 8};
    double Last = 0;
    for (double Sample : Samples) {
        Last = Seven.filteredValue(Sample);
    }
    // Window NaN, 2, 8, -1, NaN, 5, 0 sorts to -1, 0, 2, 5, 8, NaN, NaN.
    EXPECT_EQ(Last, 5);
}

TEST(AnalogInFilter, CreationErrors)
{
    // Every refused creation must also log an error on ExceptionLogger with the exception type and
    // message.
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    // The pass-through filter is not a registered name, so createFilter refuses it just like an
    // unknown one; it can only be constructed directly.
    const std::pair<const char*, const char*> BadTypes[] = {
        {"Median", "Filter of type Median does not exist in registry"},
        {"Vxl::CAnalogInNullFilter", "Filter of type Vxl::CAnalogInNullFilter does not exist in registry"},
    };
    for (const auto& Bad : BadTypes) {
        try {
            create(Bad.first, "3");
            FAIL() << Bad.first;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), Bad.second);
        }
        EXPECT_TRUE(Capture.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                     std::string("Exception std::invalid_argument thrown: ") + Bad.second));
    }
    for (const char* Type : {"Vxl::CAnalogInAverageFilter", "Vxl::CAnalogInMedianFilter"}) {
        // 0 and 65536 are refused while 1 and 65535 are accepted, so the window size must lie in
        // 1..65535.
        for (const char* Values : {"0", "65536"}) {
            SCOPED_TRACE(std::string(Type) + " " + Values);
            try {
                create(Type, Values);
                FAIL() << "no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), std::string("Invalid number of filter values ") + Values);
            }
            EXPECT_TRUE(Capture.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                         std::string("Exception std::invalid_argument thrown: Invalid number of "
                                                     "filter values ") +
                                             Values));
        }
        EXPECT_NO_THROW(create(Type, "65535"));
        // A missing Values attribute surfaces as the property tree's bad-path error and a
        // non-numeric one as its bad-data error; neither is turned into invalid_argument.
        EXPECT_THROW(create(Type, nullptr), boost::property_tree::ptree_bad_path);
        EXPECT_THROW(create(Type, "x"), boost::property_tree::ptree_bad_data);
    }
    // A missing Type attribute fails the same way.
    EXPECT_THROW(create(nullptr, "3"), boost::property_tree::ptree_bad_path);
    // The median constructor itself refuses a zero-sized window.
    EXPECT_THROW(CAnalogInMedianFilter(0), std::invalid_argument);
}
