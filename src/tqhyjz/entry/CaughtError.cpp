#include "entry/CaughtError.h"

#include <exception>
#include <new>

#include "ado/provider.h"

namespace tqhyjz {

automation::Error CaughtError() {
  try {
    throw;
  } catch (const automation::Error& e) {
    return e;
  } catch (const std::bad_alloc&) {
    return automation::Error(automation::kErrOutOfMemory);
  } catch (const std::exception& e) {
    return automation::Error(automation::kErrAutomation, automation::Text(e.what()));
  } catch (...) {
    return automation::Error(automation::kErrAutomation);
  }
}

automation::Text ShownDescription(const automation::Error& error) {
  return ado::MaskSecrets(error.Description());
}

}  // namespace tqhyjz
