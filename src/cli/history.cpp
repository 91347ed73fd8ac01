// The kept history of runs (history.h).
#include "history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <fstream>
#include <string_view>
#include <system_error>

#include "ado/provider_interface.h"
#include "automation/error.h"
#include "automation/registry.h"
#include "console.h"
#include "json_line.h"
#include "names.h"

namespace cli {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// A record's file name: its id and ".json". Ids hold digits, letters and
// '-' only, so that an id given on the command line never names a path.
bool IsRunId(const std::string& id) {
  return !id.empty() && id.size() < 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-';
  });
}

std::string Errno(int error) { return std::strerror(error); }

// Writes `data` to `fd` whole; false with errno set when it could not.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Field(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "-";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string Side(const json& side) {
  if (!side.is_object()) return "-";
  return Thousands(side.value("rows", std::int64_t{0})) + " rows, checksum " +
         side.value("checksum", std::string("-"));
}

void PrintRecord(const json& r) {
  std::printf("Run %s\n", Field(r, "id").c_str());
  for (const char* key : {"outcome", "exit_code", "started", "ended", "user", "host", "version",
                          "server", "connection", "account", "year", "previous_year", "database",
                          "previous_database", "dry_run", "error"})
    if (r.contains(key)) std::printf("  %-18s %s\n", key, Field(r, key).c_str());
  if (const auto f = r.find("forecast"); f != r.end() && f->is_object())
    std::printf("  %-18s %s rows to purge, %s of them not a previous-year row\n", "forecast",
                Thousands(f->value("rows", std::int64_t{0})).c_str(),
                Thousands(f->value("differing", std::int64_t{0})).c_str());
  if (const auto t = r.find("tables"); t != r.end() && t->is_array() && !t->empty()) {
    std::printf("  tables (- not read, or no such table):\n");
    for (const auto& row : *t) {
      if (row.value("before", json()).is_null() && row.value("previous_year", json()).is_null() &&
          row.value("new_year", json()).is_null())
        continue;  // not read
      std::printf("    %s\n", row.value("table", std::string()).c_str());
      std::printf("      new year before    %s\n", Side(row.value("before", json())).c_str());
      std::printf("      previous year      %s\n", Side(row.value("previous_year", json())).c_str());
      std::printf("      new year after     %s\n", Side(row.value("new_year", json())).c_str());
    }
  }
  std::printf("  message log:\n    %s\n", Field(r, "message_log").c_str());
  if (const auto ops = r.find("trace"); ops != r.end() && ops->is_array()) {
    std::printf("  trace (%zu operations):\n", ops->size());
    for (const auto& op : *ops) {
      std::string line = op.value("db", std::string()) + " " + op.value("op", std::string());
      if (const auto sql = op.find("sql"); sql != op.end() && sql->is_string())
        line += ": " + sql->get<std::string>();
      if (const auto err = op.find("error"); err != op.end() && err->is_string())
        line += "  [failed: " + err->get<std::string>() + "]";
      std::printf("    %s\n", line.c_str());
    }
  }
}

// The records' ids in the folder, newest first (ids sort as the runs
// started), from the names alone.
std::vector<std::string> RecordIds(const fs::path& folder) {
  std::vector<std::string> ids;
  // The names alone, as the listing gives them: every run lists the folder
  // (twice), which holds a record of every run for years.
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return ids;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view name(e->d_name);
    if (name.ends_with(".json") && IsRunId(std::string(name.substr(0, name.size() - 5))))
      ids.emplace_back(name.substr(0, name.size() - 5));
  }
  ::closedir(listing);
  std::sort(ids.begin(), ids.end(), std::greater<>());
  return ids;
}

// A record's account, year and database are these.
bool About(const json& r, const std::string& account, const std::string& year,
           const std::string& database) {
  return r.value("account", std::string()) == account && r.value("year", std::string()) == year &&
         r.value("database", std::string()) == database;
}

// An index entry's server (its "server", a ServerIdentity) or a record's
// is `server`; never when `server` is empty.
bool OnServer(const std::string& identity, const std::string& server) {
  return !server.empty() && identity == server;
}

bool CarriedInto(const json& r, const std::string& account, const std::string& year,
                 const std::string& database, const std::string& server) {
  return About(r, account, year, database) && r.value("committed", false) &&
         OnServer(ServerIdentity(r), server);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string FolderIdentity(const std::string& folder) {
  std::error_code ec;
  const fs::path abs = fs::absolute(folder, ec);
  if (ec) return {};
  fs::path canonical = fs::weakly_canonical(abs, ec);
  if (ec) canonical = abs.lexically_normal();
  std::string text = canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return "folder:" + text;
}

// The SQL Server of a Data Source (host, host,port, host\instance).
std::string SqlServerIdentity(const std::string& source) {
  std::string host = source, port;
  if (const std::size_t comma = host.find(','); comma != std::string::npos) {
    port = host.substr(comma + 1);
    host = host.substr(0, comma);
  }
  const auto trim = [](std::string& t) {
    const std::size_t b = t.find_first_not_of(" \t");
    t = b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of(" \t") - b + 1);
  };
  trim(host);
  trim(port);
  host = Lower(host);
  const auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
  if (host.empty() || !std::all_of(port.begin(), port.end(), digit)) return {};
  if (!port.empty()) port.erase(0, std::min(port.find_first_not_of('0'), port.size() - 1));
  std::string instance;
  if (const std::size_t slash = host.find('\\'); slash != std::string::npos) {
    instance = host.substr(slash);
    host = host.substr(0, slash);
  }
  if (host == "." || host == "(local)" || host == "127.0.0.1") host = "localhost";
  if (port.empty() && instance.empty()) port = "1433";
  return "sql:" + host + instance + (port.empty() ? "" : "," + port);
}

// The index of committed runs beside the records, so that `run` learns
// whether an account was carried without reading the history: per
// account, year, database and server the id of the newest committed run, and which
// records it was made from (their count and a hash of their ids, names
// only). It stands for the records only while the folder holds exactly
// those: a record added without it (a run that ended between writing its
// record and the index), one removed, or an index that is missing or cannot
// be read makes it stale, and it is made again from the records. It is a
// cache: it is replaced whole (a temporary file renamed), under a lock of
// the folder that the runs which write it take in turn, and not flushed to
// the disk, since one that a crash left broken is made again. Its name is
// no record's (a record's id has no '.').
constexpr char kIndexName[] = ".carried.json";

std::string IdsHash(const std::vector<std::string>& ids) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a over the ids, each ended by a line feed
  for (const std::string& id : ids)
    for (const char c : id + "\n") h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return std::to_string(ids.size()) + ":" + buf;
}

// The form of the index that this program writes and reads; an index of
// another form (one written before the entries named their server) is
// stale.
constexpr int kIndexForm = 2;

struct CarriedIndex {
  std::string records;  // IdsHash of the records it was made from
  json carried = json::array();  // {account, year, database, server, id}

  // The id of the newest committed run into `database` on `server`; empty
  // for none.
  std::string Find(const std::string& account, const std::string& year,
                   const std::string& database, const std::string& server) const {
    for (const json& e : carried)
      if (About(e, account, year, database) && OnServer(e.value("server", ""), server))
        return e.value("id", "");
    return {};
  }
  // Takes in `record` when its run committed on a server that can be told:
  // for its account, year, database and server the newer of its id and the
  // index's stays.
  void Add(const json& record) {
    if (!record.value("committed", false)) return;
    const std::string server = ServerIdentity(record);
    if (server.empty()) return;
    const std::string id = record.value("id", std::string());
    const std::string account = record.value("account", std::string());
    const std::string year = record.value("year", std::string());
    const std::string database = record.value("database", std::string());
    for (json& e : carried) {
      if (About(e, account, year, database) && OnServer(e.value("server", ""), server)) {
        if (e.value("id", "") < id) e["id"] = id;
        return;
      }
    }
    carried.push_back({{"account", account},
                       {"year", year},
                       {"database", database},
                       {"server", server},
                       {"id", id}});
  }
};

std::optional<CarriedIndex> ReadIndex(const fs::path& folder) {
  std::ifstream in(folder / kIndexName);
  if (!in) return std::nullopt;
  const json j = json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.value("form", json()) != kIndexForm ||
      !j.value("records", json()).is_string() || !j.value("carried", json()).is_array())
    return std::nullopt;
  CarriedIndex index;
  index.records = j["records"].get<std::string>();
  for (const json& e : j["carried"])
    if (e.is_object()) index.carried.push_back(e);
  return index;
}

// Only the runs' user may read it, as the records.
void WriteIndex(const fs::path& folder, const CarriedIndex& index) {
  const fs::path temp = folder / (std::string(kIndexName) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written =
      WriteAll(fd, JsonLine({{"form", kIndexForm},
                             {"records", index.records},
                             {"carried", index.carried}}) +
                       "\n");
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), (folder / kIndexName).c_str()) != 0)
    ::unlink(temp.c_str());
}

// The index made afresh from every readable record of `ids`.
CarriedIndex BuildIndex(const fs::path& folder, const std::vector<std::string>& ids) {
  CarriedIndex index;
  index.records = IdsHash(ids);
  for (const std::string& id : ids) {
    std::ifstream in(folder / (id + ".json"));
    const json r = json::parse(in, nullptr, false);
    if (!r.is_discarded() && r.is_object()) index.Add(r);
  }
  return index;
}

// The lock that the writers of the index take in turn, on the folder
// itself (released when the descriptor closes); not held when it cannot
// be had, and the index is then left as it is.
class IndexLock {
 public:
  explicit IndexLock(const fs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~IndexLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// After `record` was written as `id`: the index takes it in when it stood
// for the other records of the folder, and is made afresh otherwise.
void UpdateIndex(const fs::path& folder, const std::string& id, const json& record) {
  const IndexLock lock(folder);
  if (!lock.Held()) return;
  std::vector<std::string> ids = RecordIds(folder);
  std::vector<std::string> others = ids;
  others.erase(std::remove(others.begin(), others.end(), id), others.end());
  std::optional<CarriedIndex> index = ReadIndex(folder);
  if (index && index->records == IdsHash(others)) {
    index->Add(record);
    index->records = IdsHash(ids);
  } else {
    index = BuildIndex(folder, ids);
  }
  WriteIndex(folder, *index);
}

}  // namespace

std::optional<fs::path> RunsFolder() {
  // Relative settings are ignored, as the base-directory convention asks.
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/')
    return fs::path(x) / "tqhyjz" / "runs";
  const std::optional<std::string> home = automation::HomeFolder();
  if (!home) return std::nullopt;
  return fs::path(*home) / ".local" / "state" / "tqhyjz" / "runs";
}

std::string IsoTime(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

std::string NewRunId(std::int64_t started_ms) {
  const std::string iso = IsoTime(started_ms);  // 2026-12-19T04:16:28.123Z
  std::string id;
  for (char c : iso)
    if (std::isdigit(static_cast<unsigned char>(c))) id += c;
  // yyyymmdd-hhmmss-mmm-pid
  return id.substr(0, 8) + "-" + id.substr(8, 6) + "-" + id.substr(14, 3) + "-" +
         std::to_string(::getpid());
}

SaveOutcome SaveRun(const json& record) {
  SaveOutcome out;
  const std::optional<fs::path> folder = RunsFolder();
  if (!folder) {
    out.error = "there is no state folder (neither XDG_STATE_HOME nor HOME is an absolute path)";
    return out;
  }
  const std::string id = record.value("id", std::string());
  out.file = *folder / (id + ".json");
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) {
    out.error = "cannot create the folder " + folder->string() + ": " + ec.message();
    return out;
  }
  const fs::path temp = *folder / ("." + id + ".json.tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    out.error = "cannot create " + temp.string() + ": " + Errno(errno);
    return out;
  }
  const std::string text = record.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), out.file.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    out.error = "cannot write " + out.file.string() + ": " + Errno(error);
    return out;
  }
  // The rename itself reaches the disk with the folder's entry.
  if (const int dir = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  UpdateIndex(*folder, id, record);
  return out;
}

std::vector<json> LoadRuns() {
  std::vector<json> runs;
  const std::optional<fs::path> folder = RunsFolder();
  std::error_code ec;
  if (!folder || !fs::is_directory(*folder, ec)) return runs;
  for (const auto& entry : fs::directory_iterator(*folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".json") || !IsRunId(name.substr(0, name.size() - 5))) continue;
    std::ifstream in(entry.path());
    json record = json::parse(in, nullptr, false);
    if (record.is_discarded() || !record.is_object()) continue;
    runs.push_back(std::move(record));
  }
  std::sort(runs.begin(), runs.end(), [](const json& a, const json& b) {
    const std::string sa = a.value("started", std::string()), sb = b.value("started", std::string());
    if (sa != sb) return sa > sb;
    return a.value("id", std::string()) > b.value("id", std::string());
  });
  return runs;
}

std::optional<json> LoadRun(const std::string& id) {
  const std::optional<fs::path> folder = RunsFolder();
  if (!folder || !IsRunId(id)) return std::nullopt;
  std::ifstream in(*folder / (id + ".json"));
  if (!in) return std::nullopt;
  json record = json::parse(in, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  return record;
}

std::string ServerIdentity(const std::string& folder, const std::string& connection) {
  if (!folder.empty()) return FolderIdentity(folder);
  ado::ConnectionString cs;
  try {
    cs = ado::ConnectionString::Parse(automation::Text(connection));
  } catch (const automation::Error&) {
    return {};
  }
  const std::string source = cs.Get(u"Data Source").value_or(automation::Text()).ToUtf8();
  if (cs.Get(u"Provider").value_or(automation::Text()).EqualsNoCase(u"SQLite"))
    return fs::path(source).is_absolute() ? FolderIdentity(source) : std::string();
  return SqlServerIdentity(source);
}

std::string ServerIdentity(const json& record) {
  const auto text = [&](const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return ServerIdentity(text("server"), text("connection"));
}

std::optional<json> LastCarried(const std::string& account, const std::string& year,
                                const std::string& database, const std::string& server) {
  if (server.empty()) return std::nullopt;
  // Every run asks, and a long history read whole costs each run more than
  // its statements: the index answers while it stands for the records
  // (then only the record it names is read). A stale one is made afresh
  // by the next run that writes its record (SaveRun); until then the
  // records answer. The lookup itself writes nothing.
  const std::optional<fs::path> folder = RunsFolder();
  std::error_code ec;
  if (!folder || !fs::is_directory(*folder, ec)) return std::nullopt;
  const std::vector<std::string> ids = RecordIds(*folder);
  if (const std::optional<CarriedIndex> index = ReadIndex(*folder);
      index && index->records == IdsHash(ids)) {
    const std::string id = index->Find(account, year, database, server);
    if (id.empty()) return std::nullopt;
    std::optional<json> r = LoadRun(id);
    if (r && CarriedInto(*r, account, year, database, server)) return r;
    // The record it names no longer says so: the records tell.
  }
  // Newest first, each record read only until the newest match.
  for (const std::string& id : ids) {
    std::optional<json> r = LoadRun(id);
    if (r && CarriedInto(*r, account, year, database, server)) return r;
  }
  return std::nullopt;
}

int HistoryCommand(const HistoryOptions& o) {
  if (!o.show.empty()) {
    const std::optional<json> record = LoadRun(o.show);
    if (!record) {
      const std::optional<fs::path> folder = RunsFolder();
      std::fprintf(stderr, "carryforward history: there is no run %s in %s.\n",
                   Printable(o.show).c_str(),
                   folder ? folder->string().c_str() : "the history (there is no state folder)");
      return 1;
    }
    if (o.json)
      std::printf("%s\n", JsonLine(*record).c_str());
    else
      PrintRecord(*record);
    return 0;
  }
  const bool any_server = o.server.empty() && o.connection.empty();
  const std::string server = any_server ? std::string() : ServerIdentity(o.server, o.connection);
  for (const json& r : LoadRuns()) {
    if (!o.account.empty() && r.value("account", std::string()) != o.account) continue;
    if (!o.year.empty() && r.value("year", std::string()) != o.year) continue;
    if (!any_server && !OnServer(ServerIdentity(r), server)) continue;
    if (o.json) {
      // One object per record and line, as every --json output.
      std::printf("%s\n", JsonLine({{"id", r.value("id", "")},
                                    {"started", r.value("started", "")},
                                    {"account", r.value("account", "")},
                                    {"year", r.value("year", "")},
                                    {"outcome", r.value("outcome", "")},
                                    {"exit_code", r.value("exit_code", -1)}})
                               .c_str());
      continue;
    }
    std::printf("%s  %s  account %s  year %s  %s  exit %s\n", Field(r, "id").c_str(),
                Field(r, "started").c_str(), Field(r, "account").c_str(),
                Field(r, "year").c_str(), Field(r, "outcome").c_str(),
                Field(r, "exit_code").c_str());
  }
  return 0;
}

}  // namespace cli
