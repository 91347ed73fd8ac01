// The class registry: local classes, the registry file and library loading.

#include "automation/registry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "automation/error.h"

namespace automation {
namespace {

namespace fs = std::filesystem;

// ---- Registry file ------------------------------------------------------

// The file's records in their order; unknown lines are kept as they are.
struct FileContents {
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
  int base = 10;
  if (f.size() > 2 && f[0] == '0' && (f[1] == 'x' || f[1] == 'X')) {
    f.remove_prefix(2);
    base = 16;
    if (!f.empty() && f[0] == '-') return false;
  }
  const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), *out, base);
  return !f.empty() && ec == std::errc{} && end == f.data() + f.size();
}

Guid GuidField(const std::string& f, const std::string& path, int line_no) {
  Guid g;
  if (!Guid::Parse(f, &g)) Malformed(path, line_no, "bad id \"" + f + "\"");
  return g;
}

[[noreturn]] void RaiseIo(const std::string& what, const std::string& path, int err) {
  Raise(err == EACCES || err == EPERM || err == EROFS ? kErrPermissionDenied : kErrFileNotFound,
        Text("Cannot " + what + " the registry file " + path + ": " + std::strerror(err)));
}

// ---- Trust --------------------------------------------------------------
//
// The registry decides which library CreateObject loads into this process,
// so the registry and every library it names must be changeable only by
// this user and root: a file that anyone else can write, or that lies in a
// folder anyone else can write, could make this process (perhaps root's)
// run that other user's code. Each refusal names the path and the reason.

// The file (or folder) at `path` is not one to trust.
[[noreturn]] void Refuse(const std::string& what, const std::string& path,
                         const std::string& why) {
  Raise(kErrPermissionDenied, Text("Refusing " + what + " " + path + ": " + why));
}

std::string ModeText(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// The password database's entry for `uid` (its strings kept in `buf`), or
// nullptr when there is none.
const struct passwd* PasswordEntry(uid_t uid, struct passwd* pw, std::vector<char>* buf) {
  buf->resize(16384);
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, pw, buf->data(), buf->size(), &found) != 0) return nullptr;
  return found;
}

std::string UserText(uid_t uid) {
  struct passwd pw{};
  std::vector<char> buf;
  if (const struct passwd* e = PasswordEntry(uid, &pw, &buf))
    return std::string(e->pw_name) + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

// Why `st` cannot be trusted, or empty. A folder that others may write is
// acceptable only with the sticky bit (as /tmp), and only when `sticky_ok`:
// there nobody else can rename or remove what this user or root owns.
std::string Distrust(const struct stat& st, bool sticky_ok) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return "it belongs to " + UserText(st.st_uid) + ", neither to the current user nor to root";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
      !(sticky_ok && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0))
    return "users other than its owner may write it (mode " + ModeText(st.st_mode) + ")";
  return "";
}

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Checks every existing folder above `path` (absolute), nearest first; the
// nearest one also without the sticky-bit allowance when `strict_parent`.
// A refusal names `shown`, the path as the caller gave it.
void CheckFolders(const std::string& what, const fs::path& shown, const fs::path& path,
                  bool strict_parent) {
  bool nearest = true;
  for (fs::path dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0) {
      const std::string why = Distrust(st, !(nearest && strict_parent));
      if (!why.empty()) Refuse(what, shown.string(), "its folder " + dir.string() + ": " + why);
      nearest = false;
    } else if (errno != ENOENT) {
      break;  // unreadable: the open that follows reports it
    }
    if (dir == dir.root_path()) break;
  }
}

// The file that `path` names once symbolic links are followed, after the
// checks that a `what` (the registry, a library) must pass: the folders
// above both the name and the file, and the file itself when it exists (a
// regular file, owned by this user or root, writable by its owner only).
// `folder_strict` refuses even a sticky folder for the file's own folder
// (the registry writes its lock and temporary files there). Returns the
// path to use, or nullopt when nothing exists there yet.
std::optional<fs::path> CheckedFile(const std::string& what, const std::string& name,
                                    bool folder_strict) {
  const fs::path given = fs::absolute(name).lexically_normal();
  CheckFolders(what, given, given, folder_strict);
  // Folders reached through symbolic links on the way are checked where
  // they really are, too.
  std::error_code resolve_ec;
  const fs::path resolved = fs::weakly_canonical(given, resolve_ec);
  if (!resolve_ec && resolved.parent_path() != given.parent_path())
    CheckFolders(what, given, resolved, folder_strict);
  struct stat lst{};
  if (::lstat(given.c_str(), &lst) != 0) {
    if (errno == ENOENT) return std::nullopt;
    Raise(kErrPermissionDenied,
          Text("Cannot examine " + what + " " + given.string() + ": " + std::strerror(errno)));
  }
  fs::path real = given;
  if (S_ISLNK(lst.st_mode)) {
    // The link itself decides where the file is: in a sticky folder such
    // as /tmp its owner, not the folder's, can point it elsewhere.
    if (lst.st_uid != 0 && lst.st_uid != ::geteuid())
      Refuse(what, given.string(),
             "it is a symbolic link that belongs to " + UserText(lst.st_uid) +
                 ", neither to the current user nor to root");
    std::error_code ec;
    real = fs::canonical(given, ec);
    if (ec)
      Refuse(what, given.string(),
             "it is a symbolic link that leads to no file (" + ec.message() + ")");
  }
  struct stat st{};
  if (::stat(real.c_str(), &st) != 0)
    Raise(kErrPermissionDenied,
          Text("Cannot examine " + what + " " + real.string() + ": " + std::strerror(errno)));
  const std::string shown =
      real == given ? given.string() : given.string() + " (a link to " + real.string() + ")";
  if (!S_ISREG(st.st_mode)) Refuse(what, shown, "it is " + KindOf(st.st_mode) + ", not a file");
  const std::string why = Distrust(st, false);
  if (!why.empty()) Refuse(what, shown, why);
  return real;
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
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    FileContents::Line line;
    line.raw = raw;
    const std::vector<std::string> f = SplitOn(raw, '\t');
    if (f[0] == "class") {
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
      const std::size_t dot = f[3].find('.');
      int major = 0, minor = 0;
      if (dot == std::string::npos || !WholeNumber(std::string_view(f[3]).substr(0, dot), &major) ||
          !WholeNumber(std::string_view(f[3]).substr(dot + 1), &minor))
        Malformed(path, line_no, "bad version \"" + f[3] + "\"");
      line.lib.major = major;
      line.lib.minor = minor;
      line.lib.library = f[4];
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
          const std::string id = eq == std::string::npos ? "" : m.substr(eq + 1);
          long long v = 0;
          if (eq == 0 || !WholeNumber(std::string_view(id), &v) || v < INT32_MIN || v > UINT32_MAX)
            Malformed(path, line_no, "bad member \"" + m + "\"");
          line.iface.members.push_back(
              {Text(m.substr(0, eq)), static_cast<std::int32_t>(static_cast<std::uint32_t>(v))});
        }
      }
    }
    fc.lines.push_back(std::move(line));
  }
  return fc;
}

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
  const std::optional<fs::path> real = CheckedFile(kRegistryWhat, path, true);
  return real ? *real : given;
}

// Holds the advisory lock on "<path>.lock" for one read-modify-write.
class FileLock {
 public:
  explicit FileLock(const fs::path& path) {
    const std::string lock = path.string() + ".lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) RaiseIo("lock", path.string(), errno);
    // Owner-only whatever the umask; failing (a lock file of root's, used
    // by this user) changes nothing that matters: the file holds no data.
    static_cast<void>(::fchmod(fd_, 0600));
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
  if (struct stat old{}; ::stat(path.c_str(), &old) == 0) mode = (old.st_mode & 0644) | 0600;
  const std::string name = path.string();
  const std::string tmp = name + ".tmp." + std::to_string(::getpid());
  ::unlink(tmp.c_str());  // left by a killed process of the same id
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) RaiseIo("write", name, errno);
  auto fail = [&](const char* what, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    RaiseIo(what, name, err);
  };
  if (::fchmod(fd, mode) != 0) fail("write", errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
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

void CheckField(const std::string& value, const char* what, const char* forbidden) {
  if (value.find_first_of(forbidden) != std::string::npos)
    Raise(kErrInvalidCall, Text(std::string("A registry ") + what +
                                " cannot hold a TAB, a line break, ',' or '=': " + value));
}
constexpr const char* kNoTabs = "\t\r\n";
constexpr const char* kNoListChars = "\t\r\n,=";

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

// ---- Local classes and loaded libraries ---------------------------------

struct LocalClass {
  Text prog_id;
  Guid clsid;
  Ref<ClassFactory> factory;
};

struct LoadedLibrary {
  std::string path;
  void* handle;
};

struct State {
  std::mutex mu;
  std::vector<LocalClass> local;
  std::vector<LoadedLibrary> libraries;
};

State& GlobalState() {
  // Never destroyed: library handles and factories may be used by static
  // destructors of other libraries.
  static State* state = new State;
  return *state;
}

Text CannotCreate(const Text& name) { return Describe(kErrCannotCreate) + ": " + name; }

// dlopen once per path; the handle stays until FreeUnusedLibraries.
// Returns nullptr and sets *error to the loader's message on failure;
// raises 70 naming the library for one that CheckedFile refuses.
void* LoadLibrary(const std::string& path, std::string* error) {
  State& st = GlobalState();
  std::lock_guard<std::mutex> lock(st.mu);
  for (const auto& lib : st.libraries)
    if (lib.path == path) return lib.handle;
  // A library that someone else could have changed is never run (raises
  // 70). A missing file is left to the loader, whose message says so.
  // The file checked is the file loaded: a link is not followed a second
  // time, when it might lead somewhere else.
  const std::optional<fs::path> real = CheckedFile("the library", path, false);
  void* handle = ::dlopen(real ? real->c_str() : path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* msg = ::dlerror();
    *error = msg ? msg : "unknown loader error";
    return nullptr;
  }
  st.libraries.push_back({path, handle});
  return handle;
}

std::string HResultText(HResult hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<std::uint32_t>(hr));
  return buf;
}

Ref<Object> CreateFromLibrary(const ClassRegistration& reg, const Text& name) {
  std::string error;
  void* handle = nullptr;
  try {
    handle = LoadLibrary(reg.library, &error);
  } catch (const Error& refused) {
    Raise(kErrCannotCreate, CannotCreate(name) + " (" + refused.Description() + ")");
  }
  if (handle == nullptr)
    Raise(kErrCannotCreate,
          CannotCreate(name) + Text(" (cannot load " + reg.library + ": " + error + ")"));
  void* sym = ::dlsym(handle, "DllGetClassObject");
  if (sym == nullptr)
    Raise(kErrCannotCreate,
          CannotCreate(name) + Text(" (" + reg.library + " does not export DllGetClassObject)"));
  auto get_class_object = reinterpret_cast<DllGetClassObjectFn>(sym);
  void* out = nullptr;
  const HResult hr = get_class_object(&reg.clsid, &kIidClassFactory, &out);
  if (hr != kS_OK || out == nullptr)
    Raise(kErrCannotCreate, CannotCreate(name) + Text(" (DllGetClassObject of " + reg.library +
                                                      " answered " + HResultText(hr) + ")"));
  // The library handed over one reference of ours.
  Ref<ClassFactory> factory = Ref<ClassFactory>::Adopt(static_cast<ClassFactory*>(out));
  Ref<Object> obj = factory->CreateInstance();
  if (!obj) Raise(kErrCannotCreate, CannotCreate(name));
  return obj;
}

std::optional<ClassRegistration> FindInFile(const Text* prog_id, const Guid* clsid) {
  const FileContents fc = ReadFile(RegistryFilePath());
  for (const auto& line : fc.lines) {
    if (line.kind != FileContents::Line::kClass) continue;
    if ((prog_id && line.cls.prog_id.EqualsNoCase(*prog_id)) || (clsid && line.cls.clsid == *clsid))
      return line.cls;
  }
  return std::nullopt;
}

Ref<ClassFactory> FindLocal(const Text* prog_id, const Guid* clsid) {
  State& st = GlobalState();
  std::lock_guard<std::mutex> lock(st.mu);
  for (const auto& c : st.local)
    if ((prog_id && c.prog_id.EqualsNoCase(*prog_id)) || (clsid && c.clsid == *clsid))
      return c.factory;
  return {};
}

void CallServerExport(const std::string& path, const char* export_name) {
  std::error_code ec;
  if (!fs::exists(path, ec)) Raise(kErrFileNotFound, Text("File not found: " + path));
  // The export swallows the registry's own error into a result code: find
  // out first whether the registry file can be changed at all, so that the
  // caller learns what is wrong with it.
  WritableRegistry(RegistryFilePath());
  const std::string abs = AbsolutePath(path);
  std::string error;
  void* handle = LoadLibrary(abs, &error);
  if (handle == nullptr) Raise(kErrCannotCreate, Text("Cannot load " + abs + ": " + error));
  void* sym = ::dlsym(handle, export_name);
  if (sym == nullptr) Raise(kErrNoSuchMember, Text(abs + " does not export " + export_name));
  const HResult hr = reinterpret_cast<DllRegisterServerFn>(sym)();
  if (hr != kS_OK)
    Raise(kErrAutomation,
          Text(std::string(export_name) + " of " + abs + " failed with " + HResultText(hr)));
}

}  // namespace

std::string RegistryFilePath() {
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

std::optional<std::string> HomeFolder() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  // Without HOME the home folder comes from the password database, never
  // from the current folder.
  struct passwd pw{};
  std::vector<char> buf;
  const struct passwd* e = PasswordEntry(::geteuid(), &pw, &buf);
  if (e == nullptr || e->pw_dir == nullptr || e->pw_dir[0] != '/') return std::nullopt;
  return std::string(e->pw_dir);
}

std::string UserName() {
  struct passwd pw{};
  std::vector<char> buf;
  const uid_t uid = ::geteuid();
  if (const struct passwd* e = PasswordEntry(uid, &pw, &buf)) return e->pw_name;
  return "uid " + std::to_string(uid);
}

void RegisterLibraryClass(const ClassRegistration& reg) {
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
  line.cls.library = AbsolutePath(reg.library);
  bool placed = false;
  std::vector<FileContents::Line> kept;
  for (auto& l : fc.lines) {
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

bool UnregisterLibraryClass(const Guid& clsid) {
  const fs::path path = WritableRegistry(RegistryFilePath());
  FileLock lock(path);
  FileContents fc = ReadFile(path.string());
  const std::size_t before = fc.lines.size();
  std::erase_if(fc.lines, [&](const FileContents::Line& l) {
    return l.kind == FileContents::Line::kClass && l.cls.clsid == clsid;
  });
  if (fc.lines.size() == before) return false;
  WriteFile(path, fc);
  return true;
}

std::vector<ClassRegistration> ListLibraryClasses() {
  std::vector<ClassRegistration> out;
  for (const auto& l : ReadFile(RegistryFilePath()).lines)
    if (l.kind == FileContents::Line::kClass) out.push_back(l.cls);
  return out;
}

void RegisterTypeLibrary(const TypeLibRegistration& reg) {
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
  for (const auto& l : fc.lines)
    if (l.kind == FileContents::Line::kTypeLib && l.lib.name.EqualsNoCase(reg.name) &&
        l.lib.major == reg.major && l.lib.minor == reg.minor)
      replaced.push_back(l.lib.libid);
  auto is_replaced = [&](const Guid& g) {
    return std::find(replaced.begin(), replaced.end(), g) != replaced.end();
  };
  std::erase_if(fc.lines, [&](const FileContents::Line& l) {
    return (l.kind == FileContents::Line::kTypeLib && is_replaced(l.lib.libid)) ||
           (l.kind == FileContents::Line::kInterface && is_replaced(l.owner));
  });
  FileContents::Line lib;
  lib.kind = FileContents::Line::kTypeLib;
  lib.lib = reg;
  lib.lib.library = AbsolutePath(reg.library);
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

bool UnregisterTypeLibrary(const Guid& libid) {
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

std::vector<TypeLibRegistration> ListTypeLibraries() {
  const FileContents fc = ReadFile(RegistryFilePath());
  std::vector<TypeLibRegistration> out;
  for (const auto& l : fc.lines)
    if (l.kind == FileContents::Line::kTypeLib) out.push_back(l.lib);
  for (const auto& l : fc.lines) {
    if (l.kind != FileContents::Line::kInterface) continue;
    for (auto& lib : out)
      if (lib.libid == l.owner) lib.interfaces.push_back(l.iface);
  }
  return out;
}

void RegisterLocalClass(const Text& prog_id, const Guid& clsid, Ref<ClassFactory> factory) {
  if (prog_id.IsEmpty() || !factory)
    Raise(kErrInvalidCall, "A local class needs a prog id and a factory");
  std::vector<LocalClass> dropped;  // released after the lock, as above
  State& st = GlobalState();
  std::lock_guard<std::mutex> lock(st.mu);
  auto it = std::stable_partition(st.local.begin(), st.local.end(), [&](const LocalClass& c) {
    return c.clsid != clsid && !c.prog_id.EqualsNoCase(prog_id);
  });
  std::move(it, st.local.end(), std::back_inserter(dropped));
  st.local.erase(it, st.local.end());
  st.local.push_back({prog_id, clsid, std::move(factory)});
}

void UnregisterLocalClass(const Guid& clsid) {
  // Factories are released after the lock is given up: a factory's
  // destructor may itself use the registry.
  std::vector<LocalClass> dropped;
  State& st = GlobalState();
  std::lock_guard<std::mutex> lock(st.mu);
  auto it = std::stable_partition(st.local.begin(), st.local.end(),
                                  [&](const LocalClass& c) { return c.clsid != clsid; });
  std::move(it, st.local.end(), std::back_inserter(dropped));
  st.local.erase(it, st.local.end());
}

std::optional<Guid> ClassIdFromProgId(const Text& prog_id) {
  {
    State& st = GlobalState();
    std::lock_guard<std::mutex> lock(st.mu);
    for (const auto& c : st.local)
      if (c.prog_id.EqualsNoCase(prog_id)) return c.clsid;
  }
  if (auto reg = FindInFile(&prog_id, nullptr)) return reg->clsid;
  return std::nullopt;
}

Ref<Object> CreateObject(const Text& prog_id) {
  if (Ref<ClassFactory> f = FindLocal(&prog_id, nullptr)) return f->CreateInstance();
  const auto reg = FindInFile(&prog_id, nullptr);
  if (!reg) Raise(kErrCannotCreate, CannotCreate(prog_id));
  return CreateFromLibrary(*reg, prog_id);
}

Ref<Object> CreateObject(const Guid& clsid) {
  if (Ref<ClassFactory> f = FindLocal(nullptr, &clsid)) return f->CreateInstance();
  const auto reg = FindInFile(nullptr, &clsid);
  if (!reg) Raise(kErrCannotCreate, CannotCreate(Text(clsid.ToString())));
  return CreateFromLibrary(*reg, reg->prog_id);
}

int FreeUnusedLibraries() {
  State& st = GlobalState();
  std::lock_guard<std::mutex> lock(st.mu);
  int freed = 0;
  std::erase_if(st.libraries, [&](const LoadedLibrary& lib) {
    void* sym = ::dlsym(lib.handle, "DllCanUnloadNow");
    if (sym == nullptr || reinterpret_cast<DllCanUnloadNowFn>(sym)() != kS_OK) return false;
    ::dlclose(lib.handle);
    ++freed;
    return true;
  });
  return freed;
}

void RegisterServerFromLibrary(const std::string& path) {
  CallServerExport(path, "DllRegisterServer");
}

void UnregisterServerFromLibrary(const std::string& path) {
  CallServerExport(path, "DllUnregisterServer");
}

std::string LibraryPathOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0')
    Raise(kErrFileNotFound, "The loader knows no file for this address");
  std::error_code ec;
  const fs::path canonical = fs::canonical(info.dli_fname, ec);
  return ec ? AbsolutePath(info.dli_fname) : canonical.string();
}

}  // namespace automation
