// Errors in SQL Server's form: the number, severity and state a client
// expects for a failure of the embedded server, and the reply tokens.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "automation/text.h"
#include "tds/wire.h"

namespace tds {

struct ServerError {
  std::int32_t number = 50000;
  std::uint8_t severity = 16;
  std::uint8_t state = 1;
  automation::Text text;
};

// The SQL Server form of the exception being handled (call inside a catch).
ServerError CurrentServerError();

// Raises the failure of a statement or call with SQL Server's message
// `text` (CurrentServerError finds its number by the text).
[[noreturn]] void Fail(const std::string& text);

inline constexpr std::int32_t kErrLoginFailed = 18456;
inline constexpr std::int32_t kErrCannotOpenDatabase = 4060;
inline constexpr std::int32_t kErrInsufficientMemory = 701;
inline constexpr std::int32_t kErrLockTimeout = 1222;
inline constexpr std::int32_t kErrCancelled = 3617;

}  // namespace tds
