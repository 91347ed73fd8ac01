#include "content_hash.h"
#include "fault_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace tqfault {

namespace {

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using tqtest::ContentHash;

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const fs::path& file, int flags) {
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close_v2(db);
      db = nullptr;
      throw std::runtime_error("cannot open " + file.string() + ": " + msg);
    }
    sqlite3_busy_timeout(db, 10000);
  }
  ~Db() { sqlite3_close_v2(db); }
};

// Runs `sql`, calling `row` for each result row.
template <typename F>
void ForEachRow(sqlite3* db, const std::string& sql, F&& row) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string(sqlite3_errmsg(db)) + ": " + sql);
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
  std::string err = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw std::runtime_error(err + ": " + sql);
}

std::string Column(sqlite3_stmt* stmt, int i) {
  const unsigned char* t = sqlite3_column_text(stmt, i);
  return t ? reinterpret_cast<const char*>(t) : "NULL";
}

std::string QuoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

fs::path ProgramPath() { return fs::path(TQ_CARRYFORWARD); }

}  // namespace

bool FullRun() {
  const char* v = std::getenv("TQ_FAULT_FULL");
  return v != nullptr && std::string(v) == "1";
}

ScratchDir::ScratchDir() {
  // Letters only: the component derives the previous year's connection
  // string by replacing the year's digits wherever they occur, so a folder
  // name with "2026" in it would change what the run opens.
  std::random_device rd;
  std::uniform_int_distribution<int> letter(0, 25);
  fs::path base = fs::temp_directory_path();
  for (;;) {
    std::string name = "tqfault-";
    for (int i = 0; i < 12; ++i) name += static_cast<char>('a' + letter(rd));
    path_ = base / name;
    if (fs::create_directory(path_)) break;
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  if (std::getenv("TQ_FAULT_KEEP") == nullptr) fs::remove_all(path_, ec);
}

std::string ProcResult::Describe() const {
  std::ostringstream s;
  s << "exit " << exit_code << (signal ? ", signal " + std::to_string(signal) : "")
    << (timed_out ? ", TIMED OUT" : "") << "\n--- stdout:\n"
    << out.substr(0, 4000) << "\n--- stderr:\n"
    << err.substr(0, 4000);
  return s.str();
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& log_prefix, std::optional<uid_t> run_as_uid, bool stderr_pipe)
    : log_prefix_(log_prefix) {
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls are made.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  for (const auto& add : env) {
    std::string name = add.substr(0, add.find('=') + 1);
    std::erase_if(env_strings, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
    env_strings.push_back(add);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  std::string out_path = log_prefix.string() + ".out";
  std::string err_path = log_prefix.string() + ".err";

  int err_pipe[2] = {-1, -1};
  if (stderr_pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  started_ = std::chrono::steady_clock::now();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = stderr_pipe ? err_pipe[1]
                          : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (run_as_uid) {
      gid_t gid = static_cast<gid_t>(*run_as_uid);
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(*run_as_uid) != 0) {
        ::_exit(125);
      }
    }
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  if (stderr_pipe) {
    ::close(err_pipe[1]);
    stderr_pipe_ = err_pipe[0];
    ::fcntl(stderr_pipe_, F_SETFL, ::fcntl(stderr_pipe_, F_GETFL) | O_NONBLOCK);
  }
}

void Child::CloseStderrPipe() {
  if (stderr_pipe_ >= 0) ::close(stderr_pipe_);
  stderr_pipe_ = -1;
}

Child::~Child() {
  CloseStderrPipe();
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
}

bool Child::Running() {
  if (reaped_) return false;
  pid_t r = ::waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    ended_ = std::chrono::steady_clock::now();
    return false;
  }
  return true;
}

void Child::Kill() {
  if (!reaped_) ::kill(pid_, SIGKILL);
}

ProcResult Child::Wait(std::chrono::seconds timeout) {
  ProcResult r;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      Kill();
      ::waitpid(pid_, &status_, 0);
      reaped_ = true;
      ended_ = std::chrono::steady_clock::now();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status_)) r.exit_code = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) r.signal = WTERMSIG(status_);
  r.wall_ms = std::chrono::duration<double, std::milli>(ended_ - started_).count();
  r.out = Slurp(log_prefix_.string() + ".out");
  r.err = Slurp(log_prefix_.string() + ".err");
  return r;
}

std::vector<std::string> ProgramEnv(const fs::path& scratch) {
  // Under the sanitizers a report must not pass for the program's own exit
  // status 1 (a clean failure): give it a status of its own.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asan_options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                             "exitcode=" + std::to_string(kSanitizerExit);
  return {"TQ_AUTOMATION_REGISTRY=" + (scratch / "registry.txt").string(), "NO_COLOR=1",
          "ASAN_OPTIONS=" + asan_options};
}

ProcResult RunProgram(const std::vector<std::string>& args, const fs::path& scratch,
                      std::optional<uid_t> run_as_uid) {
  std::vector<std::string> argv{ProgramPath().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  static int counter = 0;
  Child child(argv, ProgramEnv(scratch), scratch / ("run" + std::to_string(++counter)), run_as_uid);
  return child.Wait();
}

void MakeDemo(const fs::path& dir, std::int64_t rows, const fs::path& scratch,
              const std::vector<std::string>& extra) {
  std::vector<std::string> args{"demo", dir.string(), "--rows", std::to_string(rows)};
  args.insert(args.end(), extra.begin(), extra.end());
  ProcResult r = RunProgram(args, scratch);
  ASSERT_EQ(r.exit_code, 0) << "carryforward demo failed: " << r.Describe();
}

std::vector<std::string> RunArgs(const fs::path& server, const std::string& account,
                                 const std::string& year, const std::optional<fs::path>& trace) {
  std::vector<std::string> args{"run",    "--server", server.string(), "--account",     account,
                                "--year", year,       "--yes",         "--no-reconcile"};
  if (trace) {
    args.push_back("--trace");
    args.push_back(trace->string());
  }
  return args;
}

void CopyServer(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
}

std::vector<TraceOp> ReadTrace(const fs::path& file) {
  std::vector<TraceOp> ops;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    TraceOp op;
    op.seq = j.value("seq", std::int64_t{0});
    op.db = j.value("db", std::string());
    op.op = j.value("op", std::string());
    if (j.contains("sql") && j["sql"].is_string()) op.sql = j["sql"].get<std::string>();
    if (j.contains("rows") && j["rows"].is_number()) op.rows = j["rows"].get<std::int64_t>();
    if (j.contains("ms") && j["ms"].is_number()) op.ms = j["ms"].get<double>();
    if (j.contains("error") && j["error"].is_string()) op.error = j["error"].get<std::string>();
    ops.push_back(std::move(op));
  }
  return ops;
}

std::size_t TraceLines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  return static_cast<std::size_t>(
      std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

DbState InspectDb(const fs::path& file) {
  DbState state;
  Db db(file, SQLITE_OPEN_READWRITE);
  ForEachRow(db.db, "PRAGMA integrity_check", [&](sqlite3_stmt* s) {
    if (!state.integrity.empty()) state.integrity += "; ";
    state.integrity += Column(s, 0);
  });
  std::vector<std::string> schema;
  std::vector<std::string> tables;
  ForEachRow(db.db, "select type, name, tbl_name, sql from sqlite_master", [&](sqlite3_stmt* s) {
    std::string type = Column(s, 0);
    schema.push_back(type + '\x1f' + Column(s, 1) + '\x1f' + Column(s, 2) + '\x1f' + Column(s, 3));
    if (type == "table") tables.push_back(Column(s, 1));
    if (type == "trigger") ++state.triggers[Lower(Column(s, 2))];
  });
  std::sort(schema.begin(), schema.end());
  std::uint64_t content = 0;
  for (const auto& entry : schema) content += ContentHash(entry);
  for (const auto& table : tables) {
    std::vector<std::string> columns;
    ForEachRow(db.db, "PRAGMA table_info(" + QuoteIdent(table) + ")", [&](sqlite3_stmt* s) {
      std::string type = Lower(Column(s, 2));
      if (type.rfind("timestamp", 0) == 0 || type.rfind("rowversion", 0) == 0) return;
      columns.push_back(QuoteIdent(Column(s, 1)));
    });
    if (columns.empty()) continue;
    std::string list;
    for (const auto& c : columns) {
      if (!list.empty()) list += ',';
      list += c;
    }
    std::uint64_t rows = 0;
    std::uint64_t count = 0;
    std::string row;
    ForEachRow(db.db, "select " + list + " from " + QuoteIdent(table), [&](sqlite3_stmt* s) {
      row.clear();
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        int type = sqlite3_column_type(s, i);
        const void* data = type == SQLITE_BLOB
                               ? sqlite3_column_blob(s, i)
                               : static_cast<const void*>(sqlite3_column_text(s, i));
        int n = sqlite3_column_bytes(s, i);
        row += static_cast<char>('0' + type);
        row += std::to_string(n) + ':';
        if (data) row.append(static_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      rows += ContentHash(row);
      ++count;
    });
    content +=
        ContentHash(table + '\x1e' + list + '\x1e' + std::to_string(rows) + '/' + std::to_string(count));
  }
  state.content = content;
  return state;
}

ServerState InspectServer(const fs::path& dir) {
  ServerState state;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".db") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) state[Lower(f.stem().string())] = InspectDb(f);
  return state;
}

std::vector<std::string> StrayFiles(const fs::path& dir) {
  std::vector<std::string> stray;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".db") stray.push_back(e.path().filename().string());
  }
  std::sort(stray.begin(), stray.end());
  return stray;
}

void NativeExec(const fs::path& db_file, const std::string& sql) {
  Db db(db_file, SQLITE_OPEN_READWRITE);
  char* err = nullptr;
  if (sqlite3_exec(db.db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    ADD_FAILURE() << "native script failed on " << db_file << ": " << msg << "\n" << sql;
  }
}

std::vector<std::string> NativeQuery(const fs::path& db_file, const std::string& sql) {
  Db db(db_file, SQLITE_OPEN_READONLY);
  std::vector<std::string> rows;
  ForEachRow(db.db, sql, [&](sqlite3_stmt* s) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) row += (i ? "|" : "") + Column(s, i);
    rows.push_back(row);
  });
  return rows;
}

}  // namespace tqfault
