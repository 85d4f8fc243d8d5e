// Banner on QMovie.
#include "main/AnimGif.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QMovie>

AnimGif::AnimGif(QWidget* parent) : QLabel(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

AnimGif::~AnimGif() = default;

void AnimGif::setPicture(const QString& path) {
    picture_ = path;
    setMovie(nullptr);
    movie_ = std::make_unique<QMovie>(path);
    if (movie_->isValid())
        setMovie(movie_.get());
    else
        movie_.reset();
}

void AnimGif::start() {
    if (movie_) movie_->start();
}

void AnimGif::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void AnimGif::keyPressEvent(QKeyEvent* event) {
    // Keyboard users reach the link too.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        emit clicked();
        return;
    }
    QLabel::keyPressEvent(event);
}
