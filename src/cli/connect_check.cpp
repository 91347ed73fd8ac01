// The connection check before a run (connect_check.h).
#include "connect_check.h"

#include "automation/error.h"

namespace cli {
namespace {

using automation::Text;

// Starts with a space because it is appended to a message that Sentence or Advice has already
// ended with a full stop.
constexpr const char* kNothingChanged = " Nothing was changed.";

// An error's description without the generic wording of a refused argument
// that a provider puts before its own reason ("Arguments are of the wrong
// type, ... (reason)"): the reason is what the user can act on.
std::string Reason(const automation::Error& e) {
  const std::string text = e.Description().ToUtf8();
  // The opening parenthesis belongs to the prefix, so a text that passes the test below is longer
  // than it by at least the closing one, and the length taken there cannot go below zero. With a
  // prefix of 40 characters and a text of 48, 48 - 40 - 1 = 7 characters of reason remain.
  const std::string generic = Text(automation::Describe(automation::kErrAdoArgs)).ToUtf8() + " (";
  if (e.Number() == automation::kErrAdoArgs && text.starts_with(generic) && text.ends_with(")"))
    return text.substr(generic.size(), text.size() - generic.size() - 1);
  return text;
}

// Ends a provider's text with a full stop unless it has one, so that the next sentence can follow;
// an empty text stays empty.
std::string Sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

// What to check when a SQL Server refused or did not answer.
std::string Advice(const automation::Error& e, const ConnectionTarget& t) {
  // A timeout is told by its number, before the source is looked at; the other cases need the
  // exact source text, and whatever matches none gets the general advice at the end.
  const std::string source = e.Source().ToUtf8();
  if (e.Number() == automation::kErrTimeout)
    return "Check that Data Source names the SQL Server's host and port (something else "
           "listening there never answers a login) and that no other program holds the database "
           "locked (tqsqlserver answers a login once it has opened the database, waiting for a "
           "lock as long as its --lock-timeout says), or allow more time with Connect Timeout.";
  if (source == "SQL Server error 1222")
    return "Another program holds that database locked: run again once it has finished.";
  if (source == "SQL Server error 4060")
    return "Check that the database exists on that server and that the login may open it.";
  if (source == "SQL Server error 18456")
    return t.password_set
               ? "Check User ID and the password in CARRYFORWARD_PASSWORD."
               : "CARRYFORWARD_PASSWORD is not set (or empty): set it to the login's password.";
  return "Check that Data Source names the SQL Server's host and port, and that the server runs "
         "there and accepts TCP connections.";
}

}  // namespace

// The string is checked before a session is tried, so a malformed one is reported as such and not
// as a server that cannot be reached. The first failure ends the check.
std::optional<std::string> CheckConnection(HostDb& db, const ConnectionTarget& t) {
  ado::ConnectionString props;
  try {
    props = ado::ConnectionString::Parse(Text(t.connection_string));
    ado::CheckConnectionString(props);
  } catch (const automation::Error& e) {
    return "The connection string is refused: " + Sentence(Reason(e)) + kNothingChanged;
  }
  const std::string source = props.Get(u"Data Source").value_or(Text()).ToUtf8();
  const std::string user = props.Get(u"User ID").value_or(Text()).ToUtf8();
  const std::string where = t.embedded ? "the server folder " + source : "the server " + source;
  // The new year's database comes first; if it cannot be opened, the previous year's is not tried
  // and the message names only the one that failed.
  for (const std::string* database : {&t.new_db, &t.prev_db}) {
    try {
      (void)db.Open(*database);
    } catch (const automation::Error& e) {
      std::string message = "Cannot connect to " + where + " (database " + *database;
      if (!user.empty()) message += ", login " + user;
      message += "): " + Sentence(Reason(e));
      // Advice speaks of hosts, ports and logins, which do not apply to a server folder.
      if (!t.embedded) message += " " + Advice(e, t);
      return message + kNothingChanged;
    }
  }
  return std::nullopt;
}

}  // namespace cli
