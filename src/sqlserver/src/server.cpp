// The server directory: finding, listing and creating its database files.

#include "sqlserver/server.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "automation/error.h"
#include "confinement.h"

namespace sqlserver {
namespace {

using automation::Text;

constexpr std::string_view kExtension = ".db";
constexpr std::string_view kJournalSuffix = "-journal";

[[noreturn]] void Fail(const std::string& description) {
  automation::Raise(automation::kErrDatabase, Text(description));
}

// A database name becomes a file name in the server directory: it must not
// reach outside it.
void CheckName(const Text& name) {
  const std::string n = name.ToUtf8();
  if (n.empty() || n.find('/') != std::string::npos || n.find('\\') != std::string::npos ||
      n.find('\0') != std::string::npos || n == "." || n == "..") {
    Fail("\"" + n + "\" is not a valid database name.");
  }
}

void CheckDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    Fail("The server directory \"" + dir.string() + "\" does not exist.");
  }
}

// The database name of a directory entry, or empty when it is none.
std::string NameOf(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec)) return {};
  const std::string file = entry.path().filename().string();
  if (file.size() <= kExtension.size()) return {};
  const std::string ext = file.substr(file.size() - kExtension.size());
  if (!Text(ext).EqualsNoCase(Text(std::string(kExtension)))) return {};
  return file.substr(0, file.size() - kExtension.size());
}

// The existing file of `name`, or an empty path.
std::filesystem::path Find(const std::filesystem::path& dir, const Text& name) {
  CheckName(name);
  CheckDirectory(dir);
  std::error_code ec;
  const std::filesystem::path exact = dir / (name.ToUtf8() + std::string(kExtension));
  if (std::filesystem::is_regular_file(exact, ec)) return exact;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string n = NameOf(entry);
    if (!n.empty() && Text(n).EqualsNoCase(name)) return entry.path();
  }
  return {};
}

std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// The super-journal that a rollback journal names, or empty when it names
// none. SQLite's journal format keeps the name at the journal's end: the
// name's bytes, its length and a checksum (4 bytes each, big-endian; the
// checksum is the sum of the name's bytes as C chars), then the journal's
// 8-byte magic.
std::string SuperJournalOf(const std::filesystem::path& journal) {
  static constexpr std::array<unsigned char, 8> kMagic = {0xd9, 0xd5, 0x05, 0xf9,
                                                          0x20, 0xa1, 0x63, 0xd7};
  std::ifstream in(journal, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size < 16) return {};
  std::array<unsigned char, 16> tail{};
  in.seekg(size - 16);
  if (!in.read(reinterpret_cast<char*>(tail.data()), tail.size())) return {};
  if (!std::equal(kMagic.begin(), kMagic.end(), tail.begin() + 8)) return {};
  const std::uint32_t len = BigEndian32(tail.data());
  std::uint32_t sum = BigEndian32(tail.data() + 4);
  if (len == 0 || len > size - 16) return {};
  std::string name(len, '\0');
  in.seekg(size - 16 - len);
  if (!in.read(name.data(), len)) return {};
  for (char c : name) sum -= static_cast<std::uint32_t>(c);
  if (sum != 0) return {};
  return name.substr(0, name.find('\0'));
}

// The names of the entries of folder `dir` that `keep` takes, from the
// listing alone (a name and its kind, DT_UNKNOWN where the file system does
// not tell), with no look-up of any entry: the server's folder is listed at
// every open and attach, however many databases it holds.
std::vector<std::string> ListedNames(const std::filesystem::path& dir,
                                     const std::function<bool(const dirent&)>& keep) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(listing))
      if (keep(*e)) names.emplace_back(e->d_name);
    ::closedir(listing);
  }
  return names;
}

// Refuses database `name` (file `path`) when another database of the
// folder reaches the same file through a symbolic or a hard link: one
// transaction would lock the file twice and wait for itself, and a
// carry-forward between the two would copy a database into itself. Checked
// whenever a database is opened or attached, so no session ever holds one.
//
// Another entry can reach the file only as a hard link of it (then the
// file counts more than one link), as a symbolic link, or as the file that
// `path` itself links to. Unless the file has further links or `path` is a
// link, only the folder's symbolic links are looked up (and entries whose
// kind the listing does not tell): a server of many accounts attaches
// databases all the time, and a look-up of every file would cost each time
// as much as the server has databases.
void RefuseSharedFile(const std::filesystem::path& dir, const Text& name,
                      const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  struct stat own {};
  const bool every_entry =
      st.st_nlink > 1 || ::lstat(path.c_str(), &own) != 0 || S_ISLNK(own.st_mode);
  const std::vector<std::string> candidates = ListedNames(dir, [&](const dirent& e) {
    return every_entry || e.d_type == DT_LNK || e.d_type == DT_UNKNOWN;
  });
  std::error_code ec;
  for (const std::string& file : candidates) {
    const std::filesystem::directory_entry entry(dir / file, ec);
    const std::string other = NameOf(entry);
    if (other.empty() || Text(other).EqualsNoCase(name)) continue;
    struct stat o {};
    if (::stat(entry.path().c_str(), &o) != 0) continue;
    if (o.st_dev != st.st_dev || o.st_ino != st.st_ino) continue;
    Fail("Cannot open database \"" + name.ToUtf8() + "\": its file is the file of database \"" +
         other + "\" (" + path.string() +
         "). Two databases of a server cannot share one file (through a link).");
  }
}

}  // namespace

std::filesystem::path DatabasePath(const std::filesystem::path& server_dir, const Text& name) {
  std::filesystem::path path = Find(server_dir, name);
  if (path.empty()) {
    Fail("Database '" + name.ToUtf8() +
         "' does not exist. Make sure that the name is entered correctly.");
  }
  RefuseSharedFile(server_dir, name, path);
  return path;
}

namespace {

std::string Quoted(std::string_view s, char quote) {
  std::string out(1, quote);
  for (char c : s) {
    out += c;
    if (c == quote) out += quote;
  }
  return out + quote;
}

}  // namespace

std::string QuoteSqliteName(std::string_view name) { return Quoted(name, '`'); }
std::string QuoteSqliteText(std::string_view text) { return Quoted(text, '\''); }

std::string DatabaseUri(const std::filesystem::path& file, bool read_only) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : file.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + (read_only ? "?mode=ro" : "?mode=rw");
}

std::vector<Text> ListDatabases(const std::filesystem::path& server_dir) {
  CheckDirectory(server_dir);
  std::vector<Text> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(server_dir, ec)) {
    const std::string n = NameOf(entry);
    if (!n.empty()) names.emplace_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void CreateDatabase(const std::filesystem::path& server_dir, const Text& name) {
  if (!Find(server_dir, name).empty()) {
    Fail("Database '" + name.ToUtf8() + "' already exists. Choose a different database name.");
  }
  const std::filesystem::path path = server_dir / (name.ToUtf8() + std::string(kExtension));
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE, nullptr);
  if (rc == SQLITE_OK) rc = internal::HardenConnection(db);
  // Writing the header makes the file a database at once (an empty file
  // would be one too, but tools that sniff the header would not know it).
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA user_version=0; VACUUM;", nullptr,
                      nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    (void)sqlite3_close_v2(db);
    Fail("Cannot create database '" + name.ToUtf8() + "': " + msg);
  }
  // sqlite3_close_v2 always succeeds (it finishes later should a statement
  // still be open), here and below.
  (void)sqlite3_close_v2(db);
}

Recovery RecoverInterruptedTransactions(const std::filesystem::path& server_dir) {
  namespace fs = std::filesystem;
  CheckDirectory(server_dir);
  Recovery found;
  std::error_code ec;
  // A database has a journal only where the listing names one, so the
  // databases without one cost no look-up (every session opens with this
  // pass).
  const std::vector<std::string> journal_files = ListedNames(server_dir, [](const dirent& e) {
    const std::string_view file(e.d_name);
    return file.size() > kJournalSuffix.size() && file.ends_with(kJournalSuffix);
  });
  for (const std::string& journal_file : journal_files) {
    const fs::directory_entry entry(
        server_dir / journal_file.substr(0, journal_file.size() - kJournalSuffix.size()), ec);
    const std::string name = NameOf(entry);
    if (name.empty()) continue;
    fs::path journal = entry.path();
    journal += std::string(kJournalSuffix);
    if (!fs::is_regular_file(journal, ec) || fs::file_size(journal, ec) == 0) continue;
    // Read before SQLite acts on the journal, which deletes it either way.
    const std::string super = SuperJournalOf(journal);
    const bool committed = !super.empty() && !fs::exists(super, ec);
    // SQLite rolls a hot journal back on a read-write connection's first
    // read; without a busy handler, a database that a live writer has
    // locked answers at once with SQLITE_BUSY, and that writer owns the
    // journal.
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
      (void)sqlite3_extended_result_codes(db, 1);  // fails only on a handle not open
      rc = internal::HardenConnection(db);
    }
    if (rc == SQLITE_OK) {
      rc = sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
    }
    const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    (void)sqlite3_close_v2(db);
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) continue;
    if (rc != SQLITE_OK) {
      Fail("Database '" + name + "' holds the journal of an interrupted transaction (" +
           journal.filename().string() + "), which cannot be rolled back: " + msg +
           ". The server must be able to write the database file and its folder.");
    }
    if (fs::exists(journal, ec)) continue;  // not hot: a live writer's journal
    (committed ? found.completed : found.rolled_back).emplace_back(name);
  }
  std::sort(found.rolled_back.begin(), found.rolled_back.end());
  std::sort(found.completed.begin(), found.completed.end());
  return found;
}

void ExecuteNative(const std::filesystem::path& server_dir, const Text& name,
                   const std::string& sqlite_script) {
  const std::filesystem::path path = DatabasePath(server_dir, name);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    (void)sqlite3_busy_timeout(db, 30000);  // fails only on a handle not open
    rc = sqlite3_exec(db, sqlite_script.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    (void)sqlite3_close_v2(db);
    Fail(msg);
  }
  (void)sqlite3_close_v2(db);
}

}  // namespace sqlserver
