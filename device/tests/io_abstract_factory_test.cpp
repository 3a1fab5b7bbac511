// The device factories of I/O and controller devices name the simulated
// twins that a configuration with Simulated true builds.
#include <device/controller/AbstractControllerFactory.h>
#include <device/io/AbstractIoDeviceFactories.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Vxl;

namespace {

// Fills in the two pure members so each abstract factory can be instantiated; createObjectImpl
// returns null because only simulatedTypeName is exercised.
template <class Base>
class NamedFactory : public Base {
public:
    std::string getTypeName() const override { return "Test::Factory"; }
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree&) override { return nullptr; }
};

} // namespace

TEST(AbstractIoDeviceFactory, NamesTheSimulatedTwin)
{
    // Each case pairs an abstract I/O or controller factory with the exact registry name of the
    // twin that a Simulated configuration hands over to.
    const std::vector<std::pair<std::shared_ptr<CDeviceFactory>, std::string>> Cases = {
        {std::make_shared<NamedFactory<CAbstractDigitalInFactory>>(), "Vxl::CSimDigitalInDevice"},
        {std::make_shared<NamedFactory<CAbstractDigitalOutFactory>>(), "Vxl::CSimDigitalOutDevice"},
        {std::make_shared<NamedFactory<CAbstractMultiIoFactory>>(), "Vxl::CSimIoDevice"},
        {std::make_shared<NamedFactory<CAbstractAnalogInFactory>>(), "Vxl::CSimAnalogInDevice"},
        {std::make_shared<NamedFactory<CAbstractAnalogOutFactory>>(), "Vxl::CSimAnalogOutDevice"},
        {std::make_shared<NamedFactory<CAbstractControllerFactory>>(), "Vxl::CSimControllerDevice"},
    };
    for (const auto& Case : Cases) {
        // The names are compared as exact strings, namespace prefix included.
        EXPECT_EQ(Case.first->simulatedTypeName(), Case.second);
    }
}
