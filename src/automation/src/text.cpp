// Text: UTF-16 storage with UTF-8 at the edges.

#include "automation/text.h"

#include <ostream>

namespace automation {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendCodePoint(char32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes UTF-8. An ill-formed sequence is replaced by one U+FFFD per
// maximal ill-formed subpart, so the bytes after it decode normally.
std::u16string Decode(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      cp = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      cp = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const auto b = static_cast<unsigned char>(in[j]);
      const unsigned char min = k == 0 ? lo : 0x80;
      const unsigned char max = k == 0 ? hi : 0xBF;
      if (b < min || b > max) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      out.push_back(kReplacement);
      i = j;  // skip the valid prefix of the broken sequence
      continue;
    }
    AppendCodePoint(cp, &out);
    i = j;
  }
  return out;
}

void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

Text::Text(const char* utf8) : units_(utf8 ? Decode(utf8) : std::u16string()) {}
Text::Text(std::string_view utf8) : units_(Decode(utf8)) {}
Text::Text(const std::string& utf8) : units_(Decode(utf8)) {}

Text Text::FromUtf8(std::string_view utf8) { return Text(utf8); }

std::string Text::ToUtf8() const {
  std::string out;
  out.reserve(units_.size());
  const std::size_t n = units_.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = units_[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < n && units_[i + 1] >= 0xDC00 && units_[i + 1] <= 0xDFFF) {
        const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                            (static_cast<char32_t>(units_[i + 1]) - 0xDC00);
        AppendUtf8(cp, &out);
        ++i;
      } else {
        AppendUtf8(kReplacement, &out);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendUtf8(kReplacement, &out);
    } else {
      AppendUtf8(u, &out);
    }
  }
  return out;
}

Text Text::Left(std::size_t n) const { return Text(units_.substr(0, n)); }

Text Text::Right(std::size_t n) const {
  if (n >= units_.size()) return *this;
  return Text(units_.substr(units_.size() - n));
}

Text Text::Mid(std::size_t start, std::size_t count) const {
  if (start >= units_.size()) return Text();
  return Text(units_.substr(start, count));
}

Text Text::Replace(const Text& find, const Text& with) const {
  if (find.units_.empty()) return *this;
  std::u16string out;
  out.reserve(units_.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = units_.find(find.units_, pos);
    if (hit == std::u16string::npos) break;
    out.append(units_, pos, hit - pos);
    out += with.units_;
    pos = hit + find.units_.size();
  }
  out.append(units_, pos, std::u16string::npos);
  return Text(std::move(out));
}

Text Text::Trim() const {
  std::size_t begin = 0;
  std::size_t end = units_.size();
  while (begin < end && IsBlank(units_[begin])) ++begin;
  while (end > begin && IsBlank(units_[end - 1])) --end;
  return Text(units_.substr(begin, end - begin));
}

std::size_t Text::Find(const Text& what, std::size_t from) const {
  if (from > units_.size()) return std::u16string::npos;
  return units_.find(what.units_, from);
}

bool Text::EqualsNoCase(const Text& other) const {
  if (units_.size() != other.units_.size()) return false;
  for (std::size_t i = 0; i < units_.size(); ++i)
    if (LowerAscii(units_[i]) != LowerAscii(other.units_[i])) return false;
  return true;
}

Text Text::ToLowerAscii() const {
  std::u16string out = units_;
  for (auto& c : out) c = LowerAscii(c);
  return Text(std::move(out));
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::ostream& operator<<(std::ostream& os, const Text& text) { return os << text.ToUtf8(); }

}  // namespace automation
