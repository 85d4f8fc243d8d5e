// SftpConnection's SSH set-up: the socket, the handshake, the host key check, the login, and
// the end of the connection.
#include "platform/sftp/SftpConnection.h"

#include "platform/core/ThreadTrust.h"
#include "platform/files/XdgPaths.h"
#include "platform/trust/KnownHosts.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tarvix::net {
namespace {

// A goodbye may hold up closing a healthy connection this long at most.
constexpr long kGoodbyeMs = 250;
// How often a connect that has not completed looks for a cancel.
constexpr int kConnectSliceMs = 50;
// Host key types in the order we prefer them; types the user already trusts for the host go
// first, so a host known by its ECDSA key is not asked about its Ed25519 one.
constexpr const char* kHostKeyTypes[] = {"ssh-ed25519",
                                         "ecdsa-sha2-nistp256",
                                         "ecdsa-sha2-nistp384",
                                         "ecdsa-sha2-nistp521",
                                         "rsa-sha2-512",
                                         "rsa-sha2-256",
                                         "ssh-rsa"};
// The user's keys tried on an empty password, in OpenSSH's order.
constexpr const char* kKeyFiles[] = {"id_ed25519", "id_ecdsa", "id_rsa"};

void initialiseLibrary() {
    static const int once = libssh2_init(0);
    (void)once;
}

std::string localUserName() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return entry->pw_name;
    return {};
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

struct AgentDeleter {
    void operator()(LIBSSH2_AGENT* agent) const {
        libssh2_agent_disconnect(agent);
        libssh2_agent_free(agent);
    }
};

struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first)
            ::freeaddrinfo(first);
    }
};

}  // namespace

SftpConnection::SftpConnection(ConnectionSettings settings)
    : RemoteConnection(std::move(settings)) {
    initialiseLibrary();
}

SftpConnection::~SftpConnection() {
    // No operation runs any more; a healthy connection gets a brief goodbye.
    drop(true);
}

void SftpConnection::requestCancel() {
    cancelRequested_ = true;
    std::lock_guard lock(socketMutex_);
    // Only a running operation is stopped this way; an idle connection stays usable.
    if (busy_ && socket_.valid())
        ::shutdown(socket_.get(), SHUT_RDWR);
}

void SftpConnection::drop(bool sayGoodbye) {
    if (session_) {
        LIBSSH2_SESSION* session = session_.get();
        libssh2_session_set_blocking(session, 1);
        if (sayGoodbye && !connectionLooksDead()) {
            libssh2_session_set_timeout(session, kGoodbyeMs);
            sftp_.reset();
            libssh2_session_disconnect(session, "Goodbye");
        } else if (socket_.valid()) {
            // Nothing is waited for: every call below fails at once on a socket shut down.
            ::shutdown(socket_.get(), SHUT_RDWR);
        }
        sftp_.reset();
        session_.reset();
    }
    std::lock_guard lock(socketMutex_);
    socket_.reset();
}

bool SftpConnection::connectionLooksDead() const {
    if (!socket_.valid())
        return true;
    // An idle SSH server may send a keep-alive, so only a hang-up counts.
    pollfd probe{socket_.get(), POLLRDHUP, 0};
    return ::poll(&probe, 1, 0) != 0 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

SftpConnection::Result SftpConnection::openSocket() {
    AddressList addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const std::string port = std::to_string(settings_.endpoint.port());
    const int resolved =
        ::getaddrinfo(settings_.endpoint.host().c_str(), port.c_str(), &hints, &addresses.first);
    if (resolved != 0)
        return {ERROR_INTERNET_NAME_NOT_RESOLVED, {}};
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs_.load());
    bool timedOut = false;
    int lastError = 0;
    for (addrinfo* address = addresses.first; address; address = address->ai_next) {
        UniqueFd fd(::socket(address->ai_family,
                             address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                             address->ai_protocol));
        if (!fd.valid())
            continue;
        if (::connect(fd.get(), address->ai_addr, address->ai_addrlen) != 0 &&
            errno != EINPROGRESS) {
            lastError = errno;
            continue;
        }
        // Wait in short steps so a cancel is seen while the server does not answer.
        int error = EINPROGRESS;
        while (error == EINPROGRESS) {
            if (stopRequested())
                return {ERROR_INTERNET_OPERATION_CANCELLED, {}};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timedOut = true;
                break;
            }
            pollfd ready{fd.get(), POLLOUT, 0};
            if (::poll(&ready, 1, int(std::min<long>(left.count(), kConnectSliceMs))) > 0) {
                socklen_t length = sizeof error;
                ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
            }
        }
        if (error != 0) {
            lastError = error;
            continue;
        }
        // libssh2 waits on the socket itself in blocking mode, with its own timeout.
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        const int on = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        std::lock_guard lock(socketMutex_);
        socket_ = std::move(fd);
        return {};
    }
    Result failed{timedOut ? ERROR_INTERNET_TIMEOUT : ERROR_INTERNET_CANNOT_CONNECT, {}};
    failed.detail = "Failed to connect to " + settings_.endpoint.host() + " port " + port;
    if (timedOut)
        failed.detail += ": Timed out";
    else if (lastError != 0)
        failed.detail += std::string(": ") + std::strerror(lastError);
    return failed;
}

SftpConnection::Result SftpConnection::connect() {
    session_.reset(libssh2_session_init_ex(nullptr, nullptr, nullptr, this));
    if (!session_)
        return {ERROR_INTERNET_INTERNAL_ERROR, {}};
    LIBSSH2_SESSION* session = session_.get();

    // Our own file of trusted keys must be sound before anything goes to the server.
    KnownHosts knownHosts;
    if (knownHosts.damaged()) {
        TellThread(knownHosts.problem());
        drop(false);
        return {ERROR_INTERNET_INVALID_CA, {}};
    }
    const std::string entry =
        KnownHosts::entryName(settings_.endpoint.host(), settings_.endpoint.port());
    // Only names libssh2 knows may go in the preference (it trips over others).
    std::vector<std::string> supported;
    const char** algorithms = nullptr;
    const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &algorithms);
    for (int i = 0; i < count; ++i)
        supported.emplace_back(algorithms[i]);
    if (algorithms)
        libssh2_free(session, algorithms);
    const std::vector<std::string> filedTypes = knownHosts.typesFiledFor(entry);
    std::string known, others;
    for (const char* type : kHostKeyTypes) {
        if (std::find(supported.begin(), supported.end(), type) == supported.end())
            continue;
        // rsa-sha2-* sign with an "ssh-rsa" key; that is the type files name.
        const std::string filed = std::string_view(type).starts_with("rsa-") ? "ssh-rsa" : type;
        auto& list = std::find(filedTypes.begin(), filedTypes.end(), filed) != filedTypes.end()
                         ? known
                         : others;
        if (!list.empty())
            list += ',';
        list += type;
    }
    const std::string preference = known.empty() ? others : known + "," + others;
    if (!preference.empty())
        libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, preference.c_str());

    Result result = openSocket();
    if (result.error != ERROR_SUCCESS) {
        drop(false);
        return result;
    }
    libssh2_session_set_blocking(session, 1);
    const DWORD connectMs = connectTimeoutMs_;
    libssh2_session_set_timeout(session, long(connectMs));
    const auto handshakeStart = std::chrono::steady_clock::now();
    int rc = libssh2_session_handshake(session, socket_.get());
    if (rc != 0) {
        // A server that never greets shows up as a failed greeting once the time is up.
        const bool late = std::chrono::steady_clock::now() - handshakeStart >=
                          std::chrono::milliseconds(connectMs);
        result = stopRequested() ? Result{ERROR_INTERNET_OPERATION_CANCELLED, {}}
                 : rc == LIBSSH2_ERROR_TIMEOUT || late ? Result{ERROR_INTERNET_TIMEOUT, {}}
                                                       : Result{ERROR_INTERNET_CANNOT_CONNECT, {}};
        if (!stopRequested())
            result.detail = sessionMessage();
        drop(false);
        return result;
    }

    result = verifyHostKey(knownHosts, entry);
    if (result.error == ERROR_SUCCESS)
        result = authenticate();
    if (result.error == ERROR_SUCCESS) {
        sftp_.reset(libssh2_sftp_init(session));
        if (!sftp_) {
            rc = libssh2_session_last_errno(session);
            result =
                rc == LIBSSH2_ERROR_CHANNEL_FAILURE || rc == LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED
                    ? Result{ERROR_INTERNET_EXTENDED_ERROR,
                             ServerReply{550, "The server offers no SFTP service."}}
                    : outcome(rc);
        }
    }
    if (result.error == ERROR_SUCCESS && !everLoggedIn_) {
        // The login folder: the server's name for ".".
        std::vector<char> path(4096);
        rc = libssh2_sftp_realpath(sftp_.get(), ".", path.data(), unsigned(path.size()));
        if (rc < 0)
            result = outcome(rc);
        else
            currentFolder_.assign(path.data(), std::size_t(rc));
    }
    if (result.error != ERROR_SUCCESS) {
        drop(false);
        return result;
    }
    everLoggedIn_ = true;
    libssh2_session_set_timeout(session, long(receiveTimeoutMs_.load()));
    return {};
}

SftpConnection::Result SftpConnection::verifyHostKey(KnownHosts& knownHosts,
                                                     const std::string& entry) {
    LIBSSH2_SESSION* session = session_.get();
    std::size_t length = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(session, &length, &type);
    const char* digest = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!key || !digest)
        return {ERROR_INTERNET_INVALID_CA, {}};
    const std::string_view blob(key, length);
    log_.event("Host key " + KnownHosts::keyTypeName(blob) + " " +
               KnownHosts::fingerprint(std::string_view(digest, 32)));
    const KnownHosts::Verdict verdict = knownHosts.check(entry, blob);
    if (verdict == KnownHosts::Verdict::Trusted)
        return {};

    // A known server offering a key of a type it was never trusted with is as suspect as one
    // whose key changed: someone in between need only offer another type.
    const std::string offeredType = KnownHosts::keyTypeName(blob);
    std::string trustedTypes;
    if (verdict == KnownHosts::Verdict::Unknown) {
        const std::vector<std::string> filed = knownHosts.typesFiledFor(entry);
        for (const auto& type : filed)
            trustedTypes += (trustedTypes.empty() ? "" : ", ") + type;
        if (!trustedTypes.empty())
            trustedTypes = (filed.size() > 1 ? "\r\nKey types trusted so far: "
                                             : "\r\nKey type trusted so far: ") +
                           trustedTypes;
    }
    const bool changed = verdict == KnownHosts::Verdict::Changed || !trustedTypes.empty();
    TrustQuestion question;
    question.text =
        std::string(changed ? "The server's host key has CHANGED since you trusted it."
                            : "The server's host key is not known.") +
        "\r\nKey type: " + offeredType + trustedTypes +
        "\r\nSHA256 fingerprint: " + KnownHosts::fingerprint(std::string_view(digest, 32)) +
        "\r\n" +
        (changed ? "Trust the new host key and connect?" : "Trust this host key and connect?");
    question.defaultNo = changed;
    if (!AskThreadTrust(question))
        return {ERROR_INTERNET_INVALID_CA, {}};
    if (stopRequested())
        return {ERROR_INTERNET_OPERATION_CANCELLED, {}};
    std::string problem;
    if (!knownHosts.remember(entry, blob, problem)) {
        // Trusted for this connection only; saying so is better than failing the connect.
        TellThread(problem);
    }
    return {};
}

SftpConnection::Result SftpConnection::authenticate() {
    LIBSSH2_SESSION* session = session_.get();
    const std::string user = settings_.user ? *settings_.user : localUserName();
    const auto userLength = unsigned(user.size());
    // Asking for the methods is itself a login attempt ("none"), which a server may accept.
    const char* methods = libssh2_userauth_list(session, user.c_str(), userLength);
    if (libssh2_userauth_authenticated(session)) {
        log_.event("Logged in as " + user + " without a password or key (none)");
        return {};
    }
    if (!methods) {
        const int rc = libssh2_session_last_errno(session);
        return rc == LIBSSH2_ERROR_EAGAIN || rc == 0 ? Result{ERROR_INTERNET_CONNECTION_ABORTED, {}}
                                                     : outcome(rc);
    }
    const std::string offered = std::string(",") + methods + ",";
    auto offers = [&](std::string_view method) {
        std::string wanted(1, ',');
        wanted.append(method).push_back(',');
        return offered.find(wanted) != std::string::npos;
    };
    // Each way is logged as it is tried, never with what it sends.
    auto failedOn = [&](int rc) -> std::optional<Result> {
        if (rc == 0) {
            log_.event("Logged in as " + user);
            return Result{};
        }
        if (stopRequested() || connectionError(rc) || rc == LIBSSH2_ERROR_TIMEOUT)
            return outcome(rc);
        return std::nullopt;  // refused: the next way may still work
    };

    const std::string& password = settings_.password;
    if (!password.empty()) {
        if (offers("password")) {
            log_.event("Login by password: ********");
            const int rc =
                libssh2_userauth_password_ex(session, user.c_str(), userLength, password.c_str(),
                                             unsigned(password.size()), nullptr);
            if (auto done = failedOn(rc))
                return *done;
        }
        if (offers("keyboard-interactive")) {
            log_.event("Login by keyboard-interactive, every answer: ********");
            const int rc = libssh2_userauth_keyboard_interactive_ex(
                session, user.c_str(), userLength, &SftpConnection::answerPrompts);
            if (auto done = failedOn(rc))
                return *done;
        }
        return {ERROR_INTERNET_EXTENDED_ERROR, ServerReply{530, "Login incorrect."}};
    }

    if (offers("publickey")) {
        // The agent first, as ssh does, then the usual key files without a passphrase.
        if (const char* socket = std::getenv("SSH_AUTH_SOCK"); socket && *socket) {
            std::unique_ptr<LIBSSH2_AGENT, AgentDeleter> agent(libssh2_agent_init(session));
            if (agent && libssh2_agent_connect(agent.get()) == 0 &&
                libssh2_agent_list_identities(agent.get()) == 0) {
                libssh2_agent_publickey* identity = nullptr;
                while (libssh2_agent_get_identity(agent.get(), &identity, identity) == 0) {
                    log_.event(std::string("Login by key from the agent: ") +
                               (identity->comment ? identity->comment : ""));
                    const int rc = libssh2_agent_userauth(agent.get(), user.c_str(), identity);
                    if (auto done = failedOn(rc))
                        return *done;
                }
            }
        }
        const std::string folder = XdgPaths::homeFolder() + "/.ssh/";
        for (const char* name : kKeyFiles) {
            const std::string privateKey = folder + name;
            if (!fileExists(privateKey))
                continue;
            const std::string publicKey = privateKey + ".pub";
            log_.event("Login by key " + privateKey);
            const int rc = libssh2_userauth_publickey_fromfile_ex(
                session, user.c_str(), userLength,
                fileExists(publicKey) ? publicKey.c_str() : nullptr, privateKey.c_str(), "");
            if (auto done = failedOn(rc))
                return *done;
        }
    }
    return {ERROR_INTERNET_EXTENDED_ERROR,
            ServerReply{530, "Login incorrect: the server accepted none of the user's SSH keys."}};
}

void SftpConnection::answerPrompts(const char*, int, const char*, int, int promptCount,
                                   const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                                   LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract) {
    // Every prompt of a password login asks for the password; libssh2 frees the copies.
    const auto* connection = static_cast<const SftpConnection*>(*abstract);
    const std::string& password = connection->settings_.password;
    for (int i = 0; i < promptCount; ++i) {
        auto* copy = static_cast<char*>(std::malloc(password.size() + 1));
        if (!copy) {
            responses[i] = {nullptr, 0};
            continue;
        }
        std::memcpy(copy, password.c_str(), password.size() + 1);
        responses[i] = {copy, unsigned(password.size())};
    }
}

bool SftpConnection::connectionError(int rc) {
    switch (rc) {
        case LIBSSH2_ERROR_SOCKET_NONE:
        case LIBSSH2_ERROR_SOCKET_SEND:
        case LIBSSH2_ERROR_SOCKET_RECV:
        case LIBSSH2_ERROR_SOCKET_DISCONNECT:
        case LIBSSH2_ERROR_CHANNEL_CLOSED:
        case LIBSSH2_ERROR_CHANNEL_EOF_SENT:
        case LIBSSH2_ERROR_CHANNEL_FAILURE:
            return true;
        default:
            return false;
    }
}

}  // namespace tarvix::net
