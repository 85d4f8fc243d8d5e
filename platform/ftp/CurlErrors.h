// CurlErrors: turns a libcurl request's outcome (its result, the server's reply) into the
// layer's numbers.
#pragma once

#include "platform/core/LayerTypes.h"

namespace tarvix::net {

namespace CurlErrors {

// A finished libcurl request: its CURLcode (as an int, so callers need no curl.h), the code
// of the reply it ended on (0 when it ended waiting for one) and the socket errno libcurl
// saw. Every refusal the server put in a 4xx/5xx reply becomes 12003.
DWORD fromTransfer(int curlCode, int replyCode, int socketErrno);
}  // namespace CurlErrors

}  // namespace tarvix::net
