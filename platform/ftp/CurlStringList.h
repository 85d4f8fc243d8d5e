// CurlStringList: sole owner of a curl_slist (commands handed to libcurl).
#pragma once

#include <curl/curl.h>

#include <memory>
#include <new>

namespace tarvix::net {

struct CurlStringListFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

class CurlStringList : public std::unique_ptr<curl_slist, CurlStringListFree> {
public:
    void append(const char* text) {
        curl_slist* grown = curl_slist_append(get(), text);
        if (!grown)
            throw std::bad_alloc();
        // The list grows in place: the head changes only when it was empty.
        static_cast<void>(release());
        reset(grown);
    }
};

}  // namespace tarvix::net
