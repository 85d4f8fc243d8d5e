// A download that stops in the middle and waits to be killed: resume_child SERVER USER PASSWORD
// REMOTE LOCAL STOP_AT_BYTES. Prints "ready" once that many bytes have arrived.
#include "platform/api/modWinInet.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace tarvix::net;

int main(int argc, char** argv) {
    if (argc != 7)
        return 2;
    const std::uint64_t stopAt = std::strtoull(argv[6], nullptr, 10);
    const HINTERNET session =
        InternetOpenA("vb wininet", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    const HINTERNET connection =
        InternetConnectA(session, argv[1], INTERNET_INVALID_PORT_NUMBER, argv[2], argv[3],
                         INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    if (!connection)
        return 3;
    SetThreadProgressCallback([stopAt](std::uint64_t done, std::uint64_t) {
        if (done >= stopAt) {
            std::puts("ready");
            std::fflush(stdout);
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        return true;
    });
    FtpGetFileA(connection, argv[4], argv[5], 0, 0, FTP_TRANSFER_TYPE_BINARY, 0);
    return 4;  // never finishes before it is killed
}
