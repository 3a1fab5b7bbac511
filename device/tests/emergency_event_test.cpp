/*
 * Tests CEmergencyEvent: its text, code, type, level and sender. CErrTextDevice returns "T" from
 * getDevErrMsg and counts its calls, so a test can see whether the event asked the device for its
 * error text. An event built with an empty message composes its text from the sender name, the
 * code in hex and decimal, and the device text. A non-empty message is returned as it is.
 */
#include <device/EmergencyEvent.h>

#include <core/IDeviceInterface.h>

#include <gtest/gtest.h>

namespace {

class CErrTextDevice : public Vxl::IDeviceInterface {
public:
    explicit CErrTextDevice(const std::string& Name) : IDeviceInterface(Name) {}
    void lockDeviceAccess() const override {}
    void unlockDeviceAccess() const override {}
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override
    {
        // Counted so the given-message test can prove the device was never asked.
        ++m_Calls;
        return "T";
    }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }
    int m_Calls = 0;
};

} // namespace

TEST(EmergencyEvent, TextNamesDeviceCodeAndTheDevicesErrorText)
{
    CErrTextDevice Drive("Drive1");
    // The hex part is upper case without leading zeros (0x00FF prints as 0xFF), followed by the
    // decimal value with a d suffix; 0xFFFFFFFF checks that the whole 32-bit range prints
    // unsigned.
    const std::vector<std::pair<uint32_t, std::string>> Cases = {
        {0x8130, "Device emergency event emitted from Drive1 with emergency error code 0x8130 (33072d) - T"},
        {0x00FF, "Device emergency event emitted from Drive1 with emergency error code 0xFF (255d) - T"},
        {0xFFFFFFFF, "Device emergency event emitted from Drive1 with emergency error code 0xFFFFFFFF (4294967295d) - T"},
    };
    for (const auto& Case : Cases) {
        Vxl::CEmergencyEvent Event(&Drive, Case.first, "");
        EXPECT_EQ(Case.second, Event.toString());
        EXPECT_EQ(Case.first, Event.emergencyErrorCode());
        // The code is also exposed as the event's first data value.
        EXPECT_EQ(Case.first, Event.getData1());
    }
}

TEST(EmergencyEvent, TypeAndLevelFollowTheCode)
{
    CErrTextDevice Drive("Drive1");
    // Code 0 gives an info-level event and 0x1000 an error-level one; only these two codes are
    // checked.
    Vxl::CEmergencyEvent Info(&Drive, 0, "");
    Vxl::CEmergencyEvent Error(&Drive, 0x1000, "");
    EXPECT_EQ(Vxl::CEvent::DEVICE_EMERGENCY, Info.getType());
    EXPECT_EQ(Vxl::CEvent::LevelInfo, Info.getLevel());
    EXPECT_EQ(Vxl::CEvent::DEVICE_EMERGENCY, Error.getType());
    EXPECT_EQ(Vxl::CEvent::LevelError, Error.getLevel());
    EXPECT_EQ(&Drive, Error.senderDevice());
    EXPECT_EQ(&Drive, Error.getSender());
}

TEST(EmergencyEvent, GivenMessageIsReturnedWithoutAskingTheDevice)
{
    CErrTextDevice Drive("Drive1");
    Vxl::CEmergencyEvent Event(&Drive, 0x8130, "Overcurrent");
    EXPECT_EQ("Overcurrent", Event.toString());
    // Zero calls shows the device text is not fetched when a message is supplied.
    EXPECT_EQ(0, Drive.m_Calls);
}

TEST(EmergencyEvent, MissingSenderCountsAsEmpty)
{
    const std::string Expected = "Device emergency event emitted from  with emergency error code 0x1 (1d) - ";
    // With a null sender the name and the device text are both empty, leaving the double space and
    // the trailing separator.
    Vxl::CEmergencyEvent Orphan(nullptr, 1, "");
    EXPECT_EQ(Expected, Orphan.toString());
    EXPECT_EQ(nullptr, Orphan.senderDevice());
}
