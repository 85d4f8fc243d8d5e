// Tree keys: the server path a node's key stands for, and a file key split into folder and name.
#pragma once

#include <QString>

namespace tarvix::ui {

namespace TreeKeys {

// The server path for a tree key. The root stands for the folder the server put the user in
// (`szRootPath`, absolute), so a key that begins with the root key (the root's key as it was
// made, whatever the server box holds now) leads to that folder joined with the rest of the key;
// the root itself to that folder. Any other key is a server path as it stands.
QString serverPathForKey(const QString& szRootKey, const QString& szRootPath, const QString& szKey);

// A key split at its last "/": the folder part, ending in "/" (empty when the key has no "/"),
// and the name after it.
struct FolderAndName {
    QString folder;
    QString name;
};
FolderAndName splitAtLastSlash(const QString& szKey);

}  // namespace TreeKeys

}  // namespace tarvix::ui
