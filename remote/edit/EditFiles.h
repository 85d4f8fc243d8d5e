// EditFiles: the files a session edits in place, each an EditSession, and where their private
// copies live. They all go when the session ends.
#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <memory>

#include "remote/edit/EditSession.h"

namespace tarvix::ui {

class FileOpener;

class EditFiles : public QObject {
    Q_OBJECT

public:
    EditFiles();
    ~EditFiles() override;

    // "$XDG_CACHE_HOME/tarvix-ftp/edit" ("~/.cache" when the variable is unset).
    static QString rootPath();
    // How long a copy must stay unchanged before its save counts: editors write in steps.
    static constexpr int kSettleMs = 1000;

    // Opens the copies; the desktop's own unless another was set. `opener` is not owned.
    FileOpener& opener() { return *opener_; }
    void setOpener(FileOpener& opener) { opener_ = &opener; }
    // For sessions begun afterwards.
    void setSettleMs(int ms) { settleMs_ = ms; }

    // A new session in a fresh private folder below rootPath(), which is made 0700 where
    // missing; null, with the reason in `why`, when no folder could be made.
    EditSession* begin(const EditSession::Target& target, QString& why);
    // The session with that id, or null once it has ended.
    EditSession* find(int id) const;
    void end(int id);
    // Ends every session: their private folders go.
    void endAll();
    std::size_t count() const { return sessions_.size(); }

signals:
    // A session's copy was saved (EditSession::saved); delivered from the event loop, never
    // from inside the session.
    void saved(int id);

private:
    std::unique_ptr<FileOpener> desktopOpener_;
    FileOpener* opener_;
    int settleMs_ = kSettleMs;
    int nextId_ = 1;
    std::map<int, std::unique_ptr<EditSession>> sessions_;
};

}  // namespace tarvix::ui
