// CliProgram: runs the built tarvix-ftp as a child with pipes on stdout and stderr, in a session
// of its own (no terminal to prompt at) and with a HOME and XDG folders of the test's own.
#pragma once

#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvix::test {

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

class CliProgram {
public:
    explicit CliProgram(std::filesystem::path home) : home_(std::move(home)) {
        for (const char* dir : {"config", "data", "cache", "state"})
            std::filesystem::create_directories(home_ / dir);
    }

    const std::filesystem::path& home() const { return home_; }
    // Files under the program's HOME (its sites, settings, queue, known hosts, caches) that hold
    // `secret`; empty when none does.
    std::vector<std::string> filesHolding(const std::string& secret) const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home_)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            if (bytes.find(secret) != std::string::npos)
                found.push_back(entry.path().string());
        }
        return found;
    }
    std::filesystem::path configHome() const { return home_ / "config"; }
    std::filesystem::path dataHome() const { return home_ / "data"; }

    // Variables for every run (TARVIX_PASSWORD, say); an empty value is set as empty.
    void setEnv(const std::string& name, const std::string& value) { env_[name] = value; }
    void unsetEnv(const std::string& name) { env_.erase(name); }

    CliResult run(const QStringList& arguments) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Nothing of the test's own desktop or password may reach the child.
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TARVIX_PASSWORD", "TARVIX_CA_FILE"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home_.string()));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(configHome()));
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dataHome()));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(home_ / "cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(home_ / "state"));
        for (const auto& [name, value] : env_)
            env.insert(QString::fromStdString(name), QString::fromStdString(value));
        QProcess process;
        process.setProcessEnvironment(env);
        // A session of its own: no controlling terminal, as under cron.
        process.setChildProcessModifier([] { ::setsid(); });
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral(TARVIX_PROGRAM), arguments);
        if (!process.waitForStarted() || !process.waitForFinished(-1))
            throw std::runtime_error("tarvix-ftp did not run");
        CliResult result;
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput().toStdString();
        result.err = process.readAllStandardError().toStdString();
        return result;
    }

private:
    std::filesystem::path home_;
    std::map<std::string, std::string> env_;
};

}  // namespace tarvix::test
