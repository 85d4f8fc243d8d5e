// Batch planning and server walks over the layer's operations; runs on the long-call worker.
#include "transfer/TransferBatch.h"

#include "platform/FtpPath.h"

#include <sys/stat.h>
#include <cstring>

using namespace modWinInet;

namespace {

// The failure of the layer call just made, read at once: the next call starts a new record.
BatchFailure layerFailure(const char* call) {
    BatchFailure failure{GetLastError(), call, {}};
    DWORD code = 0;
    DWORD length = 0;
    InternetGetLastResponseInfoA(&code, nullptr, &length);
    if ((failure.error == ERROR_INTERNET_EXTENDED_ERROR || code == 0) && length > 0) {
        failure.detail.resize(length + 1);
        InternetGetLastResponseInfoA(&code, failure.detail.data(), &length);
        failure.detail.resize(length);
    }
    return failure;
}

}  // namespace

bool TransferBatch::isPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

std::string TransferBatch::joinRemote(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

std::optional<BatchFailure> TransferBatch::listFolder(HINTERNET connection, const std::string& path,
                                                      std::vector<Entry>& entries) {
    entries.clear();
    if (!FtpSetCurrentDirectoryA(connection, path.c_str()))
        return layerFailure("rcd");
    WIN32_FIND_DATAA data{};
    const HINTERNET search = FtpFindFirstFileA(connection, "*.*", &data, 0, 0);
    if (search == 0) {
        if (GetLastError() == ERROR_NO_MORE_FILES)
            return std::nullopt;
        return layerFailure("FtpFindFirstFile");
    }
    std::optional<BatchFailure> failure;
    for (;;) {
        Entry entry;
        entry.name.assign(data.cFileName, strnlen(data.cFileName, sizeof data.cFileName));
        entry.folder = data.dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY;
        entry.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        entries.push_back(std::move(entry));
        if (!InternetFindNextFileA(search, &data)) {
            if (GetLastError() != ERROR_NO_MORE_FILES)
                failure = layerFailure("InternetFindNextFile");
            break;
        }
    }
    InternetCloseHandle(search);
    return failure;
}

std::optional<BatchFailure> TransferBatch::planDownload(HINTERNET connection,
                                                        const std::string& remotePath,
                                                        const std::string& localPath,
                                                        std::vector<BatchItem>& items) {
    const std::string ownName = FtpPath::splitFolder(remotePath).second;
    items.push_back({BatchItem::Kind::LocalFolder, remotePath, localPath, 0, ownName});
    std::vector<Entry> entries;
    if (auto failure = listFolder(connection, remotePath, entries))
        return failure;
    for (const Entry& entry : entries) {
        if (!isPlainName(entry.name)) {
            items.push_back({BatchItem::Kind::Refused, remotePath, localPath, 0, entry.name});
            continue;
        }
        const std::string remote = joinRemote(remotePath, entry.name);
        const std::string local = localPath + '/' + entry.name;
        if (entry.folder) {
            if (auto failure = planDownload(connection, remote, local, items))
                return failure;
        } else {
            items.push_back({BatchItem::Kind::Download, remote, local, entry.size, entry.name});
        }
    }
    return std::nullopt;
}

std::optional<BatchFailure> TransferBatch::removeTree(HINTERNET connection,
                                                      const std::string& path) {
    std::vector<Entry> entries;
    if (auto failure = listFolder(connection, path, entries))
        return failure;
    for (const Entry& entry : entries) {
        // A name that is no plain name cannot be addressed safely; the folder then stays, and
        // removing it says why.
        if (!isPlainName(entry.name))
            continue;
        const std::string child = joinRemote(path, entry.name);
        if (entry.folder) {
            if (auto failure = removeTree(connection, child))
                return failure;
        } else if (!FtpDeleteFileA(connection, child.c_str())) {
            return layerFailure("FtpDeleteFile");
        }
    }
    // Out of the folder before removing it: some servers refuse to remove the current folder.
    FtpSetCurrentDirectoryA(connection, FtpPath::splitFolder(path).first.c_str());
    if (!FtpRemoveDirectoryA(connection, path.c_str()))
        return layerFailure("FtpRemoveDirectory");
    return std::nullopt;
}

bool TransferBatch::run(HINTERNET connection, const BatchItem& item, DWORD type,
                        BatchFailure& failure) {
    switch (item.kind) {
        case BatchItem::Kind::LocalFolder: {
            struct stat existing {};
            if (::mkdir(item.localPath.c_str(), 0777) == 0 ||
                (::lstat(item.localPath.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)))
                return true;
            failure = {ERROR_PATH_NOT_FOUND, "FtpGetFile", {}};
            return false;
        }
        case BatchItem::Kind::RemoteFolder:
            // A folder that is there already is as good as a new one.
            if (FtpCreateDirectoryA(connection, item.remotePath.c_str()))
                return true;
            if (FtpSetCurrentDirectoryA(connection, item.remotePath.c_str()))
                return true;
            failure = layerFailure("FtpCreateDirectory");
            return false;
        case BatchItem::Kind::Download:
            if (FtpGetFileA(connection, item.remotePath.c_str(), item.localPath.c_str(), 0,
                            FILE_FLAG_WRITE_THROUGH, type, 0))
                return true;
            failure = layerFailure("FtpGetFile");
            return false;
        case BatchItem::Kind::Upload:
            if (FtpPutFileA(connection, item.localPath.c_str(), item.remotePath.c_str(), type, 0))
                return true;
            failure = layerFailure("FtpPutFile");
            return false;
        case BatchItem::Kind::Refused:
            failure = {ERROR_INVALID_PARAMETER, "FtpGetFile", {}};
            return false;
    }
    return false;
}
