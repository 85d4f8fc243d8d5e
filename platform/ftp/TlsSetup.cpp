// TlsSetup: the TLS side of one FTP connection: how libcurl is told to secure it and check the
// server, and the server's certificate as the last handshake showed it.
#include "platform/ftp/TlsSetup.h"

#include "platform/core/AsciiText.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace tarvix::net {
namespace {

// Where a TLS context keeps its TlsSetup, for the verify callback that only sees OpenSSL's
// objects. Allocated once, then only read.
int contextIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

std::string nameText(const X509_NAME* name) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || !name)
        return {};
    // RFC 2253 order and escaping, but UTF-8 left readable.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    std::string text(data, std::size_t(std::max(0L, size)));
    // Only printable text reaches a message box.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
    return text;
}

std::string timeText(const ASN1_TIME* time) {
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string hexPairs(const unsigned char* bytes, unsigned length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        if (i)
            text += ':';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

PeerCertificate describe(X509* certificate) {
    PeerCertificate peer;
    peer.subject = nameText(X509_get_subject_name(certificate));
    peer.issuer = nameText(X509_get_issuer_name(certificate));
    peer.notBefore = timeText(X509_get0_notBefore(certificate));
    peer.notAfter = timeText(X509_get0_notAfter(certificate));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) == 1)
        peer.fingerprint = hexPairs(digest, length);
    // libcurl pins the SHA-256 of the DER-encoded SubjectPublicKeyInfo.
    unsigned char* der = nullptr;
    const int derLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (derLength > 0) {
        unsigned char keyDigest[EVP_MAX_MD_SIZE];
        unsigned keyLength = 0;
        if (EVP_Digest(der, std::size_t(derLength), keyDigest, &keyLength, EVP_sha256(), nullptr) ==
            1) {
            unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
            const int written = EVP_EncodeBlock(base64, keyDigest, int(keyLength));
            peer.publicKeyPin =
                "sha256//" + std::string(reinterpret_cast<char*>(base64), std::size_t(written));
        }
        OPENSSL_free(der);
    }
    return peer;
}

}  // namespace

TlsSetup::TlsSetup(const ConnectionSettings& settings) : settings_(settings) {}

void TlsSetup::pin(const PeerCertificate& certificate) {
    mode_ = Mode::Pinned;
    pinnedKey_ = certificate.publicKeyPin;
}

const char* TlsSetup::scheme() const {
    return settings_.protocol == Protocol::FtpImplicitTls ? "ftps" : "ftp";
}

bool TlsSetup::oldCurl() {
    return curl_version_info(CURLVERSION_NOW)->version_num < 0x080000;
}

void TlsSetup::apply(CURL* curl) {
    if (mode_ == Mode::Plain) {
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
        return;
    }
    // All or nothing: TRY would quietly carry on in clear when the server refuses AUTH TLS.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
    // Data connections resume the control connection's session (servers insist on it).
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 1L);
    if (oldCurl()) {
        curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                         long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
        // Active FTPS hangs in libcurl 7.87 and 7.88.
        curl_easy_setopt(curl, CURLOPT_FTPPORT, static_cast<const char*>(nullptr));
    } else {
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    }
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &TlsSetup::onSslContext);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
    if (mode_ == Mode::Verify) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!settings_.extraCaFile.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.extraCaFile.c_str());
    } else {
        // The user vouched for this one key; neither an authority nor the name matters now,
        // the key must match exactly (else CURLE_SSL_PINNEDPUBKEYNOTMATCH).
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pinnedKey_.c_str());
    }
}

CURLcode TlsSetup::onSslContext(CURL*, void* sslContext, void* self) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    SSL_CTX_set_ex_data(context, contextIndex(), self);
    // Keep libcurl's verify mode; only listen in to learn the certificate, also when it fails.
    SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), &TlsSetup::onVerify);
    return CURLE_OK;
}

int TlsSetup::onVerify(int preverified, X509_STORE_CTX* store) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self =
        ssl ? static_cast<TlsSetup*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()))
            : nullptr;
    // The server's own certificate, whichever link of its chain is being checked.
    X509* certificate = X509_STORE_CTX_get0_cert(store);
    if (self && certificate) {
        try {
            self->peer_ = describe(certificate);
        } catch (...) {
            return 0;  // out of memory: no handshake without knowing the peer
        }
    }
    return preverified;
}

std::string TlsSetup::serverKey(const ServerAddress& address) {
    std::string host = lowerAscii(address.host());
    if (address.isIpv6())
        host = "[" + host + "]";
    return host + ":" + std::to_string(address.port());
}

std::string TlsSetup::question(const PeerCertificate& certificate, bool changed) {
    const char* first = changed ? "The server's certificate has CHANGED since you trusted it."
                                : "The server's certificate is not trusted.";
    const char* last =
        changed ? "Trust the new certificate and connect?" : "Trust this certificate and connect?";
    return std::string(first) + "\r\nSubject: " + certificate.subject +
           "\r\nIssuer: " + certificate.issuer + "\r\nValid: " + certificate.notBefore + " to " +
           certificate.notAfter + "\r\nSHA-256 fingerprint: " + certificate.fingerprint + "\r\n" +
           last;
}

}  // namespace tarvix::net
