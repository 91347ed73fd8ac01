// TQ_API: what a library of the project shows to the dynamic linker.
//
// Every shared library is compiled with hidden visibility
// (cmake/TqInterface.cmake), so nothing of it is visible outside unless it
// says so. A public header marks its namespace blocks with TQ_API
// (`namespace ado TQ_API {`): what those blocks declare is the library's
// interface, classes with their vtables and type information, and functions;
// what a library declares anywhere else (its own sources and private
// headers) stays inside it. On Windows the libraries are static and the
// macro is empty.
#pragma once

#if defined(_WIN32)
#define TQ_API
#else
#define TQ_API __attribute__((visibility("default")))
#endif
