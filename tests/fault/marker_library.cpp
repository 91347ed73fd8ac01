// A library that stands for another user's code: loading it is enough to
// run its constructor, which appends "loaded as uid N" to the file named by
// TQ_FAULT_MARKER. A test that finds the mark knows the library ran.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void LeaveMark() {
  const char* path = std::getenv("TQ_FAULT_MARKER");
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const std::string line = "loaded as uid " + std::to_string(::geteuid()) + "\n";
  // A short write only shortens the mark; its existence is what counts.
  static_cast<void>(::write(fd, line.data(), line.size()));
  ::close(fd);
}

}  // namespace
