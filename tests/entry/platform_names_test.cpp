// The headers that the component, the runtime, the ADO objects and the suite share
// with a Windows build use no name that the platform's headers define as a
// macro (windows.h maps LoadLibrary, MessageBox, GetObject, ... to their
// wide forms): a translation unit that includes windows.h first would see a
// different member or function than one that does not, and the two would
// not meet at link time or in a virtual function table. Each such name is
// poisoned here before the headers are included, so that using one fails
// to compile.
#define POISONED_BY_PLATFORM_HEADERS )
#define LoadLibrary POISONED_BY_PLATFORM_HEADERS
#define MessageBox POISONED_BY_PLATFORM_HEADERS
#define GetObject POISONED_BY_PLATFORM_HEADERS
#define CreateFile POISONED_BY_PLATFORM_HEADERS
#define DeleteFile POISONED_BY_PLATFORM_HEADERS
#define CopyFile POISONED_BY_PLATFORM_HEADERS
#define MoveFile POISONED_BY_PLATFORM_HEADERS
#define GetMessage POISONED_BY_PLATFORM_HEADERS
#define SendMessage POISONED_BY_PLATFORM_HEADERS
#define PostMessage POISONED_BY_PLATFORM_HEADERS
#define RegisterClass POISONED_BY_PLATFORM_HEADERS
#define UnregisterClass POISONED_BY_PLATFORM_HEADERS
#define GetClassName POISONED_BY_PLATFORM_HEADERS
#define GetClassInfo POISONED_BY_PLATFORM_HEADERS
#define CreateWindow POISONED_BY_PLATFORM_HEADERS
#define CreateDirectory POISONED_BY_PLATFORM_HEADERS
#define RemoveDirectory POISONED_BY_PLATFORM_HEADERS
#define GetCurrentDirectory POISONED_BY_PLATFORM_HEADERS
#define GetUserName POISONED_BY_PLATFORM_HEADERS
#define GetComputerName POISONED_BY_PLATFORM_HEADERS
#define GetModuleFileName POISONED_BY_PLATFORM_HEADERS
#define GetEnvironmentVariable POISONED_BY_PLATFORM_HEADERS
#define SetEnvironmentVariable POISONED_BY_PLATFORM_HEADERS
#define GetCommandLine POISONED_BY_PLATFORM_HEADERS
#define GetTempPath POISONED_BY_PLATFORM_HEADERS
#define FindResource POISONED_BY_PLATFORM_HEADERS
#define LoadString POISONED_BY_PLATFORM_HEADERS
#define FormatMessage POISONED_BY_PLATFORM_HEADERS
#define CreateEvent POISONED_BY_PLATFORM_HEADERS
#define CreateMutex POISONED_BY_PLATFORM_HEADERS
#define CreateProcess POISONED_BY_PLATFORM_HEADERS
#define ReportEvent POISONED_BY_PLATFORM_HEADERS
#define GetProp POISONED_BY_PLATFORM_HEADERS
#define SetProp POISONED_BY_PLATFORM_HEADERS
#define DrawText POISONED_BY_PLATFORM_HEADERS
#define FindText POISONED_BY_PLATFORM_HEADERS
#define CompareString POISONED_BY_PLATFORM_HEADERS
#define GetDateFormat POISONED_BY_PLATFORM_HEADERS
#define GetTimeFormat POISONED_BY_PLATFORM_HEADERS
#define GetNumberFormat POISONED_BY_PLATFORM_HEADERS
#define GetCurrencyFormat POISONED_BY_PLATFORM_HEADERS
#define GetLocaleInfo POISONED_BY_PLATFORM_HEADERS
#define Yield POISONED_BY_PLATFORM_HEADERS

#include <gtest/gtest.h>

#include "ado/ado.h"
#include "adodb/adodb.h"
#include "adodb/late_bound.h"
#include "adodb/secrets.h"
#include "adodb/sql_text.h"
#include "automation/conversion.h"
#include "automation/dispatch.h"
#include "automation/error.h"
#include "automation/object.h"
#include "automation/registry.h"
#include "automation/text.h"
#include "automation/variant.h"
#include "engine/UpdateAccountSub.h"
#include "engine/clsHY.h"
#include "entry/JZHY.h"
#include "entry/ShownDescription.h"
#include "entry/clsJZHY.h"
#include "data_connection.h"
#include "host/DataConnection.h"
#include "host/LateBound.h"
#include "host/LoginSession.h"
#include "host/ProgIds.h"
#include "host/UiServices.h"
#include "messages/mdlPublic.h"
#include "module/objects.h"
#include "module/state.h"
#include "suite_internal.h"

namespace {

// Compiling this file is the check; the test keeps it in a test program.
TEST(PlatformNames, SharedHeadersCompileWithThePlatformMacrosPoisoned) {
  SUCCEED();
}

}  // namespace
