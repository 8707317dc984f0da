// The start-up splash: a small borderless window with a turning ring that fades in and out.
#pragma once

#include <QWidget>

class QTimer;

namespace qm {

class TSplashWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 130;

    TSplashWindow();
    ~TSplashWindow() override;

    // Starts fading out; the window closes itself (and deletes itself) when transparent.
    void BeginClose();
    // Opacity 0..255 as the fade steps count it.
    int Alpha() const { return alpha_; }
    bool Closing() const { return closing_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void Tick();

    QTimer* timer_;
    int alpha_ = 10;
    int angle_ = 0;
    bool closing_ = false;
};

}  // namespace qm
