// CliRunner: carries out one command of the command line (ls, get, put, sync) on the transfer
// engine, with a saved site or a URL, and tells the outcome as scripts want it: results on
// stdout, failures on stderr, a progress line only on a terminal, and the exit status.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/cli/CliTrust.h"
#include "main/cli/CommandLine.h"
#include "platform/api/modWinInet.h"
#include "transfer/TransferBatch.h"
#include "transfer/engine/TransferEngine.h"
#include "transfer/sync/SyncAction.h"

namespace tarvix::ui {

class CliRunner {
public:
    static constexpr int kDone = 0;
    static constexpr int kFailed = 1;
    static constexpr int kBadUsage = 2;

    explicit CliRunner(CommandLine command);
    ~CliRunner();
    CliRunner(const CliRunner&) = delete;
    CliRunner& operator=(const CliRunner&) = delete;

    // Needs a QCoreApplication (the keyring's calls wait in an event loop). Returns the exit
    // status.
    int run();

private:
    // Fills settings_ and remotePath_ from the REMOTE operand; a status when it cannot.
    std::optional<int> resolveRemote(const QString& operand);
    std::optional<int> findPassword(const QString& site);
    std::optional<int> connect();
    int list();
    int get(const QString& local);
    int put(const QString& local);
    int sync(const QString& local);
    // The local deletions of a synchronisation, to the desktop's trash; false when any failed.
    bool trashLocal(const std::vector<SyncAction>& actions, const std::string& localRoot);
    // Runs the items on the engine; false when any failed (each said on stderr).
    bool transfer(std::vector<BatchItem> items);
    // The server's entry at remotePath_: nullopt when its folder has none of that name;
    // `failure` set when its folder cannot be listed.
    std::optional<TransferBatch::Entry> remoteEntry(std::optional<BatchFailure>& failure);

    void fail(const std::string& text);
    void failItem(const std::string& what, const std::string& path, const BatchFailure& failure);

    CommandLine command_;
    CliTrust trust_;
    TransferEngine::Settings settings_;
    std::string remotePath_;
    tarvix::net::HINTERNET session_ = 0;
    tarvix::net::HINTERNET connection_ = 0;
};

}  // namespace tarvix::ui
