/*
 * Tests the Q_Object lookup and connection helpers, CSignalBlocker and IQObjectDerivative. It uses
 * CEmitter and CReceiver from TestObjects.h. A lookup that fails throws std::invalid_argument with
 * a message naming the object, its class and the missing member. LogCapture confirms that the same
 * throw is logged through ExceptionLogger at error level.
 */
#include "TestObjects.h"

#include <qtfundra/QObjectHelpers.h>
#include <qtfundra/SignalBlocker.h>

#include <gtest/gtest.h>
#include <testsupport/LogCapture.h>

#include <QCoreApplication>

#include <stdexcept>

using namespace QtVorlix;
using QtVorlixTest::CEmitter;
using QtVorlixTest::CReceiver;

TEST(SignalBlocker, BlocksForItsLifeAndLeavesEveryObjectUnblocked)
{
    QObject First;
    QObject AlreadyBlocked;
    QObject Added;
    AlreadyBlocked.blockSignals(true);
    {
        // When the blocker is destroyed it unblocks every object it holds, including one that was
        // already blocked, so it does not restore the earlier state.
        CSignalBlocker Blocker({&First, &AlreadyBlocked});
        EXPECT_TRUE(First.signalsBlocked());
        // An object added after construction is also released at the end of the scope.
        Blocker.blockSignals(&Added);
        EXPECT_TRUE(Added.signalsBlocked());
    }
    EXPECT_FALSE(First.signalsBlocked());
    EXPECT_FALSE(AlreadyBlocked.signalsBlocked());
    EXPECT_FALSE(Added.signalsBlocked());
}

TEST(QObjectHelpers, MethodsAreFoundOnlyByTheirFullSignature)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    CReceiver Receiver;
    Receiver.setObjectName(QStringLiteral("recv"));
    // A method is found only by its full signature, including the parameter list.
    EXPECT_TRUE(Q_Object::metaMethodByName(&Receiver, QStringLiteral("slotA(int)")).isValid());

    // The message holds the object name and the namespace-qualified class name.
    const std::string Message = "The object recv of type QtVorlixTest::CReceiver has no method slotA";
    try
    {
        Q_Object::metaMethodByName(&Receiver, QStringLiteral("slotA"));
        FAIL() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_EQ(Message, e.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::invalid_argument thrown: " + Message));
}

TEST(QObjectHelpers, PropertiesAreFoundByName)
{
    CReceiver Receiver;
    EXPECT_STREQ("objectName", Q_Object::metaPropertyByName(&Receiver, QStringLiteral("objectName")).name());
    try
    {
        Q_Object::metaPropertyByName(&Receiver, QStringLiteral("nope"));
        FAIL() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        // An empty object name leaves two spaces between "object" and "of".
        EXPECT_STREQ("The object  of type QtVorlixTest::CReceiver has no property nope", e.what());
    }
    // A null object also throws invalid_argument instead of dereferencing.
    EXPECT_THROW(Q_Object::metaMethodByName(nullptr, QStringLiteral("x()")), std::invalid_argument);
}

TEST(QObjectHelpers, DynamicPropertyFallsBackToTheDefault)
{
    QObject Object;
    Object.setProperty("Speed", 5);
    EXPECT_EQ(5, Q_Object::readDynamicProperty(&Object, "Speed", 1).toInt());
    // A property that was never set returns the given default.
    EXPECT_EQ(1, Q_Object::readDynamicProperty(&Object, "Missing", 1).toInt());
}

TEST(QObjectHelpers, QueuedConnectionDeliversThroughTheEventLoop)
{
    CEmitter Emitter;
    CReceiver Receiver;
    const QMetaMethod Fired = QMetaMethod::fromSignal(&CEmitter::fired);
    // The signal is given as a QMetaMethod and the slot as a signature string; because the
    // connection is queued, fire() only posts an event, so the count stays 0 until processEvents.
    ASSERT_TRUE(Q_Object::connect(&Emitter, Fired, &Receiver, "onFired()", Qt::QueuedConnection));
    Emitter.fire();
    EXPECT_EQ(0, Receiver.FiredCount);
    QCoreApplication::processEvents();
    EXPECT_EQ(1, Receiver.FiredCount);

    // After the disconnect, processing events delivers nothing further.
    EXPECT_TRUE(Q_Object::disconnect(&Emitter, Fired, &Receiver, "onFired()"));
    Emitter.fire();
    QCoreApplication::processEvents();
    EXPECT_EQ(1, Receiver.FiredCount);
    // A slot name without its parentheses does not resolve and throws.
    EXPECT_THROW(Q_Object::connect(&Emitter, Fired, &Receiver, "onFired", Qt::AutoConnection),
                 std::invalid_argument);
}

namespace {
// Derives from QObject, so qObject() returns the object itself and qObjectName() returns its name.
class CNamedDerivative : public QObject, public IQObjectDerivative
{
};
// Has no QObject base, so qObject() is null and qObjectName() returns a null QString, not just an
// empty one.
class CPlainDerivative : public IQObjectDerivative
{
};
} // namespace

TEST(QObjectHelpers, DerivativeReachesItsQObject)
{
    CNamedDerivative Named;
    Named.setObjectName(QStringLiteral("valve"));
    EXPECT_EQ(&Named, Named.qObject());
    EXPECT_EQ(QStringLiteral("valve"), Named.qObjectName());

    CPlainDerivative Plain;
    EXPECT_EQ(nullptr, Plain.qObject());
    EXPECT_TRUE(Plain.qObjectName().isNull());
}
