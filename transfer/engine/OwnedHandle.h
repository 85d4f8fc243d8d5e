// OwnedHandle: a layer handle (session, connection or search) closed when it goes.
#pragma once

#include <utility>

#include "platform/api/modWinInet.h"

namespace tarvix::ui {

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(tarvix::net::HINTERNET handle) : handle_(handle) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    // The moved-from object is left holding 0, so its destructor closes nothing.
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        // Swapping hands the previously held handle to `other`, which closes it when it is reset
        // or destroyed.
        std::swap(handle_, other.handle_);
        return *this;
    }
    tarvix::net::HINTERNET get() const { return handle_; }
    // Safe to call repeatedly: 0 means no handle, and it is never closed.
    void reset() {
        if (handle_ != 0)
            tarvix::net::InternetCloseHandle(handle_);
        handle_ = 0;
    }

private:
    tarvix::net::HINTERNET handle_ = 0;
};

}  // namespace tarvix::ui
