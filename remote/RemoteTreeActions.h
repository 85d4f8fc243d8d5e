// The remote tree's context menu, keys, and drag and drop, hooked onto the tree from outside by
// an event filter on it and its viewport; they reach the tree only through node keys.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <memory>

class QAction;
class QKeyEvent;
class QMenu;
class QMimeData;

namespace tarvix::ui {

class fmVelmor;

class RemoteTreeActions : public QObject {
    Q_OBJECT

public:
    // What a dragged tree node carries: the keys of the nodes.
    inline static const QString kMimeType = QStringLiteral("application/x-tarvix-remote-keys");
    static std::unique_ptr<QMimeData> mimeForKeys(const QStringList& keys);
    static QStringList keysFromMime(const QMimeData* data);

    explicit RemoteTreeActions(fmVelmor& window);
    ~RemoteTreeActions() override;

    // Enables the items that apply to the selected node.
    void updateActions();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* addAction(const QString& text, void (fmVelmor::*slot)());
    void showMenu(const QPoint& viewportPos);
    bool handleKey(QKeyEvent* event);
    bool handleDrag(QEvent* event);
    void startDrag();

    fmVelmor& window_;
    std::unique_ptr<QMenu> menu_;
    QAction* download_ = nullptr;
    QAction* edit_ = nullptr;
    QAction* uploadHere_ = nullptr;
    QAction* newFolder_ = nullptr;
    QAction* rename_ = nullptr;
    QAction* delete_ = nullptr;
    QAction* permissions_ = nullptr;
    QAction* refresh_ = nullptr;
    QAction* synchronize_ = nullptr;
    QPoint pressPos_;
    QString pressedKey_;
};

}  // namespace tarvix::ui
