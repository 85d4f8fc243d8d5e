// CommandLine: the words of "tarvix-ftp ls|get|put|sync ..." read into one command, or why they
// make none. No network and no files: the runner acts on what this gives.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "transfer/sync/SyncAction.h"

namespace tarvix::ui {

struct CommandLine {
    enum class Verb { Ls, Get, Put, Sync };
    Verb verb = Verb::Ls;
    // ls: {REMOTE}; get: {REMOTE, LOCAL}; put and sync: {LOCAL, REMOTE}.
    QStringList operands;
    // The certificate's or host key's fingerprint the user accepts; empty: none.
    QString trust;
    int connections = 0;  // 0: the site's count, else the engine's default
    bool dryRun = false;
    SyncOptions sync;

    // Whether argv[1] names one of the commands: then the program runs without a window.
    static bool isCommand(const QString& word);
    // The arguments after the program's name. nullopt with `error` set (one line) on bad usage.
    static std::optional<CommandLine> parse(const QStringList& arguments, QString* error);
    // The one-line hint shown after a usage error, for the command named (all when unknown).
    static QString usage(const QString& verb);
    // The commands' part of --help.
    static QString helpText();
};

}  // namespace tarvix::ui
