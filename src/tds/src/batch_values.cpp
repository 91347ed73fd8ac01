// SELECT without FROM of the front end's own system values and of
// literals (batch_runner.h).

#include "batch_runner.h"

#include <algorithm>
#include <charconv>

#include "automation/error.h"
#include "errors.h"

namespace tds {
namespace {

using automation::Text;
using automation::Variant;

const char kVersion[] =
    "tqsqlserver " TQ_VERSION
    ": the embedded server (SQLite) speaking TDS 7.4 on behalf of SQL Server 2012 (11.0)";

// The value of a system function or variable the front end answers, or
// false when `name` is none of them.
bool SystemFunction(Session& session, const std::u16string& name, SystemValue* out) {
  if (name == u"@@version") {
    *out = {Column(ado::adVarWChar, 300), Variant(Text(kVersion))};
  } else if (name == u"@@spid") {
    *out = {Column(ado::adSmallInt, 2), Variant(static_cast<std::int16_t>(session.spid()))};
  } else if (name == u"@@trancount") {
    *out = {Column(ado::adInteger, 4), Variant(static_cast<std::int32_t>(session.transaction_count()))};
  } else if (name == u"xact_state()") {
    *out = {Column(ado::adSmallInt, 2), Variant(static_cast<std::int16_t>(session.xact_state()))};
  } else if (name == u"db_name()") {
    *out = {Column(ado::adVarWChar, 128), Variant(session.database())};
  } else if (name == u"@@servername" || name == u"serverproperty_servername") {
    *out = {Column(ado::adVarWChar, 128), Variant(kServerName)};
  } else if (name == u"@@language") {
    *out = {Column(ado::adVarWChar, 128), Variant(Text("us_english"))};
  } else if (name == u"@@textsize") {
    *out = {Column(ado::adInteger, 4), Variant(session.text_size)};
  } else if (name == u"@@lock_timeout") {
    *out = {Column(ado::adInteger, 4), Variant(static_cast<std::int32_t>(session.lock_timeout_ms()))};
  } else if (name == u"@@max_precision") {
    *out = {Column(ado::adUnsignedTinyInt, 1), Variant(static_cast<std::int16_t>(38))};
  } else if (name == u"@@datefirst") {
    *out = {Column(ado::adUnsignedTinyInt, 1), Variant(static_cast<std::int16_t>(7))};
  } else if (name == u"@@options") {
    *out = {Column(ado::adInteger, 4), Variant(static_cast<std::int32_t>(session.nocount ? 512 : 0))};
  } else if (name == u"user_name()" || name == u"suser_sname()" || name == u"system_user") {
    *out = {Column(ado::adVarWChar, 128), Variant(Text("dbo"))};
  } else {
    return false;
  }
  return true;
}

// A number literal, typed by its form as Transact-SQL types it: a whole
// number that fits int is int, one with an exponent float, any other
// numeric(p,s) with the digits as written (carried as a double, as the
// embedded server's decimals are).
SystemValue NumberLiteral(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  double real = 0;
  const auto parsed = std::from_chars(begin, end, real);
  if (parsed.ec != std::errc() || parsed.ptr != end) Unsupported("the number " + text);
  if (text.find_first_of("eE") != std::string::npos) return {Column(ado::adDouble, 8), Variant(real)};
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) {
    std::int32_t whole = 0;
    const auto r = std::from_chars(begin, end, whole);
    if (r.ec == std::errc() && r.ptr == end) return {Column(ado::adInteger, 4), Variant(whole)};
  }
  const std::size_t int_end = dot == std::string::npos ? text.size() : dot;
  const std::size_t leading = std::min(text.find_first_not_of('0'), int_end);
  const std::size_t scale = text.size() - int_end - (dot == std::string::npos ? 0 : 1);
  const std::size_t precision = std::max<std::size_t>(1, int_end - leading + scale);
  if (precision > 38) {
    automation::Raise(automation::kErrDatabase,
                      Text("The number '" + text + "' is out of the range for numeric representation (maximum precision 38)."));
  }
  ado::ColumnInfo column = Column(ado::adNumeric, 17);
  column.precision = static_cast<std::uint8_t>(precision);
  column.scale = static_cast<std::uint8_t>(scale);
  return {column, Variant(real)};
}

// True when the select of `p` (without FROM) names one of the front end's
// own system values; false when it is one for the engine: one with FROM, one
// of the session values the engine keeps, one of another function, or one
// of literals alone.
bool AnswersSystemValues(const std::vector<Piece>& p) {
  bool system = false;
  for (std::size_t k = 1; k < p.size(); ++k) {
    if (IsWord(p[k], u"from")) return false;
    // The session values the embedded server keeps itself.
    if (IsWord(p[k], u"@@rowcount") || IsWord(p[k], u"@@identity")) return false;
    if (p[k].kind == Lex::kWord && k + 1 < p.size() && IsPunct(p[k + 1], u"(")) {
      // A function of the front end's own, or else one for the engine
      // (serverproperty(...), schema_name()).
      if (p[k].text != u"db_name" && p[k].text != u"user_name" && p[k].text != u"suser_sname" &&
          p[k].text != u"xact_state") {
        return false;
      }
      system = true;
    }
    if (p[k].kind == Lex::kWord && p[k].text.starts_with(u"@@")) system = true;
  }
  return system;
}

}  // namespace

// SELECT of system functions and literals only ("SELECT @@spid spid").
// Returns false when the select is one for the engine.
bool BatchRunner::SelectSystemValues(const std::vector<Piece>& p) {
  if (!AnswersSystemValues(p)) return false;
  ado::ResultSet result;
  std::vector<Variant> row;
  std::size_t k = 1;
  while (k < p.size()) {
    SystemValue v = SelectedValue(p, &k);
    if (k < p.size() && IsWord(p[k], u"as")) ++k;
    if (k < p.size() && (p[k].kind == Lex::kWord || p[k].kind == Lex::kName || p[k].kind == Lex::kString) && !IsPunct(p[k], u",")) {
      v.column.name = p[k].kind == Lex::kWord ? Text(OriginalWord(p[k])) : Text(p[k].text);
      ++k;
    }
    result.columns.push_back(v.column);
    row.push_back(v.value);
    if (k < p.size()) {
      if (!IsPunct(p[k], u",")) Unsupported(Utf8(p[k].text) + " in a select without FROM");
      ++k;
    }
  }
  result.rows.push_back(std::move(row));
  Result(result);
  return true;
}

// The value that begins at piece `*k` of a select of system values (a
// literal, a system variable or a function without arguments); moves `*k`
// past it.
SystemValue BatchRunner::SelectedValue(const std::vector<Piece>& p, std::size_t* k) const {
  SystemValue v;
  std::u16string name = p[*k].text;
  if (p[*k].kind == Lex::kWord && *k + 2 < p.size() && IsPunct(p[*k + 1], u"(") && IsPunct(p[*k + 2], u")")) {
    name += u"()";
    *k += 3;
  } else {
    ++*k;
  }
  const Lex kind = p[*k - 1].kind;
  if (kind == Lex::kNumber) {
    v = NumberLiteral(Utf8(name));
  } else if (kind == Lex::kString || kind == Lex::kNString) {
    v = {Column(kind == Lex::kString ? ado::adVarChar : ado::adVarWChar, static_cast<std::int32_t>(name.size())),
         Variant(Text(name))};
  } else if (!SystemFunction(s_, name, &v)) {
    Unsupported(Utf8(name) + " in a select without FROM");
  }
  return v;
}

}  // namespace tds
