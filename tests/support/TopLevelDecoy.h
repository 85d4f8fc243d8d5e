// A folder directly under the filesystem's root "/" that a test must leave alone.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tarvix::test {

// A server without chroot serves the real filesystem, so the server path "/NAME" is this folder
// while "NAME" (relative) is in the user's home. A test makes HOME/NAME too, has the client work
// on NAME, and checks that HOME/NAME changed while changes() stays empty: a client that put the
// path together from "/" in place of the login folder shows here. The folder and its files are
// writable by everyone, so a wrong write or delete does harm that shows. Needs root.
class TopLevelDecoy {
public:
    // Makes "/tarvix-decoy-PID-RANDOM" holding "decoy.txt" and "inner/deep.txt"; first removes
    // decoys of test processes that no longer run.
    TopLevelDecoy();
    // Removes the folder, whatever became of it.
    ~TopLevelDecoy();
    TopLevelDecoy(const TopLevelDecoy&) = delete;
    TopLevelDecoy& operator=(const TopLevelDecoy&) = delete;

    // The folder's name, without a slash.
    const std::string& name() const { return name_; }
    // "/" + name()
    const std::filesystem::path& path() const { return path_; }
    // What differs from the folder as it was made, one line per entry; empty when untouched.
    std::string changes() const;
    bool untouched() const { return changes().empty(); }

private:
    // Relative path -> "folder", "file: CONTENTS" or "link -> TARGET".
    using Snapshot = std::map<std::string, std::string>;
    Snapshot snapshot() const;

    std::string name_;
    std::filesystem::path path_;
    Snapshot original_;
};

}  // namespace tarvix::test
