// The keys of a connection string that hold a secret, and the masking of
// their values in any text that may quote a connection string (an error's
// description, a statement, a setting shown to a user). Every layer that
// tells a secret key from another, shows or logs such a text goes through
// this one rule.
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

// The keys whose value is a secret (a password), in the order a provider
// reads them: of a connection string that gives several, the first of this
// list that it gives is the password it logs in with. Keys compare without
// regard to case.
inline constexpr std::u16string_view kSecretKeys[] = {u"Password", u"PWD"};

// True when `key` (as a parsed connection string holds it: trimmed) is one
// of kSecretKeys, in any case.
inline bool IsSecretKey(const Text& key) {
  for (std::u16string_view secret : kSecretKeys) {
    if (key.EqualsNoCase(Text(std::u16string(secret)))) return true;
  }
  return false;
}

namespace secrets_detail {

inline bool IsWordChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_';
}

// True when `s` at `pos` starts with the ASCII word `word` (any case).
inline bool StartsWithNoCase(const std::u16string& s, std::size_t pos, std::u16string_view word) {
  if (pos + word.size() > s.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (automation::LowerAscii(s[pos + i]) != automation::LowerAscii(word[i])) return false;
  }
  return true;
}

// The length of the secret key (kSecretKeys) that starts a whole word at
// `pos` of `s`, or 0.
inline std::size_t SecretKeyAt(const std::u16string& s, std::size_t pos) {
  if (pos > 0 && IsWordChar(s[pos - 1])) return 0;
  for (std::u16string_view key : kSecretKeys) {
    const std::size_t end = pos + key.size();
    if (StartsWithNoCase(s, pos, key) && (end >= s.size() || !IsWordChar(s[end])))
      return key.size();
  }
  return 0;
}

}  // namespace secrets_detail

// `text` with the value of every secret key (kSecretKeys, a whole word, any
// case, blanks allowed before '=') replaced by "***": a quoted value up to
// its closing quote, a braced value up to its closing brace (a doubled
// closing character stands for one), otherwise up to ';' or the end of the
// line.
inline Text MaskSecrets(const Text& text) {
  // Finds a secret key as a whole word followed by optional blanks and '=';
  // the value (quoted, or up to ';' or the end of the line) becomes
  // "***". Over-masking a value that ends oddly is harmless; showing part of
  // a password is not.
  const std::u16string& s = text.Units();
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::size_t klen = secrets_detail::SecretKeyAt(s, i);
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
