// A loopback FTP proxy that puts a round trip between the client and the server, for the
// benchmarks: every byte leaves a one-way delay after it came in (in both directions, at full
// throughput: data waits in a queue with its arrival time), a new connection counts as made one
// round trip after the client asked for it, and the server's 227/229 replies are rewritten so
// that data connections go through the proxy too. Plain FTP in passive mode only: PORT and
// EPRT are refused, and after AUTH the control connection is forwarded untouched (its passive
// replies can no longer be rewritten). An SSH connection (either side's "SSH-" banner) is
// forwarded untouched after the banner.
//
//   delay_proxy --upstream PORT [--delay-ms 20] [--max-seconds 3600]
//
// Listens on a free 127.0.0.1 port and prints "PORT n" on its standard output once ready. Stops
// when its parent goes, on SIGTERM, or after --max-seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DelayQueue.h"
#include "platform/files/UniqueFd.h"

using tarvix::bench::DelayQueue;
using tarvix::net::UniqueFd;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadSize = 256 * 1024;
// Per direction: well above what 1 GB/s keeps in flight over 20 ms, and a bound on memory.
constexpr std::size_t kQueueCap = 64 * 1024 * 1024;
// A reply or command line longer than this is passed on as it is.
constexpr std::size_t kMaxLine = 64 * 1024;

volatile std::sig_atomic_t stopRequested = 0;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A listening socket on a free 127.0.0.1 port.
UniqueFd listenLoopback(int& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(fd.get(), 64))
        throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// One client connection and its upstream twin.
struct Link {
    UniqueFd client;
    UniqueFd upstream;
    int upstreamPort = 0;
    Clock::time_point connectAt;  // when the server sees the connection: one way after the accept
    bool connecting = false;      // upstream connect in progress
    bool connected = false;
    // The client's bytes count as sent no sooner than its connect (or the data connection it
    // made last, on a control link) would have returned: one round trip after the accept.
    Clock::time_point holdUntil;
    DelayQueue toServer, toClient;
    bool clientEof = false, serverEof = false;
    bool toServerShut = false, toClientShut = false;
    bool failed = false;
    // Control links: partial lines; raw once TLS may have begun.
    bool control = false;
    bool raw = false;
    std::string clientLine, serverLine;
    std::weak_ptr<Link> controlLink;  // data links: the control link whose reply opened them

    bool done() const { return failed || (toServerShut && toClientShut); }
};

// A port the proxy opened for one passive reply: its first connection goes to `upstreamPort`.
struct DataListener {
    UniqueFd fd;
    int upstreamPort = 0;
    std::weak_ptr<Link> controlLink;
};

class DelayProxy {
public:
    DelayProxy(int upstreamPort, Clock::duration delay)
        : upstreamPort_(upstreamPort), delay_(delay), listener_(listenLoopback(port_)) {}

    int port() const { return port_; }

    void run(Clock::time_point deadline, pid_t parent) {
        while (!stopRequested && Clock::now() < deadline && ::getppid() == parent) {
            const Clock::time_point now = Clock::now();
            for (auto& link : links_)
                advance(*link, now);
            std::erase_if(links_, [](const auto& link) { return link->done(); });
            std::erase_if(dataListeners_,
                          [](const DataListener& l) { return l.controlLink.expired(); });
            wait(deadline);
        }
    }

private:
    // Connects upstream when due and sends whatever is due.
    void advance(Link& link, Clock::time_point now) {
        if (!link.connected && !link.connecting && now >= link.connectAt)
            startConnect(link);
        if (link.connecting)
            return;
        if (!link.toClientShut && flush(link, link.toClient, link.client.get(), now))
            link.toClientShut = true;
        if (link.connected && !link.toServerShut &&
            flush(link, link.toServer, link.upstream.get(), now))
            link.toServerShut = true;
    }

    // True when the queued end went out.
    static bool flush(Link& link, DelayQueue& queue, int fd, Clock::time_point now) {
        const auto result = queue.flush(fd, now);
        if (result == DelayQueue::Flush::Failed)
            link.failed = true;
        return result == DelayQueue::Flush::Ended;
    }

    void startConnect(Link& link) {
        link.upstream = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const int one = 1;
        ::setsockopt(link.upstream.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const sockaddr_in address = loopback(link.upstreamPort);
        if (::connect(link.upstream.get(), reinterpret_cast<const sockaddr*>(&address),
                      sizeof address) == 0)
            link.connected = true;
        else if (errno == EINPROGRESS)
            link.connecting = true;
        else
            link.failed = true;
    }

    void finishConnect(Link& link) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(link.upstream.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        link.connecting = false;
        link.connected = error == 0;
        link.failed = error != 0;
    }

    std::shared_ptr<Link> accept(int listenFd, int upstreamPort) {
        UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid())
            return nullptr;
        const int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto link = std::make_shared<Link>();
        const Clock::time_point now = Clock::now();
        link->client = std::move(fd);
        link->upstreamPort = upstreamPort;
        link->connectAt = now + delay_;
        link->holdUntil = now + 2 * delay_;
        links_.push_back(link);
        return link;
    }

    void wait(Clock::time_point deadline) {
        std::vector<pollfd> fds;
        // Per entry in fds after the listeners: the link and which of its sockets.
        std::vector<std::pair<Link*, bool>> owners;
        const Clock::time_point now = Clock::now();
        Clock::time_point wake = std::min(deadline, now + std::chrono::milliseconds(200));
        fds.push_back({listener_.get(), POLLIN, 0});
        for (const auto& l : dataListeners_)
            fds.push_back({l.fd.get(), POLLIN, 0});
        owners.resize(fds.size());
        // A socket with nothing wanted is left out: a hang-up would wake the poll at once.
        auto watch = [&](Link& link, int fd, short events, bool isClient) {
            fds.push_back({events ? fd : -1, events, 0});
            owners.emplace_back(&link, isClient);
        };
        auto wakeAt = [&](const std::optional<Clock::time_point>& due) {
            if (due)
                wake = std::min(wake, *due);
        };
        for (const auto& holder : links_) {
            Link& link = *holder;
            short clientEvents = 0;
            if (!link.clientEof && link.toServer.bytes() < kQueueCap)
                clientEvents |= POLLIN;
            if (!link.toClientShut) {
                const auto due = link.toClient.nextDue();
                if (due && *due <= now)
                    clientEvents |= POLLOUT;
                wakeAt(due);
            }
            watch(link, link.client.get(), clientEvents, true);
            if (!link.connected && !link.connecting) {
                wakeAt(link.connectAt);
                continue;
            }
            short upEvents = 0;
            if (link.connecting)
                upEvents |= POLLOUT;
            if (link.connected && !link.serverEof && link.toClient.bytes() < kQueueCap)
                upEvents |= POLLIN;
            if (link.connected && !link.toServerShut) {
                const auto due = link.toServer.nextDue();
                if (due && *due <= now)
                    upEvents |= POLLOUT;
                wakeAt(due);
            }
            watch(link, link.upstream.get(), upEvents, false);
        }
        const auto wait = std::max<Clock::duration>(wake - now, Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) <= 0)
            return;

        // Listeners first: new links join links_, which the entries after them point into.
        const std::size_t listeners = 1 + dataListeners_.size();
        if (fds[0].revents & POLLIN) {
            if (auto link = accept(listener_.get(), upstreamPort_))
                link->control = true;
        }
        for (std::size_t i = 1; i < listeners; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            DataListener& l = dataListeners_[i - 1];
            if (auto link = accept(l.fd.get(), l.upstreamPort)) {
                link->controlLink = l.controlLink;
                if (auto control = l.controlLink.lock())
                    control->holdUntil = std::max(control->holdUntil, link->holdUntil);
                l.controlLink.reset();  // one connection per passive reply
            }
        }
        for (std::size_t i = listeners; i < fds.size(); ++i) {
            const short revents = fds[i].revents;
            if (!revents)
                continue;
            Link& link = *owners[i].first;
            const bool isClient = owners[i].second;
            if (!isClient && link.connecting) {
                finishConnect(link);
                continue;
            }
            if (revents & (POLLIN | POLLHUP | POLLERR))
                receive(link, isClient);
        }
    }

    void receive(Link& link, bool fromClient) {
        if (fromClient ? link.clientEof : link.serverEof)
            return;
        std::string data(kReadSize, '\0');
        const int fd = fromClient ? link.client.get() : link.upstream.get();
        const ssize_t n = ::recv(fd, data.data(), data.size(), 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                link.failed = true;
            return;
        }
        const Clock::time_point now = Clock::now();
        if (fromClient) {
            const Clock::time_point due = std::max(now, link.holdUntil) + delay_;
            if (n == 0) {
                link.clientEof = true;
                link.toServer.pushEnd(due);
                return;
            }
            data.resize(static_cast<std::size_t>(n));
            if (link.control && !link.raw)
                commands(link, std::move(data), due);
            else
                link.toServer.push(std::move(data), due);
        } else {
            const Clock::time_point due = now + delay_;
            if (n == 0) {
                link.serverEof = true;
                if (!link.serverLine.empty())
                    link.toClient.push(std::exchange(link.serverLine, {}), due);
                link.toClient.pushEnd(due);
                return;
            }
            data.resize(static_cast<std::size_t>(n));
            if (link.control && !link.raw)
                replies(link, std::move(data), due);
            else
                link.toClient.push(std::move(data), due);
        }
    }

    // Splits off the complete lines of `buffer` + `data`; the rest stays in `buffer`.
    static std::vector<std::string> lines(std::string& buffer, std::string data) {
        buffer += data;
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos;
             start = end + 1)
            out.push_back(buffer.substr(start, end + 1 - start));
        buffer.erase(0, start);
        if (buffer.size() > kMaxLine)
            out.push_back(std::exchange(buffer, {}));
        return out;
    }

    static bool startsWithCommand(const std::string& line, const char* verb) {
        const std::size_t n = std::strlen(verb);
        if (line.size() < n || strncasecmp(line.c_str(), verb, n) != 0)
            return false;
        return line.size() == n || line[n] == ' ' || line[n] == '\r' || line[n] == '\n';
    }

    void commands(Link& link, std::string data, Clock::time_point due) {
        if (link.raw) {  // an SSH server answered: the client's bytes go untouched too
            link.toServer.push(std::exchange(link.clientLine, {}) + std::move(data), due);
            return;
        }
        for (auto& line : lines(link.clientLine, std::move(data))) {
            if (line.rfind("SSH-", 0) == 0) {
                link.raw = true;
                link.toServer.push(std::move(line), due);
                continue;
            }
            if (link.raw) {
                link.toServer.push(std::move(line), due);
                continue;
            }
            if (startsWithCommand(line, "PORT") || startsWithCommand(line, "EPRT")) {
                // The server's answer would have come a round trip after the command left.
                link.toClient.push(
                    "502 Active mode does not go through the delay proxy; use passive.\r\n",
                    due + delay_);
                continue;
            }
            if (startsWithCommand(line, "AUTH")) {
                link.raw = true;  // what follows may be TLS: no more lines to look at
                link.toServer.push(std::move(line) + std::exchange(link.clientLine, {}), due);
                continue;
            }
            link.toServer.push(std::move(line), due);
        }
        if (link.raw && !link.clientLine.empty())
            link.toServer.push(std::exchange(link.clientLine, {}), due);
    }

    void replies(Link& link, std::string data, Clock::time_point due) {
        for (auto& line : lines(link.serverLine, std::move(data))) {
            if (link.raw) {
                link.toClient.push(std::move(line), due);
                continue;
            }
            // An SSH server: binary packets follow its banner, with no lines to look at.
            if (line.rfind("SSH-", 0) == 0)
                link.raw = true;
            else if (line.rfind("227 ", 0) == 0 || line.rfind("229 ", 0) == 0)
                line = passive(link, line);
            link.toClient.push(std::move(line), due);
        }
        if (link.raw && !link.serverLine.empty())
            link.toClient.push(std::exchange(link.serverLine, {}), due);
    }

    // The reply with the server's data port replaced by a port of the proxy that leads there.
    std::string passive(Link& link, const std::string& line) {
        int serverPort = 0;
        std::size_t from = 0, to = 0;
        const bool extended = line[2] == '9';
        if (extended) {
            from = line.find("|||");
            if (from == std::string::npos)
                return line;
            from += 3;
            to = line.find('|', from);
            if (to == std::string::npos)
                return line;
            serverPort = std::atoi(line.substr(from, to - from).c_str());
        } else {
            // h1,h2,h3,h4,p1,p2 from the first digit after the code; parentheses are optional.
            from = line.find_first_of("0123456789", 4);
            if (from == std::string::npos)
                return line;
            int fields[6] = {};
            int count = 0;
            to = from;
            while (count < 6 && to < line.size() &&
                   std::isdigit(static_cast<unsigned char>(line[to]))) {
                std::size_t used = 0;
                fields[count++] = std::stoi(line.substr(to), &used);
                to += used;
                if (count < 6) {
                    if (to >= line.size() || line[to] != ',')
                        return line;
                    ++to;
                }
            }
            if (count != 6)
                return line;
            serverPort = fields[4] * 256 + fields[5];
        }
        if (serverPort <= 0 || serverPort > 65535)
            return line;
        int port = 0;
        dataListeners_.push_back({listenLoopback(port), serverPort, shared(link)});
        const std::string replacement =
            extended ? std::to_string(port)
                     : "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
        return line.substr(0, from) + replacement + line.substr(to);
    }

    std::shared_ptr<Link> shared(Link& link) {
        for (const auto& holder : links_)
            if (holder.get() == &link)
                return holder;
        return nullptr;
    }

    int upstreamPort_;
    Clock::duration delay_;
    int port_ = 0;
    UniqueFd listener_;
    std::vector<std::shared_ptr<Link>> links_;
    std::vector<DataListener> dataListeners_;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: delay_proxy --upstream PORT [--delay-ms MS] [--max-seconds S]\n"
                 "  --upstream PORT  the FTP server's port on 127.0.0.1\n"
                 "  --delay-ms MS    one-way delay (default 20: a 40 ms round trip)\n"
                 "  --max-seconds S  stop after this long (default 3600)\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    int upstream = 0, delayMs = 20, maxSeconds = 3600;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            usage();
        const int value = std::atoi(argv[++i]);
        if (arg == "--upstream")
            upstream = value;
        else if (arg == "--delay-ms")
            delayMs = value;
        else if (arg == "--max-seconds")
            maxSeconds = value;
        else
            usage();
    }
    if (upstream <= 0 || upstream > 65535 || delayMs < 0 || delayMs > 10000 || maxSeconds <= 0)
        usage();
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    std::signal(SIGINT, [](int) { stopRequested = 1; });
    std::signal(SIGPIPE, SIG_IGN);
    try {
        DelayProxy proxy(upstream, std::chrono::milliseconds(delayMs));
        std::printf("PORT %d\n", proxy.port());
        std::fflush(stdout);
        proxy.run(Clock::now() + std::chrono::seconds(maxSeconds), parent);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "delay_proxy: %s\n", e.what());
        return 1;
    }
    return 0;
}
