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
// A trigger that "alter table T disable trigger all" switched off shows in
// sys.triggers with is_disabled 1, as on SQL Server. Names compare without
// regard to case. Only the connection's own database has a catalog here
// ("db.INFORMATION_SCHEMA.TABLES" of another database is refused).
#pragma once

#include <functional>
#include <optional>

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
std::optional<Translation> TranslateCatalog(const automation::Text& tsql,
                                            const automation::Text& main_database,
                                            const std::function<bool()>& has_trigger_store);

}  // namespace sqlserver
