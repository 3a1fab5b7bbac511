/*
 * Tests two control loops, each built from a Parameters XML element, fed one input value per
 * process() call and checked through the writes they make to a recording output. The TwoLevel
 * fixture checks switching between U_Up and U_Down around a band set by Setpoint, LowerThreshold
 * and UpperThreshold. It also covers a disabled value that matches neither level, disabling while
 * at the upper level, NaN input, and a change of parameters. The Conditional fixture checks that
 * the setpoint is passed while the input lies between the optional limits and U_Disabled outside
 * them. It re-entry needs the input to come back inside by Threshold, and non-finite input counts
 * as out of range. Both fixtures check XML errors and the rejection of a parameter object of the
 * wrong type.
 */
#include "LoopTestDoubles.h"

#include <driver/local/controller/ConditionalControlLoop.h>
#include <driver/local/controller/TwoLevelControlLoop.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace {

using VxlLoopTest::parseXml;
using VxlLoopTest::RecordingOutput;
using VxlLoopTest::ScriptedInput;

// Wraps the attributes in a Loop/Parameters element and hands the Loop child to the constructor.
// Parse and lookup exceptions reach the caller, and the error tests rely on that.
template <class Loop>
std::unique_ptr<Loop> build(const std::string& Attributes)
{
    return std::unique_ptr<Loop>(new Loop(parseXml("<Loop><Parameters " + Attributes + "/></Loop>").get_child("Loop")));
}

class TwoLevel : public ::testing::Test {
protected:
    // Input and output are attached before enabling. DisabledU lets a test pick a disabled value
    // that is neither U_Up (1) nor U_Down (0).
    void make(const std::string& DisabledU = "0")
    {
        m_Loop = build<Vxl::CTwoLevelControlLoop>("SampleTime_ms=\"5\" Setpoint=\"50\" LowerThreshold=\"3\" "
                                                  "UpperThreshold=\"2\" U_Up=\"1\" U_Down=\"0\" U_Disabled=\"" +
                                                  DisabledU + "\"");
        m_Loop->setInput(m_Input);
        m_Loop->setOutput(m_Output);
        m_Loop->setEnabled(true);
    }
    // Each value is written to the scripted input and followed by exactly one process() call, so
    // each entry is one sample.
    void samples(std::initializer_list<double> Values)
    {
        for (const double Y : Values) {
            m_Input->Value = Y;
            m_Loop->process();
        }
    }

    std::shared_ptr<ScriptedInput> m_Input = std::make_shared<ScriptedInput>();
    std::shared_ptr<RecordingOutput> m_Output = std::make_shared<RecordingOutput>();
    std::unique_ptr<Vxl::CTwoLevelControlLoop> m_Loop;
};

TEST_F(TwoLevel, SwitchesWithHysteresis)
{
    make();
    EXPECT_EQ(Vxl::IControlLoop::TYPE_TWO_LEVEL, m_Loop->controlType());
    EXPECT_EQ("Vxl::CTwoLevelControlLoop", m_Loop->getTypeName());
    EXPECT_EQ(5, m_Loop->sampleTime_ms());
    EXPECT_EQ(50.0, m_Loop->readSetpoint());
    // With setpoint 50 the expected writes match a lower switch point of 47 and an upper one of
    // 52. 46.9 is below 47 and writes 1, and 52.1 is above 52 and writes 0. 48, 52 and 47 cause no
    // write, so both switch points are exclusive.
    samples({48, 46.9, 52, 52.1, 47});
    EXPECT_EQ((std::vector<double>{1, 0}), m_Output->Writes);
    EXPECT_EQ(0.0, m_Loop->readControlValue());
}

TEST_F(TwoLevel, AControlValueOfNeitherLevelNeverSwitches)
{
    // The disabled value 5 is the starting control value, and 0 and 100 then produce no write at
    // all.
    make("5");
    EXPECT_EQ(5.0, m_Loop->readControlValue());
    samples({0, 100, 0});
    EXPECT_TRUE(m_Output->Writes.empty());

    m_Loop->setManualMode(true);
    // The manual write puts 0, a real level, on the output, and after that 40 (below 47) switches
    // up to 1 in automatic mode.
    m_Loop->writeFixedControlValue(0.0);
    m_Loop->setManualMode(false);
    samples({40});
    EXPECT_EQ((std::vector<double>{0, 1}), m_Output->Writes);
}

TEST_F(TwoLevel, DisabledAtTheUpperLevelContinuesFromTheDisabledValue)
{
    make();
    samples({40});
    ASSERT_EQ(1.0, m_Loop->readControlValue());
    // Disabling writes the disabled value 0, and re-enabling writes nothing. That is why the list
    // reads {1, 0} before the next samples.
    m_Loop->setEnabled(false);
    m_Loop->setEnabled(true);
    EXPECT_EQ((std::vector<double>{1, 0}), m_Output->Writes);
    // Starting from 0, 48 stays inside the band and 46 drops below 47, so the loop switches up
    // again.
    samples({48, 46});
    EXPECT_EQ((std::vector<double>{1, 0, 1}), m_Output->Writes);
}

TEST_F(TwoLevel, NotANumberNeverSwitches)
{
    make();
    // Only the 40 produces a write. Neither NaN sample changes the level, before or after it.
    samples({std::numeric_limits<double>::quiet_NaN(), 40, std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ((std::vector<double>{1}), m_Output->Writes);
}

TEST_F(TwoLevel, XmlAndParameterErrors)
{
    // A U_Up of 1.5 is refused as bad data.
    EXPECT_THROW(build<Vxl::CTwoLevelControlLoop>("SampleTime_ms=\"5\" Setpoint=\"50\" LowerThreshold=\"3\" "
                                                  "UpperThreshold=\"2\" U_Up=\"1.5\" U_Down=\"0\" U_Disabled=\"0\""),
                 boost::property_tree::ptree_bad_data);
    // Leaving out U_Disabled is refused as a missing path.
    EXPECT_THROW(build<Vxl::CTwoLevelControlLoop>("SampleTime_ms=\"5\" Setpoint=\"50\" LowerThreshold=\"3\" "
                                                  "UpperThreshold=\"2\" U_Up=\"1\" U_Down=\"0\""),
                 boost::property_tree::ptree_bad_path);

    make();
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // The parameter values are saved so that the rejected call can be shown to leave them
    // unchanged.
    const Vxl::tDoubleVector Before = m_Loop->parameters().data();
    try {
        m_Loop->setParameters(Vxl::CPIDParameters("p"));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& Error) {
        EXPECT_STREQ("Parameters is not of type Vxl::CTwoLevelParameters", Error.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::invalid_argument thrown: Parameters is not of type "
                             "Vxl::CTwoLevelParameters"));
    // The wrong-type call throws, logs one error through ExceptionLogger and keeps the old values.
    EXPECT_EQ(Before, m_Loop->parameters().data());

    Vxl::CTwoLevelParameters Next;
    Next.setName("n");
    Next.setSampleTime(7);
    // A default CTwoLevelParameters with only the name and sample time set is accepted. The
    // setpoint read back stays 50.
    m_Loop->setParameters(Next);
    EXPECT_EQ(7, m_Loop->sampleTime_ms());
    EXPECT_EQ("n", m_Loop->parameters().name());
    EXPECT_EQ(50.0, m_Loop->readSetpoint());
}

class Conditional : public ::testing::Test {
protected:
    void make(const std::string& Limits)
    {
        m_Loop = build<Vxl::CConditionalControlLoop>("SampleTime_ms=\"5\" Setpoint=\"7\" U_Disabled=\"0\" " + Limits);
        m_Loop->setInput(m_Input);
        m_Loop->setOutput(m_Output);
        m_Loop->setEnabled(true);
    }
    // Records the control value after each sample, so that values which cause no output write are
    // still checked.
    std::vector<double> controlValues(std::initializer_list<double> Values)
    {
        std::vector<double> U;
        for (const double Y : Values) {
            m_Input->Value = Y;
            m_Loop->process();
            U.push_back(m_Loop->readControlValue());
        }
        return U;
    }

    std::shared_ptr<ScriptedInput> m_Input = std::make_shared<ScriptedInput>();
    std::shared_ptr<RecordingOutput> m_Output = std::make_shared<RecordingOutput>();
    std::unique_ptr<Vxl::CConditionalControlLoop> m_Loop;
};

TEST_F(Conditional, PassesTheSetpointInsideTheRange)
{
    make("LowerLimit=\"10\" UpperLimit=\"20\" Threshold=\"1\"");
    EXPECT_EQ(Vxl::IControlLoop::TYPE_CONDITIONAL, m_Loop->controlType());
    EXPECT_EQ("Vxl::CConditional", m_Loop->getTypeName());
    EXPECT_EQ(5, m_Loop->sampleTime_ms());
    // Limits 10 and 20 with threshold 1 give these results. 20.5 leaves the range and 19.5 is not
    // yet 1 inside it, so it stays at 0, while 18.9 is and gets 7 back. Likewise 9.9 leaves and
    // 11.2 returns. The output list shows only changes: the initial 7 and the four switches.
    EXPECT_EQ((std::vector<double>{7, 0, 0, 7, 0, 7}), controlValues({15, 20.5, 19.5, 18.9, 9.9, 11.2}));
    EXPECT_EQ((std::vector<double>{7, 0, 7, 0, 7}), m_Output->Writes);
}

TEST_F(Conditional, WithoutLimitsPassesTheSetpointForEveryValue)
{
    // Without limits even ±1e300 count as in range.
    make("");
    EXPECT_EQ((std::vector<double>{7, 7, 7}), controlValues({-1e300, 0, 1e300}));
}

TEST_F(Conditional, OnlyAnUpperLimit)
{
    make("UpperLimit=\"20\" Threshold=\"1\"");
    // With only an upper limit there is no lower bound, so -1000 passes the setpoint both before
    // and after the excursion.
    EXPECT_EQ((std::vector<double>{7, 0, 0, 7, 7}), controlValues({-1000, 25, 19.5, 18.9, -1000}));
}

TEST_F(Conditional, NonFiniteValuesAreOutOfRange)
{
    make("");
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    // NaN and infinity switch off even without limits, and a finite value switches back on.
    EXPECT_EQ((std::vector<double>{7, 0, 0, 7}),
              controlValues({1, NaN, std::numeric_limits<double>::infinity(), 1}));
    EXPECT_TRUE(m_Loop->valueOutOfRange(NaN));
    // The boundary between the two cases is finiteness, not size.
    EXPECT_FALSE(m_Loop->valueOutOfRange(1e300));
}

TEST_F(Conditional, XmlAndParameterErrors)
{
    // U_Disabled of 0.5 is refused as bad data.
    EXPECT_THROW(build<Vxl::CConditionalControlLoop>("SampleTime_ms=\"5\" Setpoint=\"7\" U_Disabled=\"0.5\""),
                 boost::property_tree::ptree_bad_data);
    // A missing SampleTime_ms is a missing path.
    EXPECT_THROW(build<Vxl::CConditionalControlLoop>("Setpoint=\"7\" U_Disabled=\"0\""),
                 boost::property_tree::ptree_bad_path);

    make("");
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        m_Loop->setParameters(Vxl::CTwoLevelParameters());
        FAIL() << "no exception";
    } catch (const std::invalid_argument& Error) {
        EXPECT_STREQ("Parameters is not of type Vxl::CConditionalParameters", Error.what());
    }
    // Exactly one log record is made, and the sample time stays as it was.
    EXPECT_EQ(1u, Log.records("ExceptionLogger").size());
    EXPECT_EQ(5, m_Loop->sampleTime_ms());
}

} // namespace
