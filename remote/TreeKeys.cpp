// Tree keys: the server path a node's key stands for, and a file key split into folder and name.
#include "remote/TreeKeys.h"

namespace TreeKeys {

QString serverPathForKey(const QString& szRootKey, const QString& szKey) {
    QString path = szKey.startsWith(szRootKey) ? szKey.mid(szRootKey.size()) : szKey;
    if (path.isEmpty())
        path = QStringLiteral("/");
    return path;
}

FolderAndName splitAtLastSlash(const QString& szKey) {
    const qsizetype P = szKey.lastIndexOf(QLatin1Char('/')) + 1;
    return {szKey.left(P), szKey.mid(P)};
}

}  // namespace TreeKeys
