// The user's environment (user_settings.h).
#include "user_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace cli {

std::string LocaleLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    return std::string_view(value).starts_with("en") ? "en-US" : "zh-CN";
  }
  return "zh-CN";
}

std::string ReadPasswordFile(const std::string& path, std::string* password) {
  constexpr std::size_t kLongest = 4096;
  const std::string named = "the password file " + path;
  // The checks are made on the file that was opened, not on its name.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return named + " cannot be read: " + std::strerror(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return named + " cannot be read: " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return named + " is not a regular file";
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return named + " may be read or changed by other users (mode " + mode +
           "); allow only its owner: chmod 600 " + path;
  }
  std::string text;
  char buffer[1024];
  while (text.find('\n') == std::string::npos && text.size() <= kLongest) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return named + " cannot be read: " + std::strerror(errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.size() > kLongest) return named + " holds a first line longer than 4096 bytes";
  if (text.empty()) return named + " holds no password on its first line";
  *password = std::move(text);
  return {};
}

}  // namespace cli
