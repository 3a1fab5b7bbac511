/*
 * Tests of the valve base class through a minimal three-position valve. They cover defaults and
 * property parsing, the default role mapping, initialization, toggling with wrap-around, name
 * uniqueness on the shared name server and the switching signal.
 */
#include <common/Exceptions.h>
#include <device/valve/IValve.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Vxl;

namespace {

typedef boost::property_tree::ptree ptree;

// A valve of three positions that records its switches.
class TestValve : public IValve {
public:
    // No device is passed to the base. toggle relies on the base helper nextPosition over the
    // three positions, and Position starts uninitialized.
    explicit TestValve(const std::string& Name) : IValve(Name, nullptr) {}
    void switchToPosition(int TargetPosition) override
    {
        Switches.push_back(TargetPosition);
        Position = TargetPosition;
    }
    void toggle() override { switchToPosition(nextPosition(actualValvePosition(), numberOfValvePositions())); }
    int actualValvePosition() override { return Position; }
    int numberOfValvePositions() const override { return 3; }

    std::vector<int> Switches;
    int Position = POS_NOT_INITIALIZED;
};

TEST(ValveInterface, DefaultsAndConfiguration)
{
    TestValve Valve("IfValve");
    // An empty tree leaves the defaults: the largest double as the pressure limit, two ports and
    // no flags.
    Valve.setProperties(ptree());
    EXPECT_EQ(1.7976931348623157e308, Valve.maximumPressure_bar());
    EXPECT_EQ(2, Valve.portCount());
    EXPECT_EQ(0u, Valve.valveFlags().m_Data);
    EXPECT_TRUE(Valve.isSwitchingPositionReached());

    struct Case {
        const char* Text;
        int Ports;
    };
    // PortCount text is truncated toward zero, 6.9 to 6 and -1.5 to -1. For "abc" the expected -1
    // is also the value the previous case left behind.
    for (const Case& c : {Case{"6.9", 6}, Case{"-1.5", -1}, Case{"abc", -1}, Case{"4", 4}}) {
        ptree Properties;
        Properties.put("PortCount", c.Text);
        Properties.put("MaximumPressure_bar", "3.5");
        Valve.setProperties(Properties);
        EXPECT_EQ(c.Ports, Valve.portCount()) << c.Text;
    }
    EXPECT_EQ(3.5, Valve.maximumPressure_bar());
    Valve.setMaximumPressure_bar(7.0);
    EXPECT_EQ(7.0, Valve.maximumPressure_bar());
}

TEST(ValveInterface, DefaultRoleMapping)
{
    TestValve Valve("RoleValve");
    // The entries are indexed by role up to and including ValvePositionCnt. Only the first four
    // roles map to a position, alternating 1 and 0.
    const int Expected[] = {1, 0, 1, 0, -1, -1, -1};
    for (int Role = 0; Role <= ValvePositionCnt; ++Role) {
        EXPECT_EQ(Expected[Role], Valve.namedPositionIndex(static_cast<eNamedValvePosition>(Role))) << Role;
    }
}

TEST(ValveInterface, InitializeHardwareSwitchesWhateverTheMethod)
{
    TestValve Valve("InitValve");
    // Even the restore method ends in a switch to the given position.
    Valve.initializeHardware(2, IValve::INIT_VALVE_RESTORE_INITIAL);
    EXPECT_EQ(std::vector<int>{2}, Valve.Switches);
}

TEST(ValveInterface, ToggleWrapsToTheFirstPosition)
{
    TestValve Valve("ToggleValve");
    // From uninitialized, toggle goes to 0 and then 1. From the last position 2 it wraps to 0, and
    // from POS_UNKNOWN it also starts at 0.
    Valve.toggle();
    Valve.toggle();
    Valve.Position = 2;
    Valve.toggle();
    Valve.Position = IValve::POS_UNKNOWN;
    Valve.toggle();
    EXPECT_EQ((std::vector<int>{0, 1, 0, 0}), Valve.Switches);
}

TEST(ValveInterface, NamesAreUniqueWhileTheValveLives)
{
    {
        TestValve First("SameName");
        // The duplicate constructor throws and leaves the first valve registered. The name is
        // freed only when that valve is destroyed.
        EXPECT_THROW(TestValve("SameName"), CConfigurationException);
        EXPECT_EQ(&First, IValve::NameServer.getObject("SameName"));
    }
    EXPECT_FALSE(IValve::NameServer.isNameRegistered("SameName"));
    TestValve Again("SameName");
    EXPECT_EQ(&Again, IValve::NameServer.getObject("SameName"));
}

TEST(ValveInterface, SwitchingSignalReachesItsSlots)
{
    TestValve Valve("SignalValve");
    int Calls = 0;
    Valve.switchingPositionReached().connect([&] { ++Calls; });
    // Calling the signal object directly runs each connected slot once.
    Valve.switchingPositionReached()();
    EXPECT_EQ(1, Calls);
}

} // namespace
