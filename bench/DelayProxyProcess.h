// The benchmarks' delay proxy (delay_proxy, built beside them) run as a child for one benchmark:
// started towards a server's port, stopped with the object.
#pragma once

#include <sys/types.h>

#include <string>

namespace tarvix::bench {

class DelayProxyProcess {
public:
    // Starts the proxy with a one-way delay of `delayMs` towards 127.0.0.1:`upstreamPort` and
    // waits for its port. Throws std::runtime_error when it does not come up.
    DelayProxyProcess(int upstreamPort, int delayMs);
    ~DelayProxyProcess();
    DelayProxyProcess(const DelayProxyProcess&) = delete;
    DelayProxyProcess& operator=(const DelayProxyProcess&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace tarvix::bench
