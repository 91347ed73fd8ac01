// Text: the automation string.
//
// Holds UTF-16 code units; every length and position counts code units, as
// the platform's strings do. UTF-8 is used only at the edges (files, the
// terminal, SQLite), through FromUtf8/ToUtf8. An empty text and a missing
// text are the same value: there is no null state.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "automation/export.h"

namespace automation TQ_API {

class Text {
 public:
  Text() = default;
  // UTF-8 literals and std::string are decoded; invalid UTF-8 sequences
  // become U+FFFD so that a bad byte never truncates the rest.
  Text(const char* utf8);         // NOLINT(google-explicit-constructor)
  Text(std::string_view utf8);    // NOLINT(google-explicit-constructor)
  Text(const std::string& utf8);  // NOLINT(google-explicit-constructor)
  explicit Text(std::u16string units) : units_(std::move(units)) {}
  Text(const char16_t* units) : units_(units ? units : u"") {}  // NOLINT

  static Text FromUtf8(std::string_view utf8);
  // Encodes as UTF-8; unpaired surrogates become U+FFFD.
  std::string ToUtf8() const;

  const std::u16string& Units() const { return units_; }
  std::size_t Length() const { return units_.size(); }
  bool IsEmpty() const { return units_.empty(); }

  // Left(n): the first n code units (all when n >= Length()).
  Text Left(std::size_t n) const;
  // Right(n): the last n code units.
  Text Right(std::size_t n) const;
  // Mid(start, count): 0-based start, count code units (to the end when
  // count is npos).
  Text Mid(std::size_t start, std::size_t count = std::u16string::npos) const;
  // Replace every occurrence of `find` by `with`, left to right, comparing
  // code units exactly (binary comparison). An empty `find` changes nothing.
  Text Replace(const Text& find, const Text& with) const;
  // Without the blanks (space, tab, carriage return, line feed) at either end.
  Text Trim() const;
  // Position of the first occurrence at or after `from`, or npos.
  std::size_t Find(const Text& what, std::size_t from = 0) const;

  // Case-insensitive comparison for ASCII letters, exact for all other code
  // units: how automation names and SQL identifiers compare.
  bool EqualsNoCase(const Text& other) const;
  Text ToLowerAscii() const;

  // A blank, as Trim() drops it.
  static bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

  Text& operator+=(const Text& other) {
    units_ += other.units_;
    return *this;
  }
  friend Text operator+(Text a, const Text& b) {
    a += b;
    return a;
  }
  friend bool operator==(const Text& a, const Text& b) = default;
  friend auto operator<=>(const Text& a, const Text& b) = default;

 private:
  std::u16string units_;
};

// Writes the UTF-8 form; for tests and diagnostics.
std::ostream& operator<<(std::ostream& os, const Text& text);

// ASCII lower-casing, the one rule every layer folds names and keywords by:
// 'A' to 'Z' become 'a' to 'z', every other code unit or byte (UTF-8's
// included) stays as it is.
constexpr char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }
constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string LowerAscii(std::string_view s);

}  // namespace automation

template <>
struct std::hash<automation::Text> {
  std::size_t operator()(const automation::Text& t) const noexcept {
    return std::hash<std::u16string>()(t.Units());
  }
};
