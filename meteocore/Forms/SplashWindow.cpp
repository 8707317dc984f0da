// The start-up splash: a small borderless window with a turning ring that fades in and out.
#include "meteocore/Forms/SplashWindow.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace qm {

namespace {
// The fade-in starts at alpha 10 and gains 15 per 15 ms tick, capped at 255. So it reaches full
// opacity on the 17th tick (10 + 15 × 17 = 265, clamped to 255), about 255 ms after construction.
constexpr int kShowTickMs = 15;   // redraw and fade-in step
constexpr int kCloseTickMs = 20;  // fade-out step
constexpr int kFadeInStep = 15;
constexpr int kFadeOutStep = 20;
}  // namespace

TSplashWindow::TSplashWindow() : QWidget(nullptr), timer_(new QTimer(this)) {
    setObjectName("QMETsplashscreen");
    setWindowTitle("QMeteo loading...");
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kWidth, kHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    // Opacity is applied from the starting alpha before the timer runs, so the window first
    // appears almost transparent rather than solid.
    setWindowOpacity(alpha_ / 255.0);
    connect(timer_, &QTimer::timeout, this, &TSplashWindow::Tick);
    timer_->start(kShowTickMs);
}

TSplashWindow::~TSplashWindow() = default;

// A second call is ignored. Restarting the running timer at the 20 ms period only changes its
// pace; Tick sees closing_ and switches to the fade-out branch.
void TSplashWindow::BeginClose() {
    if (closing_) return;
    closing_ = true;
    timer_->start(kCloseTickMs);
}

void TSplashWindow::Tick() {
    // The ring turns 12 degrees per tick, one full turn every 30 ticks, whether fading in or out.
    angle_ = (angle_ + 12) % 360;
    if (closing_) {
        // From 255 the fade-out subtracts 20 twelve times to reach 15. On the next tick 15 is no
        // longer above 20, so the timer stops and close() runs. WA_DeleteOnClose then deletes the
        // window, and the early return avoids touching it afterwards.
        if (alpha_ > kFadeOutStep) {
            alpha_ -= kFadeOutStep;
        } else {
            timer_->stop();
            close();
            return;
        }
    } else {
        alpha_ = std::min(255, alpha_ + kFadeInStep);
    }
    setWindowOpacity(alpha_ / 255.0);
    update();
}

void TSplashWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Frame.
    p.setPen(QPen(QColor(40, 70, 110), 2));
    p.setBrush(QColor(235, 241, 248));
    p.drawRoundedRect(rect().adjusted(1, 1, -1, -1), 10, 10);
    // Ring with its shadow, turning.
    const QRectF ring(20, 35, 60, 60);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 60), 7, Qt::SolidLine, Qt::RoundCap));
    // Qt arc angles are in sixteenths of a degree and positive counter-clockwise, so a start of
    // -angle_ moves the 270° arc clockwise as angle_ grows. The shadow is the same arc offset 3 px
    // down and right.
    p.drawArc(ring.translated(3, 3), -angle_ * 16, 270 * 16);
    p.setPen(QPen(QColor(30, 120, 200), 7, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(ring, -angle_ * 16, 270 * 16);
    // Caption.
    p.setPen(QColor(30, 40, 60));
    QFont f = font();
    f.setPointSize(12);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(95, 35, 140, 30), Qt::AlignLeft | Qt::AlignVCenter, "QMeteo");
    f.setPointSize(9);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(95, 65, 140, 30), Qt::AlignLeft | Qt::AlignVCenter, "loading...");
}

}  // namespace qm
