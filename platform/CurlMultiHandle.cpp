// CurlMultiHandle: sole owner of one libcurl multi handle (the connection cache of one FTP link).
#include "platform/CurlMultiHandle.h"

#include "platform/CurlHandle.h"

#include <new>

namespace modWinInet {

CurlMultiHandle::CurlMultiHandle() {
    CurlHandle::initLibrary();
    reset(curl_multi_init());
    if (!get())
        throw std::bad_alloc();
}

}  // namespace modWinInet
