#include "temp_server.h"

#include <sqlite3.h>

#include <cstdio>

#include "automation/error.h"
#include "sqlserver/server.h"

namespace tqtest {

TempServer::TempServer() { sqlserver::RegisterProvider(); }

void TempServer::CreateDatabase(const automation::Text& name, const std::string& sqlite_script) {
  sqlserver::CreateDatabase(Dir(), name);
  if (!sqlite_script.empty()) sqlserver::ExecuteNative(Dir(), name, sqlite_script);
}

void TempServer::Native(const automation::Text& name, const std::string& sqlite_script) const {
  sqlserver::ExecuteNative(Dir(), name, sqlite_script);
}

Rows TempServer::NativeQuery(const automation::Text& name, const std::string& sqlite_query) const {
  const std::string path = sqlserver::DatabasePath(Dir(), name).string();
  sqlite3* db = nullptr;
  Rows rows;
  std::string error;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
  } else {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sqlite_query.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db);
    } else {
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
          switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_NULL:
              row.emplace_back("NULL");
              break;
            case SQLITE_BLOB: {
              const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, c));
              std::string hex = "X'";
              char buf[3];
              for (int k = 0; k < sqlite3_column_bytes(stmt, c); ++k) {
                std::snprintf(buf, sizeof buf, "%02X", p[k]);
                hex += buf;
              }
              row.push_back(hex + "'");
              break;
            }
            default:
              row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)));
          }
        }
        rows.push_back(std::move(row));
      }
      if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  if (!error.empty()) automation::Raise(automation::kErrDatabase, automation::Text(error));
  return rows;
}

automation::Text TempServer::ConnectionString(const automation::Text& name,
                                              const automation::Text& extra) const {
  automation::Text s = automation::Text("Provider=SQLite;Data Source=") +
                       automation::Text(Dir().string()) + automation::Text(";Initial Catalog=") +
                       name;
  if (!extra.IsEmpty()) s += automation::Text(";") + extra;
  return s;
}

std::unique_ptr<ado::ProviderSession> TempServer::Open(const automation::Text& name,
                                                       const automation::Text& extra) const {
  auto provider = ado::FindProvider(u"SQLite");
  return provider->Open(ado::ConnectionString::Parse(ConnectionString(name, extra)));
}

std::int64_t TempServer::Execute(const automation::Text& name, const automation::Text& tsql) const {
  auto session = Open(name);
  const std::int64_t rows = session->Execute(tsql, 30);
  session->Close();
  return rows;
}

ado::ResultSet TempServer::Query(const automation::Text& name, const automation::Text& tsql) const {
  auto session = Open(name);
  ado::ResultSet result = session->Query(tsql, 30);
  session->Close();
  return result;
}

}  // namespace tqtest
