#pragma once
#include <string>

namespace QtVorlix {

// Writes "Exception std::invalid_argument thrown: <Message>" at error level on
// "ExceptionLogger", then throws std::invalid_argument(Message).
[[noreturn]] void throwInvalidArgument(const std::string& Message);

} // namespace QtVorlix
