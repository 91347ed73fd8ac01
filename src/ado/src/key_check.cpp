// The check of a connection string against what its provider takes, and the
// one way a session is opened from a connection string.
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/error.h"

namespace ado {
namespace {

using automation::Text;

constexpr const char* kProviderNotFound =
    "Provider cannot be found. It may not be properly installed.";
constexpr std::int64_t kMaxSeconds = 86400;

[[noreturn]] void Refuse(const Text& why) {
  automation::Raise(automation::kErrAdoArgs,
                    Text(automation::Describe(automation::kErrAdoArgs)) + u" (" + why + u")");
}

// The edit distance between `a` and `b`, where swapping two neighbours
// counts as one edit (the commonest typing slip).
std::size_t Distance(const std::u16string& a, const std::u16string& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

// The known key that `key` was probably meant to be: the nearest one
// without regard to case, when at most a quarter of its letters (and no
// more than three) differ.
const char16_t* Closest(const Text& key, std::span<const ConnectionKey> keys) {
  const char16_t* best = nullptr;
  std::size_t best_distance = 0;
  const std::u16string given = key.ToLowerAscii().Units();
  for (const ConnectionKey& k : keys) {
    const std::u16string name = Text(k.name).ToLowerAscii().Units();
    const std::size_t distance = Distance(given, name);
    if (distance > 3 || distance * 4 > name.size()) continue;
    if (best == nullptr || distance < best_distance) {
      best = k.name;
      best_distance = distance;
    }
  }
  return best;
}

// `value` (trimmed, not empty) as seconds, or refuses naming `key`.
std::int64_t Seconds(const Text& key, const Text& value) {
  const std::string digits = value.ToUtf8();
  std::int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (ec != std::errc() || end != digits.data() + digits.size() || seconds < 0 ||
      seconds > kMaxSeconds)
    Refuse(key + u" must be a whole number of seconds from 0 to 86400, not '" + value + u"'");
  return seconds;
}

bool IsBoolean(const Text& value) {
  for (const char16_t* word : {u"true", u"false", u"yes", u"no", u"1", u"0"})
    if (value.EqualsNoCase(word)) return true;
  return false;
}

void CheckKey(const Text& key, const Text& value, const Text& provider,
              std::span<const ConnectionKey> keys) {
  for (const ConnectionKey& k : keys) {
    if (!key.EqualsNoCase(k.name)) continue;
    const Text v = value.Trim();
    if (k.value == KeyValue::kSeconds && !v.IsEmpty()) {
      (void)Seconds(key, v);
    } else if (k.value == KeyValue::kBoolean && !v.IsEmpty() && !IsBoolean(v)) {
      Refuse(key + u" must be true or false, not '" + v + u"'");
    }
    return;
  }
  Text why = Text(u"unknown connection-string key '") + key + u"'";
  if (const char16_t* meant = Closest(key, keys)) why += Text(u" (did you mean '") + meant + u"'?)";
  why += Text(u"; the ") + provider + u" provider takes: Provider";
  for (const ConnectionKey& k : keys) why += Text(u", ") + k.name;
  Refuse(why);
}

}  // namespace

std::optional<std::int64_t> SecondsOf(const ConnectionString& props, const char16_t* key) {
  const std::optional<Text> given = props.Get(key);
  if (!given || given->Trim().IsEmpty()) return std::nullopt;
  return Seconds(Text(key), given->Trim());
}

std::shared_ptr<Provider> CheckConnectionString(const ConnectionString& props) {
  const std::optional<Text> name = props.Get(u"Provider");
  if (!name || name->Trim().IsEmpty())
    automation::Raise(automation::kErrAdoProviderNotFound,
                      Text(kProviderNotFound) + u" (The connection string names no Provider.)");
  std::shared_ptr<Provider> provider = FindProvider(name->Trim());
  if (!provider)
    automation::Raise(automation::kErrAdoProviderNotFound,
                      Text(kProviderNotFound) + u" (Provider=" + *name + u")");
  for (const auto& [key, value] : props.Pairs()) {
    if (key.EqualsNoCase(u"Provider")) continue;
    CheckKey(key, value, name->Trim(), provider->Keys());
  }
  provider->CheckValues(props);
  return provider;
}

std::unique_ptr<ProviderSession> Provider::OpenCancellable(const ConnectionString& props,
                                                           const std::atomic<bool>& /*cancel*/) {
  return Open(props);
}

namespace {

// The session a provider opened; one that opened none is refused.
std::unique_ptr<ProviderSession> Opened(std::unique_ptr<ProviderSession> session,
                                        const ConnectionString& props) {
  if (!session)
    automation::Raise(automation::kErrAdoProviderNotFound,
                      Text(kProviderNotFound) + u" (Provider=" +
                          props.Get(u"Provider").value_or(Text()) + u" opened no session)");
  return session;
}

}  // namespace

std::unique_ptr<ProviderSession> OpenSession(const ConnectionString& props) {
  std::shared_ptr<Provider> provider = CheckConnectionString(props);
  return Opened(provider->Open(props), props);
}

std::unique_ptr<ProviderSession> OpenSession(const ConnectionString& props,
                                             const std::atomic<bool>& cancel) {
  std::shared_ptr<Provider> provider = CheckConnectionString(props);
  return Opened(provider->OpenCancellable(props, cancel), props);
}

}  // namespace ado
