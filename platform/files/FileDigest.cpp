// FileDigest: OpenSSL's EVP over the file, read from its start with pread.
#include "platform/files/FileDigest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace tarvix::net::FileDigest {

// Both OpenSSL objects are freed by their unique_ptrs on every return. Reading uses pread from an
// explicit offset starting at 0, so the descriptor's own offset is never moved. An interrupted
// read retries at the same offset.
std::optional<std::string> hex(int fd, const char* algorithm) {
    const std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> md(EVP_MD_fetch(nullptr, algorithm, nullptr),
                                                        &EVP_MD_free);
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                     &EVP_MD_CTX_free);
    if (!md || !context || EVP_DigestInit_ex(context.get(), md.get(), nullptr) != 1)
        return std::nullopt;
    std::vector<char> buffer(1 << 20);
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), std::size_t(n)) != 1)
            return std::nullopt;
        offset += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    // Each digest byte becomes two lower-case digits, high nibble first; 0xA3 becomes "a3".
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

}  // namespace tarvix::net::FileDigest
