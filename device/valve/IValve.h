#pragma once
// Interface of every valve, its private data and the rules the valves share.
#include <common/NameServerRegistrator.h>

#include <kelvo/HasFlags.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/signals2/signal.hpp>

#include <cfloat>
#include <cstdint>
#include <string>

namespace Vxl {

class IValve;

// Roles a position index may have.
enum eNamedValvePosition {
    ValvePositionIn = 0,
    ValvePositionOut = 1,
    ValvePositionReservoir = 2,
    ValvePositionApplication = 3,
    ValvePositionClosed = 4,
    ValvePositionOpen = 5,
    ValvePositionCnt = 6
};

class CValveFlags : public Kelvo::CHasFlags<unsigned int> {
public:
    // Bit numbers.
    enum eFlagId {
        // The valve reports arrival through switchingPositionReached().
        PositioningFeedback = 1
    };

    explicit CValveFlags(uint32_t Flags = 0) : Kelvo::CHasFlags<unsigned int>(Flags) {}
};

typedef boost::signals2::signal<void()> tSwitchingPositionReachedSignal;

// Private data of a valve; every valve's private class derives from it.
class IValvePrivate {
public:
    explicit IValvePrivate(IValve* Valve) : q_ptr(Valve) {}
    virtual ~IValvePrivate() {}

    IValve* q_ptr;
    // No limit unless configured.
    double MaximumPressure_bar = DBL_MAX;
    int32_t PortCount = 2;
    CValveFlags ValveFlags{0};
    tSwitchingPositionReachedSignal SwitchingPositionReachedSignal;
};

class IValve : public CNameServerRegistrator<IValve*, CNameServer<IValve*> > {
public:
    // Directory of all valves by name.
    static CNameServer<IValve*>& NameServer;

    // What actualValvePosition() returns instead of an index.
    enum eValvePosition {
        // Not determined yet, or what was read matched no position.
        POS_NOT_INITIALIZED = -2,
        // A switch is not confirmed yet, or the valve stands between positions.
        POS_UNKNOWN = -1
    };

    enum eValveInitializationMethod {
        // Bring the hardware into a known state, then switch.
        INIT_VALVE_SWITCH_TO_INITIAL = 0,
        // The valve stands in the initial position: restore that state.
        INIT_VALVE_RESTORE_INITIAL = 1
    };

    // Registers the valve under Name (a taken name throws and the valve is
    // not built), then takes ownership of pimpl.
    IValve(const std::string& Name, IValvePrivate* pimpl);
    virtual ~IValve();
    IValve(const IValve&) = delete;
    IValve& operator=(const IValve&) = delete;

    virtual void switchToPosition(int TargetPosition) = 0;
    virtual void toggle() = 0;
    // Index of the position with the given role, -1 when there is none.
    virtual int namedPositionIndex(eNamedValvePosition NamedValvePosition) const;
    virtual int actualValvePosition() = 0;
    virtual int numberOfValvePositions() const = 0;
    virtual bool isSwitchingPositionReached() const;
    // Switches to InitialPosition; Method is not used.
    virtual void initializeHardware(int InitialPosition, int Method);

    int portCount() const;
    double maximumPressure_bar() const;
    void setMaximumPressure_bar(double MaximumPressure);
    // Reads MaximumPressure_bar and PortCount.
    void setProperties(const boost::property_tree::ptree& Properties);
    const CValveFlags& valveFlags() const;
    tSwitchingPositionReachedSignal& switchingPositionReached();

protected:
    IValvePrivate* d_func() { return d_ptr; }
    const IValvePrivate* d_func() const { return d_ptr; }

    // Logs and throws the range error of a position index outside
    // 0..PositionCount-1.
    [[noreturn]] static void throwPositionOutOfRange(int Index, int PositionCount);
    // Throws the range error unless 0 <= Index < PositionCount.
    static void checkPositionIndex(int Index, int PositionCount);
    // The position after Position: (Position + 1) as an unsigned byte, 0
    // when that is not below PositionCount.
    static int nextPosition(int Position, int PositionCount);
    // Logs and throws the range error of a role outside the six roles.
    static void checkNamedPosition(int NamedPosition);

    IValvePrivate* const d_ptr;
};

} // namespace Vxl
