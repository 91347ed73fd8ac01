// Checks on user-given names (names.h): UTF-8 validity, Unicode
// normalisation and a printable form for messages.
#include "names.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "automation/text.h"

namespace cli {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or
// 0 when it does not start with one (ICU's reading: overlong forms,
// surrogates and code points past U+10FFFF are ill-formed).
std::size_t SequenceLength(std::string_view text) {
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  return c < 0 ? 0 : static_cast<std::size_t>(i);
}

// `text` in normalisation form C, as UTF-8; `text` itself when ICU cannot
// normalise it.
std::string Nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString composed =
      nfc->normalize(icu::UnicodeString::fromUTF8(
                         icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                     status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  composed.toUTF8String(out);
  return out;
}

}  // namespace

bool IsUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = SequenceLength(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  while (!text.empty()) {
    std::size_t n = SequenceLength(text);
    if (n == 0) {
      const auto b = static_cast<unsigned char>(text[0]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      n = 1;
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

bool DifferOnlyInNormalisation(std::string_view a, std::string_view b) {
  const auto same = [](std::string_view x, std::string_view y) {
    return automation::Text(x).EqualsNoCase(automation::Text(y));
  };
  return !same(a, b) && same(Nfc(a), Nfc(b));
}

}  // namespace cli
