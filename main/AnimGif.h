// The banner: an animated picture that plays and raises clicked() when the user clicks it.
#pragma once

#include <QLabel>
#include <memory>

class QMovie;

namespace tarvix::ui {

class AnimGif : public QLabel {
    Q_OBJECT

public:
    explicit AnimGif(QWidget* parent = nullptr);
    ~AnimGif() override;
    // A missing or unreadable picture leaves the banner empty.
    void setPicture(const QString& path);
    QString picture() const { return picture_; }
    void start();
    // Whether a picture was loaded and is playing.
    bool isPlaying() const;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString picture_;
    std::unique_ptr<QMovie> movie_;
    bool pressed_ = false;
};

}  // namespace tarvix::ui
