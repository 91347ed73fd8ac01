// Provider-style connection strings: parsing, re-joining, quoting of values
// and masking of password values.

#include <algorithm>
#include <cstddef>
#include <string>

#include "ado/provider_interface.h"
#include "automation/error.h"

namespace ado {
namespace {

using automation::Text;

[[noreturn]] void Malformed(const std::u16string& why) {
  automation::Raise(automation::kErrAdoArgs, Text(u"malformed connection string: " + why));
}

// A value needs quoting when re-joined if it would not parse back to itself.
bool NeedsQuotes(const std::u16string& v) {
  if (v.empty()) return false;
  if (Text::IsBlank(v.front()) || Text::IsBlank(v.back())) return true;
  if (v.front() == u'"' || v.front() == u'\'' || v.front() == u'{') return true;
  return v.find_first_of(u";\r\n") != std::u16string::npos;
}

// The end of the quoted or braced value that starts at `s[j]` (the index
// after its closing character), or npos when it is not closed. `*value`
// gets the value with doubled closing characters made single.
std::size_t EndOfEnclosed(const std::u16string& s, std::size_t j, std::u16string* value) {
  const char16_t close = s[j] == u'{' ? u'}' : s[j];
  for (++j; j < s.size(); ++j) {
    if (s[j] != close) {
      if (value) *value += s[j];
      continue;
    }
    if (j + 1 < s.size() && s[j + 1] == close) {
      if (value) *value += close;
      ++j;
      continue;
    }
    return j + 1;
  }
  return std::u16string::npos;
}

bool OpensEnclosed(char16_t c) { return c == u'"' || c == u'\'' || c == u'{'; }

}  // namespace

ConnectionString ConnectionString::Parse(const Text& text) {
  ConnectionString out;
  const std::u16string& s = text.Units();
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Key: up to '='. A segment without '=' is malformed unless it is blank
    // (so "a=1;;b=2" and a trailing ';' are accepted).
    std::size_t eq = i;
    while (eq < n && s[eq] != u'=' && s[eq] != u';') ++eq;
    std::u16string key = Text(s.substr(i, eq - i)).Trim().Units();
    if (eq >= n || s[eq] == u';') {
      if (!key.empty()) Malformed(u"'" + key + u"' has no '='");
      i = eq + 1;
      continue;
    }
    if (key.empty()) Malformed(u"a value has no key");
    // Value: quoted or up to the next ';'.
    std::size_t j = eq + 1;
    while (j < n && Text::IsBlank(s[j])) ++j;
    std::u16string value;
    if (j < n && OpensEnclosed(s[j])) {
      const bool brace = s[j] == u'{';
      j = EndOfEnclosed(s, j, &value);
      if (j == std::u16string::npos)
        Malformed(u"the value of '" + key +
                  (brace ? u"' has no closing brace" : u"' has no closing quote"));
      while (j < n && Text::IsBlank(s[j])) ++j;
      if (j < n && s[j] != u';') {
        Malformed(u"text after the quoted value of '" + key + u"'");
      }
    } else {
      std::size_t end = j;
      while (end < n && s[end] != u';') ++end;
      value = Text(s.substr(j, end - j)).Trim().Units();
      j = end;
    }
    out.Set(Text(key), Text(value));
    i = j + 1;
  }
  return out;
}

std::optional<Text> ConnectionString::Get(const Text& key) const {
  for (const auto& [k, v] : pairs_) {
    if (k.EqualsNoCase(key)) return v;
  }
  return std::nullopt;
}

void ConnectionString::Set(const Text& key, const Text& value) {
  for (auto& [k, v] : pairs_) {
    if (k.EqualsNoCase(key)) {
      v = value;
      return;
    }
  }
  pairs_.emplace_back(key, value);
}

Text ConnectionString::ToText(bool mask_secrets) const {
  std::u16string out;
  for (const auto& [k, v] : pairs_) {
    if (!out.empty()) out += u';';
    out += k.Units();
    out += u'=';
    if (mask_secrets && IsSecretKey(k)) {
      out += u"***";
      continue;
    }
    out += QuoteConnectionValue(v).Units();
  }
  return Text(std::move(out));
}

std::optional<Text> ConnectionString::Password() const {
  for (std::u16string_view key : adodb::kSecretKeys) {
    if (std::optional<Text> value = Get(Text(std::u16string(key)))) return value;
  }
  return std::nullopt;
}

void ConnectionString::SetPassword(const Text& password) {
  for (std::u16string_view key : adodb::kSecretKeys) {
    const Text name{std::u16string(key)};
    if (Get(name)) return Set(name, password);
  }
  Set(Text(u"PWD"), password);
}

Text QuoteConnectionValue(const Text& value) {
  const std::u16string& val = value.Units();
  if (!NeedsQuotes(val)) return value;
  const char16_t q = val.find(u'"') == std::u16string::npos ? u'"' : u'\'';
  std::u16string out(1, q);
  for (char16_t c : val) {
    out += c;
    if (c == q) out += q;
  }
  out += q;
  return Text(std::move(out));
}

}  // namespace ado
