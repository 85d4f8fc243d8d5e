// CurlHandle: sole owner of one libcurl easy handle.
#include "platform/CurlHandle.h"

#include <mutex>
#include <new>

namespace modWinInet {

void CurlHandle::initLibrary() {
    static std::once_flag once;
    // If the set-up throws, call_once leaves the flag unset, so the next handle tries the global
    // set-up again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::bad_alloc();
    });
}

// Runs the once-per-process libcurl set-up before curl_easy_init, so every easy handle is made
// after it.
CurlHandle::CurlHandle() {
    initLibrary();
    handle_ = curl_easy_init();
    if (!handle_)
        throw std::bad_alloc();
}

CurlHandle::~CurlHandle() {
    if (handle_)
        curl_easy_cleanup(handle_);
}

// Frees this object's own handle before taking the other's; the other is left null so its
// destructor frees nothing, and a self-move changes nothing.
CurlHandle& CurlHandle::operator=(CurlHandle&& other) noexcept {
    if (this != &other) {
        if (handle_)
            curl_easy_cleanup(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

}  // namespace modWinInet
