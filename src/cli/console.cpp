// The program's terminal (console.h): the status line, plain lines and
// colour on standard error.
#include "console.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "suite/suite.h"

namespace cli {

Console::Console() {
  // A dumb terminal takes no escape sequences: its status goes as plain
  // lines, as when standard error is no terminal.
  const char* term = std::getenv("TERM");
  tty_ = isatty(STDERR_FILENO) == 1 && !(term != nullptr && std::string_view(term) == "dumb");
  colour_ = suite::UseColorOnStderr();
}

void Console::Status(std::string_view text) {
  if (!tty_) return;
  std::fprintf(stderr, "\r\033[K%.*s", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  status_shown_ = true;
}

void Console::Line(std::string_view text) {
  if (status_shown_) {
    std::fputs("\r\033[K", stderr);
    status_shown_ = false;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

std::string Console::Paint(std::string_view text, const char* sgr) const {
  if (!colour_) return std::string(text);
  return std::string("\033[") + sgr + "m" + std::string(text) + "\033[0m";
}

std::string Thousands(std::int64_t n) {
  // The magnitude as unsigned, so that the smallest int64 has one too.
  const std::uint64_t magnitude =
      n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string s = std::to_string(magnitude);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
    s.insert(static_cast<std::size_t>(i), ",");
  return n < 0 ? "-" + s : s;
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool AnswerIsYes(const std::string& question) {
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  std::getline(std::cin, answer);
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

}  // namespace cli
