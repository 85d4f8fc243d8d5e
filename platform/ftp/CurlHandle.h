// CurlHandle: sole owner of one libcurl easy handle.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace tarvix::net {

struct CurlEasyCleanup {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

// A unique_ptr that always starts with a fresh handle; moving leaves the source empty.
class CurlHandle : public std::unique_ptr<CURL, CurlEasyCleanup> {
public:
    // Initialises libcurl once per process, then makes a fresh easy handle.
    // Throws std::bad_alloc when libcurl cannot make one.
    CurlHandle();

    // libcurl's global set-up is not thread-safe on every build: do it once, before any handle.
    static void initLibrary();
};

}  // namespace tarvix::net
