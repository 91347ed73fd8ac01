// The composition point of the class registry: which store keeps library
// registrations and which loader loads libraries, for this platform. Here,
// on a POSIX system, the per-user registry file and the dynamic loader.
#include <memory>

#include "class_store.h"

namespace automation::detail {

std::unique_ptr<ClassStore> NewRegistryFileStore();
std::unique_ptr<LibraryLoader> NewDynamicLoader();

// Never destroyed: libraries and their registrations may be used by static
// destructors of other libraries.
ClassStore& PlatformClassStore() {
  static ClassStore* store = NewRegistryFileStore().release();
  return *store;
}

LibraryLoader& PlatformLibraryLoader() {
  static LibraryLoader* loader = NewDynamicLoader().release();
  return *loader;
}

}  // namespace automation::detail
