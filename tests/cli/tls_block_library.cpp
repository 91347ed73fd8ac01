// A library given to `carryforward` as its ODBC driver (Driver=<path>): it
// exports no ODBC function, so the driver manager refuses it after loading
// it, and the run fails to connect. Loading it, on the thread that connects,
// places this library's thread-local block (16 bytes, which glibc takes from
// malloc on the thread's first use) 16 bytes past a page boundary: where a
// sanitizer runtime that guesses glibc's layout of these blocks from their
// address misreads the block, and LeakSanitizer's scan at exit faults unless
// the program keeps the runtime from recording such blocks. It says on
// standard error whether the block was placed there.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kMisreadOffset = 16;  // past a page boundary

thread_local char t_block[16];

// The blocks taken to move the allocator on; held here, where the leak check
// sees them.
void* g_taken[2048];

void Say(const char* text, std::size_t size) { (void)!write(STDERR_FILENO, text, size); }

__attribute__((constructor)) void PlaceBlock() {
  // Blocks of one size come one after the other: take them until the next
  // one would start at the offset, then let glibc take that one.
  std::size_t n = 0;
  g_taken[n++] = std::malloc(sizeof t_block);
  g_taken[n++] = std::malloc(sizeof t_block);
  const std::uintptr_t step =
      reinterpret_cast<std::uintptr_t>(g_taken[1]) - reinterpret_cast<std::uintptr_t>(g_taken[0]);
  while (n < sizeof g_taken / sizeof g_taken[0] &&
         (reinterpret_cast<std::uintptr_t>(g_taken[n - 1]) + step) % kPage != kMisreadOffset)
    g_taken[n++] = std::malloc(sizeof t_block);
  char* volatile block = t_block;
  block[0] = 1;
  static constexpr char kPlaced[] = "tls block library: placed 16 bytes past a page boundary\n";
  static constexpr char kMissed[] = "tls block library: could not place the block\n";
  if (reinterpret_cast<std::uintptr_t>(block) % kPage == kMisreadOffset)
    Say(kPlaced, sizeof kPlaced - 1);
  else
    Say(kMissed, sizeof kMissed - 1);
}

}  // namespace
