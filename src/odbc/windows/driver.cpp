// The provider's platform on Windows: the system's driver manager (odbc32)
// and the SQL Server ODBC drivers a machine has, newest first. Under Wine,
// odbc32 hands the connection to the host's unixODBC, where FreeTDS's driver
// is registered as "FreeTDS", the last of the names tried.
#include "driver.h"
#include "odbc/odbc_provider.h"

namespace odbc {

std::u16string DefaultDriver() {
  for (const char16_t* name :
       {u"ODBC Driver 18 for SQL Server", u"ODBC Driver 17 for SQL Server",
        u"ODBC Driver 13 for SQL Server", u"SQL Server Native Client 11.0", u"SQL Server",
        kFreeTdsName}) {
    if (DriverRegistered(name)) return name;
  }
  return {};
}

const char16_t* RegisteredDriversHint() {
  return u"the Drivers tab of the ODBC Data Source Administrator, odbcad32, lists them";
}

}  // namespace odbc
