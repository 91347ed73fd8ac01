// An error's description as shown and logged: with every password value
// masked (entry/ShownDescription.h).
#include "entry/ShownDescription.h"

#include "adodb/secrets.h"

namespace tqhyjz {

automation::Text ShownDescription(const automation::Error& error) {
  return adodb::MaskSecrets(error.Description());
}

}  // namespace tqhyjz
