// CurlMultiHandle: sole owner of one libcurl multi handle (the connection cache of one FTP link).
#include "platform/ftp/CurlMultiHandle.h"

#include "platform/ftp/CurlHandle.h"

#include <new>

namespace tarvix::net {

CurlMultiHandle::CurlMultiHandle() {
    CurlHandle::initLibrary();
    reset(curl_multi_init());
    if (!get())
        throw std::bad_alloc();
}

}  // namespace tarvix::net
