// How a connection puts a trust question, a notice or its progress to the user of the thread
// that makes the call.
#pragma once

#include "platform/core/LayerTypes.h"

#include <cstdint>
#include <string>

namespace tarvix::net {

// Installs the calling thread's answerer; an empty function removes it.
void SetThreadTrust(TrustCallback callback);
// Asks the calling thread's trust callback; false (No) when there is none.
bool AskThreadTrust(const TrustQuestion& question);
// Tells the calling thread's user something that wants no answer (a damaged file of trusted
// servers, a server that dropped its encryption).
void TellThread(const std::string& text);

// Reports a call's progress to `progress`; true (go on) without one. A callback that fails
// stops the call as a No would: an exception must not unwind through libcurl or libssh2.
bool AskProgress(const ProgressCallback* progress, std::uint64_t done, std::uint64_t total);

}  // namespace tarvix::net
