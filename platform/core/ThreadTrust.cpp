// How a connection puts a trust question, a notice or its progress to the user of the thread
// that makes the call.
#include "platform/core/ThreadTrust.h"

#include <utility>

namespace tarvix::net {
namespace {

// Each thread answers for the calls it makes.
thread_local TrustCallback threadTrust;

}  // namespace

void SetThreadTrust(TrustCallback callback) {
    threadTrust = std::move(callback);
}

bool AskThreadTrust(const TrustQuestion& question) {
    if (!threadTrust)
        return false;
    try {
        return threadTrust(question);
    } catch (...) {
        return false;  // an answerer that fails has not said yes
    }
}

void TellThread(const std::string& text) {
    AskThreadTrust(TrustQuestion{text, false, false});
}

bool AskProgress(const ProgressCallback* progress, std::uint64_t done, std::uint64_t total) {
    if (!progress || !*progress)
        return true;
    try {
        return (*progress)(done, total);
    } catch (...) {
        return false;
    }
}

}  // namespace tarvix::net
