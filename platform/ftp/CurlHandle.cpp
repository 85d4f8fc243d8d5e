// CurlHandle: sole owner of one libcurl easy handle.
#include "platform/ftp/CurlHandle.h"

#include <mutex>
#include <new>

namespace tarvix::net {

void CurlHandle::initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::bad_alloc();
    });
}

CurlHandle::CurlHandle() {
    initLibrary();
    reset(curl_easy_init());
    if (!get())
        throw std::bad_alloc();
}

}  // namespace tarvix::net
