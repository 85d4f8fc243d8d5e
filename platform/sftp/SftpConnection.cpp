// SftpConnection: one logged-in SSH connection speaking SFTP, and the operations made over it.
#include "platform/sftp/SftpConnection.h"

#include "platform/core/ErrorMap.h"
#include "platform/core/RemoteEntry.h"
#include "platform/core/RemotePath.h"
#include "platform/core/ThreadTrust.h"
#include "platform/files/DownloadFile.h"
#include "platform/files/UploadSource.h"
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
#include <new>

namespace tarvix::net {
namespace {

// libssh2 keeps up to four times the size asked for in flight on a read; a few MiB keep a fast
// link busy. Writes are pipelined over whatever part of the buffer is not yet acknowledged:
// libssh2 1.10 walks every unacknowledged piece on each call, so a deeper pipeline than a
// couple of MiB costs more than it gains (measured on loopback).
constexpr std::size_t kReadSize = 2u << 20;
constexpr std::size_t kWriteBuffer = 2u << 20;
// libssh2 takes no SFTP packet larger than this, so no name in a listing is longer.
constexpr std::size_t kMaxSftpPacket = 256u << 10;
// Names longer than this are left out of a listing: no system makes them, and no other
// operation could use one.
constexpr std::size_t kMaxNameBytes = 64u << 10;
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

bool connectionError(int rc) {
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

bool SftpConnection::begin() {
    cancelRequested_ = false;
    stop_ = Stop::None;
    localError_ = 0;
    payloadMoved_ = false;
    return !closed_;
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
    if (libssh2_userauth_authenticated(session))
        return {};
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
    auto failedOn = [&](int rc) -> std::optional<Result> {
        if (rc == 0)
            return Result{};
        if (stopRequested() || connectionError(rc) || rc == LIBSSH2_ERROR_TIMEOUT)
            return outcome(rc);
        return std::nullopt;  // refused: the next way may still work
    };

    const std::string& password = settings_.password;
    if (!password.empty()) {
        if (offers("password")) {
            const int rc =
                libssh2_userauth_password_ex(session, user.c_str(), userLength, password.c_str(),
                                             unsigned(password.size()), nullptr);
            if (auto done = failedOn(rc))
                return *done;
        }
        if (offers("keyboard-interactive")) {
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

template <typename Attempt>
SftpConnection::Result SftpConnection::perform(const ProgressCallback* progress,
                                               Attempt&& attempt) {
    progress_ = progress;
    {
        std::lock_guard lock(socketMutex_);
        busy_ = true;
    }
    struct NotBusy {
        SftpConnection* self;
        ~NotBusy() {
            std::lock_guard lock(self->socketMutex_);
            self->busy_ = false;
            self->progress_ = nullptr;
        }
    } notBusy{this};

    if (session_ && connectionLooksDead())
        drop(false);
    const bool reused = bool(session_);
    if (!session_) {
        Result connected = connect();
        if (connected.error != ERROR_SUCCESS)
            return connected;
    }
    // The receive timeout may have changed since the connection was made.
    libssh2_session_set_timeout(session_.get(), long(receiveTimeoutMs_.load()));
    int rc = attempt();
    // A connection that died while idle shows up only when used: once more on a fresh one, as
    // long as nothing moved.
    if (rc < 0 && reused && connectionError(rc) && !payloadMoved_ && stop_ == Stop::None &&
        !stopRequested()) {
        drop(false);
        Result connected = connect();
        if (connected.error != ERROR_SUCCESS)
            return connected;
        rc = attempt();
    }
    return outcome(rc);
}

SftpConnection::Result SftpConnection::outcome(int rc) {
    if (rc >= 0 && stop_ == Stop::None)
        return {};
    Result result;
    if (stop_ == Stop::Cancelled || stop_ == Stop::ProgressDeclined || stopRequested()) {
        result.error = ERROR_INTERNET_OPERATION_CANCELLED;
    } else if (stop_ == Stop::LocalFile) {
        result.error = localError_;
    } else if (stop_ == Stop::TooManyEntries || stop_ == Stop::WrongLength) {
        // Nothing was left half-way on the connection: it stays as good as before.
        return {stop_ == Stop::TooManyEntries ? ERROR_NOT_ENOUGH_MEMORY
                                              : ERROR_INTERNET_CONNECTION_ABORTED,
                {}};
    } else if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp_) {
        // The server said no; the connection is as good as before.
        return refusal(libssh2_sftp_last_error(sftp_.get()));
    } else if (rc == LIBSSH2_ERROR_TIMEOUT || rc == LIBSSH2_ERROR_SOCKET_TIMEOUT) {
        result.error = ERROR_INTERNET_TIMEOUT;
    } else if (connectionError(rc)) {
        result.error = ERROR_INTERNET_CONNECTION_ABORTED;
    } else {
        result.error = ERROR_INTERNET_INTERNAL_ERROR;
    }
    if (result.error != ERROR_INTERNET_OPERATION_CANCELLED && stop_ == Stop::None)
        result.detail = sessionMessage();
    // Whatever was in flight is abandoned with the connection; the next call starts afresh.
    drop(false);
    return result;
}

std::string SftpConnection::sessionMessage() const {
    char* message = nullptr;
    int length = 0;
    if (!session_)
        return {};
    libssh2_session_last_error(session_.get(), &message, &length, 0);
    return message && length > 0 ? std::string(message, std::size_t(length)) : std::string();
}

SftpConnection::Result SftpConnection::refusal(unsigned long status) const {
    struct Text {
        unsigned long status;
        int code;
        const char* text;
    };
    static constexpr Text texts[] = {
        {LIBSSH2_FX_EOF, 550, "End of file"},
        {LIBSSH2_FX_NO_SUCH_FILE, 550, "No such file"},
        {LIBSSH2_FX_PERMISSION_DENIED, 550, "Permission denied"},
        {LIBSSH2_FX_FAILURE, 550, "Failure"},
        {LIBSSH2_FX_BAD_MESSAGE, 501, "Bad message"},
        {LIBSSH2_FX_NO_CONNECTION, 421, "No connection"},
        {LIBSSH2_FX_CONNECTION_LOST, 421, "Connection lost"},
        {LIBSSH2_FX_OP_UNSUPPORTED, 502, "Operation unsupported"},
        {LIBSSH2_FX_INVALID_HANDLE, 550, "Invalid handle"},
        {LIBSSH2_FX_NO_SUCH_PATH, 550, "No such path"},
        {LIBSSH2_FX_FILE_ALREADY_EXISTS, 550, "File already exists"},
        {LIBSSH2_FX_WRITE_PROTECT, 550, "Write protected"},
        {LIBSSH2_FX_NO_MEDIA, 550, "No media"},
        {LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM, 552, "No space left on the server"},
        {LIBSSH2_FX_QUOTA_EXCEEDED, 552, "Quota exceeded"},
        {LIBSSH2_FX_UNKNOWN_PRINCIPAL, 550, "Unknown principal"},
        {LIBSSH2_FX_LOCK_CONFLICT, 550, "Lock conflict"},
        {LIBSSH2_FX_DIR_NOT_EMPTY, 550, "Folder not empty"},
        {LIBSSH2_FX_NOT_A_DIRECTORY, 550, "Not a folder"},
        {LIBSSH2_FX_INVALID_FILENAME, 553, "Invalid file name"},
        {LIBSSH2_FX_LINK_LOOP, 550, "Too many levels of symbolic links"},
    };
    for (const auto& entry : texts) {
        if (entry.status == status)
            return {ERROR_INTERNET_EXTENDED_ERROR, ServerReply{entry.code, entry.text}};
    }
    return {ERROR_INTERNET_EXTENDED_ERROR,
            ServerReply{550, "SFTP error " + std::to_string(status)}};
}

bool SftpConnection::reportProgress(std::uint64_t done, std::uint64_t total) {
    if (stopRequested()) {
        stop_ = Stop::Cancelled;
        abandonConnection();
        return false;
    }
    if (AskProgress(progress_, done, total))
        return true;
    stop_ = Stop::ProgressDeclined;
    abandonConnection();
    return false;
}

void SftpConnection::abandonConnection() {
    // Requests still in flight would be waited for when the file is closed; with the socket
    // shut down that close fails at once, and the connection is dropped afterwards.
    std::lock_guard lock(socketMutex_);
    if (socket_.valid())
        ::shutdown(socket_.get(), SHUT_RDWR);
}

std::string SftpConnection::remotePath(std::string_view name) const {
    return RemotePath::resolve(currentFolder_, name);
}

SftpConnection::Result SftpConnection::login(const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    if (session_)
        drop(true);
    return perform(progress, [] { return 0; });
}

SftpConnection::Result SftpConnection::changeFolder(std::string_view path,
                                                    const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    std::string resolved;
    bool notFolder = false;
    Result result = perform(progress, [&] {
        // The server resolves "..", links and the like; the folder kept is its answer. Asking
        // about the folder first gets the server's own words when it is missing.
        const std::string wanted = remotePath(path);
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        int rc = libssh2_sftp_stat_ex(sftp_.get(), wanted.data(), unsigned(wanted.size()),
                                      LIBSSH2_SFTP_STAT, &attributes);
        if (rc < 0)
            return rc;
        notFolder = (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
                    !LIBSSH2_SFTP_S_ISDIR(attributes.permissions);
        if (notFolder)
            return 0;
        std::vector<char> buffer(4096);
        rc = libssh2_sftp_symlink_ex(sftp_.get(), wanted.data(), unsigned(wanted.size()),
                                     buffer.data(), unsigned(buffer.size()), LIBSSH2_SFTP_REALPATH);
        if (rc < 0)
            return rc;
        resolved.assign(buffer.data(), std::size_t(rc));
        return 0;
    });
    if (result.error != ERROR_SUCCESS)
        return result;
    if (notFolder)
        return refusal(LIBSSH2_FX_NOT_A_DIRECTORY);
    currentFolder_ = resolved;
    return result;
}

// An SFTP listing tells links from folders as it is (the attributes are the links' own).
SftpConnection::Result SftpConnection::list(std::vector<RemoteEntry>& entries, bool /*markLinks*/,
                                            const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    std::vector<RemoteEntry> found;
    Result result = perform(progress, [&] {
        found.clear();
        Handle folder(libssh2_sftp_open_ex(sftp_.get(), currentFolder_.data(),
                                           unsigned(currentFolder_.size()), 0, 0,
                                           LIBSSH2_SFTP_OPENDIR));
        if (!folder)
            return libssh2_session_last_errno(session_.get());
        try {
            // A name longer than the buffer fails the call with the entry already taken: the
            // buffer holds any name a packet can carry, and a name too long to be of use is
            // then left out alone, never cut and never failing the folder.
            std::vector<char> name(kMaxSftpPacket);
            for (;;) {
                LIBSSH2_SFTP_ATTRIBUTES attributes{};
                const int length = libssh2_sftp_readdir_ex(folder.get(), name.data(), name.size(),
                                                           nullptr, 0, &attributes);
                if (length < 0)
                    return length;
                if (length == 0)
                    break;
                payloadMoved_ = true;
                if (std::size_t(length) > kMaxNameBytes)
                    continue;
                // The same bound as an FTP listing: a folder without end must not take all
                // the memory there is.
                if (found.size() == kMaxListingEntries) {
                    found = {};
                    stop_ = Stop::TooManyEntries;
                    return -1;
                }
                RemoteEntry entry;
                entry.name.assign(name.data(), std::size_t(length));
                if (entry.name == "." || entry.name == "..")
                    continue;
                if (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
                    entry.isDirectory = LIBSSH2_SFTP_S_ISDIR(attributes.permissions);
                    entry.isSymlink = LIBSSH2_SFTP_S_ISLNK(attributes.permissions);
                }
                if (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE)
                    entry.size = attributes.filesize;
                if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)
                    entry.modified = std::int64_t(attributes.mtime);
                found.push_back(std::move(entry));
                if (!reportProgress(found.size(), 0))
                    return -1;
            }
        } catch (const std::bad_alloc&) {
            found = {};
            stop_ = Stop::TooManyEntries;
            return -1;
        }
        return 0;
    });
    if (result.error == ERROR_SUCCESS)
        entries = std::move(found);
    return result;
}

int SftpConnection::downloadTo(const std::string& path, DownloadFile& file) {
    Handle remote(libssh2_sftp_open_ex(sftp_.get(), path.data(), unsigned(path.size()),
                                       LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE));
    if (!remote)
        return libssh2_session_last_errno(session_.get());
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    std::uint64_t total = 0;
    const bool sized = libssh2_sftp_fstat_ex(remote.get(), &attributes, 0) == 0 &&
                       (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE);
    if (sized)
        total = attributes.filesize;
    std::vector<char> buffer(kReadSize);
    std::uint64_t done = 0;
    if (!reportProgress(0, total))
        return -1;
    for (;;) {
        const ssize_t n = libssh2_sftp_read(remote.get(), buffer.data(), buffer.size());
        if (n < 0)
            return int(n);
        if (n == 0)
            break;
        payloadMoved_ = true;
        if (!file.write(buffer.data(), std::size_t(n))) {
            stop_ = Stop::LocalFile;
            abandonConnection();
            localError_ = int(ErrorMap::fromLocalErrno(file.error(), ErrorMap::LocalRole::Target));
            return -1;
        }
        done += std::uint64_t(n);
        if (!reportProgress(done, total))
            return -1;
    }
    // A server that ends early, or sends more than the size it gave, would otherwise pass for
    // complete and replace the user's file.
    if (sized && done != total) {
        stop_ = Stop::WrongLength;
        return -1;
    }
    return 0;
}

int SftpConnection::uploadFrom(UploadSource& source, const std::string& path) {
    if (source.bytesRead() != 0 && !source.rewind()) {
        stop_ = Stop::LocalFile;
        localError_ = int(ErrorMap::fromLocalErrno(source.error(), ErrorMap::LocalRole::Source));
        return -1;
    }
    Handle remote(libssh2_sftp_open_ex(sftp_.get(), path.data(), unsigned(path.size()),
                                       LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                                       0644, LIBSSH2_SFTP_OPENFILE));
    if (!remote)
        return libssh2_session_last_errno(session_.get());
    const std::uint64_t total = source.size();
    if (!reportProgress(0, total))
        return -1;
    // libssh2 sends all it is given, in pieces, and returns as soon as the first is
    // acknowledged; the rest must be offered again (it is not sent twice). Keeping the buffer
    // topped up keeps many writes in flight.
    std::vector<char> buffer(kWriteBuffer);
    std::size_t begin = 0, end = 0;
    bool atEnd = false;
    std::uint64_t done = 0;
    for (;;) {
        if (!atEnd && end - begin < kWriteBuffer / 2) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            while (end < buffer.size()) {
                const long n = source.read(buffer.data() + end, buffer.size() - end);
                if (n < 0) {
                    stop_ = Stop::LocalFile;
                    abandonConnection();
                    localError_ =
                        int(ErrorMap::fromLocalErrno(source.error(), ErrorMap::LocalRole::Source));
                    return -1;
                }
                if (n == 0) {
                    atEnd = true;
                    break;
                }
                end += std::size_t(n);
            }
        }
        if (begin == end && atEnd)
            break;
        const ssize_t n = libssh2_sftp_write(remote.get(), buffer.data() + begin, end - begin);
        if (n < 0)
            return int(n);
        payloadMoved_ = true;
        begin += std::size_t(n);
        done += std::uint64_t(n);
        if (!reportProgress(done, total))
            return -1;
    }
    // The server reports a failed write at the latest when the file is closed.
    LIBSSH2_SFTP_HANDLE* handle = remote.release();
    return libssh2_sftp_close_handle(handle);
}

SftpConnection::Result SftpConnection::download(std::string_view remoteName,
                                                const std::string& localPath, bool failIfExists,
                                                bool writeThrough, bool /*ascii*/,
                                                const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    DownloadFile file(localPath, writeThrough);
    if (!file.isOpen())
        return {ErrorMap::fromLocalErrno(file.error(), ErrorMap::LocalRole::Target), {}};
    const std::string path = remotePath(remoteName);
    Result result = perform(progress, [&] { return downloadTo(path, file); });
    if (result.error == ERROR_SUCCESS && !file.commit(writeThrough, failIfExists))
        result.error = ErrorMap::fromLocalErrno(file.error(), ErrorMap::LocalRole::Target);
    return result;
}

SftpConnection::Result SftpConnection::upload(const std::string& localPath,
                                              std::string_view remoteName, bool /*ascii*/,
                                              const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    UploadSource source(localPath);
    if (!source.isOpen())
        return {ErrorMap::fromLocalErrno(source.error(), ErrorMap::LocalRole::Source), {}};
    const std::string path = remotePath(remoteName);
    return perform(progress, [&] { return uploadFrom(source, path); });
}

SftpConnection::Result SftpConnection::makeFolder(std::string_view name,
                                                  const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    const std::string path = remotePath(name);
    return perform(progress, [&] {
        return libssh2_sftp_mkdir_ex(sftp_.get(), path.data(), unsigned(path.size()), 0755);
    });
}

SftpConnection::Result SftpConnection::rename(std::string_view from, std::string_view to,
                                              const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    const std::string source = remotePath(from);
    const std::string target = remotePath(to);
    return perform(progress, [&] {
        return libssh2_sftp_rename_ex(sftp_.get(), source.data(), unsigned(source.size()),
                                      target.data(), unsigned(target.size()),
                                      LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                          LIBSSH2_SFTP_RENAME_NATIVE);
    });
}

SftpConnection::Result SftpConnection::deleteFile(std::string_view name,
                                                  const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    const std::string path = remotePath(name);
    return perform(progress, [&] {
        return libssh2_sftp_unlink_ex(sftp_.get(), path.data(), unsigned(path.size()));
    });
}

SftpConnection::Result SftpConnection::removeFolder(std::string_view name,
                                                    const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    const std::string path = remotePath(name);
    return perform(progress, [&] {
        return libssh2_sftp_rmdir_ex(sftp_.get(), path.data(), unsigned(path.size()));
    });
}

}  // namespace tarvix::net
