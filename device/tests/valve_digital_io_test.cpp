#include "valve_test_doubles.h"

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <device/valve/DigitalIoValve.h>
#include <device/valve/RotationValve.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace Vxl;
using VxlTest::OutputsWrite;

namespace {

typedef boost::property_tree::ptree ptree;
typedef std::vector<OutputsWrite> Writes;

// Parses XML text and returns its Device element. read_xml throws on malformed text, and get_child
// throws ptree_bad_path when there is no Device root.
ptree fromXml(const std::string& Xml)
{
    std::istringstream Stream(Xml);
    ptree Tree;
    boost::property_tree::read_xml(Stream, Tree);
    return Tree.get_child("Device");
}

// Every test gets a connected bus B and an output device named D, which configurations reach
// through their DigitalOutDevice element.
class DigitalIoValve : public ::testing::Test {
protected:
    std::shared_ptr<VxlTest::TestBus> Bus = std::make_shared<VxlTest::TestBus>("B");
    VxlTest::RecordingOutputDevice D{"D", Bus};
};

TEST_F(DigitalIoValve, PatternsAreHexadecimal)
{
    CDigitalIoValve Valve("HexValve");
    // All three attributes are read as hexadecimal, with or without the 0x prefix and in either
    // case. Each position therefore has the pattern 12, and an output word of 12 matches position
    // 0 first.
    Valve.setProperties(fromXml("<Device><PositionBitfields A='0x0C' B='0C' C='c'/><InputPositionIndex>1</InputPositionIndex>"
                                "<OutputPositionIndex>0</OutputPositionIndex><DigitalOutDevice>D</DigitalOutDevice></Device>"));
    ASSERT_EQ(3, Valve.numberOfValvePositions());
    D.Outputs = 12;
    EXPECT_EQ(0, Valve.actualValvePosition());

    CDigitalIoValve Children("ChildValve");
    // Patterns may also come as child elements. The XML comment between them does not count, which
    // leaves two positions.
    Children.setProperties(fromXml("<Device><PositionBitfields><P>1</P><!-- note --><Q>0x2</Q></PositionBitfields>"
                                   "<NamedPositions In='1'/><DigitalOutDevice>D</DigitalOutDevice></Device>"));
    EXPECT_EQ(2, Children.numberOfValvePositions());

    CDigitalIoValve Bad("BadPattern");
    // 'zz' is not hexadecimal and fails conversion. A configuration with no PositionBitfields
    // fails on the missing path instead.
    EXPECT_THROW(Bad.setProperties(fromXml("<Device><PositionBitfields A='zz'/><DigitalOutDevice>D</DigitalOutDevice></Device>")),
                 boost::property_tree::ptree_bad_data);
    EXPECT_THROW(Bad.setProperties(fromXml("<Device><DigitalOutDevice>D</DigitalOutDevice></Device>")),
                 boost::property_tree::ptree_bad_path);
}

TEST_F(DigitalIoValve, SwitchWritesThePatternUnderTheMask)
{
    CDigitalIoValve Valve("MaskValve");
    Valve.setDigitalOutputDevice(&D);
    // Three one-bit patterns give a write mask of 7, the union of all patterns.
    for (uint32_t Pattern : {0x01u, 0x02u, 0x04u}) {
        Valve.addValvePosition(Pattern);
    }
    // The outputs start at 0xF0. Switching to 1 writes (7, 2), and the second switch to the held
    // position writes nothing. The bits outside the mask survive, so the word becomes 0xF2.
    D.Outputs = 0xF0;
    Valve.switchToPosition(1);
    Valve.switchToPosition(1);
    EXPECT_EQ((Writes{{7, 2}}), D.writes());
    EXPECT_EQ(1, Valve.actualValvePosition());
    EXPECT_EQ(0xF2u, D.Outputs.load());
    EXPECT_TRUE(D.Lock.balanced());

    CDigitalIoValve Two("TwoValve");
    Two.setDigitalOutputDevice(&D);
    // A zero pattern is still written: with mask 1 and the outputs at 1, switching to 0 clears the
    // bit with (1, 0).
    Two.addValvePosition(0x00);
    Two.addValvePosition(0x01);
    D.Outputs = 0x01;
    Two.switchToPosition(0);
    EXPECT_EQ((OutputsWrite{1, 0}), D.writes().back());
}

TEST_F(DigitalIoValve, ReadBackFindsTheFirstEqualPattern)
{
    CDigitalIoValve Valve("ReadBack");
    Valve.setDigitalOutputDevice(&D);
    for (uint32_t Pattern : {0x01u, 0x02u, 0x04u}) {
        Valve.addValvePosition(Pattern);
    }
    // The output word 0x0F equals none of the patterns 1, 2 and 4. The position is therefore not
    // initialized, and toggle starts from position 0, writing (7, 1).
    D.Outputs = 0x0F;
    EXPECT_EQ(IValve::POS_NOT_INITIALIZED, Valve.actualValvePosition());
    Valve.toggle();
    EXPECT_EQ((Writes{{7, 1}}), D.writes());

    CDigitalIoValve Same("SamePatterns");
    Same.setDigitalOutputDevice(&D);
    // When two positions share a pattern, the read-back gives the lower index.
    Same.addValvePosition(0x08);
    Same.addValvePosition(0x08);
    D.Outputs = 0x08;
    EXPECT_EQ(0, Same.actualValvePosition());
}

TEST_F(DigitalIoValve, PositionIsNotReadWithoutAConnectedBus)
{
    CDigitalIoValve Valve("Offline");
    Valve.setDigitalOutputDevice(&D);
    Valve.addValvePosition(0x01);
    D.Outputs = 0x01;
    // On a disconnected bus the position is reported uninitialized without any call to
    // readOutputs. The same holds for a device that has no bus at all.
    Bus->Connected = false;
    EXPECT_EQ(IValve::POS_NOT_INITIALIZED, Valve.actualValvePosition());
    EXPECT_EQ(0, D.Reads.load());

    VxlTest::RecordingOutputDevice NoBus("NoBus", nullptr);
    CDigitalIoValve Lonely("Lonely");
    Lonely.setDigitalOutputDevice(&NoBus);
    Lonely.addValvePosition(0x00);
    EXPECT_EQ(IValve::POS_NOT_INITIALIZED, Lonely.actualValvePosition());
    EXPECT_EQ(0, NoBus.Reads.load());

    // After reconnecting, the output word 1 is read and matches position 0.
    Bus->Connected = true;
    EXPECT_EQ(0, Valve.actualValvePosition());
}

TEST_F(DigitalIoValve, OutOfRangeSwitchWritesNothing)
{
    CDigitalIoValve Valve("RangeValve");
    Valve.setDigitalOutputDevice(&D);
    for (uint32_t Pattern : {0x01u, 0x02u, 0x04u}) {
        Valve.addValvePosition(Pattern);
    }
    // Captures the exception logger so the message for the rejected index can be checked.
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // Both -1 and 3 are rejected. The exception carries the index as its value and the position
    // count 3 as its maximum; nothing is written and the lock stays balanced.
    EXPECT_THROW(Valve.switchToPosition(-1), COutOfRangeException);
    try {
        Valve.switchToPosition(3);
        FAIL() << "no exception";
    } catch (const COutOfRangeException& e) {
        EXPECT_EQ(3.0, e.value());
        EXPECT_EQ(3.0, e.maximum());
    }
    EXPECT_TRUE(D.writes().empty());
    EXPECT_TRUE(Log.containsFragment(
        "ExceptionLogger",
        "Exception COutOfRangeExceptionthrown - value 3 out of range [0 - 3] - Valve position index out of range."));
    EXPECT_TRUE(D.Lock.balanced());
}

TEST_F(DigitalIoValve, FailedWriteKeepsTheCache)
{
    CDigitalIoValve Valve("FailValve");
    Valve.setDigitalOutputDevice(&D);
    Valve.addValvePosition(0x01);
    Valve.addValvePosition(0x02);
    Valve.switchToPosition(0);
    // The failing write throws out of switchToPosition, and the valve still reports position 0.
    D.FailWrites = true;
    EXPECT_THROW(Valve.switchToPosition(1), std::runtime_error);
    EXPECT_EQ(0, Valve.actualValvePosition());
}

TEST_F(DigitalIoValve, Roles)
{
    CDigitalIoValve Valve("RoleValve2");
    // Res='x' is expected to read back as 1. Closed, the count ValvePositionCnt and a negative
    // role all give -1.
    Valve.setProperties(fromXml("<Device><PositionBitfields A='1' B='2' C='4'/><NamedPositions In='2' Out='0' Res='x'/>"
                                "<DigitalOutDevice>D</DigitalOutDevice></Device>"));
    EXPECT_EQ(2, Valve.namedPositionIndex(ValvePositionIn));
    EXPECT_EQ(0, Valve.namedPositionIndex(ValvePositionOut));
    EXPECT_EQ(1, Valve.namedPositionIndex(ValvePositionReservoir));
    EXPECT_EQ(-1, Valve.namedPositionIndex(ValvePositionClosed));
    EXPECT_EQ(-1, Valve.namedPositionIndex(ValvePositionCnt));
    EXPECT_EQ(-1, Valve.namedPositionIndex(static_cast<eNamedValvePosition>(-3)));

    try {
        // Setting the role ValvePositionCnt throws with value and maximum both 6, the role count.
        // Closed can still be assigned afterwards.
        Valve.setNamedPositionIndex(ValvePositionCnt, 1);
        FAIL() << "no exception";
    } catch (const COutOfRangeException& e) {
        EXPECT_EQ(6.0, e.value());
        EXPECT_EQ(6.0, e.maximum());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Named valve position out of range."));
    }
    Valve.setNamedPositionIndex(ValvePositionClosed, 2);
    EXPECT_EQ(2, Valve.namedPositionIndex(ValvePositionClosed));

    CDigitalIoValve Indices("IndexValve");
    // An InputPositionIndex of 256 does not fit the byte-sized index and fails conversion.
    EXPECT_THROW(Indices.setProperties(fromXml("<Device><PositionBitfields A='1'/><InputPositionIndex>256</InputPositionIndex>"
                                               "<OutputPositionIndex>0</OutputPositionIndex>"
                                               "<DigitalOutDevice>D</DigitalOutDevice></Device>")),
                 boost::property_tree::ptree_bad_data);
}

TEST_F(DigitalIoValve, UnknownOutputDevice)
{
    CDigitalIoValve Valve("Orphan");
    try {
        // X names no registered object, so the configuration exception begins with the name server
        // message. The valve is left without an output device, and getBus, lockDeviceAccess and
        // actualValvePosition then throw CNullPointerException.
        Valve.setProperties(fromXml("<Device><PositionBitfields A='1'/><NamedPositions In='0'/>"
                                    "<DigitalOutDevice>X</DigitalOutDevice></Device>"));
        FAIL() << "no exception";
    } catch (const CConfigurationException& e) {
        EXPECT_EQ(0u, std::string(e.what()).find("Object X is not registered on this name server 0x"));
    }
    EXPECT_THROW(Valve.getBus(), CNullPointerException);
    EXPECT_THROW(Valve.lockDeviceAccess(), CNullPointerException);
    EXPECT_THROW(Valve.actualValvePosition(), CNullPointerException);
}

TEST_F(DigitalIoValve, DeviceSideIsTheOutputDevice)
{
    CDigitalIoValve Valve("Forwarding");
    // Bus, error code, error text, object dictionary and locking all come from the output device
    // D. The values 3 and "D error 9" are the recording device's fixed answers.
    Valve.setDigitalOutputDevice(&D);
    EXPECT_EQ(Bus, Valve.getBus());
    EXPECT_EQ(3u, Valve.readLastDevErr());
    EXPECT_EQ("D error 9", Valve.getDevErrMsg(9));
    EXPECT_EQ(nullptr, Valve.getObjectDictionaryInterface());
    EXPECT_EQ(&D, Valve.ioInterface());
    Valve.lockDeviceAccess();
    EXPECT_EQ(1, D.Lock.Locks.load());
    Valve.unlockDeviceAccess();
    EXPECT_TRUE(D.Lock.balanced());
}

TEST_F(DigitalIoValve, FactoryBuildsByName)
{
    CDigitalIoValveFactory Factory;
    // The factory reports the qualified type name and builds a valve named after the element's
    // Name attribute.
    EXPECT_EQ("Vxl::CDigitalIoValve", Factory.getTypeName());
    ptree Element;
    Element.put("<xmlattr>.Name", "Built");
    std::unique_ptr<IDeviceInterface> Device(Factory.createObject(Element));
    EXPECT_EQ("Built", Device->getName());
    EXPECT_NE(nullptr, dynamic_cast<CDigitalIoValve*>(Device.get()));
}

class RotationValve : public DigitalIoValve {
protected:
    void configure(CRotationValve& Valve)
    {
        Valve.setProperties(fromXml("<Device><PositionBitfields A='1' B='2' C='4'/><NamedPositions In='0'/>"
                                    "<DigitalOutDevice>D</DigitalOutDevice><FeedbackInputDevice>I</FeedbackInputDevice>"
                                    "</Device>"));
    }
    VxlTest::RecordingInputDevice I{"I", Bus};
};

TEST_F(RotationValve, StartingPositionComesFromTheInputs)
{
    CRotationValve Valve("Rot1");
    configure(Valve);
    // With feedback, the position is taken from the inputs. 0x0A contains bit 2 but neither 1 nor
    // 4, which gives position 1, and the outputs of D are never read.
    I.Inputs = 0x0A;
    EXPECT_EQ(1, Valve.actualValvePosition());
    EXPECT_EQ(0, D.Reads.load());

    CRotationValve Unmatched("Rot2");
    configure(Unmatched);
    // Inputs of 0 match no pattern, so toggle then goes to position 0.
    I.Inputs = 0x00;
    EXPECT_EQ(IValve::POS_NOT_INITIALIZED, Unmatched.actualValvePosition());
    Unmatched.toggle();
    EXPECT_EQ(0, Unmatched.actualValvePosition());
}

TEST_F(RotationValve, InputsAreReadOnlyUntilTheFirstSwitch)
{
    CRotationValve Valve("Rot3");
    configure(Valve);
    // Once a switch has happened, later input changes are not read. The read count stays where it
    // was right after the switch.
    Valve.switchToPosition(2);
    const int Reads = I.Reads;
    I.Inputs = 0x01;
    EXPECT_EQ(2, Valve.actualValvePosition());
    EXPECT_EQ(Reads, I.Reads.load());
}

TEST_F(RotationValve, WithoutInputDeviceThePositionStaysUnknown)
{
    CRotationValve Valve("Rot4");
    // Built with setters, this valve has no input device. Its position stays unknown even though
    // the outputs equal its one pattern.
    Valve.setDigitalOutputDevice(&D);
    Valve.addValvePosition(0x01);
    D.Outputs = 0x01;
    EXPECT_EQ(IValve::POS_NOT_INITIALIZED, Valve.actualValvePosition());

    CRotationValve Missing("Rot5");
    // Without FeedbackInputDevice, setProperties throws ptree_bad_path. The two positions and the
    // output device stay configured.
    EXPECT_THROW(Missing.setProperties(fromXml("<Device><PositionBitfields A='1' B='2'/><NamedPositions In='0'/>"
                                               "<DigitalOutDevice>D</DigitalOutDevice></Device>")),
                 boost::property_tree::ptree_bad_path);
    EXPECT_EQ(2, Missing.numberOfValvePositions());
    EXPECT_EQ(&D, Missing.ioInterface());
}

TEST(RotationValveFactory, RegisteringTwiceKeepsOneFactory)
{
    CDeviceFactoryRegistry& Registry = CEnvironment::getInstance()->getDeviceFactoryRegistry();
    // The process-wide registry is cleared first so the count reflects only this test, and again
    // at the end so later tests start empty.
    Registry.clear();
    CRotationValve::registerDeviceFactory();
    const std::shared_ptr<IDeviceFactory> First = Registry.get("TolvexV::CRotationValve");
    // A second registration keeps the first factory object: the count stays 1 and the shared
    // pointer is the same.
    CRotationValve::registerDeviceFactory();
    EXPECT_EQ(1u, Registry.count());
    EXPECT_EQ(First, Registry.get("TolvexV::CRotationValve"));
    Registry.clear();
}

} // namespace
