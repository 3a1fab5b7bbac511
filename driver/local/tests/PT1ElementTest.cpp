/*
 * Checks the first-order lag element against the closed form y = target - (target - y0) x exp(-t /
 * tau). The fixture hands each element a clock that returns m_Now, which only advance_ms moves, so
 * every read sees exactly the elapsed time the test chose. A write sets a new target from the
 * output reached so far; reads only evaluate the course; non-finite inputs and time constants are
 * refused with a warning.
 */
#include "LoopTestDoubles.h"

#include <driver/local/controller/PT1Element.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

using VxlLoopTest::parseXml;

class PT1 : public ::testing::Test {
protected:
    Vxl::CPT1Element::tClock clock()
    {
        // The lambda captures this, so it must not outlive the fixture; every element in these
        // tests lives inside one test.
        return [this] { return m_Now; };
    }
    void advance_ms(int Ms) { m_Now += std::chrono::milliseconds(Ms); }
    // The output one second after a unit step.
    double stepResponseAfterOneSecond(Vxl::CPT1Element& Element)
    {
        Element.write(1.0);
        advance_ms(1000);
        return Element.readInputValue();
    }

    // The clock starts one hour after the zero time point and only ever moves forward.
    std::chrono::steady_clock::time_point m_Now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
};

TEST_F(PT1, StepResponse)
{
    Vxl::CPT1Element Element("plant", 1.0, clock());
    EXPECT_EQ(0.0, Element.readInputValue());
    advance_ms(500);
    // With a target of 0 and a start of 0, elapsed time alone leaves the output at 0.
    EXPECT_EQ(0.0, Element.readInputValue());

    const double First = stepResponseAfterOneSecond(Element);
    EXPECT_NEAR(1.0 - std::exp(-1.0), First, 1e-4);
    EXPECT_NEAR(0.6321, First, 1e-4);
    EXPECT_EQ(First, Element.readInputValue());
    advance_ms(1000);
    // Two seconds after the step with tau 1 s: 1 - exp(-2) = 0.8647.
    EXPECT_NEAR(0.8647, Element.readInputValue(), 1e-4);
}

TEST_F(PT1, ReadsDoNotChangeTheCourse)
{
    Vxl::CPT1Element Read("a", 0.5, clock());
    Vxl::CPT1Element Unread("b", 0.5, clock());
    Read.write(2.0);
    Unread.write(2.0);
    for (int Step = 0; Step < 10; ++Step) {
        advance_ms(37);
        Read.readInputValue();
    }
    // Reading every 37 ms gives, within 1e-12, the same output as one read at the end, so reads do
    // not advance the course step by step.
    EXPECT_NEAR(Unread.readInputValue(), Read.readInputValue(), 1e-12);

    // A new input continues from the output reached.
    const double Reached = Read.readInputValue();
    Read.write(0.0);
    EXPECT_EQ(Reached, Read.readInputValue());
    advance_ms(500);
    // With tau 0.5 s, 500 ms is one time constant: the output decays from Reached to Reached x
    // exp(-1).
    EXPECT_NEAR(Reached * std::exp(-1.0), Read.readInputValue(), 1e-9);
}

TEST_F(PT1, NonFiniteInputIsNotTaken)
{
    VxlTest::LogCapture Log({"LocalLogger"});
    Vxl::CPT1Element Element("plant", 1.0, clock());
    Element.write(1.0);
    Element.write(std::nan(""));
    Element.write(std::nan(""));
    advance_ms(1000);
    // Both NaN writes are ignored, so the course stays on the target 1; one warning covers the
    // pair.
    EXPECT_NEAR(1.0 - std::exp(-1.0), Element.readInputValue(), 1e-9);
    EXPECT_EQ(1u, Log.records("LocalLogger").size());
}

TEST_F(PT1, TimeConstantFromXml)
{
    struct Case {
        const char* Xml;
        double Expected;
        bool Warns;
    };
    const double OneSecond = 1.0 - std::exp(-1.0);
    // A missing or non-numeric time constant falls back to 1 s without a warning; 0 and -1 also
    // give 1 s but warn. 2 s gives 1 - exp(-0.5) after one second.
    for (const Case& C : {Case{"", OneSecond, false}, Case{"<TimeConstant_s>abc</TimeConstant_s>", OneSecond, false},
                          Case{"<TimeConstant_s>0</TimeConstant_s>", OneSecond, true},
                          Case{"<TimeConstant_s>-1</TimeConstant_s>", OneSecond, true},
                          Case{"<TimeConstant_s>2</TimeConstant_s>", 1.0 - std::exp(-0.5), false}}) {
        VxlTest::LogCapture Log({"LocalLogger"});
        Vxl::CPT1Element Element(parseXml(std::string("<Input><Type>Vxl::CPT1Element</Type>") + C.Xml + "</Input>")
                                     .get_child("Input"),
                                 clock());
        EXPECT_NEAR(C.Expected, stepResponseAfterOneSecond(Element), 1e-9) << C.Xml;
        EXPECT_EQ(C.Warns, !Log.records("LocalLogger").empty()) << C.Xml;
    }

    VxlTest::LogCapture Log({"LocalLogger"});
    // A NaN time constant passed to the constructor also falls back to 1 s and logs one record.
    Vxl::CPT1Element NotFinite("x", std::nan(""), clock());
    EXPECT_NEAR(OneSecond, stepResponseAfterOneSecond(NotFinite), 1e-9);
    EXPECT_EQ(1u, Log.records("LocalLogger").size());
}

} // namespace
