// The registry of providers by name.
#include <mutex>
#include <utility>
#include <vector>

#include "ado/provider_interface.h"

namespace ado {
namespace {

struct Entry {
  automation::Text name;
  std::shared_ptr<Provider> provider;
};

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

// A handful of providers at most: a list searched without regard to case.
std::vector<Entry>& Registry() {
  static std::vector<Entry> entries;
  return entries;
}

}  // namespace

void RegisterProvider(const automation::Text& name, std::shared_ptr<Provider> provider) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  for (Entry& e : Registry()) {
    if (e.name.EqualsNoCase(name)) {
      e.provider = std::move(provider);
      return;
    }
  }
  Registry().push_back(Entry{name, std::move(provider)});
}

std::shared_ptr<Provider> FindProvider(const automation::Text& name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  for (const Entry& e : Registry())
    if (e.name.EqualsNoCase(name)) return e.provider;
  return nullptr;
}

}  // namespace ado
