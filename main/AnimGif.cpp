// Banner on QMovie: plays the picture scaled to the banner, clicks and keys activate it.
#include "main/AnimGif.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QMovie>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace tarvix::ui {

AnimGif::AnimGif(QWidget* parent) : QLabel(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The picture fills the banner also where the design is scaled for the screen.
    setScaledContents(true);
}

AnimGif::~AnimGif() {
    // The label must not paint a movie that is already gone.
    setMovie(nullptr);
}

void AnimGif::setPicture(const QString& path) {
    picture_ = path;
    setMovie(nullptr);
    movie_ = std::make_unique<QMovie>(path);
    movie_->setCacheMode(QMovie::CacheAll);
    if (movie_->isValid()) {
        setMovie(movie_.get());
    } else {
        movie_.reset();
        clear();
    }
}

void AnimGif::start() {
    if (movie_)
        movie_->start();
}

bool AnimGif::isPlaying() const {
    return movie_ && movie_->state() == QMovie::Running;
}

void AnimGif::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
    QLabel::mousePressEvent(event);
}

void AnimGif::mouseReleaseEvent(QMouseEvent* event) {
    // A click is a press and a release on the banner; dragging off it cancels.
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        pressed_ = false;
    if (click)
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void AnimGif::keyPressEvent(QKeyEvent* event) {
    // Keyboard users reach the link too; holding the key down opens it once.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        if (!event->isAutoRepeat())
            emit clicked();
        return;
    }
    QLabel::keyPressEvent(event);
}

void AnimGif::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    // A label draws no focus mark of its own; without one the banner's focus is invisible.
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect().adjusted(1, 1, -1, -1);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

}  // namespace tarvix::ui
