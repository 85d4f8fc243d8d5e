// The program turns its own core dumps off as it starts, so the password it keeps while
// connected cannot land in a core file.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr uid_t kNobody = 65534;

std::string executableOf(pid_t pid) {
    char path[PATH_MAX] = {};
    const ssize_t n =
        ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, std::size_t(n)) : std::string();
}

TEST(CoreDumpTest, TheRunningProgramCannotDumpCore) {
    char built[PATH_MAX] = {};
    ASSERT_TRUE(::realpath(TARVIX_PROGRAM, built)) << TARVIX_PROGRAM;
    std::string program = built;
    const bool asRoot = ::getuid() == 0;
    // The build may sit where another user cannot reach it (under /root): that user runs a
    // copy from a folder of its own.
    std::filesystem::path copyFolder;
    if (asRoot) {
        char folder[] = "/tmp/tarvix-dump-XXXXXX";
        ASSERT_TRUE(::mkdtemp(folder));
        copyFolder = folder;
        ::chmod(folder, 0755);
        program = (copyFolder / "tarvix-ftp").string();
        std::filesystem::copy_file(built, program);
        ::chmod(program.c_str(), 0755);
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root may look into any process; as another user the difference shows.
        if (asRoot &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(126);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("HOME", "/tmp", 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The files in /proc/<pid> belong to the process's own user while it may dump core, and to
    // root once it may not (after the exec, which makes a program dumpable again).
    const std::string proc = "/proc/" + std::to_string(pid) + "/status";
    bool notDumpable = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!notDumpable && std::chrono::steady_clock::now() < deadline) {
        struct stat info {};
        if (::stat(proc.c_str(), &info) != 0)
            break;  // it ended
        const std::string exe = executableOf(pid);
        const bool started = exe == program || (exe.empty() && !asRoot);
        notDumpable = started && info.st_uid == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 250 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    if (!copyFolder.empty())
        std::filesystem::remove_all(copyFolder);
    EXPECT_TRUE(notDumpable);
}

}  // namespace
