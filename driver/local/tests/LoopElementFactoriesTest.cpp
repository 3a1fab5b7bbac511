/*
 * Tests the registries of loop element factories and the factories themselves. The first test runs
 * in a child process and checks that each registry is filled on its own first use, logging one
 * registration per factory, and that later uses log nothing. Further tests cover lookup by type
 * name, refilling after clear, and a concurrent first fill that must keep one factory per key. The
 * last tests create loops and elements from XML property trees, and check that an empty result
 * from createObjectImpl is refused with a logged error.
 */
#include "LoopTestDoubles.h"

#include <driver/local/controller/LoopElementFactories.h>
#include <driver/local/controller/PIDControlLoop.h>
#include <driver/local/controller/PT1Element.h>

#include <common/Exceptions.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using Vxl::CLoopElementRegistries;
using VxlLoopTest::parseXml;

// compare(0, Prefix.size(), Prefix) looks only at the leading characters, so "CTOR
// IControlLoopFactory" also matches longer texts that start with it. A text shorter than Prefix
// never matches, and an empty Prefix matches every text.
size_t countStartingWith(const std::vector<std::string>& Texts, const std::string& Prefix)
{
    return static_cast<size_t>(std::count_if(Texts.begin(), Texts.end(), [&Prefix](const std::string& Text) {
        return Text.compare(0, Prefix.size(), Prefix) == 0;
    }));
}

// Runs in a fresh process, so that the registries are used there for the
// first time. Exit code 0 when every check held.
void firstUseInFreshProcess()
{
    // Capture starts before the first use, so the child sees every registration and constructor
    // trace that use causes.
    VxlTest::LogCapture Log({"EnvLogger", "CtorDtorLogger"});
    CLoopElementRegistries::controlLoopFactories();
    // The vector comparison depends on order, so this is the order of registration: PID,
    // two-level, conditional.
    const std::vector<std::string> Expected = {"Factory Vxl::CPIDControlLoop registered in registry",
                                               "Factory Vxl::CTwoLevelControlLoop registered in registry",
                                               "Factory Vxl::CConditionalControlLoop registered in registry"};
    if (Log.texts("EnvLogger") != Expected) {
        // _Exit ends the child without destructors or atexit handlers. Each failing check has its
        // own code, and the parent accepts only 0.
        std::_Exit(1);
    }
    // One registry constructed: the control loops'.
    if (countStartingWith(Log.texts("CtorDtorLogger"), "CTOR CObjectRegistryBase ") != 1 ||
        countStartingWith(Log.texts("CtorDtorLogger"), "CTOR IControlLoopFactory") != 3) {
        std::_Exit(2);
    }
    // After clearing, a second call that logs nothing shows the registry is neither refilled nor
    // constructed again.
    Log.clear();
    CLoopElementRegistries::controlLoopFactories();
    if (!Log.records().empty()) {
        std::_Exit(3);
    }
    // The in/out registry's first use must log only its own PT1 factory and one more registry.
    // This shows the control loop fill above did not fill it.
    CLoopElementRegistries::loopInOutFactories();
    if (Log.texts("EnvLogger") != std::vector<std::string>{"Factory Vxl::CPT1Element registered in registry"} ||
        countStartingWith(Log.texts("CtorDtorLogger"), "CTOR CObjectRegistryBase ") != 1) {
        std::_Exit(4);
    }
    std::_Exit(0);
}

TEST(LoopElementRegistriesFirstUse, FillsOnlyTheRegistryAskedFor)
{
    // The threadsafe style re-executes the test binary for the child and runs only this test
    // there. The registries are therefore untouched, even if earlier tests in the parent used
    // them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(firstUseInFreshProcess(), ::testing::ExitedWithCode(0), "");
}

TEST(LoopElementRegistries, LookUpByTypeName)
{
    auto& Loops = CLoopElementRegistries::controlLoopFactories();
    // getAllNames lists names alphabetically here, unlike the registration order logged in the
    // child.
    EXPECT_EQ((std::vector<std::string>{"Vxl::CConditionalControlLoop", "Vxl::CPIDControlLoop",
                                        "Vxl::CTwoLevelControlLoop"}),
              Loops.getAllNames());
    const auto Pid = Loops.get("Vxl::CPIDControlLoop");
    EXPECT_TRUE(std::dynamic_pointer_cast<Vxl::CPIDControlLoopFactory>(Pid));
    // A name registered only in another registry is not found here: get throws
    // CConfigurationException, while getVal below returns an empty pointer.
    try {
        Loops.get("Vxl::CPT1Element");
        FAIL() << "no exception";
    } catch (const Vxl::CConfigurationException& Error) {
        EXPECT_STREQ("Factory Vxl::CPT1Element does not exist in factory registry", Error.what());
    }
    EXPECT_FALSE(Loops.getVal("Vxl::CPT1Element"));
    EXPECT_TRUE(std::dynamic_pointer_cast<Vxl::CPT1ElementFactory>(
        CLoopElementRegistries::loopInOutFactories().get("Vxl::CPT1Element")));
}

TEST(LoopElementRegistries, RefilledAfterClear)
{
    // Before keeps the old factory alive across clear, so After cannot reuse its address and the
    // inequality proves a new instance.
    const auto Before = CLoopElementRegistries::controlLoopFactories().get("Vxl::CPIDControlLoop");
    CLoopElementRegistries::controlLoopFactories().clear();
    // Capture starts after the clear, so the three registrations counted come from the refill that
    // the next get triggers.
    VxlTest::LogCapture Log({"EnvLogger"});
    const auto After = CLoopElementRegistries::controlLoopFactories().get("Vxl::CPIDControlLoop");
    EXPECT_NE(Before, After);
    EXPECT_EQ(3u, CLoopElementRegistries::controlLoopFactories().count());
    EXPECT_EQ(3u, Log.texts("EnvLogger").size());
}

TEST(LoopElementRegistries, ConcurrentFirstFillKeepsOneFactoryPerKey)
{
    // Cleared so that both threads race on the first fill.
    CLoopElementRegistries::controlLoopFactories().clear();
    std::shared_ptr<Vxl::IControlLoopFactory> Seen[2][3];
    const char* const Keys[3] = {"Vxl::CPIDControlLoop", "Vxl::CTwoLevelControlLoop",
                                 "Vxl::CConditionalControlLoop"};
    // Each thread writes only its own row of Seen, so no lock is needed. The joins below order
    // these writes before the checks.
    auto Fill = [&Seen, &Keys](int Thread) {
        auto& Registry = CLoopElementRegistries::controlLoopFactories();
        for (int Key = 0; Key < 3; ++Key) {
            Seen[Thread][Key] = Registry.getVal(Keys[Key]);
        }
    };
    std::thread First(Fill, 0);
    std::thread Second(Fill, 1);
    First.join();
    Second.join();
    // A count of 3 and equal pointers in both rows show that no key was registered twice or
    // replaced by the thread that lost the race.
    EXPECT_EQ(3u, CLoopElementRegistries::controlLoopFactories().count());
    for (int Key = 0; Key < 3; ++Key) {
        ASSERT_TRUE(Seen[0][Key]) << Keys[Key];
        EXPECT_EQ(Seen[0][Key], Seen[1][Key]) << Keys[Key];
        EXPECT_EQ(Seen[0][Key], CLoopElementRegistries::controlLoopFactories().getVal(Keys[Key]));
    }
}

TEST(LoopElementFactories, CreateLoopsAndElements)
{
    const auto Tree = parseXml("<Loop><Enabled>false</Enabled><PIDParam Name=\"p\" K=\"2\" Ti=\"0\" Td=\"0\" "
                               "DerivativeGainLimit=\"1\" MinU=\"0\" MaxU=\"10\" DisabledU=\"0\" "
                               "SampleTime_ms=\"20\" Setpoint=\"5\"/></Loop>");
    auto& Loops = CLoopElementRegistries::controlLoopFactories();
    // createObject takes the element under the root, not the whole parsed tree. With Enabled
    // false, the Setpoint attribute 5 reads back as 5.0.
    std::shared_ptr<Vxl::IControlLoop> Loop(Loops.get("Vxl::CPIDControlLoop")->createObject(Tree.get_child("Loop")));
    EXPECT_EQ("Vxl::CPIDControlLoop", Loop->getTypeName());
    EXPECT_EQ(5.0, Loop->readSetpoint());

    std::shared_ptr<Vxl::IControlLoop> TwoLevel(Loops.get("Vxl::CTwoLevelControlLoop")
                                                    ->createObject(parseXml("<L><Parameters SampleTime_ms=\"5\" "
                                                                            "Setpoint=\"1\" LowerThreshold=\"1\" "
                                                                            "UpperThreshold=\"1\" U_Up=\"1\" "
                                                                            "U_Down=\"0\" U_Disabled=\"0\"/></L>")
                                                                       .get_child("L")));
    EXPECT_EQ(Vxl::IControlLoop::TYPE_TWO_LEVEL, TwoLevel->controlType());
    std::shared_ptr<Vxl::IControlLoop> Conditional(
        Loops.get("Vxl::CConditionalControlLoop")
            ->createObject(
                parseXml("<L><Parameters SampleTime_ms=\"5\" Setpoint=\"1\" U_Disabled=\"0\"/></L>").get_child("L")));
    EXPECT_EQ(Vxl::IControlLoop::TYPE_CONDITIONAL, Conditional->controlType());

    std::shared_ptr<Vxl::ILoopInOut> Plant(CLoopElementRegistries::loopInOutFactories()
                                               .get("Vxl::CPT1Element")
                                               ->createObject(parseXml("<I><TimeConstant_s>0.2</TimeConstant_s></I>")
                                                                  .get_child("I")));
    EXPECT_TRUE(std::dynamic_pointer_cast<Vxl::CPT1Element>(Plant));

    // An element's own error leaves createObject unchanged.
    EXPECT_THROW(Loops.get("Vxl::CPIDControlLoop")
                     ->createObject(parseXml("<Loop><Enabled>true</Enabled></Loop>").get_child("Loop")),
                 boost::property_tree::ptree_bad_path);
}

// Its createObjectImpl always returns null, to drive createObject into its refusal of an empty
// result.
class NullInputFactory : public Vxl::ILoopInFactory {
public:
    std::string getTypeName() const override { return "Test::NullInput"; }
    Vxl::ILoopIn* createObjectImpl(const boost::property_tree::ptree&) override { return nullptr; }
};

TEST(LoopElementFactories, EmptyResultIsRefusedAndFactoriesTraceTheirLifetime)
{
    // Capture begins before the factory exists, so its constructor trace is seen.
    VxlTest::LogCapture Log({"ExceptionLogger", "CtorDtorLogger"});
    {
        NullInputFactory Factory;
        // An ILoopInFactory traces its construction under the name IControlLoopInputFactory.
        EXPECT_TRUE(Log.contains("CtorDtorLogger", log4cplus::TRACE_LOG_LEVEL, "CTOR IControlLoopInputFactory"));
        try {
            // An empty tree is enough, since createObjectImpl ignores its argument.
            Factory.createObject(boost::property_tree::ptree());
            FAIL() << "no exception";
        } catch (const std::runtime_error& Error) {
            EXPECT_STREQ("Could not create object of type Test::NullInput", Error.what());
        }
        // Besides throwing, createObject logs the same message at error level on ExceptionLogger.
        EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 "Exception std::runtime_error thrown: Could not create object of type "
                                 "Test::NullInput"));
    }
    // Leaving the scope destroyed Factory, which traces DTOR under the same name.
    EXPECT_TRUE(Log.contains("CtorDtorLogger", log4cplus::TRACE_LOG_LEVEL, "DTOR IControlLoopInputFactory"));
    { Vxl::CPT1ElementFactory Factory; }
    // The PT1 factory, a loop in/out factory, traces under IControlLoopInputOutputFactory.
    EXPECT_TRUE(
        Log.contains("CtorDtorLogger", log4cplus::TRACE_LOG_LEVEL, "CTOR IControlLoopInputOutputFactory"));
}

} // namespace
