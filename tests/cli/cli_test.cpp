// The command line (ls, get, put) run as a child against real servers: pyftpdlib, vsftpd and
// OpenSSH's sshd on loopback; its exit codes, its output on pipes, its trust and its password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "CliProgram.h"
#include "FtpTestServer.h"
#include "SshTestServer.h"
#include "TestFiles.h"
#include "TopLevelDecoy.h"
#include "platform/ScratchFolder.h"

namespace tarvix::test {
namespace {

namespace fs = std::filesystem;

QStringList words(std::initializer_list<std::string> list) {
    QStringList result;
    for (const std::string& word : list)
        result.append(QString::fromStdString(word));
    return result;
}

// What every run must keep to: no password anywhere, no progress line on a pipe.
void expectClean(const CliResult& result, const std::string& password) {
    EXPECT_EQ(result.out.find(password), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(password), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << "a progress line on a pipe";
}

// --- usage, without any server

class CliUsage : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CliUsage, IsRefusedWithExitTwoAndAHint) {
    ScratchFolder home;
    CliProgram program(home.path());
    QStringList arguments;
    for (const std::string& word : GetParam())
        arguments.append(QString::fromStdString(word));
    const CliResult result = program.run(arguments);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("usage: tarvix-ftp"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
}

const std::vector<std::vector<std::string>> kBadCommandLines = {
    {"ls"},
    {"ls", "ftp://127.0.0.1/", "extra"},
    {"get", "ftp://127.0.0.1/a"},
    {"put", "a", "b", "c"},
    {"sync", "local", "ftp://127.0.0.1/"},
    {"sync", "--up", "--down", "local", "ftp://127.0.0.1/"},
    {"ls", "--bogus", "ftp://127.0.0.1/"},
    {"ls", "--trust"},
    {"ls", "--connections", "2", "ftp://127.0.0.1/"},
    {"get", "--connections", "0", "ftp://127.0.0.1/a", "b"},
    {"put", "--connections=x", "a", "ftp://127.0.0.1/"},
    {"ls", "--dry-run", "ftp://127.0.0.1/"},
    {"ls", "no-colon-here"},
    {"ls", "http://127.0.0.1/"},
    {"ls", "ftp://user:secret@127.0.0.1/"},
    {"ls", "ftp://bad host/"},
    {"ls", "no-such-site:/x"},
};

INSTANTIATE_TEST_SUITE_P(BadCommandLines, CliUsage, ::testing::ValuesIn(kBadCommandLines),
                         [](const auto& info) { return "Line" + std::to_string(info.index); });

TEST(CliHelp, NamesTheCommands) {
    ScratchFolder home;
    const CliResult result = CliProgram(home.path()).run({QStringLiteral("--help")});
    EXPECT_EQ(result.status, 0);
    for (const char* want :
         {"tarvix-ftp ls REMOTE", "tarvix-ftp get REMOTE LOCAL", "tarvix-ftp put LOCAL REMOTE",
          "tarvix-ftp sync", "--trust", "folders ending in '/'"})
        EXPECT_NE(result.out.find(want), std::string::npos) << want;
}

// --- against the real servers

enum class Kind { Pyftpdlib, Vsftpd, Sftp };

// One server of any kind, seen as the command line sees it.
class AnyServer {
public:
    explicit AnyServer(Kind kind) {
        if (kind == Kind::Sftp) {
            ssh_ = SshTestServer::start();
        } else {
            ftp_ = FtpTestServer::start(kind == Kind::Vsftpd ? ServerKind::Vsftpd
                                                             : ServerKind::Pyftpdlib);
        }
    }
    // The folder on disk where the server's login folder lies.
    fs::path disk() const { return ssh_ ? ssh_->home() : ftp_->root(); }
    // The URL of `relative` below the login folder.
    std::string url(const std::string& relative) const {
        if (ssh_)
            return "sftp://" + ssh_->user() + "@127.0.0.1:" + std::to_string(ssh_->port()) +
                   ssh_->home().string() + "/" + relative;
        return "ftp://" + ftp_->user() + "@" + ftp_->address() + "/" + relative;
    }
    std::string password() const { return ssh_ ? ssh_->password() : ftp_->password(); }
    // After files were put on disk: the server's user may read and write them.
    void handOver() const {
        if (ssh_)
            ssh_->giveToUser(ssh_->home());
    }
    // Trusts the SFTP server's host key as OpenSSH's own known_hosts in `home` would.
    void trustIn(const fs::path& home) const {
        if (ssh_)
            writeBytes(
                home / ".ssh" / "known_hosts",
                "[127.0.0.1]:" + std::to_string(ssh_->port()) + " " + ssh_->hostKeyLine() + "\n");
    }
    std::string hostKeyFingerprint() const { return ssh_->hostKeyFingerprint(); }
    std::string authority() const {
        return ssh_ ? "sftp://" + ssh_->user() + "@127.0.0.1:" + std::to_string(ssh_->port())
                    : "ftp://" + ftp_->user() + "@" + ftp_->address();
    }

private:
    std::unique_ptr<FtpTestServer> ftp_;
    std::unique_ptr<SshTestServer> ssh_;
};

class CliServer : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        server_ = std::make_unique<AnyServer>(GetParam());
        program_.setEnv("TARVIX_PASSWORD", server_->password());
        server_->trustIn(home_.path());
    }
    void TearDown() override {
        EXPECT_EQ(program_.filesHolding(server_->password()), std::vector<std::string>{});
    }
    CliResult run(std::initializer_list<std::string> list) {
        const CliResult result = program_.run(words(list));
        expectClean(result, server_->password());
        return result;
    }

    ScratchFolder home_;
    ScratchFolder local_;
    CliProgram program_{home_.path()};
    std::unique_ptr<AnyServer> server_;
};

TEST_P(CliServer, LsPrintsTheEntriesSortedWithFoldersMarked) {
    writeBytes(server_->disk() / "list" / "b.txt", "b");
    writeBytes(server_->disk() / "list" / "a" / "inside.txt", "a");
    writeBytes(server_->disk() / "list" / "c d.bin", "cd");
    server_->handOver();
    for (const std::string path : {"list", "list/"}) {
        const CliResult result = run({"ls", server_->url(path)});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "a/\nb.txt\nc d.bin\n");
        EXPECT_TRUE(result.err.empty()) << result.err;
    }
}

TEST_P(CliServer, GetFetchesAFileAndAFolderWithAllInside) {
    const std::string one = binaryPayload(200'000, 1);
    writeBytes(server_->disk() / "one.bin", one);
    writeBytes(server_->disk() / "tree" / "x.bin", payload(70'000, 2));
    writeBytes(server_->disk() / "tree" / "sub" / "y.bin", payload(5, 3));
    writeBytes(server_->disk() / "tree" / "empty" / ".keep", "");
    server_->handOver();

    // A new name, then into a folder that is there already.
    CliResult result = run({"get", server_->url("one.bin"), local_.file("got.bin")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readBytes(local_.path() / "got.bin"), one);
    result = run({"get", server_->url("tree"), local_.path().string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readBytes(local_.path() / "tree" / "x.bin"), payload(70'000, 2));
    EXPECT_EQ(readBytes(local_.path() / "tree" / "sub" / "y.bin"), payload(5, 3));
    EXPECT_TRUE(fs::is_directory(local_.path() / "tree" / "empty"));
    EXPECT_TRUE(result.out.empty()) << result.out;
}

TEST_P(CliServer, PutSendsAFileAndAFolderWithAllInside) {
    fs::create_directories(server_->disk() / "in");
    server_->handOver();
    const std::string one = binaryPayload(150'000, 4);
    writeBytes(local_.path() / "one.bin", one);
    writeBytes(local_.path() / "tree" / "x.bin", payload(80'000, 5));
    writeBytes(local_.path() / "tree" / "sub" / "y.bin", payload(7, 6));

    CliResult result = run({"put", local_.file("one.bin"), server_->url("in")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readBytes(server_->disk() / "in" / "one.bin"), one);
    result = run({"put", local_.file("one.bin"), server_->url("in/renamed.bin")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readBytes(server_->disk() / "in" / "renamed.bin"), one);
    result = run({"put", local_.file("tree"), server_->url("copy")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readBytes(server_->disk() / "copy" / "x.bin"), payload(80'000, 5));
    EXPECT_EQ(readBytes(server_->disk() / "copy" / "sub" / "y.bin"), payload(7, 6));
}

TEST_P(CliServer, AFailedItemExitsOneWithTheReasonAndTheRestGoesOn) {
    // The server cannot put a file where a folder of that name holds something, nor move that
    // folder aside: it is root's, in a folder anyone may add to but only root may rename in.
    const fs::path tree = server_->disk() / "dest" / "tree";
    writeBytes(tree / "bad.bin" / "keep.txt", "keep");
    server_->handOver();
    for (const fs::path& path : {tree, tree / "bad.bin", tree / "bad.bin" / "keep.txt"})
        ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    fs::permissions(tree, fs::perms::all | fs::perms::sticky_bit);
    writeBytes(local_.path() / "tree" / "good.bin", payload(1000, 7));
    writeBytes(local_.path() / "tree" / "bad.bin", payload(1000, 8));

    CliResult result = run({"put", local_.file("tree"), server_->url("dest")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(readBytes(server_->disk() / "dest" / "tree" / "good.bin"), payload(1000, 7));
    EXPECT_EQ(readBytes(server_->disk() / "dest" / "tree" / "bad.bin" / "keep.txt"), "keep");
    EXPECT_NE(result.err.find("could not upload '" + local_.file("tree/bad.bin") + "': "),
              std::string::npos)
        << result.err;
    if (GetParam() != Kind::Sftp) {
        EXPECT_NE(result.err.find("': 55"), std::string::npos)
            << "the server's reply: " << result.err;
    }

    result = run({"get", server_->url("no-such.bin"), local_.file("x")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("no such file or folder on the server"), std::string::npos)
        << result.err;
    result = run({"put", local_.file("missing"), server_->url("")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("no such file or folder here"), std::string::npos) << result.err;
}

TEST_P(CliServer, AWrongPasswordExitsOneWithoutShowingIt) {
    program_.setEnv("TARVIX_PASSWORD", "wrong-Secret-9");
    const CliResult result = run({"ls", server_->url("")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("could not connect"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("wrong-Secret-9"), std::string::npos) << result.err;
}

TEST_P(CliServer, NoPasswordAndNoTerminalIsAClearErrorNotAWait) {
    program_.unsetEnv("TARVIX_PASSWORD");
    const CliResult result = run({"ls", server_->url("")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("no password"), std::string::npos) << result.err;
}

// The pair of the sync tests: each kind of difference once. Times on whole minutes, so that
// a listing of minute precision shows them as they are.
void makePair(const fs::path& local, const fs::path& remote) {
    const std::time_t minute = 1'700'000'040;
    for (const fs::path& side : {local, remote}) {
        writeBytes(side / "same.txt", "same");
        setTime(side / "same.txt", minute);
    }
    writeBytes(local / "changed.txt", "longer here");
    writeBytes(remote / "changed.txt", "short");
    writeBytes(local / "new.txt", "new");
    writeBytes(local / "dir" / "inner.txt", "inner");
    writeBytes(remote / "gone.txt", "gone");
    writeBytes(remote / "rdir" / "x.txt", "x");
}

// Every file below `root` and what it holds; folders as "NAME/".
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = fs::relative(entry.path(), root).string();
        if (entry.is_directory())
            tree[path + "/"] = "";
        else
            tree[path] = readBytes(entry.path());
    }
    return tree;
}

TEST_P(CliServer, SyncDryRunPrintsThePlanSortedByPath) {
    makePair(local_.path(), server_->disk() / "pair");
    server_->handOver();
    // A link is never followed: left alone, and said on stderr.
    fs::create_symlink("same.txt", local_.path() / "link.txt");
    const auto before = treeOf(server_->disk() / "pair");
    CliResult result = run(
        {"sync", "--dry-run", "--up", "--delete", local_.path().string(), server_->url("pair")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("left alone 'link.txt': a link: not followed"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out,
              "upload changed changed.txt\n"
              "upload new dir/\n"
              "upload new dir/inner.txt\n"
              "delete remote gone.txt\n"
              "upload new new.txt\n"
              "delete remote rdir/\n"
              "delete remote rdir/x.txt\n");
    result = run({"sync", "--dry-run", "--down", local_.path().string(), server_->url("pair")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "download changed changed.txt\n"
              "download new gone.txt\n"
              "download new rdir/\n"
              "download new rdir/x.txt\n");
    result = run({"sync", "--dry-run", "--down", "--size-only", local_.path().string(),
                  server_->url("pair")});
    EXPECT_NE(result.out.find("download changed changed.txt\n"), std::string::npos);
    EXPECT_EQ(treeOf(server_->disk() / "pair"), before) << "a dry run changed the server";
}

TEST_P(CliServer, SyncMakesThePairTheSameAndDeletesLocallyToTheTrash) {
    makePair(local_.path(), server_->disk() / "pair");
    server_->handOver();
    // A link is left alone without failing the run (a cron job would fail for ever).
    fs::create_symlink("same.txt", local_.path() / "link.txt");
    CliResult result =
        run({"sync", "--up", "--delete", local_.path().string(), server_->url("pair")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(server_->disk() / "pair" / "link.txt")));
    fs::remove(local_.path() / "link.txt");
    EXPECT_EQ(treeOf(server_->disk() / "pair"), treeOf(local_.path()));
    result = run({"sync", "--dry-run", "--both", local_.path().string(), server_->url("pair")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "") << "the pair still differs";

    // Down with --delete: what the server lacks goes to the trash, not away.
    writeBytes(local_.path() / "extra.txt", "extra");
    result = run({"sync", "--down", "--delete", local_.path().string(), server_->url("pair")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(fs::exists(local_.path() / "extra.txt"));
    EXPECT_EQ(readBytes(program_.dataHome() / "Trash" / "files" / "extra.txt"), "extra");
}

// A server that logs its user in to a home folder (vsftpd's local users, OpenSSH without chroot):
// the folder a URL names is the home's, never the one of the same name at the top.
class CliHome : public ::testing::TestWithParam<Kind> {};

TEST_P(CliHome, AUrlsFolderIsTheHomesNotTheTops) {
    const TopLevelDecoy decoy;
    ScratchFolder programHome, local;
    CliProgram program(programHome.path());
    std::unique_ptr<FtpTestServer> ftp;
    std::unique_ptr<SshTestServer> ssh;
    fs::path home;
    std::string url, password;
    if (GetParam() == Kind::Sftp) {
        ssh = SshTestServer::start();
        home = ssh->home();
        password = ssh->password();
        url = "sftp://" + ssh->user() + "@127.0.0.1:" + std::to_string(ssh->port()) + "/~/" +
              decoy.name();
        writeBytes(programHome.path() / ".ssh" / "known_hosts",
                   "[127.0.0.1]:" + std::to_string(ssh->port()) + " " + ssh->hostKeyLine() + "\n");
    } else {
        ServerOptions options;
        options.homeUser = true;
        ftp = FtpTestServer::start(ServerKind::Vsftpd, options);
        home = ftp->root();
        password = ftp->password();
        url = "ftp://" + ftp->user() + "@" + ftp->address() + "/" + decoy.name();
    }
    const fs::path mine = home / decoy.name();
    writeBytes(mine / "decoy.txt", "home");
    writeBytes(mine / "inner" / "deep.txt", "home deep");
    if (ssh)
        ssh->giveToUser(mine);
    program.setEnv("TARVIX_PASSWORD", password);

    CliResult result = program.run(words({"ls", url}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "decoy.txt\ninner/\n");
    result = program.run(words({"get", url + "/inner/deep.txt", local.path().string()}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readBytes(local.path() / "deep.txt"), "home deep");

    writeBytes(local.path() / "decoy.txt", "mine, longer");
    result = program.run(words({"sync", "--up", "--delete", local.path().string(), url}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readBytes(mine / "decoy.txt"), "mine, longer");
    EXPECT_EQ(readBytes(mine / "deep.txt"), "home deep");
    EXPECT_FALSE(fs::exists(mine / "inner"));
    EXPECT_TRUE(decoy.untouched()) << decoy.changes();
    EXPECT_EQ(program.filesHolding(password), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Servers, CliHome, ::testing::Values(Kind::Vsftpd, Kind::Sftp),
                         [](const auto& info) {
                             return std::string(info.param == Kind::Vsftpd ? "vsftpdLocalUser"
                                                                           : "sftp");
                         });

INSTANTIATE_TEST_SUITE_P(Servers, CliServer,
                         ::testing::Values(Kind::Pyftpdlib, Kind::Vsftpd, Kind::Sftp),
                         [](const auto& info) {
                             return std::string(info.param == Kind::Pyftpdlib ? "pyftpdlib"
                                                : info.param == Kind::Vsftpd  ? "vsftpd"
                                                                              : "sftp");
                         });

// --- trust: refused with the fingerprint, accepted with --trust, then remembered

struct TrustCase {
    const char* name;
    bool sftp;
};

class CliTrust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(CliTrust, AnUnknownServerIsRefusedUntilItsFingerprintIsGiven) {
    std::unique_ptr<FtpTestServer> ftp;
    std::unique_ptr<SshTestServer> ssh;
    std::string url;
    std::string password;
    if (GetParam().sftp) {
        ssh = SshTestServer::start();
        url = "sftp://" + ssh->user() + "@127.0.0.1:" + std::to_string(ssh->port()) + "/";
        password = ssh->password();
    } else {
        ServerOptions options;
        options.tls = TlsKind::Explicit;
        ftp = FtpTestServer::start(ServerKind::Pyftpdlib, options);
        url = "ftpes://" + ftp->user() + "@" + ftp->address() + "/";
        password = ftp->password();
    }
    ScratchFolder home;
    CliProgram program(home.path());
    program.setEnv("TARVIX_PASSWORD", password);

    CliResult result = program.run(words({"ls", url}));
    expectClean(result, password);
    EXPECT_EQ(result.status, 1);
    const std::smatch found = [&] {
        std::smatch m;
        std::regex_search(result.err, m, std::regex("run again with --trust (\\S+)"));
        return m;
    }();
    ASSERT_EQ(found.size(), 2u) << result.err;
    const std::string fingerprint = found[1];
    if (ssh) {
        EXPECT_EQ(fingerprint, ssh->hostKeyFingerprint());
    }
    EXPECT_NE(result.err.find("fingerprint: " + fingerprint), std::string::npos) << result.err;
    if (ftp) {
        EXPECT_EQ(ftp->loginCount(), 0) << "a login was sent to a server not trusted";
    }

    // Another fingerprint is no answer.
    result = program.run(words({"ls", "--trust", ssh ? "SHA256:AAAA" : "00:11", url}));
    EXPECT_EQ(result.status, 1) << result.err;

    result = program.run(words({"ls", "--trust", fingerprint, url}));
    expectClean(result, password);
    EXPECT_EQ(result.status, 0) << result.err;
    // Remembered as the window's Yes would: the next run needs no --trust.
    result = program.run(words({"ls", url}));
    EXPECT_EQ(result.status, 0) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Servers, CliTrust,
                         ::testing::Values(TrustCase{"ftpes", false}, TrustCase{"sftp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvix::test
