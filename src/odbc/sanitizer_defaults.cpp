// The sanitizer runtime's defaults for a program that loads an ODBC driver:
// linked into each such program itself (the host program and the tests
// that open ODBC connections in their own process), since the runtime asks
// the program, never one of its libraries, for them. Options given in
// ASAN_OPTIONS still override these.
//
// The __tls_get_addr interceptor of the runtimes of GCC before 14 and of
// clang before 17 takes a dynamic thread-local block that starts 16 bytes
// past a page boundary for the layout of glibc before 2.25, and reads the
// two words in front of it as the block's length and address. Since 2.25
// glibc takes these blocks from malloc, so those words are the allocator's
// header of the block, and LeakSanitizer's scan at exit faults on the range
// they make ("Tracer caught signal 11", "LeakSanitizer has encountered a
// fatal error", no leak reported). The FreeTDS driver brings the library
// for encrypted connections, whose block of 16 bytes comes from a size
// class of which one block in 128 starts there; the block of the thread
// that connected, alive at exit, lands there in about one run in 150.
// Every other block these runtimes record with length 0 under such a
// glibc, and never scan: without the interceptor the leak check scans all
// it scanned before. Later runtimes ask the allocator for the block
// instead, and keep it.
#if defined(__clang__)
#if __has_feature(address_sanitizer) && __clang_major__ < 17
#define TQ_RUNTIME_MISREADS_TLS_BLOCKS 1
#endif
#elif defined(__SANITIZE_ADDRESS__) && __GNUC__ < 14
#define TQ_RUNTIME_MISREADS_TLS_BLOCKS 1
#endif

#ifdef TQ_RUNTIME_MISREADS_TLS_BLOCKS
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif
