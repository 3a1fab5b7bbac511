#pragma once
// A small hierarchical state-machine core.
//
// States are classes. The top state derives from Hsm::Top<Self, Box>, every
// other state from Hsm::Link<Self, Parent>, so a state inherits the event
// operations of its superstates. Events are virtual operations declared by
// the top state (usually with empty bodies) and overridden where a state
// handles them. A handler requests a transition with setState<Target>(); the
// request is only recorded, and the machine carries it out after the handler
// has returned (rattleOn): it exits from the current state outwards up to,
// not including, the innermost state that contains both the current state
// and the target (the target itself is left too when it is the current state
// or one of its superstates), enters inwards down to the target and runs the
// target's init(), which may request the next transition. There is no
// history. One object per state is created on first use and lives as long
// as the machine; the top state's data (Box) is held by the machine.
#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>

namespace Hsm {

class MachineBase;
class StateBase;

// Static description of one state class.
struct StateInfo {
    const StateInfo* Parent;
    StateBase* (*Create)();
    int Depth;

    bool isAncestorOf(const StateInfo* Other) const
    {
        for (const StateInfo* p = Other != nullptr ? Other->Parent : nullptr; p != nullptr; p = p->Parent)
            if (p == this)
                return true;
        return false;
    }
};

class StateBase {
public:
    virtual ~StateBase() = default;
    StateBase(const StateBase&) = delete;
    StateBase& operator=(const StateBase&) = delete;

protected:
    StateBase() = default;

    // Actions of the state; every level's default is empty.
    virtual void entry() {}
    virtual void exit() {}
    virtual void init() {}

    // Records a transition to S; carried out after the running handler.
    template <class S>
    void setState();

    MachineBase& machine() const { return *m_pMachine; }

private:
    friend class MachineBase;
    MachineBase* m_pMachine = nullptr;
};

// The machine without the top state's type.
class MachineBase {
public:
    MachineBase(const MachineBase&) = delete;
    MachineBase& operator=(const MachineBase&) = delete;

    // Carries out the recorded transition and those that the inits of the
    // entered states request, until none is left.
    void rattleOn()
    {
        while (m_pPending != nullptr) {
            const StateInfo* Target = m_pPending;
            m_pPending = nullptr;
            // The innermost state above which nothing is left or entered.
            const StateInfo* Common = nullptr;
            if (Target == m_pCurrent || Target->isAncestorOf(m_pCurrent)) {
                Common = Target->Parent;
            } else {
                Common = m_pCurrent;
                while (Common != nullptr && Common != Target && !Common->isAncestorOf(Target))
                    Common = Common->Parent;
            }
            for (const StateInfo* s = m_pCurrent; s != nullptr && s != Common; s = s->Parent) {
                m_pCurrent = s;
                callExit(instance(s));
            }
            m_pCurrent = Common;
            enterDownTo(Common, Target);
            m_pCurrent = Target;
            callInit(instance(Target));
        }
    }

    // True when the current state is S or lies below S.
    template <class S>
    bool isCurrent() const
    {
        const StateInfo* Info = &S::info();
        return m_pCurrent != nullptr && (m_pCurrent == Info || Info->isAncestorOf(m_pCurrent));
    }
    bool isRunning() const { return m_pCurrent != nullptr; }
    // Number of state objects created so far.
    std::size_t instanceCount() const { return m_Instances.size(); }

protected:
    MachineBase() = default;
    virtual ~MachineBase() = default;

    void startAt(const StateInfo* Top)
    {
        m_pCurrent = Top;
        callEntry(instance(Top));
        callInit(instance(Top));
        rattleOn();
    }
    // Exits the current state and all its superstates, innermost first,
    // then releases the state objects.
    void shutdown()
    {
        m_pPending = nullptr;
        for (const StateInfo* s = m_pCurrent; s != nullptr; s = s->Parent) {
            m_pCurrent = s;
            callExit(instance(s));
        }
        m_pCurrent = nullptr;
        m_Instances.clear();
    }
    StateBase* currentInstance() { return m_pCurrent != nullptr ? instance(m_pCurrent) : nullptr; }

    void* m_pBox = nullptr;

private:
    friend class StateBase;
    template <class, class>
    friend class Top;

    void request(const StateInfo* Target) { m_pPending = Target; }

    StateBase* instance(const StateInfo* Info)
    {
        std::unique_ptr<StateBase>& Slot = m_Instances[Info];
        if (!Slot) {
            Slot.reset(Info->Create());
            Slot->m_pMachine = this;
        }
        return Slot.get();
    }
    void enterDownTo(const StateInfo* Common, const StateInfo* Target)
    {
        if (Target == nullptr || Target == Common)
            return;
        enterDownTo(Common, Target->Parent);
        m_pCurrent = Target;
        callEntry(instance(Target));
    }
    static void callEntry(StateBase* s) { s->entry(); }
    static void callExit(StateBase* s) { s->exit(); }
    static void callInit(StateBase* s) { s->init(); }

    const StateInfo* m_pCurrent = nullptr;
    const StateInfo* m_pPending = nullptr;
    std::map<const StateInfo*, std::unique_ptr<StateBase>> m_Instances;
};

template <class S>
void StateBase::setState()
{
    m_pMachine->request(&S::info());
}

// Base of a top state; BoxT is the data that all states share.
template <class Self, class BoxT>
class Top : public StateBase {
public:
    typedef BoxT Box;
    typedef Self TopState;

    static const StateInfo& info()
    {
        static const StateInfo Info{nullptr, &create, 0};
        return Info;
    }

protected:
    Box& box() const { return *static_cast<Box*>(machine().m_pBox); }

private:
    static StateBase* create() { return new Self(); }
};

// Base of a state below Parent.
template <class Self, class Parent>
class Link : public Parent {
public:
    static const StateInfo& info()
    {
        static const StateInfo Info{&Parent::info(), &create, Parent::info().Depth + 1};
        return Info;
    }

protected:
    // Each level starts with empty actions instead of its superstate's.
    void entry() override {}
    void exit() override {}
    void init() override {}

private:
    static StateBase* create() { return new Self(); }
};

// A machine on the top state T, owning the top state's data.
template <class T>
class Machine : public MachineBase {
public:
    typedef typename T::Box Box;

    // Enters the top state, runs its init and the transitions it requests.
    explicit Machine(const Box& Data = Box()) : m_Box(new Box(Data))
    {
        m_pBox = m_Box.get();
        startAt(&T::info());
    }
    ~Machine() override { shutdown(); }

    // The current state, to deliver an event to; call rattleOn() afterwards.
    T& current() { return *static_cast<T*>(currentInstance()); }
    T* operator->() { return &current(); }
    Box& box() { return *m_Box; }

    // Delivers an event (a callable taking T&) and carries out what it
    // requested.
    template <class F>
    void dispatch(F&& Event)
    {
        Event(current());
        rattleOn();
    }

private:
    std::unique_ptr<Box> m_Box;
};

} // namespace Hsm
