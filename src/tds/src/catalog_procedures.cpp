// sp_tables and sp_columns (see catalog_procedures.h).

#include "catalog_procedures.h"

#include <optional>
#include <string>

#include "automation/error.h"
#include "errors.h"

namespace tds {
namespace {

using automation::Text;
using automation::Variant;

std::u16string Lower(const std::u16string& s) { return Text(s).ToLowerAscii().Units(); }

// The arguments of one call, by the procedure's parameter list: a named
// one by its name (without regard to case), the others by position.
class Arguments {
 public:
  Arguments(std::u16string_view procedure, std::vector<std::u16string> names,
            const std::vector<ProcedureArgument>& given)
      : names_(std::move(names)), values_(names_.size()) {
    std::size_t position = 0;
    for (const ProcedureArgument& a : given) {
      std::size_t at = position++;
      if (!a.name.IsEmpty()) {
        const std::u16string name = Lower(a.name.Units());
        at = names_.size();
        for (std::size_t k = 0; k < names_.size(); ++k) {
          if (names_[k] == name) at = k;
        }
        if (at == names_.size()) {
          Fail(a.name.ToUtf8() + " is not a parameter for procedure " + Text(std::u16string(procedure)).ToUtf8() + ".");
        }
      }
      if (at >= names_.size()) {
        Fail("Procedure or function " + Text(std::u16string(procedure)).ToUtf8() + " has too many arguments specified.");
      }
      if (!a.value.IsNull() && !a.value.IsEmpty()) values_[at] = a.value.ToText();
    }
  }

  // The text given for `name`, or nullopt for none or NULL.
  std::optional<Text> Get(std::u16string_view name) const {
    for (std::size_t k = 0; k < names_.size(); ++k) {
      if (names_[k] == name) return values_[k];
    }
    return std::nullopt;
  }

 private:
  std::vector<std::u16string> names_;
  std::vector<std::optional<Text>> values_;
};

ado::ColumnInfo Column(const char* name, std::int32_t type, const char* sql_type, std::int32_t size = 0) {
  ado::ColumnInfo c;
  c.name = Text(name);
  c.type = type;
  c.sql_type = sql_type;
  c.defined_size = size;
  c.attributes = ado::adFldMayBeNull | ado::adFldIsNullable;
  return c;
}

ado::ColumnInfo Sysname(const char* name) { return Column(name, ado::adVarWChar, "nvarchar", 128); }

// The qualifier names the database: only the session's own can be listed.
void CheckQualifier(Session& session, const std::optional<Text>& qualifier) {
  if (qualifier && Lower(qualifier->Units()) != Lower(session.database().Units())) {
    Fail("The database name component of the object qualifier must be the name of the current database.");
  }
}

// Rows of an INFORMATION_SCHEMA query with its patterns bound as
// parameters.
ado::ResultSet Catalog(Session& session, const std::string& sql, std::vector<ado::Parameter> parameters) {
  ado::ProviderSession& engine = session.engine();
  engine.BindParameters(std::move(parameters));
  try {
    ado::ResultSet r = engine.Query(Text(sql), 0);
    engine.BindParameters({});
    return r;
  } catch (...) {
    engine.BindParameters({});
    throw;
  }
}

// The comparison of a name with an argument: LIKE for a pattern.
std::string Match(const char* column, const char* parameter, bool pattern) {
  return std::string(" and ") + column + (pattern ? " like " : " = ") + parameter;
}

bool UsePattern(const Arguments& a) {
  const std::optional<Text> v = a.Get(u"@fusepattern");
  return !v || v->ToUtf8() != "0";
}

ado::ResultSet Tables(Session& session, const Arguments& a) {
  CheckQualifier(session, a.Get(u"@table_qualifier"));
  const bool pattern = UsePattern(a);
  std::vector<ado::Parameter> bound;
  std::string sql =
      "select TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE from INFORMATION_SCHEMA.TABLES where 1 = 1";
  if (const auto name = a.Get(u"@table_name")) {
    sql += Match("TABLE_NAME", "@table_name", pattern);
    bound.push_back({Text("@table_name"), Variant(*name), "nvarchar"});
  }
  if (const auto owner = a.Get(u"@table_owner")) {
    sql += Match("TABLE_SCHEMA", "@table_owner", pattern);
    bound.push_back({Text("@table_owner"), Variant(*owner), "nvarchar"});
  }
  sql += " order by TABLE_TYPE, TABLE_NAME";
  // @table_type: a list of quoted types, "'TABLE','VIEW'".
  const std::optional<Text> types = a.Get(u"@table_type");
  const std::string wanted = types ? types->ToUtf8() : std::string();
  ado::ResultSet out;
  out.columns = {Sysname("TABLE_QUALIFIER"), Sysname("TABLE_OWNER"), Sysname("TABLE_NAME"),
                 Column("TABLE_TYPE", ado::adVarChar, "varchar", 32), Column("REMARKS", ado::adVarChar, "varchar", 254)};
  for (const auto& row : Catalog(session, sql, std::move(bound)).rows) {
    const std::string type = row[3].ToText().ToUtf8() == "VIEW" ? "VIEW" : "TABLE";
    if (types && wanted.find("'" + type + "'") == std::string::npos && wanted != type) continue;
    out.rows.push_back({row[0], row[1], row[2], Variant(Text(type)), Variant::Null()});
  }
  return out;
}

// What sp_columns says of one declared type.
struct TypeFacts {
  std::int16_t data_type;       // ODBC 3's SQL type
  std::int16_t data_type_odbc2;  // ODBC 2's (the dates differ)
  std::optional<std::int32_t> precision;
  std::optional<std::int32_t> length;
  std::optional<std::int16_t> scale;
  std::optional<std::int16_t> radix;
  std::optional<std::int16_t> datetime_sub;  // date and time types: SQL_DATA_TYPE is 9
  std::optional<std::int32_t> octets;        // texts and binaries
  std::optional<std::int16_t> ss_type;
};

TypeFacts Facts(const std::string& type, std::optional<std::int32_t> chars, std::optional<std::int32_t> precision,
                std::optional<std::int32_t> scale) {
  const std::int32_t n = chars.value_or(1);
  const std::int32_t p = precision.value_or(18);
  const auto s = static_cast<std::int16_t>(scale.value_or(0));
  if (type == "bit") return {-7, -7, 1, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 50};
  if (type == "tinyint") return {-6, -6, 3, 1, 0, 10, std::nullopt, std::nullopt, 48};
  if (type == "smallint") return {5, 5, 5, 2, 0, 10, std::nullopt, std::nullopt, 52};
  if (type == "int" || type == "integer") return {4, 4, 10, 4, 0, 10, std::nullopt, std::nullopt, 56};
  if (type == "bigint") return {-5, -5, 19, 8, 0, 10, std::nullopt, std::nullopt, std::nullopt};
  if (type == "real") return {7, 7, 7, 4, std::nullopt, 10, std::nullopt, std::nullopt, 59};
  if (type == "float") return {6, 6, 15, 8, std::nullopt, 10, std::nullopt, std::nullopt, 62};
  if (type == "decimal") return {3, 3, p, p + 2, s, 10, std::nullopt, std::nullopt, 106};
  if (type == "numeric") return {2, 2, p, p + 2, s, 10, std::nullopt, std::nullopt, 108};
  if (type == "money") return {3, 3, 19, 21, 4, 10, std::nullopt, std::nullopt, 60};
  if (type == "smallmoney") return {3, 3, 10, 12, 4, 10, std::nullopt, std::nullopt, 122};
  if (type == "char") return {1, 1, n, n, std::nullopt, std::nullopt, std::nullopt, n, 47};
  if (type == "varchar") return {12, 12, n, n, std::nullopt, std::nullopt, std::nullopt, n, 39};
  if (type == "nchar") return {-8, -8, n, 2 * n, std::nullopt, std::nullopt, std::nullopt, 2 * n, 39};
  if (type == "nvarchar" || type == "sysname") {
    return {-9, -9, n, 2 * n, std::nullopt, std::nullopt, std::nullopt, 2 * n, 39};
  }
  if (type == "text") return {-1, -1, 2147483647, 2147483647, std::nullopt, std::nullopt, std::nullopt, 2147483647, 35};
  if (type == "ntext") return {-10, -10, 1073741823, 2147483646, std::nullopt, std::nullopt, std::nullopt, 2147483646, 35};
  if (type == "image") return {-4, -4, 2147483647, 2147483647, std::nullopt, std::nullopt, std::nullopt, 2147483647, 34};
  if (type == "binary") return {-2, -2, n, n, std::nullopt, std::nullopt, std::nullopt, n, 45};
  if (type == "varbinary") return {-3, -3, n, n, std::nullopt, std::nullopt, std::nullopt, n, 37};
  if (type == "timestamp" || type == "rowversion") return {-2, -2, 8, 8, std::nullopt, std::nullopt, std::nullopt, 8, 45};
  if (type == "uniqueidentifier") return {-11, -11, 36, 16, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 39};
  if (type == "datetime") return {93, 11, 23, 16, 3, std::nullopt, 3, std::nullopt, 61};
  if (type == "smalldatetime") return {93, 11, 16, 16, 0, std::nullopt, 3, std::nullopt, 58};
  if (type == "datetime2") return {93, 11, 27, 16, 7, std::nullopt, 3, std::nullopt, std::nullopt};
  if (type == "date") return {91, 9, 10, 6, std::nullopt, std::nullopt, 1, std::nullopt, std::nullopt};
  if (type == "time") return {92, 10, 16, 12, 7, std::nullopt, 2, std::nullopt, std::nullopt};
  // A type of no SQL Server column (the embedded server keeps any name):
  // described as the text it holds.
  return {-9, -9, 4000, 8000, std::nullopt, std::nullopt, std::nullopt, 8000, 39};
}

template <typename T>
Variant Maybe(const std::optional<T>& v) {
  if (!v) return Variant::Null();
  if constexpr (sizeof(T) == 2) return Variant(static_cast<std::int16_t>(*v));
  return Variant(static_cast<std::int32_t>(*v));
}

std::optional<std::int32_t> IntegerOf(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return std::nullopt;
  return v.ToInt32();
}

ado::ResultSet Columns(Session& session, const Arguments& a) {
  const std::optional<Text> table = a.Get(u"@table_name");
  if (!table) {
    Fail("Procedure or function 'sp_columns' expects parameter '@table_name', which was not supplied.");
  }
  CheckQualifier(session, a.Get(u"@table_qualifier"));
  const std::optional<Text> odbc = a.Get(u"@odbcver");
  const bool odbc3 = odbc && odbc->ToUtf8() == "3";
  std::vector<ado::Parameter> bound{{Text("@table_name"), Variant(*table), "nvarchar"}};
  std::string sql =
      "select TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, "
      "NUMERIC_PRECISION, NUMERIC_SCALE, IS_NULLABLE, COLUMN_DEFAULT, ORDINAL_POSITION "
      "from INFORMATION_SCHEMA.COLUMNS where TABLE_NAME like @table_name";
  if (const auto owner = a.Get(u"@table_owner")) {
    sql += Match("TABLE_SCHEMA", "@table_owner", true);
    bound.push_back({Text("@table_owner"), Variant(*owner), "nvarchar"});
  }
  if (const auto column = a.Get(u"@column_name")) {
    sql += Match("COLUMN_NAME", "@column_name", true);
    bound.push_back({Text("@column_name"), Variant(*column), "nvarchar"});
  }
  sql += " order by TABLE_NAME, ORDINAL_POSITION";
  ado::ResultSet out;
  out.columns = {Sysname("TABLE_QUALIFIER"),
                 Sysname("TABLE_OWNER"),
                 Sysname("TABLE_NAME"),
                 Sysname("COLUMN_NAME"),
                 Column("DATA_TYPE", ado::adSmallInt, "smallint"),
                 Sysname("TYPE_NAME"),
                 Column("PRECISION", ado::adInteger, "int"),
                 Column("LENGTH", ado::adInteger, "int"),
                 Column("SCALE", ado::adSmallInt, "smallint"),
                 Column("RADIX", ado::adSmallInt, "smallint"),
                 Column("NULLABLE", ado::adSmallInt, "smallint"),
                 Column("REMARKS", ado::adVarChar, "varchar", 254),
                 Column("COLUMN_DEF", ado::adVarWChar, "nvarchar", 4000),
                 Column("SQL_DATA_TYPE", ado::adSmallInt, "smallint"),
                 Column("SQL_DATETIME_SUB", ado::adSmallInt, "smallint"),
                 Column("CHAR_OCTET_LENGTH", ado::adInteger, "int"),
                 Column("ORDINAL_POSITION", ado::adInteger, "int"),
                 Column("IS_NULLABLE", ado::adVarChar, "varchar", 254),
                 Column("SS_DATA_TYPE", ado::adUnsignedTinyInt, "tinyint")};
  for (const auto& row : Catalog(session, sql, std::move(bound)).rows) {
    const std::string type = row[4].IsNull() ? std::string() : row[4].ToText().ToUtf8();
    const TypeFacts f = Facts(type, IntegerOf(row[5]), IntegerOf(row[6]), IntegerOf(row[7]));
    const bool nullable = row[8].ToText().ToUtf8() == "YES";
    const std::int16_t data_type = odbc3 ? f.data_type : f.data_type_odbc2;
    out.rows.push_back({row[0],
                        row[1],
                        row[2],
                        row[3],
                        Variant(data_type),
                        Variant(Text(type)),
                        Maybe(f.precision),
                        Maybe(f.length),
                        Maybe(f.scale),
                        Maybe(f.radix),
                        Variant(static_cast<std::int16_t>(nullable ? 1 : 0)),
                        Variant::Null(),
                        row[9].IsNull() ? Variant::Null() : Variant(row[9].ToText()),
                        Variant(static_cast<std::int16_t>(f.datetime_sub ? 9 : data_type)),
                        Maybe(f.datetime_sub),
                        Maybe(f.octets),
                        Variant(static_cast<std::int32_t>(row[10].ToInt32())),
                        Variant(Text(nullable ? "YES" : "NO")),
                        Maybe(f.ss_type)});
  }
  return out;
}

}  // namespace

bool IsCatalogProcedure(std::u16string_view name) { return name == u"sp_tables" || name == u"sp_columns"; }

ado::ResultSet RunCatalogProcedure(Session& session, std::u16string_view name,
                                   const std::vector<ProcedureArgument>& arguments) {
  if (name == u"sp_tables") {
    return Tables(session, Arguments(name, {u"@table_name", u"@table_owner", u"@table_qualifier", u"@table_type",
                                            u"@fusepattern"},
                                     arguments));
  }
  return Columns(session, Arguments(name, {u"@table_name", u"@table_owner", u"@table_qualifier", u"@column_name",
                                           u"@odbcver"},
                                    arguments));
}

}  // namespace tds
