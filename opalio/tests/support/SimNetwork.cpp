/*
 * Connects N CANopen buses to one shared simulated CAN bus, each through its own simulated
 * controller.
 */
#include "SimNetwork.h"

#include <stdexcept>

using namespace Kelvo;

namespace KelvoTest {

SimNetwork::SimNetwork(unsigned BusCount, TBaudRate BaudRate) : m_SimBus(new CSimCanBus())
{
    for (unsigned i = 0; i < BusCount; ++i) {
        m_Controllers.emplace_back(new CSimCanController(m_SimBus.get()));
        m_Buses.emplace_back(new CCANopenBus());
        m_Buses.back()->setController(m_Controllers.back().get());
        // A failed connect throws, and the destructor then does not run.
        if (m_Buses.back()->connectToNetwork(BaudRate) != 0)
            throw std::runtime_error("simulated bus did not connect");
    }
}

SimNetwork::~SimNetwork()
{
    for (auto& Bus : m_Buses)
        Bus->close();
    m_Buses.clear();
    m_Controllers.clear();
    m_SimBus.reset();
}

} // namespace KelvoTest
