// A system user made for one test run, with a home of its own; removed again on destruction.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tarvix::test {

// Needs root. The user gets a fresh name ("tvx" and 9 letters or digits), the shell /bin/sh (listed
// in /etc/shells, as PAM's pam_shells wants) and the home `homeParent`/NAME, made empty and
// owned by the user. Its comment names this process: users that a run which died left behind
// are removed, homes and all, when the next one is made.
class SystemUser {
public:
    // An empty `password` gets a random one. Throws std::runtime_error if the user cannot be made.
    explicit SystemUser(const std::filesystem::path& homeParent, const std::string& password = {});
    // Removes the user (even while it still has processes) and its home.
    ~SystemUser();
    SystemUser(const SystemUser&) = delete;
    SystemUser& operator=(const SystemUser&) = delete;

    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }
    const std::filesystem::path& home() const { return home_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Makes the user the owner of `path` and everything below it.
    void giveTo(const std::filesystem::path& path) const;

    // Removes the users (and homes) of test processes that no longer run.
    static void removeStale();

private:
    std::string name_;
    std::string password_;
    std::filesystem::path home_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace tarvix::test
