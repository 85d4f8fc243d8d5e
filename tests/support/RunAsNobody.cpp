// Re-runs the current GoogleTest case as "nobody" (see RunAsNobody.h).
#include "RunAsNobody.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarvix::test {

namespace {

// The uid and gid the rerun child switches to; the header names this user "nobody".
constexpr uid_t kNobody = 65534;
namespace fs = std::filesystem;

// A folder under /tmp that the unprivileged user may read, removed at the end.
class SharedFolder {
public:
    // mkdtemp fills in the six X's of the pattern in place, so path_ takes the real name only
    // after it succeeds; mode 0755 then lets the unprivileged child enter and read the folder.
    SharedFolder() {
        char pattern[] = "/tmp/tarvix-nobody-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("cannot make a folder in /tmp");
        path_ = pattern;
        ::chmod(pattern, 0755);
    }
    // Errors are ignored so the destructor never throws; the folder goes with everything copied
    // into it.
    ~SharedFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// LSAN_OPTIONS with its suppressions file (if any) copied into `folder`: LeakSanitizer stops
// the program when it cannot read that file.
std::string leakOptionsFor(const fs::path& folder) {
    // For LSAN_OPTIONS "a=1:suppressions=/x/s.supp:b=2", start points just past "suppressions=",
    // end at the next colon, file is "/x/s.supp", and the result is
    // "a=1:suppressions=<folder>/lsan.supp:b=2"; without the key the options come back unchanged,
    // empty when unset.
    const char* set = std::getenv("LSAN_OPTIONS");
    std::string options = set ? set : "";
    const std::string key = "suppressions=";
    const auto at = options.find(key);
    if (at == std::string::npos)
        return options;
    const auto start = at + key.size();
    const auto end = options.find(':', start);
    // With no colon after the path, npos as the length takes the rest of the string.
    const fs::path file = options.substr(start, end == std::string::npos ? end : end - start);
    const fs::path copy = folder / "lsan.supp";
    fs::copy_file(file, copy);
    ::chmod(copy.c_str(), 0644);
    return options.replace(start, file.string().size(), copy.string());
}

}  // namespace

bool runsAsRoot() {
    return ::geteuid() == 0;
}

int rerunCurrentTestAsNobody() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test)
        throw std::logic_error("no test is running");
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // Declared before the fork, so its destructor removes the copied program only after waitpid
    // below has returned.
    const SharedFolder folder;
    const fs::path program = folder.path() / "test-program";
    // /proc/self/exe is the running test binary itself, copied where the unprivileged user can
    // execute it.
    fs::copy_file("/proc/self/exe", program);
    ::chmod(program.c_str(), 0755);
    const std::string leakOptions = leakOptionsFor(folder.path());
    const fs::path home = folder.path() / "home";
    fs::create_directory(home);
    // The child needs a home it owns, since HOME and the XDG folders point into it.
    if (::chown(home.c_str(), kNobody, kNobody) != 0)
        throw std::runtime_error("cannot give the home folder to nobody");

    // Flushing every stdio stream before forking keeps buffered output from being written twice,
    // once by each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child exits with 126 when it cannot drop privileges and 127 when execl fails.
    if (pid == 0) {
        // Groups and gid must be changed while still root; once setuid drops root neither could be
        // changed any more.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(126);
        ::setenv("HOME", home.c_str(), 1);
        // Each XDG variable gets a folder named after itself under home, e.g. home/XDG_CACHE_HOME.
        for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            ::setenv(name, (home / name).c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", "/tmp", 1);
        if (!leakOptions.empty())
            ::setenv("LSAN_OPTIONS", leakOptions.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // waitpid is retried only while a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tarvix::test
