/*
 * Tests the shared behaviour of a control loop through a test loop with a scripted input and a
 * recording output. It covers enabling and disabling, manual mode with a fixed value, listeners of
 * the actual value, a loop serving as another loop's output, and refusals when an element is
 * missing. The fixture wires both elements in before each test. Calculations counts the calculated
 * samples, so a test can tell a calculation from a plain read.
 */
#include "LoopTestDoubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

using VxlLoopTest::RecordingListener;
using VxlLoopTest::RecordingOutput;
using VxlLoopTest::ScriptedInput;
using VxlLoopTest::TestLoop;

class LoopBase : public ::testing::Test {
protected:
    LoopBase()
    {
        m_Loop.setInput(m_Input);
        m_Loop.setOutput(m_Output);
    }

    // setParameters takes a whole set, so the current one is copied, one value is changed and the
    // copy is set back.
    void setDisabledU(double Value)
    {
        Vxl::CControlParameters Parameters = m_Loop.controlParameters();
        Parameters.setValue(Vxl::CPIDParameters::PARAM_DISABLED_U, Value);
        m_Loop.setParameters(Parameters);
    }

    std::shared_ptr<ScriptedInput> m_Input = std::make_shared<ScriptedInput>();
    std::shared_ptr<RecordingOutput> m_Output = std::make_shared<RecordingOutput>();
    TestLoop m_Loop;
};

TEST_F(LoopBase, NewLoopIsDisabledAutomaticAndUntyped)
{
    EXPECT_EQ(Vxl::IControlLoop::TYPE_UNDEFINED, m_Loop.controlType());
    EXPECT_FALSE(m_Loop.isEnabled());
    EXPECT_EQ(0.0, m_Loop.readSetpoint());
    EXPECT_EQ(0.0, m_Loop.readControlValue());
    EXPECT_EQ(m_Input, m_Loop.inputElement());
    EXPECT_EQ(m_Output, m_Loop.outputElement());
}

// The output element is told only when the enabled state changes, and enabling in automatic mode
// writes no value.
TEST_F(LoopBase, EnablingToThePresentStateDoesNothing)
{
    m_Loop.setEnabled(false);
    EXPECT_TRUE(m_Output->EnableCalls.empty());
    m_Loop.setEnabled(true);
    m_Loop.setEnabled(true);
    EXPECT_EQ(std::vector<bool>{true}, m_Output->EnableCalls);
    EXPECT_TRUE(m_Output->Writes.empty());
}

// The test loop writes set point less actual value: 4 - 1 = 3 on the first sample, so disabling
// with 3 adds nothing. After re-enabling, the sample yields 3 again, already the last value, and
// disabling with 5 adds only 5.
TEST_F(LoopBase, DisablingWritesTheDisabledValueUnlessItWasTheLastValue)
{
    setDisabledU(3.0);
    m_Loop.setEnabled(true);
    m_Loop.writeSetpoint(4.0);
    m_Input->Value = 1.0;
    m_Loop.process();
    m_Loop.setEnabled(false);
    EXPECT_EQ(std::vector<double>{3.0}, m_Output->Writes);
    EXPECT_EQ((std::vector<bool>{true, false}), m_Output->EnableCalls);
    EXPECT_EQ(3.0, m_Loop.readControlValue());

    setDisabledU(5.0);
    m_Loop.setEnabled(true);
    m_Loop.process();
    m_Loop.setEnabled(false);
    EXPECT_EQ((std::vector<double>{3.0, 5.0}), m_Output->Writes);
    EXPECT_EQ(5.0, m_Loop.readControlValue());
}

TEST_F(LoopBase, ManualModeAndFixedValue)
{
    // Disabled: the manual bit and the fixed value are only stored.
    m_Loop.setManualMode(true);
    m_Loop.writeFixedControlValue(7.0);
    EXPECT_TRUE(m_Output->Writes.empty());

    // Enabling a manual loop writes the fixed value once; disabling and
    // enabling again writes it again.
    m_Loop.setEnabled(true);
    EXPECT_EQ(std::vector<double>{7.0}, m_Output->Writes);
    // Disabling writes the disabled value 0, which differs from 7, so the list reads 7, 0, 7.
    m_Loop.setEnabled(false);
    m_Loop.setEnabled(true);
    EXPECT_EQ((std::vector<double>{7.0, 0.0, 7.0}), m_Output->Writes);

    // A manual loop does not calculate; a new fixed value is written at once.
    m_Loop.process();
    EXPECT_EQ(0, m_Loop.Calculations);
    m_Loop.writeFixedControlValue(8.0);
    EXPECT_EQ(8.0, m_Loop.readControlValue());

    // Leaving manual mode writes nothing; the next sample calculates.
    m_Loop.setManualMode(false);
    // The 8 written at once by writeFixedControlValue is the last entry; setManualMode(false)
    // added none.
    EXPECT_EQ((std::vector<double>{7.0, 0.0, 7.0, 8.0}), m_Output->Writes);
    m_Loop.writeSetpoint(2.0);
    m_Loop.process();
    EXPECT_EQ(1, m_Loop.Calculations);
    // 2.0 is set point 2 less the input's value 0.
    EXPECT_EQ(2.0, m_Output->Writes.back());

    // Entering manual mode on an enabled loop writes the fixed value.
    m_Loop.setManualMode(true);
    EXPECT_EQ(8.0, m_Output->Writes.back());
}

// On an enabled loop in manual mode, init neither writes a value nor toggles the output, and it
// leaves the loop enabled.
TEST_F(LoopBase, InitWritesNothing)
{
    m_Loop.init();
    m_Loop.setEnabled(true);
    m_Loop.setManualMode(true);
    m_Output->Writes.clear();
    m_Output->EnableCalls.clear();
    m_Loop.init();
    EXPECT_TRUE(m_Output->Writes.empty());
    EXPECT_TRUE(m_Output->EnableCalls.empty());
    EXPECT_TRUE(m_Loop.isEnabled());
}

// Without a calculation, each sample reads the input once per listener: three listeners give three
// reads per sample and six values over two samples. Sorting makes the check independent of the
// order in which listeners are called.
TEST_F(LoopBase, ListenersGetAFreshReadEachWhenTheLoopDoesNotCalculate)
{
    RecordingListener Listeners[3];
    for (RecordingListener& Listener : Listeners) {
        m_Loop.addActualValueListener(&Listener);
    }
    m_Input->Script = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};

    m_Loop.process(); // disabled
    EXPECT_EQ(3, m_Input->Reads);
    m_Loop.setManualMode(true);
    m_Loop.setEnabled(true);
    m_Loop.process(); // manual
    EXPECT_EQ(6, m_Input->Reads);
    EXPECT_EQ(0, m_Loop.Calculations);

    std::vector<double> Seen;
    for (const RecordingListener& Listener : Listeners) {
        ASSERT_EQ(2u, Listener.Values.size());
        Seen.insert(Seen.end(), Listener.Values.begin(), Listener.Values.end());
    }
    std::sort(Seen.begin(), Seen.end());
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6}), Seen);
}

// Adding the same listener twice registers it once: one sample brings one value, and one removal
// drops it.
TEST_F(LoopBase, ListenerAddedTwiceAndRemovedOnceIsGone)
{
    RecordingListener Listener;
    m_Loop.addActualValueListener(&Listener);
    m_Loop.addActualValueListener(&Listener);
    m_Loop.process();
    EXPECT_EQ(1u, Listener.Values.size());
    m_Loop.removeActualValueListener(&Listener);
    m_Loop.process();
    EXPECT_EQ(1u, Listener.Values.size());
}

// Changes made inside a callback apply from the next sample. In the first sample Removed is still
// called and Added is not; in the second, both changes are in effect.
TEST_F(LoopBase, ListenerChangesFromACallbackTakeEffectAtTheNextSample)
{
    RecordingListener SelfRemoving;
    RecordingListener Changer;
    RecordingListener Removed;
    RecordingListener Added;
    SelfRemoving.OnCall = [&] { m_Loop.removeActualValueListener(&SelfRemoving); };
    Changer.OnCall = [&] {
        m_Loop.removeActualValueListener(&Removed);
        m_Loop.addActualValueListener(&Added);
        Changer.OnCall = nullptr;
    };
    m_Loop.addActualValueListener(&SelfRemoving);
    m_Loop.addActualValueListener(&Changer);
    m_Loop.addActualValueListener(&Removed);

    m_Loop.process();
    EXPECT_EQ(1u, SelfRemoving.Values.size());
    EXPECT_EQ(1u, Changer.Values.size());
    EXPECT_EQ(1u, Removed.Values.size());
    EXPECT_EQ(0u, Added.Values.size());

    m_Loop.process();
    EXPECT_EQ(1u, SelfRemoving.Values.size());
    EXPECT_EQ(2u, Changer.Values.size());
    EXPECT_EQ(1u, Removed.Values.size());
    EXPECT_EQ(1u, Added.Values.size());
}

// Writes are filtered on change, but NaN never equals itself, so each NaN passes: five of the
// seven values are forwarded.
TEST(LoopOutput, WriteForwardsChangesTheFirstValueAndEveryNaN)
{
    RecordingOutput Output;
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    for (const double Value : {1.0, 1.0, NaN, NaN, 2.0, 2.0, 1.0}) {
        Output.write(Value);
    }
    ASSERT_EQ(5u, Output.Writes.size());
    EXPECT_EQ(1.0, Output.Writes[0]);
    EXPECT_TRUE(std::isnan(Output.Writes[1]));
    EXPECT_TRUE(std::isnan(Output.Writes[2]));
    EXPECT_EQ(2.0, Output.Writes[3]);
    EXPECT_EQ(1.0, Output.Writes[4]);
}

// A throwing write does not count as the last value, so the retried 4 is not dropped as unchanged.
TEST(LoopOutput, AFailedWriteIsTriedAgain)
{
    RecordingOutput Output;
    Output.FailWrites = true;
    EXPECT_THROW(Output.write(4.0), std::runtime_error);
    Output.FailWrites = false;
    Output.write(4.0);
    EXPECT_EQ(std::vector<double>{4.0}, Output.Writes);
}

// The inner loop takes 10 - 4 = 6 as its set point without calculating or writing. Only its own
// process call writes 6 - 4 = 2.
TEST_F(LoopBase, ALoopAsOutputTakesTheValueAsItsSetpointOnly)
{
    auto Inner = std::make_shared<TestLoop>();
    auto InnerOutput = std::make_shared<RecordingOutput>();
    Inner->setInput(m_Input);
    Inner->setOutput(InnerOutput);
    Inner->setEnabled(true);
    m_Loop.setOutput(Inner);
    m_Loop.setEnabled(true);
    m_Loop.writeSetpoint(10.0);
    m_Input->Value = 4.0;

    m_Loop.process();
    EXPECT_EQ(6.0, Inner->readSetpoint());
    EXPECT_EQ(0.0, Inner->readControlValue());
    EXPECT_TRUE(InnerOutput->Writes.empty());
    EXPECT_EQ(0, Inner->Calculations);

    Inner->process();
    EXPECT_EQ(std::vector<double>{2.0}, InnerOutput->Writes);
}

// Each refusal comes before any state changes: enabling without an output leaves the loop
// disabled, and a sample without an input writes nothing.
TEST(LoopMissingElements, RefusedBeforeAnythingChanges)
{
    auto Output = std::make_shared<RecordingOutput>();
    TestLoop Loop;

    // No output: enabling is refused and the loop stays disabled.
    try {
        Loop.setEnabled(true);
        FAIL() << "no exception";
    } catch (const std::logic_error& Error) {
        EXPECT_STREQ("Control loop has no output element", Error.what());
    }
    EXPECT_FALSE(Loop.isEnabled());

    // No input: a calculating sample is refused and nothing is written.
    Loop.setOutput(Output);
    Loop.setEnabled(true);
    try {
        Loop.process();
        FAIL() << "no exception";
    } catch (const std::logic_error& Error) {
        EXPECT_STREQ("Control loop has no input element", Error.what());
    }
    EXPECT_EQ(0, Loop.Calculations);
    EXPECT_TRUE(Output->Writes.empty());

    // Manual mode without output: neither the mode nor the value changes.
    Loop.setInput(std::make_shared<ScriptedInput>());
    Loop.setOutput(nullptr);
    EXPECT_THROW(Loop.setManualMode(true), std::logic_error);
    // The refused setManualMode left the loop in automatic mode, so this sample tries to calculate
    // and is refused again.
    EXPECT_THROW(Loop.process(), std::logic_error); // still automatic
    Loop.setOutput(Output);
    Loop.setManualMode(true);
    Loop.writeFixedControlValue(3.0);
    Loop.setOutput(nullptr);
    // The refused 9 is not stored: disabling and enabling afterwards writes 0 and then the earlier
    // 3.
    EXPECT_THROW(Loop.writeFixedControlValue(9.0), std::logic_error);
    Loop.setOutput(Output);
    Output->Writes.clear();
    Loop.setEnabled(false);
    Loop.setEnabled(true);
    EXPECT_EQ((std::vector<double>{0.0, 3.0}), Output->Writes);
}

// The guard has to be released on the throwing path. The second thread can take the lock and
// finish within ten seconds only if it was.
TEST(LoopMissingElements, LoopIsUnlockedAfterTheRefusal)
{
    TestLoop Loop;
    Loop.setOutput(std::make_shared<RecordingOutput>());
    Loop.setEnabled(true);
    Loop.setOutput(nullptr);
    EXPECT_THROW(Loop.process(), std::logic_error);

    auto Locked = std::async(std::launch::async, [&Loop] {
        Loop.lockAccess();
        Loop.unlockAccess();
    });
    ASSERT_EQ(std::future_status::ready, Locked.wait_for(std::chrono::seconds(10)));
}

} // namespace
