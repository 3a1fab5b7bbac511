#include <kelvo/hsm/Hsm.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Top { A { A1, A2 { A2a } }, B { B1 } }; every action writes a line.
struct Log {
    std::vector<std::string>* Lines = nullptr;
    int Created = 0;
};

struct Root : Hsm::Top<Root, Log> {
    void entry() override { say("Root.entry"); }
    void exit() override { say("Root.exit"); }
    void init() override;
    virtual void toA() {}
    virtual void toA1() {}
    virtual void toA2() {}
    virtual void toB1() {}
    virtual void toRoot() {}
    virtual void ignored() {}

    void say(const std::string& s) const { box().Lines->push_back(s); }
};

struct A : Hsm::Link<A, Root> {
    void entry() override { say("A.entry"); }
    void exit() override { say("A.exit"); }
    void toB1() override;
    void toA() override { setState<A>(); }
};
struct A1 : Hsm::Link<A1, A> {
    void entry() override { say("A1.entry"); }
    void exit() override { say("A1.exit"); }
    void toA1() override { setState<A1>(); }
    void toA2() override;
    void toRoot() override { setState<Root>(); }
};
struct A2 : Hsm::Link<A2, A> {
    void entry() override { say("A2.entry"); }
    void exit() override { say("A2.exit"); }
    // Chains into its child.
    void init() override;
};
struct A2a : Hsm::Link<A2a, A2> {
    // Inherits no entry of A2: its own default is empty.
    void toA1() override { setState<A1>(); }
};
struct B : Hsm::Link<B, Root> {
    void entry() override { say("B.entry"); }
    void exit() override { say("B.exit"); }
    void init() override { say("B.init"); }
};
struct B1 : Hsm::Link<B1, B> {
    void entry() override { say("B1.entry"); }
    void exit() override { say("B1.exit"); }
};

// Handlers that name states declared further down.
void Root::init()
{
    say("Root.init");
    setState<A1>();
}
void A::toB1()
{
    setState<B1>();
}
void A1::toA2()
{
    setState<A2>();
}
void A2::init()
{
    say("A2.init");
    setState<A2a>();
}

typedef std::vector<std::string> Lines;

class HsmTest : public ::testing::Test {
protected:
    Lines take()
    {
        Lines l;
        l.swap(Out);
        return l;
    }
    Lines Out;
};

} // namespace

TEST_F(HsmTest, StartEntersTopThenTheInitChain)
{
    Hsm::Machine<Root> m(Log{&Out});
    EXPECT_EQ(take(), (Lines{"Root.entry", "Root.init", "A.entry", "A1.entry"}));
    EXPECT_TRUE(m.isCurrent<A1>());
    EXPECT_TRUE(m.isCurrent<A>());
    EXPECT_FALSE(m.isCurrent<B>());
}

TEST_F(HsmTest, TransitionsExitToTheCommonAncestorAndEnterDown)
{
    Hsm::Machine<Root> m(Log{&Out});
    take();

    struct Case {
        std::function<void(Root&)> Event;
        Lines Expected;
    };
    const Case Cases[] = {
        // Self transition: left and entered again.
        {&Root::toA1, {"A1.exit", "A1.entry"}},
        // Sibling: only up to the common parent A; A2's init chains into A2a
        // before the dispatch returns.
        {&Root::toA2, {"A1.exit", "A2.entry", "A2.init"}},
        {&Root::toA1, {"A2.exit", "A1.entry"}},
        // Ancestor: A is left and entered again.
        {&Root::toA, {"A1.exit", "A.exit", "A.entry"}},
        // Ignored: nothing.
        {&Root::ignored, {}},
    };
    for (size_t i = 0; i < sizeof(Cases) / sizeof(Cases[0]); ++i) {
        m.dispatch([&](Root& s) { Cases[i].Event(s); });
        EXPECT_EQ(take(), Cases[i].Expected) << i;
    }
    // Across the tree: A1 and A left, B and B1 entered; only the target's
    // init runs, not B's.
    m.dispatch([](Root& s) { s.toB1(); });
    EXPECT_EQ(take(), (Lines{"A.exit", "B.entry", "B1.entry"}));
    EXPECT_TRUE(m.isCurrent<B1>());
}

TEST_F(HsmTest, TopTransitionRestartsTheMachineAndNoHistoryIsKept)
{
    Hsm::Machine<Root> m(Log{&Out});
    m.dispatch([](Root& s) { s.toA2(); });
    take();
    EXPECT_TRUE(m.isCurrent<A2a>());
    m.dispatch([](Root& s) { s.toA1(); });
    m.dispatch([](Root& s) { s.toRoot(); });
    EXPECT_EQ(take(), (Lines{"A2.exit", "A1.entry", "A1.exit", "A.exit", "Root.exit", "Root.entry", "Root.init",
                             "A.entry", "A1.entry"}));
}

TEST_F(HsmTest, StatesAreBuiltOnceAndShutdownExitsLeafToTop)
{
    {
        Hsm::Machine<Root> m(Log{&Out});
        const size_t Initial = m.instanceCount();
        EXPECT_EQ(Initial, 3u); // Root, A, A1
        for (int i = 0; i < 3; ++i) {
            m.dispatch([](Root& s) { s.toA2(); });
            m.dispatch([](Root& s) { s.toA1(); });
        }
        EXPECT_EQ(m.instanceCount(), 5u); // + A2, A2a
        m.dispatch([](Root& s) { s.toB1(); });
        take();
    }
    EXPECT_EQ(take(), (Lines{"B1.exit", "B.exit", "Root.exit"}));
}
