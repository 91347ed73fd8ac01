// Trust in files on a POSIX system: the registry file and the libraries it
// names must be changeable only by the current user and root (the rules are
// in automation/registry.h, RegistryFilePath). Shared by the registry file
// and the dynamic loader.
#pragma once

#include <pwd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace automation::detail {

// The password database's entry for `uid` (its strings kept in `buf`), or
// nullptr when there is none.
const struct passwd* PasswordEntry(uid_t uid, struct passwd* pw, std::vector<char>* buf);

// The file that `name` names once symbolic links are followed, after the
// checks that a `what` (the registry, a library) must pass: the folders
// above both the name and the file, and the file itself when it exists (a
// regular file, owned by this user or root, writable by its owner only).
// `folder_strict` refuses even a sticky folder for the file's own folder.
// Returns the path to use, or nullopt when nothing exists there yet. Raises
// 70 naming the path and the reason for a refusal.
std::optional<std::filesystem::path> CheckedFile(const std::string& what, const std::string& name,
                                                 bool folder_strict);

}  // namespace automation::detail
