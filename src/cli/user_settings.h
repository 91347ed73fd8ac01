// What the program takes from the user's environment beside its command
// line: the language of the messages and the database password.
#pragma once

#include <string>

namespace cli {

// The language of the messages for a run that names none: from the user's
// locale, the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty (as setlocale orders them). "en-US" for a locale that begins with
// "en" (en_US.UTF-8, en_GB, en), "zh-CN" for any other and for none.
std::string LocaleLanguage();

// Reads the password from the first line of `path` (the line feed, and a
// carriage return before it, are not part of it) into `password`. Returns
// why it cannot, or empty: the file must be a regular file that neither its
// group nor others may read, write or run (as .pgpass must be), and hold a
// password of at most 4096 bytes.
std::string ReadPasswordFile(const std::string& path, std::string* password);

}  // namespace cli
