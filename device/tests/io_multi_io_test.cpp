// Multi-I/O devices on their name server.
#include "io_test_devices.h"

#include <common/Exceptions.h>
#include <device/io/MultiIoInterface.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Vxl;

namespace {

// A multi-I/O device that has digital outputs only.
class OutputsOnlyIo : public IMultiIoInterface {
public:
    // The device registers under Name, and its digital outputs register under Name + ".DO" as a
    // separate object on the digital-output name server.
    explicit OutputsOnlyIo(const std::string& Name) : IMultiIoInterface(Name), m_Outputs(Name + ".DO", 8) {}
    void lockDeviceAccess() const override {}
    void unlockDeviceAccess() const override {}
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }

    IAnalogInInterface* AnalogIn() override { return nullptr; }
    IAnalogOutInterface* AnalogOut() override { return nullptr; }
    IDigitalInInterface* DigIn() override { return nullptr; }
    // Only the output part exists; every other part accessor returns null.
    IDigitalOutInterface* DigOut() override { return &m_Outputs; }

private:
    VxlIoTest::RecordingDigitalOut m_Outputs;
};

} // namespace

TEST(MultiIoDevice, DuplicateNameFailsAndTheFirstStays)
{
    // Each test uses its own name because the name servers are statics shared by every test in the
    // process.
    OutputsOnlyIo First("IO1");
    try {
        // A second device with a name already in use throws from its constructor, and the first
        // device stays registered under that name.
        OutputsOnlyIo Second("IO1");
        FAIL() << "no exception";
    } catch (const CConfigurationException& e) {
        EXPECT_STREQ(e.what(), "Object IO1 is already registered on this name server");
    }
    EXPECT_EQ(IMultiIoInterface::NameServer.getObject("IO1"), &First);
}

TEST(MultiIoDevice, NameIsFreeAfterDestruction)
{
    {
        OutputsOnlyIo Device("IO2");
        EXPECT_TRUE(IMultiIoInterface::NameServer.isNameRegistered("IO2"));
    }
    // Destruction frees the name: looking it up then throws, and a new object can take it.
    EXPECT_FALSE(IMultiIoInterface::NameServer.isNameRegistered("IO2"));
    EXPECT_THROW(IMultiIoInterface::NameServer.getObject("IO2"), CConfigurationException);
    OutputsOnlyIo Again("IO2");
    EXPECT_EQ(IMultiIoInterface::NameServer.getObject("IO2"), &Again);
}

TEST(MultiIoDevice, PartsAreFoundUnderTheirOwnNames)
{
    OutputsOnlyIo Device("IO3");
    EXPECT_EQ(Device.DigIn(), nullptr);
    ASSERT_NE(Device.DigOut(), nullptr);
    EXPECT_EQ(IDigitalOutInterface::NameServer.getObject("IO3.DO"), Device.DigOut());
}
