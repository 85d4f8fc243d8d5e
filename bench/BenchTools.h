// How the other clients log in to a test server: curl's config lines and lftp's opening script.
#pragma once

#include <string>

#include "BenchText.h"
#include "support/FtpTestServer.h"

namespace tarvix::bench {

// curl's config syntax: the login goes through stdin, never on a command line.
inline std::string curlLogin(const test::FtpTestServer& server) {
    return "user = " + quoted(server.user() + ":" + server.password()) + "\n";
}

// Debian's lftp as it comes, except: no TLS attempt (the server has none), overwrite like the
// others, and fail instead of retrying for ever.
// `port`: where lftp connects when that is not the server itself (a proxy in front of it).
inline std::string lftpOpen(const test::FtpTestServer& server, int port = 0) {
    return "set cmd:fail-exit yes\nset net:max-retries 1\nset net:timeout 30\n"
           "set xfer:clobber on\nset ftp:ssl-allow no\nopen -u " +
           quoted(server.user() + "," + server.password()) +
           " 127.0.0.1:" + std::to_string(port ? port : server.port()) + "\n";
}

}  // namespace tarvix::bench
