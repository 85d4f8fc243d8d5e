// Adds and removes a system user for a test run with useradd, chpasswd and userdel.
#include "SystemUser.h"

#include "RandomText.h"
#include "RunProgram.h"
#include "TestFiles.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tarvix::test {
namespace {

namespace fs = std::filesystem;

// The user's comment field: tells a later run whose user it is.
constexpr std::string_view kMarker = "tarvix-test pid ";

// The same removal serves this run's own user and the users of dead runs, so no step can throw:
// userdel's exit status is not checked, and remove_all reports through an error_code. That keeps
// both the destructor and the constructor's catch path from throwing.
void removeUser(const std::string& name, const fs::path& home) {
    // -f: a server's session process may still be on its way out.
    runProgram({"userdel", "-f", name});
    std::error_code ignored;
    if (home.filename() == name)  // only a home made here
        fs::remove_all(home, ignored);
}

// Signal 0 only probes whether a process exists. kill succeeds, or fails with EPERM, when some
// process, possibly another user's, has that pid. Only ESRCH and other errors count as not
// running.
bool running(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

// name_ and home_ are set before the body runs. So removeStale, useradd and removeUser all see the
// final name, and home_ ends in that name, as removeUser requires.
SystemUser::SystemUser(const fs::path& homeParent, const std::string& password)
    : name_("tvx" + randomText(9)),
      password_(
          password.empty()
              ? randomText(24, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
              : password),
      home_(homeParent / name_) {
    // chpasswd reads one name:password pair per line. A line end in the password would cut the
    // pair in two.
    if (password_.find('\n') != std::string::npos)
        throw std::runtime_error("a system user's password cannot hold a line end");
    // Leftovers of killed runs go before a new user is added, so they never pile up from run to
    // run.
    removeStale();
    // For example, pid 4242 gives the comment "tarvix-test pid 4242". removeStale later reads that
    // number back to decide whether the user is stale.
    const std::string comment = std::string(kMarker) + std::to_string(::getpid());
    // -M makes no home here, because it is made below and then given to the user. -N makes no
    // group of the user's own.
    if (runProgram({"useradd", "-M", "-N", "-c", comment, "-d", home_.string(), "-s", "/bin/sh",
                    name_}) != 0)
        throw std::runtime_error("useradd failed");
    try {
        // The password goes through a pipe, never the command line.
        if (runProgram({"chpasswd"}, name_ + ":" + password_ + "\n") != 0)
            throw std::runtime_error("chpasswd failed");
        // The uid and gid are read back because useradd picks them. giveTo needs them.
        const passwd* entry = ::getpwnam(name_.c_str());
        if (!entry)
            throw std::runtime_error("useradd made no user " + name_);
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
        fs::create_directory(home_);
        giveTo(home_);
        ::chmod(home_.c_str(), 0755);
    } catch (...) {
        // No destructor runs when a constructor throws, so a failure after useradd removes the
        // half-made user here before rethrowing.
        removeUser(name_, home_);
        throw;
    }
}

SystemUser::~SystemUser() {
    removeUser(name_, home_);
}

void SystemUser::giveTo(const fs::path& path) const {
    // lchown changes a link itself, never its target. The iterator below does not follow links
    // into folders, so giving away a tree stays inside it.
    const auto give = [this](const fs::path& item) {
        if (::lchown(item.c_str(), uid_, gid_) != 0)
            throw std::runtime_error("cannot give " + item.string() + " to " + name_);
    };
    give(path);
    // symlink_status makes a link to a folder count as a link, so only a real folder is walked.
    if (fs::is_directory(fs::symlink_status(path)))
        for (const auto& item : fs::recursive_directory_iterator(path))
            give(item.path());
}

void SystemUser::removeStale() {
    // name:password:uid:gid:comment:home:shell
    std::istringstream lines(readBytes("/etc/passwd"));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ':');)
            fields.push_back(field);
        // A line is used only when it has at least six fields and its comment starts with the
        // marker. Field 0 is the name and field 5 is the home.
        if (fields.size() < 6 || fields[4].rfind(kMarker, 0) != 0)
            continue;
        // atoi reads the digits after the marker. A comment with no number gives 0, which the
        // owner > 0 check then skips.
        const pid_t owner = pid_t(std::atoi(fields[4].c_str() + kMarker.size()));
        if (owner > 0 && !running(owner))
            removeUser(fields[0], fields[5]);
    }
}

}  // namespace tarvix::test
