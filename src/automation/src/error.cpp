// The raised automation error and the standard descriptions.

#include "automation/error.h"

#include <exception>
#include <new>
#include <utility>

namespace automation {

Text Describe(std::int32_t number) {
  switch (number) {
    case kErrInvalidCall:
      return "Invalid procedure call or argument";
    case kErrOverflow:
      return "Overflow";
    case kErrOutOfMemory:
      return "Out of memory";
    case kErrSubscript:
      return "Subscript out of range";
    case kErrTypeMismatch:
      return "Type mismatch";
    case kErrFileNotFound:
      return "File not found";
    case kErrPermissionDenied:
      return "Permission denied";
    case kErrObjectNotSet:
      return "Object variable or With block variable not set";
    case kErrInvalidNull:
      return "Invalid use of Null";
    case kErrCannotCreate:
      return "ActiveX component can't create object";
    case kErrNoSuchMember:
      return "Object doesn't support this property or method";
    case kErrAutomation:
      return "Automation error";
    case kErrArgNotOptional:
      return "Argument not optional";
    case kErrWrongArgCount:
      return "Wrong number of arguments or invalid property assignment";
    case kErrAdoArgs:
      return "Arguments are of the wrong type, are out of acceptable range, or are in "
             "conflict with one another.";
    case kErrAdoBofEof:
      return "Either BOF or EOF is True, or the current record has been deleted. "
             "Requested operation requires a current record.";
    case kErrAdoItemNotFound:
      return "Item cannot be found in the collection corresponding to the requested name "
             "or ordinal.";
    case kErrAdoClosed:
      return "Operation is not allowed when the object is closed.";
    case kErrAdoOpen:
      return "Operation is not allowed when the object is open.";
    case kErrAdoProviderNotFound:
      return "Provider cannot be found. It may not be properly installed.";
    case kErrAdoCancelled:
      return "Operation has been cancelled by the user.";
    case kErrTimeout:
      return "Query timeout expired";
    default:
      return "Application-defined or object-defined error";
  }
}

Error::Error(std::int32_t number) : Error(number, Describe(number)) {}

Error::Error(std::int32_t number, Text description, Text source)
    : number_(number), source_(std::move(source)), description_(std::move(description)) {
  try {
    what_ = description_.ToUtf8();
  } catch (...) {
    // what() stays empty rather than letting the constructor fail twice.
  }
}

void Raise(std::int32_t number) { throw Error(number); }

void Raise(std::int32_t number, const Text& description, const Text& source) {
  throw Error(number, description, source);
}

Error CurrentError() {
  try {
    throw;
  } catch (const Error& e) {
    return e;
  } catch (const std::bad_alloc&) {
    return Error(kErrOutOfMemory);
  } catch (const std::exception& e) {
    return Error(kErrAutomation, Text(e.what()));
  } catch (...) {
    return Error(kErrAutomation);
  }
}

}  // namespace automation
