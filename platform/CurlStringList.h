// CurlStringList: sole owner of a curl_slist (commands handed to libcurl).
#pragma once

#include <curl/curl.h>

#include <new>
#include <utility>

namespace modWinInet {

class CurlStringList {
public:
    CurlStringList() = default;
    // curl_slist_free_all does nothing on a null list, so an empty or moved-from object frees
    // nothing.
    ~CurlStringList() { curl_slist_free_all(list_); }
    CurlStringList(const CurlStringList&) = delete;
    CurlStringList& operator=(const CurlStringList&) = delete;
    CurlStringList(CurlStringList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
    CurlStringList& operator=(CurlStringList&& other) noexcept {
        if (this != &other) {
            curl_slist_free_all(list_);
            list_ = std::exchange(other.list_, nullptr);
        }
        return *this;
    }

    // libcurl copies the text; on failure it returns null and leaves the old list whole, so list_
    // changes only on success and the destructor still frees what was appended.
    void append(const char* text) {
        curl_slist* grown = curl_slist_append(list_, text);
        if (!grown)
            throw std::bad_alloc();
        list_ = grown;
    }
    // Ownership stays here; libcurl reads the list in place, so this object must outlive the
    // transfer using it.
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

}  // namespace modWinInet
