// Opening and logging in a connection of the engine's settings.
#include "transfer/engine/EngineLogin.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace tarvix::ui {

using namespace tarvix::net;

namespace {

constexpr const char* kAgent = "vb wininet";

// `text` is a lowercased copy, so `word` must be given in lower case: "Too Many Connections"
// matches "too many".
bool mentions(std::string text, std::string_view word) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text.find(word) != std::string::npos;
}

}  // namespace

OwnedHandle EngineLogin::openSession(const TransferEngine::Settings& settings) {
    // An empty proxy string means a direct session.
    const bool direct = settings.proxy.empty();
    OwnedHandle session(InternetOpenA(kAgent,
                                      direct ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PROXY,
                                      direct ? nullptr : settings.proxy.c_str(), nullptr, 0));
    // The log is handed over only when the session opened and the log is set; its address and size
    // go to the option.
    if (session.get() != 0 && settings.log)
        InternetSetOptionA(session.get(), INTERNET_OPTION_TARVIX_LOG, &settings.log,
                           sizeof settings.log);
    return session;
}

OwnedHandle EngineLogin::connect(HINTERNET session, const TransferEngine::Settings& settings,
                                 BatchFailure& failure, DWORD& replyCode) {
    // Cleared first so that a successful login leaves 0.
    replyCode = 0;
    OwnedHandle connection(InternetConnectA(session, settings.server.c_str(),
                                            INTERNET_INVALID_PORT_NUMBER, settings.user.c_str(),
                                            settings.password.c_str(), INTERNET_SERVICE_FTP,
                                            settings.passive ? INTERNET_FLAG_PASSIVE : 0, 0));
    if (connection.get() == 0)
        failure = TransferBatch::layerFailure("InternetConnect", &replyCode);
    return connection;
}

bool EngineLogin::refusedForLoad(const BatchFailure& failure, DWORD replyCode) {
    // A 421 always counts as refusal for load.
    if (replyCode == 421)
        return true;
    // A 530 counts only when its text speaks of too many connections; any other 530 is treated as
    // an ordinary failed login.
    if (replyCode == 530)
        return mentions(failure.detail, "too many") || mentions(failure.detail, "connections");
    // Failing those reply codes, only a connection that could not be made, was aborted or was
    // reset counts.
    return failure.error == ERROR_INTERNET_CANNOT_CONNECT ||
           failure.error == ERROR_INTERNET_CONNECTION_ABORTED ||
           failure.error == ERROR_INTERNET_CONNECTION_RESET;
}

}  // namespace tarvix::ui
