// CurlMultiHandle: sole owner of one libcurl multi handle (the connection cache of one FTP link).
#include "platform/CurlMultiHandle.h"

#include "platform/CurlHandle.h"

#include <new>

namespace modWinInet {

CurlMultiHandle::CurlMultiHandle() {
    CurlHandle::initLibrary();
    handle_ = curl_multi_init();
    if (!handle_)
        throw std::bad_alloc();
}

CurlMultiHandle::~CurlMultiHandle() {
    if (handle_)
        curl_multi_cleanup(handle_);
}

CurlMultiHandle& CurlMultiHandle::operator=(CurlMultiHandle&& other) noexcept {
    if (this != &other) {
        if (handle_)
            curl_multi_cleanup(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

}  // namespace modWinInet
