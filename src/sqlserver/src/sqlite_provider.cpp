// The "SQLite" provider: the connection string's keys, checked, and a
// session (session.h) on one database of a server directory.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "session.h"
#include "sqlserver/server.h"

namespace sqlserver {
namespace {

using automation::Text;
using internal::Fail;
using internal::Session;

// What the provider reads, and what connection strings commonly carry that
// has no use here (a user and password: the files have no logins; a login
// timeout: opening a file waits for no login), checked all the same.
constexpr ado::ConnectionKey kKeys[] = {
    {u"Data Source", ado::KeyValue::kText},
    {u"Initial Catalog", ado::KeyValue::kText},
    {u"Lock Timeout", ado::KeyValue::kSeconds},
    {u"Max Value Size", ado::KeyValue::kText},  // bytes, checked where it is read
    {u"User ID", ado::KeyValue::kText},
    {u"Password", ado::KeyValue::kText},
    {u"PWD", ado::KeyValue::kText},
    {u"Connect Timeout", ado::KeyValue::kSeconds},
    {u"Persist Security Info", ado::KeyValue::kBoolean},
    {u"Application Name", ado::KeyValue::kText},
    {u"Workstation ID", ado::KeyValue::kText},
};

class SqliteProvider final : public ado::Provider {
 public:
  std::span<const ado::ConnectionKey> Keys() const override { return kKeys; }

  std::unique_ptr<ado::ProviderSession> Open(const ado::ConnectionString& props) override {
    return OpenSession(props, nullptr);
  }

  std::unique_ptr<ado::ProviderSession> OpenCancellable(const ado::ConnectionString& props,
                                                        const std::atomic<bool>& cancel) override {
    return OpenSession(props, &cancel);
  }

 private:
  static std::unique_ptr<ado::ProviderSession> OpenSession(const ado::ConnectionString& props,
                                                           const std::atomic<bool>* cancel) {
    const std::optional<Text> source = props.Get(Text("Data Source"));
    if (!source || source->IsEmpty()) {
      automation::Raise(automation::kErrAdoArgs,
                        Text("The connection string has no \"Data Source\" (the server "
                             "directory)."));
    }
    const std::optional<Text> catalog = props.Get(Text("Initial Catalog"));
    if (!catalog || catalog->IsEmpty()) {
      automation::Raise(automation::kErrAdoArgs,
                        Text("The connection string has no \"Initial Catalog\" (the "
                             "database)."));
    }
    const int lock_timeout = static_cast<int>(
        ado::SecondsOf(props, u"Lock Timeout").value_or(kDefaultLockTimeoutSeconds));
    int max_value_bytes = 0;
    if (const std::optional<Text> mv = props.Get(Text("Max Value Size")); mv && !mv->IsEmpty()) {
      const std::string v = mv->ToUtf8();
      std::int64_t bytes = 0;
      for (char c : v) {
        if (c < '0' || c > '9' || bytes > std::numeric_limits<int>::max()) bytes = -1;
        if (bytes < 0) break;
        bytes = bytes * 10 + (c - '0');
      }
      if (bytes <= 0 || bytes > std::numeric_limits<int>::max()) {
        automation::Raise(automation::kErrAdoArgs,
                          Text("\"Max Value Size\" must be a whole number of bytes from 1 to 2147483647, not \"" +
                               v + "\"."));
      }
      max_value_bytes = static_cast<int>(bytes);
    }
    const std::filesystem::path dir(source->ToUtf8());
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      Fail("The server directory \"" + dir.string() + "\" does not exist.");
    }
    return std::make_unique<Session>(dir, *catalog, lock_timeout, max_value_bytes, cancel);
  }
};

}  // namespace

void RegisterProvider() {
  static const std::shared_ptr<ado::Provider> provider = std::make_shared<SqliteProvider>();
  ado::RegisterProvider(Text(u"SQLite"), provider);
}

}  // namespace sqlserver
