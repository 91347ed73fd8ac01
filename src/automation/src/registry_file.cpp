// The class registry's store on a POSIX system: the per-user registry file
// (its format and trust rules in automation/registry.h, RegistryFilePath).
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "automation/error.h"
#include "automation/registry.h"
#include "class_store.h"
#include "posix_trust.h"

namespace automation::detail {
namespace {

namespace fs = std::filesystem;

// ---- Registry file ------------------------------------------------------

// The file's records in their order; unknown lines are kept as they are.
struct FileContents {
  // One line of the file. `kind` tells which of the other members hold data; the rest keep their
  // defaults. ReadFile fills `raw` for every kind, but FormatLine writes it back only for kOther.
  struct Line {
    enum Kind { kOther, kClass, kTypeLib, kInterface } kind = kOther;
    std::string raw;              // kOther
    ClassRegistration cls;        // kClass
    TypeLibRegistration lib;      // kTypeLib (interfaces empty)
    Guid owner;                   // kInterface: library id
    InterfaceRegistration iface;  // kInterface
  };
  std::vector<Line> lines;
};

// Keeps empty fields, so positions stay fixed: "a,,b" gives "a", "" and "b". An empty string gives
// one empty field, which is why callers may read element 0 without a check.
std::vector<std::string> SplitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

[[noreturn]] void Malformed(const std::string& path, int line_no, const std::string& why) {
  Raise(kErrInvalidCall, Text("The registry file " + path + " line " + std::to_string(line_no) +
                              " is malformed: " + why));
}

// A whole field as one number, in any locale: decimal with an optional '-',
// or hexadecimal after "0x" (the form the file is written in). False for
// anything else, a number that does not fit included.
template <class I>
bool WholeNumber(std::string_view f, I* out) {
  // The prefix counts only with something after it: a bare "0x" is read as decimal, stops at the
  // 'x' and fails the whole-field test.
  int base = 10;
  if (f.size() > 2 && f[0] == '0' && (f[1] == 'x' || f[1] == 'X')) {
    f.remove_prefix(2);
    base = 16;
    // std::from_chars would accept a minus sign here, so "0x-5" has to be turned away by hand.
    if (!f.empty() && f[0] == '-') return false;
  }
  const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), *out, base);
  // The end test refuses trailing characters: "12a" parses as 12 but stops before the 'a'.
  return !f.empty() && ec == std::errc{} && end == f.data() + f.size();
}

Guid GuidField(const std::string& f, const std::string& path, int line_no) {
  Guid g;
  if (!Guid::Parse(f, &g)) Malformed(path, line_no, "bad id \"" + f + "\"");
  return g;
}

[[noreturn]] void RaiseIo(const std::string& what, const std::string& path, int err) {
  // Missing rights and a read-only file system become kErrPermissionDenied; every other cause, a
  // full disk included, becomes kErrFileNotFound, so the system's text in the message is what
  // tells those apart.
  Raise(err == EACCES || err == EPERM || err == EROFS ? kErrPermissionDenied : kErrFileNotFound,
        Text("Cannot " + what + " the registry file " + path + ": " + std::strerror(err)));
}

constexpr const char* kRegistryWhat = "the registry file";

// std::getline, with a read error raised as the registry's error.
bool ReadLine(std::istream& in, std::string& line, const std::string& path) {
  try {
    return static_cast<bool>(std::getline(in, line));
  } catch (const std::ios_base::failure&) {
    RaiseIo("read", path, errno != 0 ? errno : EIO);
  }
}

// Reads and checks the whole file. A known record with a bad field raises with its line number
// rather than being skipped, so a change cannot rewrite the file without it. Lines whose first
// field is not a known record name stay kOther.
FileContents ReadFile(const std::string& path) {
  FileContents fc;
  const std::optional<fs::path> real = CheckedFile(kRegistryWhat, path, true);
  if (!real) return fc;  // no file yet: no registrations
  std::ifstream in(*real, std::ios::binary);
  if (!in) RaiseIo("read", path, errno);
  // A line that cannot be read (an allocation that fails inside getline, a
  // read error) must not pass for the end of the file: the rewrite that
  // follows would drop every record after it. The stream rethrows what
  // stopped it.
  in.exceptions(std::ios::badbit);
  std::string raw;
  int line_no = 0;
  while (ReadLine(in, raw, path)) {
    ++line_no;
    // A file saved with CR LF line ends would otherwise carry the CR in its last field, such as
    // the library path.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    FileContents::Line line;
    line.raw = raw;
    const std::vector<std::string> f = SplitOn(raw, '\t');
    if (f[0] == "class") {
      // The count is exact, so an extra TAB is refused as well as a missing field. An empty class
      // id needs no test here; GuidField judges it.
      if (f.size() != 4 || f[1].empty() || f[3].empty())
        Malformed(path, line_no, "a class record has a prog id, a class id and a library");
      line.kind = FileContents::Line::kClass;
      line.cls = {Text(f[1]), GuidField(f[2], path, line_no), f[3]};
    } else if (f[0] == "typelib") {
      if (f.size() != 6 || f[1].empty())
        Malformed(path, line_no,
                  "a typelib record has a name, an id, a version, a library and references");
      line.kind = FileContents::Line::kTypeLib;
      line.lib.name = Text(f[1]);
      line.lib.libid = GuidField(f[2], path, line_no);
      // The split is at the first dot: "1.2" gives 1 and 2, while "1.2.3" fails because "2.3" is
      // not a whole number.
      const std::size_t dot = f[3].find('.');
      int major = 0, minor = 0;
      if (dot == std::string::npos || !WholeNumber(std::string_view(f[3]).substr(0, dot), &major) ||
          !WholeNumber(std::string_view(f[3]).substr(dot + 1), &minor))
        Malformed(path, line_no, "bad version \"" + f[3] + "\"");
      line.lib.major = major;
      line.lib.minor = minor;
      line.lib.library = f[4];
      // Splitting an empty field would give one empty name, so no references must be told apart
      // first.
      if (!f[5].empty())
        for (const auto& r : SplitOn(f[5], ',')) line.lib.references.emplace_back(r);
    } else if (f[0] == "interface") {
      if (f.size() != 5 || f[2].empty())
        Malformed(path, line_no, "an interface record has a library id, a name, an id and members");
      line.kind = FileContents::Line::kInterface;
      line.owner = GuidField(f[1], path, line_no);
      line.iface.name = Text(f[2]);
      line.iface.iid = GuidField(f[3], path, line_no);
      if (!f[4].empty()) {
        for (const auto& m : SplitOn(f[4], ',')) {
          const std::size_t eq = m.find('=');
          // Without '=' the id stays empty, which WholeNumber refuses below. `eq` of 0 means a
          // member with no name.
          const std::string id = eq == std::string::npos ? "" : m.substr(eq + 1);
          long long v = 0;
          if (eq == 0 || !WholeNumber(std::string_view(id), &v) || v < INT32_MIN || v > UINT32_MAX)
            Malformed(path, line_no, "bad member \"" + m + "\"");
          // An id may be written signed or as its 32-bit pattern, hence the range from INT32_MIN
          // to UINT32_MAX. 0xFFFFFFFC is read as 4294967292 and stored as -4; a written -4 gives
          // the same value.
          line.iface.members.push_back(
              {Text(m.substr(0, eq)), static_cast<std::int32_t>(static_cast<std::uint32_t>(v))});
        }
      }
    }
    fc.lines.push_back(std::move(line));
  }
  return fc;
}

// The inverse of the parsing in ReadFile: field order and separators here must match the counts
// and positions tested there. Nothing is escaped, so the Add methods check names and paths with
// CheckField before a record is built.
std::string FormatLine(const FileContents::Line& line) {
  switch (line.kind) {
    case FileContents::Line::kClass:
      return "class\t" + line.cls.prog_id.ToUtf8() + "\t" + line.cls.clsid.ToString() + "\t" +
             line.cls.library;
    case FileContents::Line::kTypeLib: {
      std::string refs;
      for (const auto& r : line.lib.references) refs += (refs.empty() ? "" : ",") + r.ToUtf8();
      return "typelib\t" + line.lib.name.ToUtf8() + "\t" + line.lib.libid.ToString() + "\t" +
             std::to_string(line.lib.major) + "." + std::to_string(line.lib.minor) + "\t" +
             line.lib.library + "\t" + refs;
    }
    case FileContents::Line::kInterface: {
      std::string members;
      for (const auto& m : line.iface.members) {
        char id[16];
        // Ids are written as bit patterns, so -4 becomes 0xFFFFFFFC, which ReadFile turns back
        // into -4.
        std::snprintf(id, sizeof id, "0x%08X", static_cast<std::uint32_t>(m.dispid));
        members += (members.empty() ? "" : ",") + m.name.ToUtf8() + "=" + id;
      }
      return "interface\t" + line.owner.ToString() + "\t" + line.iface.name.ToUtf8() + "\t" +
             line.iface.iid.ToString() + "\t" + members;
    }
    case FileContents::Line::kOther:
      break;
  }
  return line.raw;
}

// Creates the missing folders above `file` with mode 0700 whatever the
// umask: the registry is this user's alone.
void CreateFolders(const fs::path& file) {
  // Gathered from the nearest folder upwards and created in reverse, since mkdir needs the parent
  // to exist. For /home/u/.config/x/registry with only /home/u present, the list is x, .config and
  // the order of creation .config, x.
  std::vector<fs::path> missing;
  for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0) break;
    missing.push_back(dir);
    if (dir == dir.root_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made by someone else meanwhile: checked later
      RaiseIo("create the folder " + it->string() + " for", file.string(), errno);
    }
    // mkdir's mode passes through the umask; set it as meant.
    if (::chmod(it->c_str(), 0700) != 0)
      RaiseIo("set the mode of the folder " + it->string() + " for", file.string(), errno);
  }
}

// The registry file that a change rewrites: the checked file (a symbolic
// link's target when the name is a link), its folders created on demand.
fs::path WritableRegistry(const std::string& path) {
  const fs::path given = fs::absolute(path).lexically_normal();
  CreateFolders(given);
  // The check comes after the folders are made, so new folders and any that appeared meanwhile are
  // judged by the same rules. With no file yet, the plain absolute name is where WriteFile will
  // create it.
  const std::optional<fs::path> real = CheckedFile(kRegistryWhat, path, true);
  return real ? *real : given;
}

// Holds the advisory lock on "<path>.lock" for one read-modify-write.
class FileLock {
 public:
  // Waits until no other holder is left. The lock sits on a file of its own because WriteFile
  // replaces the registry by rename: a lock on the registry itself would stay with the old file
  // while others locked the new one.
  explicit FileLock(const fs::path& path) {
    const std::string lock = path.string() + ".lock";
    // O_NOFOLLOW makes the open fail if the lock's name is a symbolic link, and O_CLOEXEC keeps a
    // program started meanwhile from inheriting the descriptor and with it the lock.
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) RaiseIo("lock", path.string(), errno);
    // Owner-only whatever the umask; failing (a lock file of root's, used
    // by this user) changes nothing that matters: the file holds no data.
    static_cast<void>(::fchmod(fd_, 0600));
    // A signal can interrupt the wait; only other errors give up. The destructor does not run when
    // a constructor throws, so the descriptor is closed by hand before raising.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int err = errno;
        ::close(fd_);
        RaiseIo("lock", path.string(), err);
      }
    }
  }
  ~FileLock() { ::close(fd_); }  // closing releases the lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// Rewrites the registry file `path` (as WritableRegistry gave it): mode
// 0600, or the earlier file's mode with nobody else's write permission.
void WriteFile(const fs::path& path, const FileContents& fc) {
  std::string text =
      "# Automation class registry. One record a line, fields separated by TAB:\n"
      "#   class, prog id, class id, library path\n"
      "#   typelib, name, library id, major.minor, library path, references (,)\n"
      "#   interface, library id, name, interface id, members (name=0xDISPID, ...)\n";
  for (const auto& line : fc.lines) {
    // Our own header comment is written fresh each time.
    if (line.kind == FileContents::Line::kOther && line.raw.rfind("#", 0) == 0) continue;
    text += FormatLine(line) + "\n";
  }
  mode_t mode = 0600;
  // Keeps who may read but drops execute bits and write permission for others: 0640 stays 0640,
  // and 0755 becomes 0644. The owner can read and write in any case.
  if (struct stat old{}; ::stat(path.c_str(), &old) == 0) mode = (old.st_mode & 0644) | 0600;
  const std::string name = path.string();
  // The temporary file lies in the registry's own folder, so the rename stays within one file
  // system and swaps the file in one step. Readers, which take no lock, see either the old
  // contents or the new.
  const std::string tmp = name + ".tmp." + std::to_string(::getpid());
  ::unlink(tmp.c_str());  // left by a killed process of the same id
  // O_EXCL insists on a new file: if the name is taken again after the unlink, the open fails
  // instead of writing into someone else's file.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) RaiseIo("write", name, errno);
  // `err` is passed by value before the clean-up, because close and unlink may change errno.
  // RaiseIo does not return, so neither does `fail`.
  auto fail = [&](const char* what, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    RaiseIo(what, name, err);
  };
  if (::fchmod(fd, mode) != 0) fail("write", errno);
  std::size_t done = 0;
  // A write may take only part of the text; `done` carries on from there. A result of 0 is
  // reported as EIO, as errno would say nothing about it.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the registry's
  // name on an empty or partial file.
  if (::fsync(fd) != 0) fail("write", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    RaiseIo("write", name, err);
  }
  if (::rename(tmp.c_str(), name.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    RaiseIo("replace", name, err);
  }
}

// Refuses characters that would break the record when it is read back. List separators matter only
// for names kept inside comma lists or before '='; a prog id or path may hold them.
void CheckField(const std::string& value, const char* what, const char* forbidden) {
  if (value.find_first_of(forbidden) != std::string::npos)
    Raise(kErrInvalidCall, Text(std::string("A registry ") + what +
                                " cannot hold a TAB, a line break, ',' or '=': " + value));
}
constexpr const char* kNoTabs = "\t\r\n";
constexpr const char* kNoListChars = "\t\r\n,=";

// The registry file as the class store: every call reads the file anew, and
// every change rewrites it under its lock.
class FileClassStore final : public ClassStore {
 public:
  // Returns the first class record, in file order, that matches either key; a null key takes no
  // part. A malformed record anywhere in the file raises, even if the wanted class stands before
  // it.
  std::optional<ClassRegistration> FindClass(const Text* prog_id, const Guid* clsid) override {
    const FileContents fc = ReadFile(RegistryFilePath());
    for (const auto& line : fc.lines) {
      if (line.kind != FileContents::Line::kClass) continue;
      if ((prog_id && line.cls.prog_id.EqualsNoCase(*prog_id)) || (clsid && line.cls.clsid == *clsid))
        return line.cls;
    }
    return std::nullopt;
  }

  // Adds or replaces a class record. The fields are checked before any folder or lock file is
  // made. The file is then read under the lock, so a change that another process has just finished
  // is not overwritten.
  void AddClass(const ClassRegistration& reg) override {
    const std::string prog_id = reg.prog_id.ToUtf8();
    if (prog_id.empty()) Raise(kErrInvalidCall, "A class registration needs a prog id");
    CheckField(prog_id, "prog id", kNoTabs);
    CheckField(reg.library, "library path", kNoTabs);
    const fs::path path = WritableRegistry(RegistryFilePath());
    FileLock lock(path);
    FileContents fc = ReadFile(path.string());
    FileContents::Line line;
    line.kind = FileContents::Line::kClass;
    line.cls = reg;
    // A relative library path is fixed now, against the current folder, because later readers may
    // run from another one.
    line.cls.library = AbsolutePath(reg.library);
    bool placed = false;
    std::vector<FileContents::Line> kept;
    for (auto& l : fc.lines) {
      // A record that shares either key is replaced. If one has the id and another the prog id,
      // the new record takes the place of the first and the second disappears.
      if (l.kind == FileContents::Line::kClass &&
          (l.cls.clsid == reg.clsid || l.cls.prog_id.EqualsNoCase(reg.prog_id))) {
        if (!placed) kept.push_back(line);  // keep the first one's place
        placed = true;
        continue;
      }
      kept.push_back(std::move(l));
    }
    if (!placed) kept.push_back(line);
    fc.lines = std::move(kept);
    WriteFile(path, fc);
  }

  bool RemoveClass(const Guid& clsid) override {
    const fs::path path = WritableRegistry(RegistryFilePath());
    FileLock lock(path);
    FileContents fc = ReadFile(path.string());
    const std::size_t before = fc.lines.size();
    std::erase_if(fc.lines, [&](const FileContents::Line& l) {
      return l.kind == FileContents::Line::kClass && l.cls.clsid == clsid;
    });
    // Nothing matched, so the file is left untouched and the caller gets false.
    if (fc.lines.size() == before) return false;
    WriteFile(path, fc);
    return true;
  }

  std::vector<ClassRegistration> Classes() override {
    std::vector<ClassRegistration> out;
    for (const auto& l : ReadFile(RegistryFilePath()).lines)
      if (l.kind == FileContents::Line::kClass) out.push_back(l.cls);
    return out;
  }

  // Stores a type library as one typelib line and one interface line for each interface. All names
  // are checked first, so a bad one raises before anything on disk is touched.
  void AddTypeLibrary(const TypeLibRegistration& reg) override {
    const std::string name = reg.name.ToUtf8();
    if (name.empty()) Raise(kErrInvalidCall, "A type library registration needs a name");
    CheckField(name, "type library name", kNoListChars);
    CheckField(reg.library, "library path", kNoTabs);
    for (const auto& r : reg.references) CheckField(r.ToUtf8(), "type library name", kNoListChars);
    for (const auto& i : reg.interfaces) {
      if (i.name.IsEmpty()) Raise(kErrInvalidCall, "An interface registration needs a name");
      CheckField(i.name.ToUtf8(), "interface name", kNoListChars);
      for (const auto& m : i.members) {
        if (m.name.IsEmpty()) Raise(kErrInvalidCall, "An interface member needs a name");
        CheckField(m.name.ToUtf8(), "member name", kNoListChars);
      }
    }
    const fs::path path = WritableRegistry(RegistryFilePath());
    FileLock lock(path);
    FileContents fc = ReadFile(path.string());
    // Library ids of the records this one replaces.
    std::vector<Guid> replaced{reg.libid};
    // A library of the same name (ignoring case) and version may carry another id. Collecting that
    // id lets its interface lines, which know their library only by id, be removed with it.
    for (const auto& l : fc.lines)
      if (l.kind == FileContents::Line::kTypeLib && l.lib.name.EqualsNoCase(reg.name) &&
          l.lib.major == reg.major && l.lib.minor == reg.minor)
        replaced.push_back(l.lib.libid);
    auto is_replaced = [&](const Guid& g) {
      return std::find(replaced.begin(), replaced.end(), g) != replaced.end();
    };
    // Matching is by id alone, so records with one of these ids go whatever their version.
    std::erase_if(fc.lines, [&](const FileContents::Line& l) {
      return (l.kind == FileContents::Line::kTypeLib && is_replaced(l.lib.libid)) ||
             (l.kind == FileContents::Line::kInterface && is_replaced(l.owner));
    });
    FileContents::Line lib;
    lib.kind = FileContents::Line::kTypeLib;
    lib.lib = reg;
    lib.lib.library = AbsolutePath(reg.library);
    // The interfaces get lines of their own below; the typelib line has no field for them.
    lib.lib.interfaces.clear();
    fc.lines.push_back(std::move(lib));
    for (const auto& i : reg.interfaces) {
      FileContents::Line l;
      l.kind = FileContents::Line::kInterface;
      l.owner = reg.libid;
      l.iface = i;
      fc.lines.push_back(std::move(l));
    }
    WriteFile(path, fc);
  }

  // Removes the typelib records with this id together with the interface lines they own. False
  // means that nothing matched and the file was not rewritten.
  bool RemoveTypeLibrary(const Guid& libid) override {
    const fs::path path = WritableRegistry(RegistryFilePath());
    FileLock lock(path);
    FileContents fc = ReadFile(path.string());
    const std::size_t before = fc.lines.size();
    std::erase_if(fc.lines, [&](const FileContents::Line& l) {
      return (l.kind == FileContents::Line::kTypeLib && l.lib.libid == libid) ||
             (l.kind == FileContents::Line::kInterface && l.owner == libid);
    });
    if (fc.lines.size() == before) return false;
    WriteFile(path, fc);
    return true;
  }

  std::vector<TypeLibRegistration> TypeLibraries() override {
    const FileContents fc = ReadFile(RegistryFilePath());
    std::vector<TypeLibRegistration> out;
    for (const auto& l : fc.lines)
      if (l.kind == FileContents::Line::kTypeLib) out.push_back(l.lib);
    // A second pass, so an interface line finds its library even if it stands above it in the
    // file. One whose library id has no typelib record is left out of the result.
    for (const auto& l : fc.lines) {
      if (l.kind != FileContents::Line::kInterface) continue;
      for (auto& lib : out)
        if (lib.libid == l.owner) lib.interfaces.push_back(l.iface);
    }
    return out;
  }

  // Does the preparation of a real change without the change: missing folders are created and the
  // trust checks run, and their errors reach the caller. The returned path is not needed.
  void RequireChangeable() override { WritableRegistry(RegistryFilePath()); }
};

}  // namespace

std::unique_ptr<ClassStore> NewRegistryFileStore() { return std::make_unique<FileClassStore>(); }

}  // namespace automation::detail

namespace automation {

std::optional<std::string> HomeFolder() {
  // A HOME that is empty or relative counts as unset.
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  // Without HOME the home folder comes from the password database, never
  // from the current folder.
  struct passwd pw{};
  std::vector<char> buf;
  const struct passwd* e = detail::PasswordEntry(::geteuid(), &pw, &buf);
  // `e` points into `pw` and `buf`, which end with this function, so the folder is returned as a
  // copy.
  if (e == nullptr || e->pw_dir == nullptr || e->pw_dir[0] != '/') return std::nullopt;
  return std::string(e->pw_dir);
}

std::string UserName() {
  struct passwd pw{};
  std::vector<char> buf;
  const uid_t uid = ::geteuid();
  if (const struct passwd* e = detail::PasswordEntry(uid, &pw, &buf)) return e->pw_name;
  return "uid " + std::to_string(uid);
}

std::string RegistryFilePath() {
  namespace fs = std::filesystem;
  // This setting names the file itself, not a folder, and is taken as given; an empty value counts
  // as unset. The environment is read on each call, so a change to it takes effect with the
  // store's next operation.
  if (const char* p = std::getenv("TQ_AUTOMATION_REGISTRY"); p && *p) return p;
  // Relative settings are ignored, as the base-directory convention asks:
  // they would make the registry depend on the current folder.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
    return (fs::path(x) / "tqhyjz" / "registry").string();
  const std::optional<std::string> home = HomeFolder();
  if (!home)
    Raise(kErrFileNotFound,
          Text("Cannot find the registry file: HOME is not set to a folder and the password "
               "database has no home folder for uid " +
               std::to_string(::geteuid()) + "; set TQ_AUTOMATION_REGISTRY"));
  return (fs::path(*home) / ".config" / "tqhyjz" / "registry").string();
}

}  // namespace automation
