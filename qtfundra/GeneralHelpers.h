#pragma once
#include <QString>

namespace QtVorlix {

// Number of decimals suited to showing values of [Min, Max] at the given
// resolution, a multiple of 3 clamped to 0 ... MaxPrecision.
int qOptimalDecimalsInValueRange(double Min, double Max, int Resolution, int MaxPrecision);
// Replaces ${NAME} placeholders by environment values, rescanning from the
// start so nested values expand too. An unset or empty variable stops the
// expansion; so does the 100th replacement (a value holding its own
// placeholder would otherwise expand without end).
QString expandEnvironmentVariables(const QString& s);
// The environment variable USER, empty when unset.
QString getUserName();

} // namespace QtVorlix
