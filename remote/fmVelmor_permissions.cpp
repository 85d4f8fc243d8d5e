// The permissions of a server file or folder, from the remote tree's menu.
#include "main/LongCallRunner.h"
#include "main/fmVelmor.h"
#include "remote/RemoteName.h"
#include "remote/RemoteTree.h"
#include "remote/TreeKeys.h"
#include "transfer/PermissionsWalk.h"

namespace tarvix::ui {

using namespace tarvix::net;

void fmVelmor::TreeView1_Permissions() {
    const QModelIndex node = SelectedServerEntry();
    if (!node.isValid())
        return;
    const bool folder = TreeView1->imageKey(node) != RemoteTree::kLeafImage;
    const QString key = TreeView1->key(node);
    const QString name = TreeKeys::splitAtLastSlash(key).name;
    // Where the listing gave no mode, the usual one for a new file or folder.
    const EntryDetails details = TreeView1->details(node);
    const std::uint32_t shown = details.modeKnown() ? details.mode : (folder ? 0755u : 0644u);
    const auto answer = inputDialogs_->getPermissions(name, shown, folder);
    if (!answer)
        return;
    const std::string path = RemoteName::encode(serverPathForKey(key)).toStdString();
    const HINTERNET connection = hConnection;
    BatchFailure failure;
    const BOOL ok =
        longCalls_->run(QStringLiteral("Changing permissions of ") + name, [&]() -> BOOL {
            const auto failed =
                PermissionsWalk::run(connection, path, answer->mode, folder && answer->applyInside);
            if (!failed)
                return 1;
            failure = *failed;
            SetLastError(failure.error);
            return 0;
        });
    if (!ok) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QString::fromLatin1(failure.call));
    }
    // The listing shows the modes as they are now, whatever came of the change.
    QString parent = TreeKeys::splitAtLastSlash(key).folder;
    parent.chop(1);
    RefreshRemoteFolder(parent);
}

}  // namespace tarvix::ui
