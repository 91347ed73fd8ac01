// The raised automation error.
//
// Every failure inside the automation world travels as one exception type
// carrying an error number, a source and a description, the way the
// platform's error object does. The numbers below are those the component
// can meet; Describe() gives the platform's standard description for each.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "automation/export.h"
#include "automation/text.h"

namespace automation TQ_API {

// Standard run-time error numbers.
enum ErrorNumber : std::int32_t {
  kErrInvalidCall = 5,        // Invalid procedure call or argument
  kErrOverflow = 6,           // Overflow
  kErrOutOfMemory = 7,        // Out of memory
  kErrSubscript = 9,          // Subscript out of range
  kErrTypeMismatch = 13,      // Type mismatch
  kErrObjectNotSet = 91,      // Object variable or With block variable not set
  kErrInvalidNull = 94,       // Invalid use of Null
  kErrFileNotFound = 53,      // File not found
  kErrPermissionDenied = 70,  // Permission denied
  kErrCannotCreate = 429,     // ActiveX component can't create object
  kErrNoSuchMember = 438,     // Object doesn't support this property or method
  kErrArgNotOptional = 449,   // Argument not optional
  kErrWrongArgCount = 450,    // Wrong number of arguments or invalid property assignment
  kErrAutomation = 440,       // Automation error
  // ADO / provider errors travel with the HRESULT-style numbers ADO uses.
  kErrAdoItemNotFound = 3265,      // Item cannot be found in the collection ...
  kErrAdoClosed = 3704,            // Operation is not allowed when the object is closed.
  kErrAdoOpen = 3705,              // Operation is not allowed when the object is open.
  kErrAdoBofEof = 3021,            // Either BOF or EOF is True ...
  kErrAdoProviderNotFound = 3706,  // Provider cannot be found ...
  kErrAdoArgs = 3001,              // Arguments are of the wrong type ...
  kErrAdoCancelled = 3712,         // Operation has been cancelled by the user.
};

// The number that database errors carry: DB_E_ERRORSINCOMMAND, as the
// platform's data access reports a statement the server refused.
inline constexpr std::int32_t kErrDatabase = static_cast<std::int32_t>(0x80040E14u);
// DB_E_ABORTLIMIT style number for a statement that ran past its time limit.
inline constexpr std::int32_t kErrTimeout = static_cast<std::int32_t>(0x80040E31u);

// The platform's standard description for `number`, or "Application-defined
// or object-defined error" for numbers it does not know.
Text Describe(std::int32_t number);

class Error : public std::exception {
 public:
  // Description defaults to the standard text of the number.
  explicit Error(std::int32_t number);
  Error(std::int32_t number, Text description, Text source = Text());

  std::int32_t Number() const noexcept { return number_; }
  const Text& Source() const noexcept { return source_; }
  const Text& Description() const noexcept { return description_; }
  // UTF-8 description.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::int32_t number_;
  Text source_;
  Text description_;
  std::string what_;
};

// Raise(n) throws Error(n) with the standard description.
[[noreturn]] void Raise(std::int32_t number);
[[noreturn]] void Raise(std::int32_t number, const Text& description, const Text& source = Text());

// The exception being handled, as the one automation error an error path
// reasons about: itself when it is one; 7 (Out of memory) for
// std::bad_alloc; 440 (Automation error) with the exception's own text for
// any other std::exception, and with the standard description for anything
// else. Call only inside a catch block.
Error CurrentError();

}  // namespace automation
