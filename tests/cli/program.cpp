#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace clitest {

namespace {

std::vector<std::string> Environment(const std::vector<std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
      return x.substr(0, x.find('=')) == name;
    });
    if (!replaced) envs.push_back(entry);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  return envs;
}

// The program's argument and environment vectors for execve; they point
// into `envs` and into the caller's `args`, which must outlive them.
struct ExecVectors {
  ExecVectors(const std::vector<std::string>& args, const std::vector<std::string>& env)
      : envs(Environment(env)) {
    argv.push_back(const_cast<char*>(CARRYFORWARD_PATH));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  std::vector<std::string> envs;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

}  // namespace

Outcome RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& input) {
  ExecVectors exec(args, env);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  if (!input.empty()) {
    ssize_t w = write(master, input.data(), input.size());
    (void)w;
  }
  Outcome o;
  char buf[65536];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has exited
    o.out.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

Outcome RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& input, const Launch& launch) {
  ExecVectors exec(args, env);
  const std::string stdout_file = launch.stdout_file.string();
  const std::string removed_folder = launch.removed_folder.string();

  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!stdout_file.empty()) {
      const int fd = open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
      close(fd);
    }
    if (!removed_folder.empty() &&
        (chdir(removed_folder.c_str()) != 0 || rmdir(removed_folder.c_str()) != 0))
      _exit(126);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!input.empty()) {
    ssize_t w = write(in[1], input.data(), input.size());
    (void)w;
  }
  close(in[1]);
  Outcome o;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? o.out : o.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

std::map<std::string, std::string> FileBytes(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream f(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    files[entry.path().filename().string()] = ss.str();
  }
  return files;
}

namespace {

struct Db {
  explicit Db(const std::filesystem::path& file, bool write = false) {
    if (sqlite3_open_v2(file.c_str(), &db, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + file.string());
  }
  ~Db() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

std::string Quote(const std::string& name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

std::string ValueText(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return "i" + std::to_string(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: {
      std::ostringstream os;
      os.precision(17);
      os << "f" << sqlite3_column_double(st, i);
      return os.str();
    }
    case SQLITE_BLOB: {
      std::string hex = "x'";
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
      static const char kHex[] = "0123456789abcdef";
      for (int k = 0; k < sqlite3_column_bytes(st, i); ++k) {
        hex += kHex[p[k] >> 4];
        hex += kHex[p[k] & 15];
      }
      return hex + "'";
    }
    default:
      return "t" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
  }
}

std::vector<std::string> Rows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string(sqlite3_errmsg(db)) + ": " + sql);
  std::vector<std::string> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) row += (i ? "|" : "") + ValueText(st, i);
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

std::vector<std::string> SortedRows(
    const std::filesystem::path& db, const std::string& sql,
    const std::vector<std::pair<std::string, std::filesystem::path>>& attach) {
  Db d(db);
  for (const auto& [schema, file] : attach) {
    std::string path = file.string();
    std::string q = "'";
    for (char c : path) q += c == '\'' ? std::string("''") : std::string(1, c);
    Rows(d.db, "attach database " + q + "' as " + Quote(schema));
  }
  return Rows(d.db, sql);
}

std::vector<std::string> DataColumns(const std::filesystem::path& db, const std::string& table) {
  std::vector<std::string> cols;
  Db d(db);
  sqlite3_stmt* st = nullptr;
  std::string sql = "select name, lower(type) from pragma_table_info(?)";
  sqlite3_prepare_v2(d.db, sql.c_str(), -1, &st, nullptr);
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    if (type == "timestamp" || type == "rowversion") continue;
    cols.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  return cols;
}

std::map<std::string, std::vector<std::string>> DumpDatabase(const std::filesystem::path& db) {
  std::map<std::string, std::vector<std::string>> dump;
  std::vector<std::string> tables;
  {
    Db d(db);
    for (const std::string& row : Rows(d.db, "select name from sqlite_master where type='table'"))
      tables.push_back(row.substr(1));
  }
  for (const auto& t : tables) {
    std::string cols;
    for (const auto& c : DataColumns(db, t)) cols += (cols.empty() ? "" : ",") + Quote(c);
    dump[t] =
        SortedRows(db, "select " + (cols.empty() ? std::string("1") : cols) + " from " + Quote(t));
  }
  // The trigger definitions belong to the data as well.
  dump["(triggers)"] =
      SortedRows(db, "select name, tbl_name, sql from sqlite_master where type='trigger'");
  return dump;
}

void Native(const std::filesystem::path& db, const std::string& script) {
  Db d(db, true);
  char* err = nullptr;
  if (sqlite3_exec(d.db, script.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(msg + ": " + script);
  }
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "cfwtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace clitest
