// Makes, checks and removes a decoy folder at the top of the filesystem.
#include "TopLevelDecoy.h"

#include "RandomText.h"
#include "TestFiles.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace tarvix::test {
namespace {

namespace fs = std::filesystem;

// name_ and the stale scan share this prefix, so the maker's pid always follows it directly.
constexpr std::string_view kPrefix = "tarvix-decoy-";

// Decoys whose maker died: "tarvix-decoy-PID-..." with no process PID. Nothing else at "/" is
// looked at beyond its name.
void removeStaleDecoys() {
    std::error_code error;
    // If "/" cannot be read, the error leaves the loop empty instead of throwing, and the
    // constructor goes on.
    for (const auto& entry : fs::directory_iterator("/", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kPrefix, 0) != 0)
            continue;
        // atoi stops at the '-' after the pid, so "tarvix-decoy-4242-RANDOM" gives 4242.
        const pid_t owner = pid_t(std::atoi(name.c_str() + kPrefix.size()));
        // Only ESRCH removes a folder. A pid that answers with EPERM belongs to a live process, so
        // that decoy stays.
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

void writeForEveryone(const fs::path& file, const std::string& text) {
    // The chmod afterwards is needed because the mode the file is created with is cut down by the
    // umask.
    writeBytes(file, text);
    ::chmod(file.c_str(), 0666);
}

}  // namespace

TopLevelDecoy::TopLevelDecoy()
    : name_(std::string(kPrefix) + std::to_string(::getpid()) + "-" + randomText(8)),
      path_(fs::path("/") / name_) {
    // The root check comes before the stale scan, so a process that is not root removes nothing at
    // "/".
    if (::geteuid() != 0)
        throw std::runtime_error("a decoy at \"/\" needs root");
    removeStaleDecoys();
    // mkdir fails on an existing name, so a folder that is already there is never taken over or
    // removed.
    if (::mkdir(path_.c_str(), 0777) != 0)
        throw std::runtime_error("cannot make " + path_.string());
    try {
        ::chmod(path_.c_str(), 0777);  // past the umask
        writeForEveryone(path_ / "decoy.txt",
                         "The decoy at the top: a client must not touch it.\n");
        fs::create_directory(path_ / "inner");
        ::chmod((path_ / "inner").c_str(), 0777);
        writeForEveryone(path_ / "inner" / "deep.txt", "Deeper in the decoy.\n");
        // The snapshot is taken last, after every file exists, so changes() compares against the
        // finished decoy. Modes are not recorded in it.
        original_ = snapshot();
    } catch (...) {
        std::error_code ignored;
        // Whatever part was made is removed before the error passes on.
        fs::remove_all(path_, ignored);
        throw;
    }
}

TopLevelDecoy::~TopLevelDecoy() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// If the folder is gone or has become a link, the map stays empty. changes() then reports every
// original entry, "." included, as gone.
TopLevelDecoy::Snapshot TopLevelDecoy::snapshot() const {
    Snapshot entries;
    std::error_code error;
    const auto top = fs::symlink_status(path_, error);
    if (!fs::is_directory(top))
        return entries;
    entries["."] = "folder";
    // The walk ends at the first error, for example a folder removed while it is being walked, and
    // keeps the entries seen so far.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Keys look like "inner/deep.txt", which is the form the report lines use.
        const std::string relative = it->path().lexically_relative(path_).string();
        const auto status = it->symlink_status();
        if (fs::is_symlink(status))
            entries[relative] = "link -> " + fs::read_symlink(it->path(), error).string();
        else if (fs::is_directory(status))
            entries[relative] = "folder";
        else
            entries[relative] = "file: " + readBytes(it->path());
    }
    return entries;
}

// Entries that are gone or changed come first, then entries that were added. Each group is in
// std::map key order, so the report is the same from run to run.
std::string TopLevelDecoy::changes() const {
    const Snapshot now = snapshot();
    std::string report;
    for (const auto& [entry, was] : original_) {
        const auto found = now.find(entry);
        if (found == now.end())
            report += entry + ": gone\n";
        else if (found->second != was)
            report += entry + ": changed\n";
    }
    for (const auto& [entry, is] : now)
        if (!original_.count(entry))
            report += entry + ": added\n";
    return report;
}

}  // namespace tarvix::test
