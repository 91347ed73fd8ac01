// The reserved words of the server's grammar (engine/ReservedWords.h), one
// line per initial letter.
#include "engine/ReservedWords.h"

#include <string_view>

namespace tqhyjz {

namespace {

// clang-format off
constexpr std::u16string_view kReservedWords[] = {
    u"ADD", u"ALL", u"ALTER", u"AND", u"ANY", u"AS", u"ASC", u"AUTHORIZATION",
    u"BACKUP", u"BEGIN", u"BETWEEN", u"BREAK", u"BROWSE", u"BULK", u"BY",
    u"CASCADE", u"CASE", u"CHECK", u"CHECKPOINT", u"CLOSE", u"CLUSTERED", u"COALESCE", u"COLLATE",
    u"COLUMN", u"COMMIT", u"COMPUTE", u"CONSTRAINT", u"CONTAINS", u"CONTAINSTABLE", u"CONTINUE",
    u"CONVERT", u"CREATE", u"CROSS", u"CURRENT", u"CURRENT_DATE", u"CURRENT_TIME",
    u"CURRENT_TIMESTAMP", u"CURRENT_USER", u"CURSOR",
    u"DATABASE", u"DBCC", u"DEALLOCATE", u"DECLARE", u"DEFAULT", u"DELETE", u"DENY", u"DESC",
    u"DISK", u"DISTINCT", u"DISTRIBUTED", u"DOUBLE", u"DROP", u"DUMP",
    u"ELSE", u"END", u"ERRLVL", u"ESCAPE", u"EXCEPT", u"EXEC", u"EXECUTE", u"EXISTS", u"EXIT",
    u"EXTERNAL",
    u"FETCH", u"FILE", u"FILLFACTOR", u"FOR", u"FOREIGN", u"FREETEXT", u"FREETEXTTABLE", u"FROM",
    u"FULL", u"FUNCTION",
    u"GOTO", u"GRANT", u"GROUP",
    u"HAVING", u"HOLDLOCK",
    u"IDENTITY", u"IDENTITY_INSERT", u"IDENTITYCOL", u"IF", u"IN", u"INDEX", u"INNER", u"INSERT",
    u"INTERSECT", u"INTO", u"IS",
    u"JOIN",
    u"KEY", u"KILL",
    u"LEFT", u"LIKE", u"LINENO", u"LOAD",
    u"MERGE",
    u"NATIONAL", u"NOCHECK", u"NONCLUSTERED", u"NOT", u"NULL", u"NULLIF",
    u"OF", u"OFF", u"OFFSETS", u"ON", u"OPEN", u"OPENDATASOURCE", u"OPENQUERY", u"OPENROWSET",
    u"OPENXML", u"OPTION", u"OR", u"ORDER", u"OUTER", u"OVER",
    u"PERCENT", u"PIVOT", u"PLAN", u"PRECISION", u"PRIMARY", u"PRINT", u"PROC", u"PROCEDURE",
    u"PUBLIC",
    u"RAISERROR", u"READ", u"READTEXT", u"RECONFIGURE", u"REFERENCES", u"REPLICATION", u"RESTORE",
    u"RESTRICT", u"RETURN", u"REVERT", u"REVOKE", u"RIGHT", u"ROLLBACK", u"ROWCOUNT", u"ROWGUIDCOL",
    u"RULE",
    u"SAVE", u"SCHEMA", u"SECURITYAUDIT", u"SELECT", u"SEMANTICKEYPHRASETABLE",
    u"SEMANTICSIMILARITYDETAILSTABLE", u"SEMANTICSIMILARITYTABLE", u"SESSION_USER", u"SET",
    u"SETUSER", u"SHUTDOWN", u"SOME", u"STATISTICS", u"SYSTEM_USER",
    u"TABLE", u"TABLESAMPLE", u"TEXTSIZE", u"THEN", u"TO", u"TOP", u"TRAN", u"TRANSACTION",
    u"TRIGGER", u"TRUNCATE", u"TRY_CONVERT", u"TSEQUAL",
    u"UNION", u"UNIQUE", u"UNPIVOT", u"UPDATE", u"UPDATETEXT", u"USE", u"USER",
    u"VALUES", u"VARYING", u"VIEW",
    u"WAITFOR", u"WHEN", u"WHERE", u"WHILE", u"WITH", u"WRITETEXT",
};
// clang-format on

}  // namespace

bool IsReservedWord(const automation::Text& name) {
  for (std::u16string_view word : kReservedWords)
    if (name.EqualsNoCase(automation::Text(std::u16string(word)))) return true;
  return false;
}

}  // namespace tqhyjz
