// Masking of password values in any text that may quote a connection
// string (an error's description, a statement, a setting shown to a user).
// Every layer that shows or logs such a text masks through this one rule.
//
// Header only, like the interfaces beside it, so that a caller that links no
// ADO implementation masks the same way as the ADO objects do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "automation/text.h"

namespace adodb {

using automation::Text;

namespace secrets_detail {

inline bool IsWordChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_';
}

// True when `s` at `pos` starts with the ASCII word `word` (any case).
inline bool StartsWithNoCase(const std::u16string& s, std::size_t pos, std::u16string_view word) {
  if (pos + word.size() > s.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (automation::LowerAscii(s[pos + i]) != word[i]) return false;
  }
  return true;
}

}  // namespace secrets_detail

// `text` with the value of every PWD= and Password= (a whole word, any
// case, blanks allowed before '=') replaced by "***": a quoted value up to
// its closing quote, a braced value up to its closing brace (a doubled
// closing character stands for one), otherwise up to ';' or the end of the
// line.
inline Text MaskSecrets(const Text& text) {
  // Finds "pwd" or "password" as a whole word followed by optional blanks and
  // '='; the value (quoted, or up to ';' or the end of the line) becomes
  // "***". Over-masking a value that ends oddly is harmless; showing part of
  // a password is not.
  const std::u16string& s = text.Units();
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::size_t klen = 0;
    if (i == 0 || !secrets_detail::IsWordChar(s[i - 1])) {
      if (secrets_detail::StartsWithNoCase(s, i, u"password")) {
        klen = 8;
      } else if (secrets_detail::StartsWithNoCase(s, i, u"pwd")) {
        klen = 3;
      }
      if (klen != 0 && i + klen < n && secrets_detail::IsWordChar(s[i + klen])) klen = 0;
    }
    if (klen == 0) {
      out += s[i++];
      continue;
    }
    std::size_t j = i + klen;
    while (j < n && Text::IsBlank(s[j]) && s[j] != u'\n') ++j;
    if (j >= n || s[j] != u'=') {
      out.append(s, i, klen);
      i += klen;
      continue;
    }
    out.append(s, i, j + 1 - i);
    ++j;
    while (j < n && (s[j] == u' ' || s[j] == u'\t')) ++j;
    if (j < n && (s[j] == u'"' || s[j] == u'\'' || s[j] == u'{')) {
      const char16_t q = s[j] == u'{' ? u'}' : s[j];
      ++j;
      while (j < n) {
        if (s[j] == q) {
          if (j + 1 < n && s[j + 1] == q) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
    } else {
      while (j < n && s[j] != u';' && s[j] != u'\n' && s[j] != u'\r') ++j;
    }
    out += u"***";
    i = j;
  }
  return Text(std::move(out));
}

// The same, and every occurrence of `secret` (a password that was given
// apart from the connection string and that a message may quote bare).
inline Text MaskSecrets(const Text& text, const Text& secret) {
  Text masked = MaskSecrets(text);
  if (!secret.IsEmpty()) masked = masked.Replace(secret, u"***");
  return masked;
}

}  // namespace adodb
