// The catalog queries SQL Server answers and the host program needs,
// answered by the embedded server from SQLite's own schema:
//   INFORMATION_SCHEMA.TABLES   TABLE_CATALOG, TABLE_SCHEMA ('dbo'), TABLE_NAME,
//                               TABLE_TYPE ('BASE TABLE' or 'VIEW')
//   INFORMATION_SCHEMA.COLUMNS  TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME,
//                               ORDINAL_POSITION, COLUMN_DEFAULT, IS_NULLABLE ('YES'/'NO'),
//                               DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION,
//                               NUMERIC_SCALE
//   sys.triggers                name, object_id, parent_id, is_disabled, type ('TR'),
//                               type_desc ('SQL_TRIGGER'), is_instead_of_trigger
//   OBJECT_ID('name'[, 'type']) the object's id, or NULL when there is none
//   sys.tables, sys.objects, sys.columns, sys.types, sys.schemas,
//   sys.databases               SQL Server's columns (src/sqlserver/README.md)
// A trigger that "alter table T disable trigger all" switched off shows in
// sys.triggers with is_disabled 1, as on SQL Server. Names compare without
// regard to case. "db.INFORMATION_SCHEMA.TABLES", "db.sys.columns" read
// the catalog of database db (sys.triggers and sys.objects only the
// connection's own).
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "automation/export.h"
#include "automation/text.h"
#include "sqlserver/translate.h"

namespace sqlserver TQ_API {

// The table in which a database keeps the triggers that "alter table T
// disable trigger all" switched off: the server's own, never listed, and
// out of every client statement's reach (the translation refuses its name
// and the engine's authorizer any client statement, view or trigger that
// touches it), so that only the server writes what it recreates.
inline constexpr char kTriggerStoreTable[] = "tq$disabled_triggers";

// The translation of a statement that reads the catalog, or nullopt when
// `tsql` names none of it. `has_trigger_store` tells whether the database
// keeps disabled triggers (asked only when sys.triggers is read). Raises
// like Translate.
// `list_databases` gives the server's databases in the order of their
// names (asked only when sys.databases is read).
std::optional<Translation> TranslateCatalog(
    const automation::Text& tsql, const automation::Text& main_database,
    const std::function<bool()>& has_trigger_store,
    const std::function<std::vector<automation::Text>()>& list_databases = {});

}  // namespace sqlserver
