// The composition point of the class registry: which store keeps library
// registrations and which loader loads libraries, for this platform: on
// Windows the system registry through COM (which also creates the classes it
// finds) and the system loader; on a POSIX system the per-user registry file
// and the dynamic loader.
#include <memory>

#include "class_store.h"

namespace automation::detail {

#ifdef _WIN32
std::unique_ptr<ClassStore> NewComClassStore();
std::unique_ptr<LibraryLoader> NewSystemLoader();
#define TQ_PLATFORM_STORE NewComClassStore
#define TQ_PLATFORM_LOADER NewSystemLoader
#else
std::unique_ptr<ClassStore> NewRegistryFileStore();
std::unique_ptr<LibraryLoader> NewDynamicLoader();
#define TQ_PLATFORM_STORE NewRegistryFileStore
#define TQ_PLATFORM_LOADER NewDynamicLoader
#endif

// Never destroyed: libraries and their registrations may be used by static
// destructors of other libraries.
ClassStore& PlatformClassStore() {
  static ClassStore* store = TQ_PLATFORM_STORE().release();
  return *store;
}

LibraryLoader& PlatformLibraryLoader() {
  static LibraryLoader* loader = TQ_PLATFORM_LOADER().release();
  return *loader;
}

}  // namespace automation::detail
