// The program's terminal (console.h): the status line, plain lines and
// colour on standard error.
#include "console.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace cli {

Console::Console() {
  tty_ = isatty(STDERR_FILENO) == 1;
  const char* no_colour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  colour_ = tty_ && (no_colour == nullptr || *no_colour == '\0') &&
            !(term != nullptr && std::string_view(term) == "dumb");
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

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

}  // namespace cli
