/*
 * Parses XML fragments into property trees for setProperties, supplies unit keys of value 1, and
 * finds SI values that convert exactly to a drive value by stepping from a guess through
 * neighbouring doubles. Two listener types record events under a mutex: EventLog keeps device
 * event ids, and ChannelLog hands out one listener per channel number, all appending (channel,
 * event) pairs to one list that take empties.
 */
#pragma once
// Helpers of the axis driver tests: configurations, the SI value of a drive
// value, and recorders of device and channel events.
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>

#include <kelvo/EventListener.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace AxisTest {

// The children of <D>Text</D>.
inline boost::property_tree::ptree config(const std::string& Text)
{
    std::istringstream In("<D>" + Text + "</D>");
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(In, Tree);
    return Tree.get_child("D");
}

// Units of one drive unit per millimetre, per millimetre per second (within
// floating-point steps) and per millimetre per second squared.
inline std::string unitKeys()
{
    return "<PositionUnitsPerRevolution>1</PositionUnitsPerRevolution><VelocityUnitsPerRPM>1</VelocityUnitsPerRPM>"
           "<AccelerationUnitsPerRPSperS>1</AccelerationUnitsPerRPSperS>";
}

// An SI value that ToDevice turns into exactly Units.
inline double siFor(double Units, const std::function<double(double)>& ToDevice, double Guess)
{
    // The guess is the inverse conversion of Units; rounding can leave it one or more doubles off,
    // so the loop moves one representable double at a time toward the side where ToDevice reaches
    // Units, for at most 200 steps.
    double Value = Guess;
    for (int Step = 0; Step < 200 && ToDevice(Value) != Units; ++Step) {
        const double Direction = ToDevice(Value) < Units ? std::numeric_limits<double>::infinity()
                                                         : -std::numeric_limits<double>::infinity();
        Value = std::nextafter(Value, Direction);
    }
    // When no step hits Units exactly, the test fails here and the last value tried is still
    // returned.
    EXPECT_EQ(Units, ToDevice(Value)) << "no SI value converts to " << Units;
    return Value;
}

inline double siPosition(Vxl::IAxisInterface& Axis, double Units)
{
    const Vxl::CAxisSiUnits* U = Axis.siUnits();
    return siFor(Units, [U](double V) { return U->toDevicePositionUnit(V); }, U->toPositionUnit(Units));
}

inline double siVelocity(Vxl::IAxisInterface& Axis, double Units)
{
    const Vxl::CAxisSiUnits* U = Axis.siUnits();
    return siFor(Units, [U](double V) { return U->toDeviceVelocityUnit(V); }, U->toVelocityUnit(Units));
}

inline double siAcceleration(Vxl::IAxisInterface& Axis, double Units)
{
    const Vxl::CAxisSiUnits* U = Axis.siUnits();
    return siFor(Units, [U](double V) { return U->toDeviceAccelerationUnit(V); }, U->toAccelerationUnit(Units));
}

class EventLog : public Kelvo::IEventListener {
public:
    void deviceEvent(int EventId) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Ids.push_back(EventId);
    }
    std::vector<int> ids()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        // Returns a copy taken under the lock, so the caller can read it while events keep
        // arriving.
        return m_Ids;
    }

private:
    std::mutex m_Mutex;
    std::vector<int> m_Ids;
};

// Channel events of an I/O device as (channel, event), in order.
class ChannelLog {
public:
    class Channel : public Kelvo::IEventListener {
    public:
        Channel(ChannelLog& Log, int Number) : m_Log(Log), m_Number(Number) {}
        void deviceEvent(int EventId) override
        {
            // Every channel appends under its owner's mutex into one list, so events of different
            // channels keep one order.
            std::lock_guard<std::mutex> Guard(m_Log.m_Mutex);
            m_Log.m_Events.emplace_back(m_Number, EventId);
        }

    private:
        ChannelLog& m_Log;
        int m_Number;
    };

    explicit ChannelLog(int Count)
    {
        for (int i = 0; i < Count; ++i)
            m_Channels.emplace_back(new Channel(*this, i));
    }
    // at() throws std::out_of_range for a number outside 0 to Count minus 1.
    Kelvo::IEventListener* channel(int Number) { return m_Channels.at(static_cast<size_t>(Number)).get(); }
    std::vector<std::pair<int, int>> take()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        std::vector<std::pair<int, int>> Out;
        // Swapping leaves the log empty, so each take returns only the events since the previous
        // one.
        Out.swap(m_Events);
        return Out;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::pair<int, int>> m_Events;
    std::vector<std::unique_ptr<Channel>> m_Channels;
};

} // namespace AxisTest
