#pragma once
// A simulated CAN network of N connected CANopen buses, each over its own
// simulated controller on one simulated CAN bus.
#include <opalio/bus/CANopenBus.h>
#include <opalio/controller/sim/SimCanBus.h>
#include <opalio/controller/sim/SimCanController.h>

#include <memory>
#include <vector>

namespace KelvoTest {

class SimNetwork {
public:
    explicit SimNetwork(unsigned BusCount, Kelvo::TBaudRate BaudRate = Kelvo::BAUD_KBIT_500);
    // Closes the buses before the controllers and the simulated bus go.
    ~SimNetwork();
    SimNetwork(const SimNetwork&) = delete;
    SimNetwork& operator=(const SimNetwork&) = delete;

    Kelvo::CCANopenBus& bus(unsigned i) { return *m_Buses.at(i); }
    Kelvo::CSimCanController& controller(unsigned i) { return *m_Controllers.at(i); }
    Kelvo::CSimCanBus& simBus() { return *m_SimBus; }
    unsigned size() const { return static_cast<unsigned>(m_Buses.size()); }

private:
    std::unique_ptr<Kelvo::CSimCanBus> m_SimBus;
    std::vector<std::unique_ptr<Kelvo::CSimCanController>> m_Controllers;
    std::vector<std::unique_ptr<Kelvo::CCANopenBus>> m_Buses;
};

} // namespace KelvoTest
