// How a connection puts a trust question to the user of the thread that makes the call.
#pragma once

#include "platform/modWinInet.h"

namespace modWinInet {

// Asks the calling thread's trust callback; false (No) when there is none.
bool AskThreadTrust(const TrustQuestion& question);

}  // namespace modWinInet
