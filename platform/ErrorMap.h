// ErrorMap: turns what went wrong (libcurl result, server reply, errno) into the layer's numbers.
#pragma once

#include "platform/modWinInet.h"

namespace modWinInet {

namespace ErrorMap {

// A finished libcurl request: its CURLcode (as an int, so callers need no curl.h), the code
// of the reply it ended on (0 when it ended waiting for one) and the socket errno libcurl
// saw. Every refusal the server put in a 4xx/5xx reply becomes 12003.
DWORD fromTransfer(int curlCode, int replyCode, int socketErrno);

// Which side of a transfer a local file is on: a missing source is a missing file, a
// missing target folder is a missing path.
enum class LocalRole { Source, Target };
DWORD fromLocalErrno(int error, LocalRole role);
}  // namespace ErrorMap

}  // namespace modWinInet
