// The command line with a saved site: its server, user and folder from the sites file, its
// password from the real keyring (GNOME Keyring in a bus of its own, see with_keyring.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CliProgram.h"
#include "FtpTestServer.h"
#include "TestFiles.h"
#include "platform/ScratchFolder.h"
#include "session/sites/SiteKeyring.h"
#include "session/sites/SiteStore.h"

namespace tarvix::test {
namespace {

namespace fs = std::filesystem;
using tarvix::ui::Site;
using tarvix::ui::SiteKeyring;
using tarvix::ui::SiteStore;

class CliSite : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = FtpTestServer::start(ServerKind::Pyftpdlib);
        writeBytes(server_->root() / "docs" / "a.txt", "alpha");
        writeBytes(server_->root() / "docs" / "sub" / "b.txt", "beta");
        Site site;
        site.name = kSite;
        site.server = QString::fromStdString(server_->address());
        site.user = QString::fromStdString(server_->user());
        site.remoteFolder = QStringLiteral("/docs");
        site.connections = 2;
        SiteStore store(
            QString::fromStdString((program_.configHome() / "tarvix-ftp" / "sites.json").string()));
        ASSERT_TRUE(store.save({site}));
    }
    // The password lives in the keyring alone: no file of the program's holds it.
    void TearDown() override {
        EXPECT_EQ(program_.filesHolding(server_->password()), std::vector<std::string>{});
    }
    CliResult run(const QStringList& arguments) {
        const CliResult result = program_.run(arguments);
        EXPECT_EQ(result.out.find(server_->password()), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find(server_->password()), std::string::npos) << result.err;
        return result;
    }

    // A name with a space, as sites are named.
    static inline const QString kSite = QStringLiteral("Work box");
    ScratchFolder home_;
    ScratchFolder local_;
    CliProgram program_{home_.path()};
    std::unique_ptr<FtpTestServer> server_;
};

TEST_F(CliSite, ThePasswordComesFromTheKeyringAndThePathFromTheSite) {
    SiteKeyring keyring;
    ASSERT_TRUE(keyring.store(kSite, QString::fromStdString(server_->password())).ok);

    // No path: the site's own folder.
    CliResult result = run({QStringLiteral("ls"), kSite + QStringLiteral(":")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "a.txt\nsub/\n");
    result = run({QStringLiteral("get"), kSite + QStringLiteral(":/docs/sub"),
                  QString::fromStdString(local_.path().string())});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readBytes(local_.path() / "sub" / "b.txt"), "beta");
    EXPECT_TRUE(keyring.remove(kSite).ok);
}

TEST_F(CliSite, WithoutAKeyringEntryTheEnvironmentGivesThePassword) {
    CliResult result = run({QStringLiteral("ls"), kSite + QStringLiteral(":/docs")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("no password"), std::string::npos) << result.err;
    program_.setEnv("TARVIX_PASSWORD", server_->password());
    result = run({QStringLiteral("ls"), kSite + QStringLiteral(":/docs")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "a.txt\nsub/\n");
}

}  // namespace
}  // namespace tarvix::test
