// Default, current and user scalings of scalable channel values.
#include <common/Exceptions.h>
#include <common/LinearScaling.h>
#include <device/io/Scalable.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Vxl;

namespace {

// Adds nothing to IScalable, so the tests see IScalable's own default behaviour.
class TestScalable : public IScalable {
};

// A linear scaling that counts its destructions.
class ProbeScaling : public CLinearScaling {
public:
    // Linear with offset 0, so a value is simply multiplied by Factor.
    ProbeScaling(double Factor, int* Destroyed) : CLinearScaling(Factor, 0.0), m_Destroyed(Destroyed) {}
    // Counting through the pointer lets tests see whether, and how often, the scalable deleted a
    // scaling.
    ~ProbeScaling() override { ++*m_Destroyed; }

private:
    int* m_Destroyed;
};

} // namespace

TEST(Scalable, NewScalableConvertsWithTheIdentity)
{
    TestScalable Scalable;
    EXPECT_DOUBLE_EQ(Scalable.getScaledValue(3.5), 3.5);
    EXPECT_DOUBLE_EQ(Scalable.getUnscaledValue(3.5), 3.5);
    // With only the built-in identity present there is nothing to remove.
    EXPECT_EQ(Scalable.removeScaling(), nullptr);
}

TEST(Scalable, RemovedScalingGoesToTheCallerAlive)
{
    int Destroyed = 0;
    TestScalable Scalable;
    IScalingInterface* Identity = Scalable.scaling();
    auto* S = new ProbeScaling(2, &Destroyed);
    // The scalable takes the probe, so 3 × 2 gives 6.
    Scalable.setScaling(S);
    EXPECT_DOUBLE_EQ(Scalable.getScaledValue(3), 6);
    // Removal hands the probe back undeleted and makes the original identity object current again.
    std::unique_ptr<IScalingInterface> Removed(Scalable.removeScaling());
    EXPECT_EQ(Removed.get(), S);
    EXPECT_EQ(Destroyed, 0);
    EXPECT_EQ(Scalable.scaling(), Identity);
    EXPECT_DOUBLE_EQ(Scalable.getScaledValue(3), 3);
}

TEST(Scalable, ReplacingAndResettingDestroyOnlyTheGivenUpScaling)
{
    struct Case {
        const char* Name;
        std::function<void(TestScalable&, IScalingInterface* S, IScalingInterface* T, IScalingInterface* Default)> Act;
        int DestroyedS;
        int DestroyedT;
        bool DefaultCurrent;
    };
    // Each case gives how often S and T were destroyed and whether the default is current
    // afterwards. Replacing a custom scaling deletes it, except when the same object is set again.
    const Case Cases[] = {
        {"another scaling replaces S", [](TestScalable& X, auto S, auto T, auto) { X.setScaling(S); X.setScaling(T); },
         1, 0, false},
        {"setting the current scaling again", [](TestScalable& X, auto S, auto, auto) { X.setScaling(S); X.setScaling(S); },
         0, 0, false},
        {"setting the default again", [](TestScalable& X, auto S, auto, auto D) { X.setScaling(S); X.setScaling(D); }, 1,
         0, true},
        {"reset to the default", [](TestScalable& X, auto S, auto, auto) { X.setScaling(S); X.resetDefaultScaling(); }, 1,
         0, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        int DestroyedS = 0;
        int DestroyedT = 0;
        auto* S = new ProbeScaling(2, &DestroyedS);
        auto* T = new ProbeScaling(3, &DestroyedT);
        {
            TestScalable Scalable;
            IScalingInterface* Default = Scalable.scaling();
            C.Act(Scalable, S, T, Default);
            EXPECT_EQ(DestroyedS, C.DestroyedS);
            EXPECT_EQ(DestroyedT, C.DestroyedT);
            EXPECT_EQ(Scalable.scaling() == Default, C.DefaultCurrent);
            // The scalable deletes T at its end only when T is current. Otherwise the test deletes
            // it, so each probe must end up destroyed exactly once.
            if (Scalable.scaling() != T) {
                delete T;
            }
        }
        EXPECT_EQ(DestroyedS, 1);
        EXPECT_EQ(DestroyedT, 1);
    }
}

TEST(Scalable, NewDefaultScalingReplacesDefaultAndCurrent)
{
    int DestroyedS = 0;
    int DestroyedD = 0;
    {
        TestScalable Scalable;
        Scalable.setScaling(new ProbeScaling(5, &DestroyedS));
        auto* D = new ProbeScaling(2, &DestroyedD);
        // A new default deletes the custom current scaling and becomes current itself.
        Scalable.setDefaultScaling(D);
        EXPECT_EQ(DestroyedS, 1);
        EXPECT_EQ(Scalable.scaling(), D);
        Scalable.setDefaultScaling(D); // the same object again keeps it
        EXPECT_EQ(DestroyedD, 0);
        EXPECT_DOUBLE_EQ(Scalable.getScaledValue(3), 6);
    }
    // D is owned by the scalable and is destroyed with it.
    EXPECT_EQ(DestroyedD, 1);
}

TEST(Scalable, SoftwareScalingCanBeSwitchedOffAndOn)
{
    TestScalable Scalable;
    Scalable.setDefaultScaling(new CLinearScaling(2, 0));
    // With software scaling off, values pass unscaled and 3 stays 3. Switched on again, 3 × 2 = 6.
    Scalable.setSwScalingOn(false);
    EXPECT_DOUBLE_EQ(Scalable.getScaledValue(3), 3);
    Scalable.setSwScalingOn(true);
    EXPECT_DOUBLE_EQ(Scalable.getScaledValue(3), 6);
}

TEST(Scalable, NullScalingsAreRefused)
{
    TestScalable Scalable;
    CUserScaling User;
    // Each null is refused and leaves the identity in place, so 2 still maps to 2.
    EXPECT_THROW(Scalable.setScaling(nullptr), CNullPointerException);
    EXPECT_THROW(Scalable.setDefaultScaling(nullptr), CNullPointerException);
    EXPECT_THROW(User.setUserScaling(nullptr), CNullPointerException);
    EXPECT_DOUBLE_EQ(Scalable.getScaledValue(2), 2);
    EXPECT_DOUBLE_EQ(User.getScaledValue(2), 2);
}

TEST(UserScaling, StacksOnTheDeviceScaling)
{
    TestScalable Scalable;
    Scalable.setDefaultScaling(new CLinearScaling(2, 0));
    IScalingInterface* DeviceScaling = Scalable.scaling();
    auto* User = new CUserScaling;
    User->setUserScaling(new CLinearScaling(10, 1));
    // Registering makes the user scaling current and keeps the previous current scaling as its
    // device part.
    User->registerAt(&Scalable);

    EXPECT_EQ(Scalable.scaling(), User);
    EXPECT_EQ(User->deviceScaling(), DeviceScaling);
    // The device part runs first, then the user part: 3 × 2 = 6, then 6 × 10 + 1 = 61. Unscaling
    // runs back from 61 to 3.
    EXPECT_DOUBLE_EQ(Scalable.getScaledValue(3), 61);
    EXPECT_DOUBLE_EQ(Scalable.getUnscaledValue(61), 3);
    EXPECT_DOUBLE_EQ(User->getUserScaledValue(6), 61);
    EXPECT_DOUBLE_EQ(User->getDeviceScaledValue(61), 6);

    // A second registration keeps the same device part instead of stacking the user scaling on
    // itself.
    User->registerAt(&Scalable);
    EXPECT_EQ(Scalable.scaling(), User);
    EXPECT_EQ(User->deviceScaling(), DeviceScaling);

    // With software scaling off the test expects 6, only the device factor. Without a user scaling
    // the earlier test expected the raw value.
    Scalable.setSwScalingOn(false);
    EXPECT_DOUBLE_EQ(Scalable.getScaledValue(3), 6);
    Scalable.setSwScalingOn(true);
    EXPECT_DOUBLE_EQ(Scalable.getScaledValue(3), 61);
}

TEST(UserScaling, WithoutDeviceScalingOnlyTheUserPartApplies)
{
    CUserScaling User;
    User.setUserScaling(new CLinearScaling(10, 1));
    // 3 × 10 + 1 = 31, and unscaling 31 gives 3 back.
    EXPECT_DOUBLE_EQ(User.getScaledValue(3), 31);
    EXPECT_DOUBLE_EQ(User.getUnscaledValue(31), 3);
}

// A custom current scaling is taken over by the user scaling, so it is
// destroyed exactly once whichever object goes first.
TEST(UserScaling, TakesOverACustomCurrentScaling)
{
    for (bool ScalableFirst : {true, false}) {
        SCOPED_TRACE(ScalableFirst ? "scalable destroyed first" : "user scaling destroyed first");
        int Destroyed = 0;
        auto Scalable = std::make_unique<TestScalable>();
        auto* S = new ProbeScaling(2, &Destroyed);
        Scalable->setScaling(S);
        auto* User = new CUserScaling;
        User->setUserScaling(new CLinearScaling(10, 1));
        // S becomes the user scaling's device part, and the user scaling is now the scalable's
        // current scaling.
        User->registerAt(Scalable.get());
        EXPECT_EQ(User->deviceScaling(), S);
        EXPECT_DOUBLE_EQ(Scalable->getScaledValue(3), 61);
        if (ScalableFirst) {
            // The user scaling is never deleted directly here; destroying the scalable must
            // dispose of both it and S.
            Scalable.reset();
        } else {
            // Taking the user scaling back and deleting it destroys S with it, before the scalable
            // itself goes.
            std::unique_ptr<IScalingInterface> Removed(Scalable->removeScaling());
            ASSERT_EQ(Removed.get(), User);
            Removed.reset();
            EXPECT_EQ(Destroyed, 1);
            Scalable.reset();
        }
        EXPECT_EQ(Destroyed, 1);
    }
}
