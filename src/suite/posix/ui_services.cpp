// UiServices: resource texts by key and language, and the modal message box
// on the terminal.
//
// The box is written to standard error: a title line, an icon by style, the
// text and an OK button. It waits for Enter only when a person can answer
// (standard input is a terminal and the host has not asked for unattended
// runs); otherwise it returns at once. Only the OK button exists, so every
// box returns 1 (OK) whatever button set its style asks for.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "suite/suite.h"
#include "suite_internal.h"

namespace suite {
namespace {

using automation::Text;

constexpr std::int32_t kIdOk = 1;
constexpr std::int32_t kIconMask = 0xF0;

std::atomic<bool> g_unattended{false};
std::mutex g_sink_mutex;
std::function<void(const MessageBoxEvent&)> g_sink;

struct Icon {
  const char* mark;   // shown in front of the text
  const char* color;  // SGR colour of the mark
};

Icon IconOf(std::int32_t style) {
  switch (style & kIconMask) {
    case 16:
      return {"[x]", "\x1b[1;31m"};
    case 32:
      return {"[?]", "\x1b[1;36m"};
    case 48:
      return {"[!]", "\x1b[1;33m"};
    case 64:
      return {"[i]", "\x1b[1;34m"};
    default:
      return {nullptr, nullptr};
  }
}

// The text as it may be written to a terminal: line breaks kept (CR LF and
// lone CR become LF), tabs kept, every other control character (C0, DEL and
// C1) shown as '?'
// so that a text from outside (a server's message) cannot drive the
// terminal.
std::string Printable(const Text& text) {
  std::string out;
  const std::string utf8 = text.ToUtf8();
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c == '\r') {
      out += '\n';
      if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
    } else if (c == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      out += '?';  // a C1 control (U+0080..U+009F)
      ++i;
    } else if (c == '\n' || c == '\t' || c >= 0x20) {
      out += (c == 0x7F) ? '?' : static_cast<char>(c);
    } else {
      out += '?';
    }
  }
  return out;
}

std::string Render(const MessageBoxEvent& box, bool color, bool waits) {
  const char* bold = color ? "\x1b[1m" : "";
  const char* reset = color ? "\x1b[0m" : "";
  const Icon icon = IconOf(box.style);
  std::string out = "\n";
  out += std::string(bold) + "== " + Printable(box.title) + " ==" + reset + "\n";
  std::string indent;
  if (icon.mark != nullptr) {
    out += std::string(color ? icon.color : "") + icon.mark + reset + " ";
    indent = "    ";
  }
  const std::string text = Printable(box.text);
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  out += "\n";
  out += std::string(bold) + "[ OK ]" + reset;
  out += waits ? "  (press Enter)" : "";
  out += waits ? "" : "\n";
  return out;
}

class UiServicesImpl final : public internal::CatalogUiServices {
 public:
  // The terminal has no help to offer: a help file and context are accepted
  // and change nothing.
  std::int32_t ShowMessageBox(const automation::Variant& prompt, std::int32_t buttons,
                          const Text& title, const Text& /*help_file*/,
                          const automation::Variant& /*context*/) override {
    MessageBoxEvent box{title, prompt.ToText(), buttons};
    {
      std::function<void(const MessageBoxEvent&)> sink;
      {
        std::lock_guard lock(g_sink_mutex);
        sink = g_sink;
      }
      if (sink) sink(box);
    }
    const bool waits = !Unattended() && isatty(STDIN_FILENO) == 1;
    const std::string shown = Render(box, UseColorOnStderr(), waits);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fflush(stderr);
    if (waits) {
      std::string line;
      if (!std::getline(std::cin, line)) {
        std::cin.clear();
        std::fputc('\n', stderr);  // end the button's line on end of input
      }
    }
    return kIdOk;
  }
};

}  // namespace

void SetUnattended(bool unattended) { g_unattended.store(unattended); }
bool Unattended() { return g_unattended.load(); }

bool UseColorOnStderr() {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return isatty(STDERR_FILENO) == 1;
}

void SetMessageBoxSink(std::function<void(const MessageBoxEvent&)> sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

namespace internal {

automation::Ref<tqhyjz::host::UiServices> NewUiServices() {
  return automation::MakeRef<UiServicesImpl>();
}

}  // namespace internal
}  // namespace suite
