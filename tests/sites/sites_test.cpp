// The sites file (mode, atomic replace, a damaged file left alone), FileZilla's site file and
// the recent servers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "session/sites/FileZillaImport.h"
#include "session/sites/RecentServers.h"
#include "session/sites/SiteStore.h"

using namespace tarvix::ui;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file reads as empty
// contents.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE in a void helper returns only from the helper; the calling test carries on after a
// failed open.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class SiteStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The file lies in a subfolder that does not exist yet, so save has to create tarvix-ftp
    // itself; tests that write the file directly create the folder with mkpath first.
    QString path = dir.path() + QStringLiteral("/tarvix-ftp/sites.json");
};

TEST_F(SiteStoreTest, SavedSitesComeBackAndOnlyTheOwnerMayReadThem) {
    // The two sites differ in every field: a scheme, bracketed IPv6 address and port against a
    // bare IPv4 address, set folders against empty ones, both values of each flag and connection
    // counts 4 and 1, so a swapped or dropped field shows in the comparison.
    Site a{"Work/Shop", "ftpes://[::1]:2121", "anna", "/pub", "/tmp", false, false, 4};
    Site b{"plain", "127.0.0.1", "bo", "", "", true, true, 1};
    SiteStore store(path);
    ASSERT_TRUE(store.save({a, b}));
    struct stat st {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Loading through a second SiteStore shows the sites come back from the file, not from state
    // held by the first store.
    const SiteStore::Loaded loaded = SiteStore(path).load();
    EXPECT_TRUE(loaded.error.isEmpty()) << loaded.error.toStdString();
    ASSERT_EQ(loaded.sites.size(), 2u);
    EXPECT_EQ(loaded.sites[0], a);
    EXPECT_EQ(loaded.sites[1], b);
    // Nothing beside the file: the replacement left no temporary behind.
    EXPECT_EQ(QDir(dir.path() + "/tarvix-ftp").entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(SiteStoreTest, NoFileIsNoSitesAndNoError) {
    // A missing file is the first-run case: an empty list and an empty error.
    const SiteStore::Loaded loaded = SiteStore(path).load();
    EXPECT_TRUE(loaded.sites.empty());
    EXPECT_TRUE(loaded.error.isEmpty());
}

TEST_F(SiteStoreTest, DamagedFileIsNamedWithItsLineAndNeverOverwritten) {
    QDir().mkpath(dir.path() + "/tarvix-ftp");
    const QByteArray damaged = "{\n  \"sites\": [\n    {\"name\": \"a\"},\n    {\"name\": \n";
    writeAll(path, damaged);
    SiteStore store(path);
    const SiteStore::Loaded loaded = store.load();
    EXPECT_TRUE(loaded.error.startsWith(path + ", line 5")) << loaded.error.toStdString();
    QString error;
    // Save must refuse while the file on disk does not parse, report why through error, and leave
    // the damaged bytes exactly as they were.
    EXPECT_FALSE(store.save({Site{"b", "h", "", "", "", true, true, 1}}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(path), damaged);
}

TEST_F(SiteStoreTest, ConnectionsStayInTheirRange) {
    QDir().mkpath(dir.path() + "/tarvix-ftp");
    // Out-of-range counts are clamped, not rejected: 99 becomes kMaxConnections, 0 becomes
    // kMinConnections, and both sites still load.
    writeAll(path, R"({"sites":[{"name":"a","server":"h","connections":99},
                                 {"name":"b","server":"h","connections":0}]})");
    const SiteStore::Loaded loaded = SiteStore(path).load();
    ASSERT_EQ(loaded.sites.size(), 2u);
    EXPECT_EQ(loaded.sites[0].connections, Site::kMaxConnections);
    EXPECT_EQ(loaded.sites[1].connections, Site::kMinConnections);
}

// Every protocol, folders nested, each way a password may be written.
const QByteArray kSiteManager = R"(<?xml version="1.0" encoding="UTF-8"?>
<FileZilla3 version="3.63.1" platform="*nix">
  <Servers>
    <Server>
      <Host>ftp.example.org</Host><Port>21</Port><Protocol>0</Protocol><Type>0</Type>
      <User>anna</User><Pass encoding="base64">c2VjcmV0IHdvcmQ=</Pass><Logontype>1</Logontype>
      <PasvMode>MODE_ACTIVE</PasvMode><Name>Top</Name>
      <RemoteDir>1 0 4 home 9 anna docs</RemoteDir><LocalDir>/home/anna/in</LocalDir>
    </Server>
    <Folder expanded="1">Work
      <Server>
        <Host>sftp.example.org</Host><Port>2222</Port><Protocol>1</Protocol>
        <User>bo</User><Pass encoding="crypt" pubkey="abc">ZW5jcnlwdGVk</Pass>
        <Name>Shell</Name>
      </Server>
      <Folder>Shop
        <Server><Host>::1</Host><Port>990</Port><Protocol>3</Protocol><Name>Till</Name></Server>
        <Server><Host>10.0.0.1</Host><Port>2121</Port><Protocol>4</Protocol><Name>Back</Name>
          <PasvMode>MODE_PASSIVE</PasvMode><Pass>plainpw</Pass></Server>
      </Folder>
      <Server><Host>old.example.org</Host><Port>21</Port><Protocol>6</Protocol>Old name</Server>
    </Folder>
  </Servers>
</FileZilla3>
)";

TEST(FileZillaImportTest, EveryProtocolFolderAndPasswordForm) {
    // The sample holds a top-level server, servers in a folder and in a folder nested inside it,
    // and one server whose name is bare text instead of a Name element.
    const FileZillaImport::Result r = FileZillaImport::parse(kSiteManager);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    struct Want {
        const char* name;
        const char* server;
        std::optional<QString> password;
        bool encrypted;
    };
    // Names join the enclosing folders with /. The expected server strings drop the port where it
    // is the scheme's usual one (21, 990) and keep it otherwise (2222, 2121). A base64 password is
    // expected decoded, an encrypted one gives no password but sets the flag, and a plain Pass
    // element is taken as written.
    const Want want[] = {
        {"Top", "ftp.example.org", QStringLiteral("secret word"), false},
        {"Work/Shell", "sftp://sftp.example.org:2222", std::nullopt, true},
        {"Work/Shop/Till", "ftps://[::1]", std::nullopt, false},
        {"Work/Shop/Back", "ftpes://10.0.0.1:2121", QStringLiteral("plainpw"), false},
        {"Work/Old name", "ftp://old.example.org", std::nullopt, false},
    };
    // Entries must come in document order, depth first, one per Server element.
    ASSERT_EQ(r.entries.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(r.entries[i].site.name, QString::fromUtf8(want[i].name));
        EXPECT_EQ(r.entries[i].site.server, QString::fromUtf8(want[i].server));
        EXPECT_EQ(r.entries[i].password, want[i].password);
        EXPECT_EQ(r.entries[i].passwordEncrypted, want[i].encrypted);
    }
    const Site& top = r.entries[0].site;
    EXPECT_EQ(top.user, "anna");
    // Top's MODE_ACTIVE must give passive false; Back, entry 3, has MODE_PASSIVE and must give
    // true.
    EXPECT_FALSE(top.passive);
    // RemoteDir holds length-prefixed segments, so "9 anna docs" is one nine-character segment
    // with a space in it, which gives /home/anna docs.
    EXPECT_EQ(top.remoteFolder, "/home/anna docs");
    EXPECT_EQ(top.localFolder, "/home/anna/in");
    EXPECT_TRUE(r.entries[3].site.passive);
}

// Every malformed input must fail as a whole with a reason, with no partial entries, even where
// servers before the fault parse: the cut-short file still holds Top and Shell, and a protocol-0
// server follows the one with protocol 5.
TEST(FileZillaImportTest, MalformedFileImportsNothingAndSaysWhy) {
    const struct {
        const char* name;
        QByteArray xml;
    } cases[] = {
        {"cut short", kSiteManager.left(kSiteManager.indexOf("<Folder>Shop"))},
        {"not FileZilla's", "<?xml version=\"1.0\"?><Other/>"},
        {"unknown protocol",
         "<FileZilla3><Servers><Server><Host>h</Host><Protocol>5</Protocol></Server>"
         "<Server><Host>g</Host><Protocol>0</Protocol></Server></Servers></FileZilla3>"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileZillaImport::Result r = FileZillaImport::parse(c.xml);
        EXPECT_TRUE(r.entries.empty());
        EXPECT_FALSE(r.error.isEmpty());
    }
}

// Per these cases, each segment is a count followed by that many characters, spaces included, so
// "6 a b  c" gives /a b  c. A count running past the end ("9 short"), an empty string or a
// non-number gives an empty path, "1 0" alone gives the root, and ABC in "8 3 ABC 3 dir" does not
// appear in the result.
TEST(FileZillaImportTest, RemoteDirDecoding) {
    const struct {
        const char* encoded;
        const char* path;
    } cases[] = {
        {"1 0 4 home 4 user", "/home/user"},
        {"1 0", "/"},
        {"1 0 6 a b  c", "/a b  c"},
        {"8 3 ABC 3 dir", "/dir"},
        {"", ""},
        {"1 0 9 short", ""},
        {"x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileZillaImport::decodeRemoteDir(QString::fromUtf8(c.encoded)),
                  QString::fromUtf8(c.path))
            << c.encoded;
}

// After 25 adds and host20 again, the list is host20, then host24 down to host5: 1 + 4 + 15 = 20
// entries. The two addresses carrying a user or password still make add return true, yet must not
// reach the front or the file.
TEST(RecentServersTest, KeepsTheLastTwentyNewestFirstWithoutCredentials) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/tarvix-ftp/recent";
    RecentServers recent(path);
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(recent.add(QStringLiteral("host%1").arg(i)));
    ASSERT_TRUE(recent.add("host20"));  // again: moves to the front, not twice
    ASSERT_TRUE(recent.add("ftp://user:pw@secret.example"));
    ASSERT_TRUE(recent.add("anna@host"));
    const QStringList list = recent.load();
    ASSERT_EQ(list.size(), RecentServers::kKept);
    EXPECT_EQ(list.front(), "host20");
    EXPECT_EQ(list[1], "host24");
    EXPECT_EQ(list.back(), "host5");
    EXPECT_FALSE(readAll(path).contains("pw"));
    EXPECT_FALSE(readAll(path).contains("anna"));
}

}  // namespace
