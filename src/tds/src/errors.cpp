// Errors in SQL Server's form.
//
// The embedded server raises automation errors with SQL Server's message
// texts; the number and severity SQL Server gives each of them are found
// here by the text, once, at this edge. Anything unrecognised is a
// user-defined-range error 50000 of severity 16 with the text unchanged.

#include "errors.h"

#include <string>

#include "automation/error.h"
#include "typeio.h"

namespace tds {
namespace {

struct Known {
  const char* text;  // a distinctive part of the message
  std::int32_t number;
  std::uint8_t severity;
};

constexpr Known kKnown[] = {
    // The embedded server's conversions and functions, first: their
    // messages quote the client's values, which may hold any other text.
    {"Conversion failed when converting date and/or time", 241, 16},
    {"Conversion failed when converting from a character string to uniqueidentifier", 8169, 16},
    {"Conversion failed when converting the", 245, 16},
    {"Arithmetic overflow error converting expression", 8115, 16},
    {"Arithmetic overflow error converting nvarchar", 8115, 16},
    {"Error converting data type", 8114, 16},
    {"Cannot convert a char value to money", 235, 16},
    {"is not a valid style number", 281, 16},
    {"Explicit conversion from data type", 529, 16},
    {"Divide by zero error encountered", 8134, 16},
    {"Invalid length parameter passed", 537, 16},
    {"The datediff function resulted in an overflow", 535, 16},
    {"caused an overflow", 517, 16},
    {"does not recognize the date part", 155, 15},
    {"The invalid escape character", 506, 16},
    {"function requires 1 argument(s)", 174, 15},
    {"unsupported Transact-SQL", 40517, 16},
    {"Arithmetic overflow error converting numeric", 8115, 16},
    {"There is insufficient memory", kErrInsufficientMemory, 17},
    {"Attempting to grow LOB beyond maximum allowed size", 7119, 16},
    {"The server ended the transaction", 3930, 16},
    {"is out of the range for numeric representation", 1007, 15},
    {"Lock request time out period exceeded", kErrLockTimeout, 16},
    {"chosen as the deadlock victim", 1205, 13},
    {"Cannot insert an explicit value into a timestamp column", 273, 16},
    {"does not exist. Make sure that the name is entered correctly", 911, 16},
    {"Cannot find the object", 4902, 16},
    {"COMMIT TRANSACTION request has no corresponding", 3902, 16},
    {"ROLLBACK TRANSACTION request has no corresponding", 3903, 16},
    {"Invalid object name", 208, 16},
    {"Could not find stored procedure", 2812, 16},
    {"Could not find prepared statement with handle", 8179, 16},
    {"expects the parameter '", 8178, 16},
    {"expects parameter '", 201, 16},
    {"of type 'ntext/nchar/nvarchar'", 214, 16},
    {"is not a parameter for procedure", 8145, 16},
    {"has too many arguments specified", 8144, 16},
    {"Must declare the scalar variable", 137, 15},
    {"Missing end comment mark", 113, 15},
    {"The database name component of the object qualifier", 15250, 16},
    {"is not a recognized built-in function name", 195, 15},
    {"no such table", 208, 16},
    {"no such function", 195, 15},
    {"no such column", 207, 16},
    {"UNIQUE constraint failed", 2627, 14},
    {"NOT NULL constraint failed", 515, 16},
    {"syntax error", 102, 15},
    {"Query timeout expired", kErrCancelled, 16},
    {"interrupted", kErrCancelled, 16},
};

}  // namespace

ServerError CurrentServerError() {
  ServerError e;
  try {
    throw;
  } catch (const automation::Error& error) {
    e.text = error.Description();
  } catch (const ConversionError& error) {
    e.number = 245;
    e.text = automation::Text::FromUtf8(error.what());
  } catch (const std::exception& error) {
    e.text = automation::Text::FromUtf8(error.what());
  }
  const std::string text = e.text.ToUtf8();
  if (e.number == 50000) {
    for (const Known& k : kKnown) {
      if (text.find(k.text) != std::string::npos) {
        e.number = k.number;
        e.severity = k.severity;
        break;
      }
    }
  }
  return e;
}

void Fail(const std::string& text) { automation::Raise(automation::kErrDatabase, automation::Text(text)); }

}  // namespace tds
