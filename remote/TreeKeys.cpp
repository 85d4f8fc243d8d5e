// Tree keys: the server path a node's key stands for, and a file key split into folder and name.
#include "remote/TreeKeys.h"

namespace tarvix::ui {

namespace TreeKeys {

QString serverPathForKey(const QString& szRootKey, const QString& szRootPath,
                         const QString& szKey) {
    if (!szKey.startsWith(szRootKey))
        return szKey.isEmpty() ? QStringLiteral("/") : szKey;
    const QString rest = szKey.mid(szRootKey.size());
    QString root = szRootPath.isEmpty() ? QStringLiteral("/") : szRootPath;
    if (rest.isEmpty())
        return root;
    if (!rest.startsWith(QLatin1Char('/')))
        return rest;
    // "/home/u" and "/x" make "/home/u/x"; "/" and "/x" make "/x".
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root + rest;
}

FolderAndName splitAtLastSlash(const QString& szKey) {
    const qsizetype P = szKey.lastIndexOf(QLatin1Char('/')) + 1;
    return {szKey.left(P), szKey.mid(P)};
}

}  // namespace TreeKeys

}  // namespace tarvix::ui
