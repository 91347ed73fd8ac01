// Trust in files on a POSIX system (posix_trust.h).
#include "posix_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "automation/error.h"
#include "automation/text.h"

namespace automation::detail {
namespace {

namespace fs = std::filesystem;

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

}  // namespace

const struct passwd* PasswordEntry(uid_t uid, struct passwd* pw, std::vector<char>* buf) {
  buf->resize(16384);
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, pw, buf->data(), buf->size(), &found) != 0) return nullptr;
  return found;
}

namespace {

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

}  // namespace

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

}  // namespace automation::detail
