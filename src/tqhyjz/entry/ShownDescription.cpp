// An error's description as shown and logged: with every password value
// masked (entry/ShownDescription.h).
#include "entry/ShownDescription.h"

#include "ado/provider.h"

namespace tqhyjz {

automation::Text ShownDescription(const automation::Error& error) {
  return ado::MaskSecrets(error.Description());
}

}  // namespace tqhyjz
