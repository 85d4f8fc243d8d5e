// CurlMultiHandle: sole owner of one libcurl multi handle (the connection cache of one FTP link).
#pragma once

#include <curl/curl.h>

#include <memory>

namespace tarvix::net {

struct CurlMultiCleanup {
    void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};

// A unique_ptr that always starts with a fresh handle; moving leaves the source empty.
class CurlMultiHandle : public std::unique_ptr<CURLM, CurlMultiCleanup> {
public:
    // Throws std::bad_alloc when libcurl cannot make one.
    CurlMultiHandle();
};

}  // namespace tarvix::net
