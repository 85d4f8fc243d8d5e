// TransferBatch: many transfers planned from files and folders on either side, and the server
// walks they need (listing a folder tree, removing one), made with the layer's operations on the
// calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/modWinInet.h"

// One step of a batch. Paths are bytes as the server and the disk spell them; remote paths
// are absolute.
struct BatchItem {
    enum class Kind { LocalFolder, RemoteFolder, Download, Upload, Refused };
    Kind kind = Kind::Download;
    std::string remotePath;
    std::string localPath;
    std::uint64_t size = 0;
    std::string name;  // the entry's own name, shown to the user
};

// A call that failed: its error number and its name as the error report gives it.
struct BatchFailure {
    modWinInet::DWORD error = 0;
    const char* call = "";
    // The server's reply to a refusal (12003); else the layer's own words, where the server
    // gave no reply.
    std::string detail;
};

class TransferBatch {
public:
    struct Entry {
        std::string name;
        bool folder = false;
        std::uint64_t size = 0;
    };

    // A name that stands for one entry inside its folder: not empty, not "." or "..", no "/"
    // and no control character. Anything else could lead a path out of its folder.
    static bool isPlainName(std::string_view name);
    // "/" + name for the root, folder + "/" + name otherwise.
    static std::string joinRemote(std::string_view folder, std::string_view name);

    // The entries of the server folder `path` (absolute); it becomes the current folder.
    static std::optional<BatchFailure> listFolder(modWinInet::HINTERNET connection,
                                                  const std::string& path,
                                                  std::vector<Entry>& entries);
    // Items that fetch the server folder `remotePath` with everything below it into the local
    // folder `localPath` (made first). Entries with names that are not plain become Refused
    // items, so they are reported and nothing is written for them.
    static std::optional<BatchFailure> planDownload(modWinInet::HINTERNET connection,
                                                    const std::string& remotePath,
                                                    const std::string& localPath,
                                                    std::vector<BatchItem>& items);
    // Removes the server folder `path` and everything below it, deepest first.
    static std::optional<BatchFailure> removeTree(modWinInet::HINTERNET connection,
                                                  const std::string& path);

    // Runs one item; false with the failure filled in. `type` is the transfer type.
    static bool run(modWinInet::HINTERNET connection, const BatchItem& item, modWinInet::DWORD type,
                    BatchFailure& failure);
};
