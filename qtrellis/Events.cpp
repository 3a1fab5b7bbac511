#include <qtrellis/Events.h>
#include <qtrellis/Transitions.h>

#include <QEvent>

// All event types are registered here, in one translation unit, so that the
// order of registration is fixed: the conditional transition's two types
// first, then the global ones.
namespace QtVorlix {

const int CConditionalTransition::EventYes = QEvent::registerEventType();
const int CConditionalTransition::EventNo = QEvent::registerEventType();

namespace Event {
const int Error = QEvent::registerEventType();
const int ErrorProcessed = QEvent::registerEventType();
const int ClearFault = QEvent::registerEventType();
const int Connect = QEvent::registerEventType();
const int Disconnect = QEvent::registerEventType();
const int StopCurrentTask = QEvent::registerEventType();
const int Disable = QEvent::registerEventType();
const int Enable = QEvent::registerEventType();
const int TargetReached = QEvent::registerEventType();
const int HomingAttained = QEvent::registerEventType();
const int StartMove = QEvent::registerEventType();
const int StopMove = QEvent::registerEventType();
const int EmergencyStopMove = QEvent::registerEventType();
const int FindHome = QEvent::registerEventType();
} // namespace Event

} // namespace QtVorlix
