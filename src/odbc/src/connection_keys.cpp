// From an ADO connection string to the ODBC one, and the default driver.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "automation/error.h"
#include "driver.h"
#include "odbc/odbc_provider.h"

namespace odbc {
namespace {

using automation::Text;

[[noreturn]] void Refuse(const std::u16string& why) {
  automation::Raise(automation::kErrAdoArgs, Text(automation::Describe(automation::kErrAdoArgs)) +
                                                 u" (" + Text(why) + u")");
}

// `value` as an ODBC attribute value in braces, so that no value can end
// its pair or add another. The standard form doubles a closing brace; the
// FreeTDS driver instead ends a braced value at the first "};" and takes
// every other brace as it stands, so for it the value goes in unchanged and
// one holding "};" cannot be given at all.
std::u16string Braced(const std::u16string& value, bool free_tds, const char16_t* key) {
  std::u16string out = u"{";
  for (char16_t c : value) {
    out += c;
    if (c == u'}' && !free_tds) out += u'}';
  }
  if (free_tds && value.find(u"};") != std::u16string::npos)
    Refuse(std::u16string(key) + u": the FreeTDS driver cannot take a value that holds \"};\"");
  return out + u"}";
}

bool IsTrue(const Text& value) {
  const Text v = value.Trim();
  return !(v.IsEmpty() || v.EqualsNoCase(u"false") || v.EqualsNoCase(u"no") || v == u"0");
}

// The digits of a port, or refuses.
std::u16string Port(const std::u16string& text) {
  const Text t = Text(text).Trim();
  if (t.IsEmpty() || t.Units().size() > 5) Refuse(u"Data Source: the port must be a number");
  long port = 0;
  for (char16_t c : t.Units()) {
    if (c < u'0' || c > u'9') Refuse(u"Data Source: the port must be a number");
    port = port * 10 + (c - u'0');
  }
  if (port < 1 || port > 65535) Refuse(u"Data Source: the port must be between 1 and 65535");
  return t.Units();
}

constexpr ado::ConnectionKey kKeys[] = {
    {u"Data Source", ado::KeyValue::kText},
    {u"Initial Catalog", ado::KeyValue::kText},
    {u"User ID", ado::KeyValue::kText},
    {u"Password", ado::KeyValue::kText},
    {u"PWD", ado::KeyValue::kText},
    {u"Connect Timeout", ado::KeyValue::kSeconds},
    {u"Lock Timeout", ado::KeyValue::kSeconds},
    {u"Driver", ado::KeyValue::kText},
    {u"Integrated Security", ado::KeyValue::kText},
    {u"Persist Security Info", ado::KeyValue::kBoolean},
    {u"Application Name", ado::KeyValue::kText},
    {u"Workstation ID", ado::KeyValue::kText},
};

}  // namespace

bool IsFreeTds(const std::u16string& driver) {
  const Text d(driver);
  return d.EqualsNoCase(kFreeTdsName) || Text(d).ToUtf8().find("libtdsodbc") != std::string::npos;
}

bool DriverRegistered(const std::u16string& wanted) {
  SQLHENV env = SQL_NULL_HENV;
  bool registered = false;
  if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLWCHAR name[256];
    SQLWCHAR attributes[1024];
    SQLSMALLINT name_len = 0;
    SQLSMALLINT attributes_len = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDriversW(env, direction, name, 256, &name_len, attributes, 1024,
                                     &attributes_len))) {
      direction = SQL_FETCH_NEXT;
      const std::u16string found(reinterpret_cast<const char16_t*>(name),
                                 static_cast<std::size_t>(name_len));
      if (Text(found).EqualsNoCase(Text(wanted))) registered = true;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  return registered;
}

std::span<const ado::ConnectionKey> ConnectionKeys() { return kKeys; }

void CheckValues(const ado::ConnectionString& props) {
  std::u16string odbc = OdbcConnectionString(props);
  std::fill(odbc.begin(), odbc.end(), u'\0');  // it holds the password
  if (props.Get(u"User ID").value_or(Text()).Trim().IsEmpty())
    Refuse(
        u"User ID: the login is missing (a SQL Server login and its password are the only way "
        u"in here)");
  const Text driver = props.Get(u"Driver").value_or(Text()).Trim();
  if (driver.IsEmpty() || DriverRegistered(driver.Units())) return;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(driver.Units()), ec)) return;
  Refuse(u"Driver: no ODBC driver '" + driver.Units() +
         u"' is registered with the driver manager (" + RegisteredDriversHint() +
         u"), and no file has that path");
}

std::u16string OdbcConnectionString(const ado::ConnectionString& props) {
  if (std::optional<Text> integrated = props.Get(u"Integrated Security");
      integrated && IsTrue(*integrated)) {
    Refuse(
        u"Integrated Security: integrated (operating-system) login is not available here; give "
        u"User ID and the password instead");
  }
  std::u16string driver;
  if (std::optional<Text> named = props.Get(u"Driver"); named && !named->Trim().IsEmpty()) {
    driver = named->Trim().Units();
  } else {
    driver = DefaultDriver();
    if (driver.empty()) {
      Refuse(
          u"no ODBC driver for SQL Server was found: install the FreeTDS driver (Debian package "
          u"tdsodbc) or name one with Driver=");
    }
  }

  const bool free_tds = IsFreeTds(driver);
  std::u16string out = u"Driver=" + Braced(driver, false, u"Driver");
  const Text source = props.Get(u"Data Source").value_or(Text()).Trim();
  if (source.IsEmpty()) Refuse(u"Data Source: the server's host is missing");
  std::u16string host = source.Units();
  std::u16string port;
  if (const std::size_t comma = host.find(u','); comma != std::u16string::npos) {
    port = Port(host.substr(comma + 1));
    host = Text(host.substr(0, comma)).Trim().Units();
  }
  if (host.empty()) Refuse(u"Data Source: the server's host is missing");
  if (port.empty() || free_tds) {
    out += u";Server=" + Braced(host, free_tds, u"Data Source");
    if (!port.empty()) out += u";Port=" + port;
  } else {
    // Other drivers take the port after the host, as the Data Source does.
    out += u";Server=" + Braced(host + u"," + port, free_tds, u"Data Source");
  }
  if (free_tds) out += u";TDS_Version=7.4;ClientCharset=UTF-8";
  if (std::optional<Text> catalog = props.Get(u"Initial Catalog"); catalog && !catalog->IsEmpty())
    out += u";Database=" + Braced(catalog->Units(), free_tds, u"Initial Catalog");
  if (std::optional<Text> user = props.Get(u"User ID"); user && !user->IsEmpty())
    out += u";UID=" + Braced(user->Units(), free_tds, u"User ID");
  if (std::optional<Text> app = props.Get(u"Application Name"); app && !app->IsEmpty())
    out += u";APP=" + Braced(app->Units(), free_tds, u"Application Name");
  if (const std::optional<Text> password = props.Password()) out += u";PWD=" + Braced(password->Units(), free_tds, u"Password");
  // Ended by ';': through unixODBC, the FreeTDS driver (1.3) otherwise keeps
  // the closing brace of the last value as part of it (a password that
  // never matches, a database that does not exist).
  return out + u";";
}

std::u16string StripDriverPrefixes(std::u16string_view message) {
  std::size_t start = 0;
  while (start < message.size() && message[start] == u'[') {
    const std::size_t close = message.find(u']', start);
    if (close == std::u16string_view::npos) break;
    start = close + 1;
  }
  while (start < message.size() && message[start] == u' ') ++start;
  return std::u16string(message.substr(start));
}

}  // namespace odbc
