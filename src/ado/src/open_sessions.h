// The open provider sessions of the process, which an interrupt asks to
// stop their running statements (interrupt.h). Connection adds its session
// when it opens and removes it before the session is closed or destroyed.
#pragma once

#include "ado/provider_interface.h"

namespace ado::internal {

void AddOpenSession(ProviderSession* session);
void RemoveOpenSession(ProviderSession* session);

}  // namespace ado::internal
