// The local lists' context menus and the drops of remote nodes onto them, hooked onto the
// lists by an event filter.
#pragma once

#include <QObject>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace tarvix::ui {

class fmVelmor;

class LocalListActions : public QObject {
    Q_OBJECT

public:
    explicit LocalListActions(fmVelmor& window);
    ~LocalListActions() override;

    void updateActions();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QWidget* list);
    bool handleDrag(QEvent* event);

    fmVelmor& window_;
    std::unique_ptr<QMenu> fileMenu_;
    std::unique_ptr<QMenu> folderMenu_;
    QAction* upload_ = nullptr;
    QAction* open_ = nullptr;
    QAction* trash_ = nullptr;
    QAction* uploadFolder_ = nullptr;
    QAction* synchronize_ = nullptr;
};

}  // namespace tarvix::ui
