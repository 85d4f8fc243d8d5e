// CurlHandle: sole owner of one libcurl easy handle.
#pragma once

#include <curl/curl.h>

#include <utility>

namespace modWinInet {

class CurlHandle {
public:
    // Initialises libcurl once per process, then makes a fresh easy handle.
    // Throws std::bad_alloc when libcurl cannot make one.
    CurlHandle();
    ~CurlHandle();
    // Copying would free the handle twice.
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;
    CurlHandle(CurlHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    CurlHandle& operator=(CurlHandle&& other) noexcept;

    CURL* get() const { return handle_; }

    // libcurl's global set-up is not thread-safe on every build: do it once, before any handle.
    static void initLibrary();

private:
    CURL* handle_ = nullptr;
};

}  // namespace modWinInet
