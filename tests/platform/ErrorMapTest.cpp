// The one mapping from libcurl results, server replies and errno values to the layer's numbers.
#include "platform/core/ErrorMap.h"
#include "platform/ftp/CurlErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/CaseName.h"

namespace tarvix::net {
namespace {

// One row of the transfer table: a libcurl result, the last server reply code kept for the
// transfer (0 when none was kept), the socket errno seen (0 when none) and the number the layer
// must report; the label names the test through LabelName and PrintTo.
struct TransferCase {
    const char* label;
    int curlCode;  // CURLcode values are fixed by libcurl's ABI
    // The last server reply code kept for the transfer; 0 stands for no reply kept.
    int replyCode;
    // The socket errno behind the failure; 0 when there was none.
    int socketErrno;
    DWORD expected;
};

// Test output names the row, not its bytes.
void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.label;
}

class TransferErrors : public ::testing::TestWithParam<TransferCase> {};

// All three inputs go to fromTransfer together, because the table shows that the same libcurl code
// maps to different numbers depending on the reply and the errno.
TEST_P(TransferErrors, MapToTheDocumentedNumber) {
    const auto& c = GetParam();
    EXPECT_EQ(CurlErrors::fromTransfer(c.curlCode, c.replyCode, c.socketErrno), c.expected)
        << c.label;
}

// The rows set an order of precedence. A kept 4xx or 5xx reply gives EXTENDED_ERROR even under a
// timeout, a receive error or an otherwise unmapped code: 28 with 421, 56 with 421 and ECONNRESET,
// 63 with 534. A refusal code gives EXTENDED_ERROR even with no reply, as 9 with 0 shows.
// Cancellation (42) still wins over a kept 550. Positive or preliminary replies such as 150, 226,
// 227 and 234 leave the libcurl code in charge. For 56, the errno tells RESET from ABORTED.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferErrors,
    ::testing::Values(
        TransferCase{"success", 0, 226, 0, ERROR_SUCCESS},
        TransferCase{"certificate not trusted (CURLE_PEER_FAILED_VERIFICATION)", 60, 0, 0,
                     ERROR_INTERNET_INVALID_CA},
        TransferCase{"certificate changed (CURLE_SSL_PINNEDPUBKEYNOTMATCH)", 90, 234, 0,
                     ERROR_INTERNET_INVALID_CA},
        TransferCase{"TLS handshake failed (CURLE_SSL_CONNECT_ERROR)", 35, 0, ECONNRESET,
                     ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
        TransferCase{"data handshake refused (CURLE_SSL_CONNECT_ERROR)", 35, 522, 0,
                     ERROR_INTERNET_EXTENDED_ERROR},
        TransferCase{"login refused (CURLE_LOGIN_DENIED)", 67, 530, 0,
                     ERROR_INTERNET_EXTENDED_ERROR},
        TransferCase{"folder refused (CURLE_REMOTE_ACCESS_DENIED)", 9, 550, 0,
                     ERROR_INTERNET_EXTENDED_ERROR},
        TransferCase{"RETR refused (CURLE_FTP_COULDNT_RETR_FILE)", 19, 550, 0,
                     ERROR_INTERNET_EXTENDED_ERROR},
        TransferCase{"STOR refused (CURLE_UPLOAD_FAILED)", 25, 553, 0,
                     ERROR_INTERNET_EXTENDED_ERROR},
        TransferCase{"listing refused (CURLE_FTP_COULDNT_RETR_FILE)", 19, 450, 0,
                     ERROR_INTERNET_EXTENDED_ERROR},
        TransferCase{"refusal without a kept reply still is the server's", 9, 0, 0,
                     ERROR_INTERNET_EXTENDED_ERROR},
        TransferCase{"idle 421 seen while waiting (CURLE_OPERATION_TIMEDOUT)", 28, 421, 0,
                     ERROR_INTERNET_EXTENDED_ERROR},
        TransferCase{"421 greeting (CURLE_WEIRD_SERVER_REPLY)", 8, 421, 0,
                     ERROR_INTERNET_EXTENDED_ERROR},
        TransferCase{"unknown host (CURLE_COULDNT_RESOLVE_HOST)", 6, 0, 0,
                     ERROR_INTERNET_NAME_NOT_RESOLVED},
        TransferCase{"unknown gateway (CURLE_COULDNT_RESOLVE_PROXY)", 5, 0, 0,
                     ERROR_INTERNET_NAME_NOT_RESOLVED},
        TransferCase{"closed port (CURLE_COULDNT_CONNECT)", 7, 0, ECONNREFUSED,
                     ERROR_INTERNET_CANNOT_CONNECT},
        TransferCase{"data port closed after a 227 (CURLE_COULDNT_CONNECT)", 7, 227, 0,
                     ERROR_INTERNET_CANNOT_CONNECT},
        TransferCase{"stalled reply (CURLE_OPERATION_TIMEDOUT)", 28, 0, 0, ERROR_INTERNET_TIMEOUT},
        TransferCase{"stalled transfer after 150", 28, 150, 0, ERROR_INTERNET_TIMEOUT},
        TransferCase{"server never connected back (CURLE_FTP_ACCEPT_TIMEOUT)", 12, 0, 0,
                     ERROR_INTERNET_TIMEOUT},
        TransferCase{"cancelled (CURLE_ABORTED_BY_CALLBACK)", 42, 0, 0,
                     ERROR_INTERNET_OPERATION_CANCELLED},
        TransferCase{"cancelled after a refusal was seen", 42, 550, 0,
                     ERROR_INTERNET_OPERATION_CANCELLED},
        TransferCase{"control connection reset (CURLE_RECV_ERROR)", 56, 0, ECONNRESET,
                     ERROR_INTERNET_CONNECTION_RESET},
        TransferCase{"control connection closed (CURLE_RECV_ERROR)", 56, 150, 0,
                     ERROR_INTERNET_CONNECTION_ABORTED},
        TransferCase{"broken pipe (CURLE_SEND_ERROR)", 55, 0, EPIPE,
                     ERROR_INTERNET_CONNECTION_RESET},
        TransferCase{"server hung up (CURLE_GOT_NOTHING)", 52, 0, 0,
                     ERROR_INTERNET_CONNECTION_ABORTED},
        TransferCase{"transfer cut short (CURLE_PARTIAL_FILE)", 18, 226, 0,
                     ERROR_INTERNET_CONNECTION_ABORTED},
        TransferCase{"URL the layer could not spell (CURLE_URL_MALFORMAT)", 3, 0, 0,
                     ERROR_INVALID_PARAMETER},
        TransferCase{"connection dropped after a 421 (CURLE_RECV_ERROR)", 56, 421, ECONNRESET,
                     ERROR_INTERNET_EXTENDED_ERROR},
        TransferCase{"libcurl out of memory (CURLE_OUT_OF_MEMORY)", 27, 0, 0,
                     ERROR_NOT_ENOUGH_MEMORY},
        TransferCase{"anything else (CURLE_FILESIZE_EXCEEDED)", 63, 0, 0,
                     ERROR_INTERNET_INTERNAL_ERROR},
        TransferCase{"anything else, ending on a refusal", 63, 534, 0,
                     ERROR_INTERNET_EXTENDED_ERROR}),
    tarvix::test::LabelName());

// One row of the local table: an errno, whether the local file was being read (Source) or written
// (Target), and the number the layer must report.
struct LocalCase {
    int error;
    ErrorMap::LocalRole role;
    DWORD expected;
};

// Prints "errno <n> reading" or "errno <n> writing", so a failing row shows both inputs.
void PrintTo(const LocalCase& c, std::ostream* os) {
    *os << "errno " << c.error << (c.role == ErrorMap::LocalRole::Source ? " reading" : " writing");
}

class LocalErrors : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalErrors, MapToTheDocumentedNumber) {
    const auto& c = GetParam();
    // The role is passed because the same errno can map to different numbers depending on the
    // direction.
    EXPECT_EQ(ErrorMap::fromLocalErrno(c.error, c.role), c.expected) << "errno " << c.error;
}

using Role = ErrorMap::LocalRole;
// The role changes the result for ENOENT (FILE_NOT_FOUND when read, PATH_NOT_FOUND when written)
// and for EIO (READ_FAULT or WRITE_FAULT); the other rows map the same either way. Test names come
// from glibc's strerrorname_np plus the role, for example "EIO_AsTarget", so each errno and role
// pair may appear only once, since gtest needs unique names.
INSTANTIATE_TEST_SUITE_P(Table, LocalErrors,
                         ::testing::Values(LocalCase{ENOENT, Role::Source, ERROR_FILE_NOT_FOUND},
                                           LocalCase{ENOENT, Role::Target, ERROR_PATH_NOT_FOUND},
                                           LocalCase{ENOTDIR, Role::Target, ERROR_PATH_NOT_FOUND},
                                           LocalCase{EACCES, Role::Source, ERROR_ACCESS_DENIED},
                                           LocalCase{EACCES, Role::Target, ERROR_ACCESS_DENIED},
                                           LocalCase{EROFS, Role::Target, ERROR_ACCESS_DENIED},
                                           LocalCase{EISDIR, Role::Source, ERROR_ACCESS_DENIED},
                                           LocalCase{ENOSPC, Role::Target, ERROR_DISK_FULL},
                                           LocalCase{EDQUOT, Role::Target, ERROR_DISK_FULL},
                                           LocalCase{EEXIST, Role::Target, ERROR_FILE_EXISTS},
                                           LocalCase{ENOMEM, Role::Target, ERROR_NOT_ENOUGH_MEMORY},
                                           LocalCase{EIO, Role::Target, ERROR_WRITE_FAULT},
                                           LocalCase{EIO, Role::Source, ERROR_READ_FAULT}),
                         [](const auto& info) {
                             // "ENOENT_AsSource": the errno's own name and the file's role.
                             return std::string(strerrorname_np(info.param.error)) +
                                    (info.param.role == Role::Source ? "_AsSource" : "_AsTarget");
                         });

}  // namespace
}  // namespace tarvix::net
