#pragma once

namespace QtVorlix {

// Custom QEvent types that device state machines exchange, registered with
// QEvent::registerEventType() when the library loads. Their numbers depend on
// what registered before: compare only against these variables.
namespace Event {
extern const int Error;
extern const int ErrorProcessed;
extern const int ClearFault;
extern const int Connect;
extern const int Disconnect;
extern const int StopCurrentTask;
extern const int Disable;
extern const int Enable;
extern const int TargetReached;
extern const int HomingAttained;
extern const int StartMove;
extern const int StopMove;
extern const int EmergencyStopMove;
extern const int FindHome;
} // namespace Event

} // namespace QtVorlix
