#include "engine/pending_error.h"

#include <exception>
#include <new>

namespace tqhyjz::engine {

automation::Error PendingError() {
  try {
    throw;
  } catch (const automation::Error& err) {
    return err;
  } catch (const std::bad_alloc&) {
    return automation::Error(automation::kErrOutOfMemory);
  } catch (const std::exception& err) {
    return automation::Error(automation::kErrAutomation, automation::Text(err.what()));
  } catch (...) {
    return automation::Error(automation::kErrAutomation);
  }
}

}  // namespace tqhyjz::engine
