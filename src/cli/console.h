// The program's terminal: whether standard error is a terminal, colour, and
// a status line that is rewritten in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

class Console {
 public:
  // Reads the state of standard error and the colour rule
  // (suite::UseColorOnStderr) once.
  Console();
  // Standard error is a terminal that takes escape sequences (TERM is not
  // dumb): progress is rewritten in place there.
  bool Interactive() const { return tty_; }
  bool Colour() const { return colour_; }

  // Replaces the status line (only on a terminal; nothing otherwise).
  void Status(std::string_view text);
  // Ends the status line, if any, and writes `text` and a line feed.
  void Line(std::string_view text);
  // `text` wrapped in an SGR colour code when colour is on.
  std::string Paint(std::string_view text, const char* sgr) const;

 private:
  bool tty_ = false;
  bool colour_ = false;
  bool status_shown_ = false;
};

inline constexpr const char* kGreen = "32";
inline constexpr const char* kRed = "31";
inline constexpr const char* kYellow = "33";
inline constexpr const char* kBold = "1";
inline constexpr const char* kDim = "2";

// A count as the terminal shows it: digits in groups of three separated by
// ',' (1,234,567; -1,234).
std::string Thousands(std::int64_t n);

// True when standard input is a terminal (so a question can be asked).
bool StdinIsTerminal();

// Asks `question` on standard error, with " [y/N] " after it, and reads the
// answer from standard input: true for y or yes (in either case).
bool AnswerIsYes(const std::string& question);

}  // namespace cli
