// CurlErrors: turns a libcurl request's outcome (its result, the server's reply) into the
// layer's numbers.
#include "platform/ftp/CurlErrors.h"

#include <curl/curl.h>

namespace tarvix::net {

DWORD CurlErrors::fromTransfer(int curlCode, int replyCode, int socketErrno) {
    // A request that ended on a 4xx/5xx reply failed because the server said so, whatever
    // libcurl made of it (an idle server's 421 arrives as a timeout, for one).
    const bool refused = replyCode >= 400 && replyCode < 600;
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_OK:
            return ERROR_SUCCESS;
        // Failures of our own making: a refusal seen earlier does not explain them.
        case CURLE_ABORTED_BY_CALLBACK:
            return ERROR_INTERNET_OPERATION_CANCELLED;
        case CURLE_URL_MALFORMAT:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ERROR_INVALID_PARAMETER;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_OUT_OF_MEMORY:
            return ERROR_NOT_ENOUGH_MEMORY;
        case CURLE_WRITE_ERROR:
        case CURLE_READ_ERROR:
            return ERROR_INTERNET_INTERNAL_ERROR;
        // The server said no, with or without a reply we could keep.
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_FTP_WEIRD_PASS_REPLY:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
        case CURLE_FTP_COULDNT_SET_TYPE:
        case CURLE_FTP_COULDNT_RETR_FILE:
        case CURLE_QUOTE_ERROR:
        case CURLE_UPLOAD_FAILED:
        case CURLE_FTP_PORT_FAILED:
        case CURLE_FTP_COULDNT_USE_REST:
        case CURLE_BAD_DOWNLOAD_RESUME:
        case CURLE_LOGIN_DENIED:
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_FTP_PRET_FAILED:
            return ERROR_INTERNET_EXTENDED_ERROR;
        // An untrusted or changed certificate.
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_CACERT_BADFILE:
            return ERROR_INTERNET_INVALID_CA;
        case CURLE_SSL_CONNECT_ERROR:
            // "522 SSL handshake failed" and the like: the server's words say more.
            return refused ? ERROR_INTERNET_EXTENDED_ERROR : ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        case CURLE_COULDNT_CONNECT:
        case CURLE_FTP_CANT_GET_HOST:
            return refused ? ERROR_INTERNET_EXTENDED_ERROR : ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_FTP_ACCEPT_TIMEOUT:
            return refused ? ERROR_INTERNET_EXTENDED_ERROR : ERROR_INTERNET_TIMEOUT;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            if (refused)
                return ERROR_INTERNET_EXTENDED_ERROR;
            return (socketErrno == ECONNRESET || socketErrno == EPIPE)
                       ? ERROR_INTERNET_CONNECTION_RESET
                       : ERROR_INTERNET_CONNECTION_ABORTED;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_WEIRD_SERVER_REPLY:
            return refused ? ERROR_INTERNET_EXTENDED_ERROR : ERROR_INTERNET_CONNECTION_ABORTED;
        default:
            return refused ? ERROR_INTERNET_EXTENDED_ERROR : ERROR_INTERNET_INTERNAL_ERROR;
    }
}

}  // namespace tarvix::net
