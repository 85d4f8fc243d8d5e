// CommandLine: the command words and their options.
#include "main/cli/CommandLine.h"

#include "session/sites/Site.h"

namespace tarvix::ui {

namespace {

struct VerbWord {
    const char* word;
    CommandLine::Verb verb;
    int operands;
    const char* usage;
};

constexpr VerbWord kVerbs[] = {
    {"ls", CommandLine::Verb::Ls, 1, "tarvix-ftp ls [--trust FINGERPRINT] REMOTE"},
    {"get", CommandLine::Verb::Get, 2,
     "tarvix-ftp get [--trust FINGERPRINT] [--connections N] REMOTE LOCAL"},
    {"put", CommandLine::Verb::Put, 2,
     "tarvix-ftp put [--trust FINGERPRINT] [--connections N] LOCAL REMOTE"},
    {"sync", CommandLine::Verb::Sync, 2,
     "tarvix-ftp sync [--dry-run] [--delete] [--size-only] (--up|--down|--both) "
     "[--trust FINGERPRINT] [--connections N] LOCAL REMOTE"},
};

const VerbWord* findVerb(const QString& word) {
    for (const VerbWord& v : kVerbs)
        if (word == QLatin1String(v.word))
            return &v;
    return nullptr;
}

}  // namespace

bool CommandLine::isCommand(const QString& word) {
    return findVerb(word) != nullptr;
}

QString CommandLine::usage(const QString& verb) {
    if (const VerbWord* v = findVerb(verb))
        return QStringLiteral("usage: ") + QLatin1String(v->usage);
    return QStringLiteral("usage: tarvix-ftp ls|get|put|sync ... (see tarvix-ftp --help)");
}

std::optional<CommandLine> CommandLine::parse(const QStringList& arguments, QString* error) {
    // Only the first argument can name the command, so "--trust X ls" fails as "no command given"
    // even though "ls" appears later.
    const VerbWord* verb = arguments.isEmpty() ? nullptr : findVerb(arguments.first());
    if (!verb) {
        *error = QStringLiteral("no command given");
        return std::nullopt;
    }
    CommandLine command;
    command.verb = verb->verb;
    // `sync` gates the sync-only flags; `transfers` makes --connections take a value for get, put
    // and sync only, so for ls it falls through as an unknown option.
    const bool sync = verb->verb == Verb::Sync;
    const bool transfers = verb->verb != Verb::Ls;
    // Counts every --up, --down or --both seen, so repeating the same flag ("--up --up") also
    // counts 2 and fails the check after the loop.
    int directions = 0;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString word = arguments[i];
        // Operands are words after the first "--", words not starting with "--" (so "-x" and "-"
        // count as operands), and a second "--". The first "--" is only consumed and ends option
        // parsing.
        if (optionsEnded || !word.startsWith(QLatin1String("--")) || word == QLatin1String("--")) {
            if (!optionsEnded && word == QLatin1String("--"))
                optionsEnded = true;
            else
                command.operands.append(word);
            continue;
        }
        // "--name=value" and "--name value" alike.
        std::optional<QString> value;
        // Splits at the first '=' only: "--trust=a=b" gives the value "a=b". Since the word starts
        // with "--", a found '=' is always past index 1; "--trust=" gives an empty value that the
        // trust check below rejects.
        if (const qsizetype eq = word.indexOf(QLatin1Char('=')); eq > 0) {
            value = word.mid(eq + 1);
            word = word.left(eq);
        }
        const bool takesValue = word == QLatin1String("--trust") ||
                                (transfers && word == QLatin1String("--connections"));
        // The separate-word form takes the next argument whatever it looks like: "--trust --up"
        // makes "--up" the fingerprint.
        if (takesValue && !value) {
            if (i + 1 >= arguments.size()) {
                *error = word + QStringLiteral(" needs a value");
                return std::nullopt;
            }
            value = arguments[++i];
        } else if (!takesValue && value) {
            *error = word + QStringLiteral(" takes no value");
            return std::nullopt;
        }
        if (word == QLatin1String("--trust")) {
            // Trimmed before the emptiness check, so "--trust ' '" is rejected. A repeated --trust
            // overwrites the earlier one.
            command.trust = value->trimmed();
            if (command.trust.isEmpty()) {
                *error = QStringLiteral("--trust needs a fingerprint");
                return std::nullopt;
            }
        } else if (takesValue) {
            bool number = false;
            // Both non-numbers ("abc") and numbers outside Site's range (for example 0 when the
            // minimum is 1) give the same error. A repeated flag keeps the last value.
            command.connections = value->toInt(&number);
            if (!number || command.connections < Site::kMinConnections ||
                command.connections > Site::kMaxConnections) {
                *error = QStringLiteral("--connections takes a number from %1 to %2")
                             .arg(Site::kMinConnections)
                             .arg(Site::kMaxConnections);
                return std::nullopt;
            }
        } else if (sync && word == QLatin1String("--dry-run")) {
            command.dryRun = true;
        } else if (sync && word == QLatin1String("--delete")) {
            command.sync.deleteExtra = true;
        } else if (sync && word == QLatin1String("--size-only")) {
            command.sync.sizeOnly = true;
        } else if (sync && word == QLatin1String("--up")) {
            // Each direction flag overwrites `direction`, but the count check after the loop
            // allows only one flag in total.
            command.sync.direction = SyncOptions::Direction::Upload;
            ++directions;
        } else if (sync && word == QLatin1String("--down")) {
            command.sync.direction = SyncOptions::Direction::Download;
            ++directions;
        } else if (sync && word == QLatin1String("--both")) {
            command.sync.direction = SyncOptions::Direction::Both;
            ++directions;
        } else {
            *error = QStringLiteral("unknown option ") + word;
            return std::nullopt;
        }
    }
    if (sync && directions != 1) {
        *error = QStringLiteral("sync needs one of --up, --down or --both");
        return std::nullopt;
    }
    // The count must match the table exactly. For example "get a" gives "get takes two places, not
    // 1".
    if (command.operands.size() != verb->operands) {
        *error =
            QStringLiteral("%1 takes %2, not %3")
                .arg(QLatin1String(verb->word), verb->operands == 1 ? QStringLiteral("one place")
                                                                    : QStringLiteral("two places"))
                .arg(command.operands.size());
        return std::nullopt;
    }
    // Catches operands passed as an empty word, such as '' from the shell, which the count check
    // lets through.
    for (const QString& operand : command.operands)
        if (operand.isEmpty()) {
            *error = QStringLiteral("an empty place");
            return std::nullopt;
        }
    return command;
}

QString CommandLine::helpText() {
    return QStringLiteral(
        "\nCommands (no window, no display needed):\n"
        "  tarvix-ftp ls REMOTE            the folder's entries, one a line, folders ending in "
        "'/'\n"
        "  tarvix-ftp get REMOTE LOCAL     download a file or a folder with all inside it\n"
        "  tarvix-ftp put LOCAL REMOTE     upload a file or a folder with all inside it\n"
        "  tarvix-ftp sync (--up|--down|--both) [--dry-run] [--delete] [--size-only] LOCAL "
        "REMOTE\n"
        "                                  bring a folder pair up to date; --dry-run prints the\n"
        "                                  plan: 'upload new|upload changed|download new|\n"
        "                                  download changed|delete remote|delete local PATH'\n"
        "  Each takes --trust FINGERPRINT (accept that certificate or host key) and get, put\n"
        "  and sync --connections N (1 to 10; else the site's count, or 4).\n"
        "  REMOTE is SITE:/path (a saved site) or ftp://user@host[:port]/path (ftps://,\n"
        "  ftpes://, sftp:// alike). As with curl, an FTP URL's path is below the login\n"
        "  folder (ftp://host/%2Fsrv for /srv) and an SFTP URL's is absolute (sftp://host/~/\n"
        "  for the home). get and put: a LOCAL or REMOTE folder that exists\n"
        "  already receives the item under its own name. sync: folders end in '/'; what\n"
        "  it will not touch (links, names that are not plain) is said on stderr.\n"
        "  The password comes from the keyring (a saved site), else TARVIX_PASSWORD,\n"
        "  else a prompt on the terminal.\n"
        "  Exit status: 0 done, 1 an item failed (each said on stderr), 2 bad usage.\n");
}

}  // namespace tarvix::ui
