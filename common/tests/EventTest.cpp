/*
 * Tests CEvent through a small subclass that exposes the raw byte holding type and level and
 * renders its first datum as text. The first test checks that setting a level rewrites only the
 * level bits of that byte. The second checks sender, first datum, the level read back, stream
 * output and default construction.
 */
#include <common/Event.h>
#include <common/NamedObject.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace Vxl;

namespace {

class CTestEvent : public CEvent {
public:
    using CEvent::CEvent;
    std::string toString() const override { return "test event " + std::to_string(getData1()); }
    uint8_t typeAndLevel() const { return m_TypeAndLevel; }
};

} // namespace

TEST(Event, TypeAndLevelShareOneByte)
{
    struct Case {
        uint8_t initial;
        CEvent::SeverityLevel level;
        uint8_t byte;
        uint8_t type;
        uint8_t levelBits;
    };
    const Case cases[] = {
        {5, CEvent::LevelError, 0x25, 5, 2},
        {0x26, CEvent::LevelInfo, 0x06, 6, 0},
        {CEvent::DEVICE_GUARD, CEvent::LevelWarning, 0x16, 6, 1},
    };
    for (const auto& c : cases) {
        CTestEvent e(nullptr, c.initial, 0);
        EXPECT_EQ(c.initial, e.typeAndLevel());
        // The type sits in the low bits and the level from bit 4 up: type 5 with LevelError gives
        // 0x25, and 0x26 with LevelInfo becomes 0x06, so the old level bits are cleared first.
        e.setLevel(c.level);
        EXPECT_EQ(c.byte, e.typeAndLevel());
        EXPECT_EQ(c.type, e.getType());
        EXPECT_EQ(c.levelBits, e.getLevel());
    }
}

TEST(Event, KeepsSenderAndFirstDatumAndStreamsItsText)
{
    struct CSender : INamedObject {
        std::string name = "bus";
        const std::string& getName() const override { return name; }
    } sender;
    CTestEvent e(&sender, CEvent::DEVICE_EMERGENCY, 0x8130, 7, 9);
    EXPECT_EQ(&sender, e.getSender());
    EXPECT_EQ(0x8130u, e.getData1());
    EXPECT_EQ(CEvent::LevelInfo, e.getLevel());
    std::ostringstream out;
    out << e;
    // operator<< writes the toString text, in which 0x8130 prints as 33072.
    EXPECT_EQ("test event 33072", out.str());

    CTestEvent empty;
    EXPECT_EQ(nullptr, empty.getSender());
    EXPECT_EQ(0u, empty.typeAndLevel());
    EXPECT_EQ(0u, empty.getData1());
}
