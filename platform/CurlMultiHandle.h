// CurlMultiHandle: sole owner of one libcurl multi handle (the connection cache of one FTP link).
#pragma once

#include <curl/curl.h>

#include <utility>

namespace modWinInet {

class CurlMultiHandle {
public:
    // Throws std::bad_alloc when libcurl cannot make one.
    CurlMultiHandle();
    ~CurlMultiHandle();
    CurlMultiHandle(const CurlMultiHandle&) = delete;
    CurlMultiHandle& operator=(const CurlMultiHandle&) = delete;
    CurlMultiHandle(CurlMultiHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)) {}
    CurlMultiHandle& operator=(CurlMultiHandle&& other) noexcept;

    CURLM* get() const { return handle_; }

private:
    CURLM* handle_ = nullptr;
};

}  // namespace modWinInet
