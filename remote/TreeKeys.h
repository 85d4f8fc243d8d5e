// Tree keys: the server path a node's key stands for, and a file key split into folder and name.
#pragma once

#include <QString>

namespace TreeKeys {

// The server path for a tree key: the key without the root key it begins with (the root's key
// as it was made, whatever the server box holds now); "/" for the root itself.
QString serverPathForKey(const QString& szRootKey, const QString& szKey);

// A key split at its last "/": the folder part, ending in "/" (empty when the key has no "/"),
// and the name after it.
struct FolderAndName {
    QString folder;
    QString name;
};
FolderAndName splitAtLastSlash(const QString& szKey);

}  // namespace TreeKeys
