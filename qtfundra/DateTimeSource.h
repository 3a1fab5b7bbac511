#pragma once
#include <QDateTime>

namespace QtVorlix {
namespace DateTimeSource {

// Source of the current local date-time used by the long timer and by the
// time-stamped file names. Tests install their own function; nullptr
// restores the system clock.
using CurrentDateTimeFunction = QDateTime (*)();

void setCurrentDateTimeFunction(CurrentDateTimeFunction Function);
QDateTime currentDateTime();

} // namespace DateTimeSource
} // namespace QtVorlix
