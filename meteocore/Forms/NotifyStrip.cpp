// The notification strip: painting and clicks over the notification manager.
#include "meteocore/Forms/NotifyStrip.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/services/NotifyManager.h"

namespace qm {

namespace {

// Tag passed to every Lock/Unlock pair in this file.
constexpr int kLockTagPaint = 1;
// Caption and text start at x 36, to the right of the 24-pixel icon drawn at x 6.
constexpr int kCaptionLeft = 36;
// Text starts 20 px below the top, under the 18-px caption row drawn at top + 2.
constexpr int kTextTop = 20;
constexpr int kTextBottomMargin = 22;  // the target height is the text's height plus this
constexpr int kButtonHeight = 20;
constexpr int kButtonGap = 6;

// The manager keeps rectangles in list coordinates, and subtracting the scroll gives widget
// coordinates. For example, Top 150 with scroll 100 is drawn at y 50.
QRect ToQRect(const TNotifyRect& r, int scroll) {
    return QRect(r.Left, r.Top - scroll, r.Width(), r.Height());
}

// Inverse of ToQRect: QRect(10, 50, 80, 20) with scroll 100 becomes {10, 150, 90, 170}.
TNotifyRect ToNotifyRect(const QRect& r, int scroll) {
    return TNotifyRect{r.left(), r.top() + scroll, r.left() + r.width(), r.top() + scroll + r.height()};
}

// The four pictures, drawn: a round badge with a glyph in the icon's colour.
void DrawIcon(QPainter& p, TNotifyIcon icon, const QRect& at) {
    // niNone draws nothing, whether this check or the switch catches it.
    if (icon == niNone) return;
    QColor colour;
    QString glyph;
    switch (icon) {
        case niInfo:
            colour = QColor(0x2b, 0x6c, 0xc4);
            glyph = "i";
            break;
        case niTelegram:
            colour = QColor(0x1f, 0x8a, 0x4c);
            glyph = "T";
            break;
        case niWarning:
            colour = QColor(0xe0, 0x8a, 0x00);
            glyph = "!";
            break;
        case niEmail:
            colour = QColor(0x6a, 0x4c, 0xc4);
            glyph = "@";
            break;
        case niNone:
            return;
    }
    // Save/restore leave the caller's pen, brush, font and hints untouched.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(at);
    QFont f = p.font();
    f.setBold(true);
    f.setPointSize(10);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(at, Qt::AlignCenter, glyph);
    p.restore();
}

}  // namespace

// A 14 × 14 square spanning right − 18 to right − 5, 3 px below the top.
QRect NotifyCloseMarkRect(const QRect& notify) {
    return QRect(notify.right() - 18, notify.top() + 3, 14, 14);
}

TNotifyStrip::TNotifyStrip(TQMETNotifyManager* manager, QWidget* parent)
    : QWidget(parent), manager_(manager) {
    setObjectName("NPB");
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumWidth(220);
}

void TNotifyStrip::SetFontOption(int32_t option) {
    fontOption_ = option;
    update();
}

bool TNotifyStrip::AnimationStep() {
    if (manager_ == nullptr) return false;
    // Nothing is repainted unless the manager reports that it processed sizes; then the change
    // flag is cleared and a repaint is scheduled.
    if (!manager_->GUIProcessingSizes()) return false;
    manager_->ResetChanged();
    update();
    return true;
}

void TNotifyStrip::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Each resize passes the new width to the manager.
    if (manager_ != nullptr) manager_->SetGUIWidth(width());
}

void TNotifyStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (manager_ == nullptr) return;
    QFont captionFont = font();
    captionFont.setBold(true);
    // With option 1 the sizes are caption 9 pt, text 11 pt and time 8 pt.
    captionFont.setPointSize(2 * fontOption_ + 7);
    QFont textFont = font();
    textFont.setPointSize(2 * fontOption_ + 9);
    QFont timeFont = font();
    timeFont.setPointSize(2 * fontOption_ + 6);
    const QFontMetrics textMetrics(textFont);

    // Heights the wrapped texts need, set after the lock is let go (SetNeedRect takes it again).
    std::vector<std::pair<int32_t, TNotifyRect>> resize;
    // The lock is held across the whole read-and-paint loop.
    manager_->Lock(kLockTagPaint);
    const int scroll = manager_->Scrollpos();
    for (int32_t i = 0; i < manager_->Count(); ++i) {
        TQMETNotify* n = manager_->GetItem(i);
        if (n == nullptr) continue;
        const QRect r = ToQRect(n->FRect, scroll);
        const int buttonsRow = n->ActionsUser.empty() ? 0 : kButtonHeight + kButtonGap;
        // Wrap width is the area right of the caption column less 8 px, never under 20. For
        // example, a 300-px strip gives 256.
        const int textWidth = std::max(20, width() - kCaptionLeft - 8);
        // The 10000-px-tall box leaves only the width to constrain wrapping.
        const QRect wrapped = textMetrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap,
                                                       QString::fromStdString(n->FText));
        // For example, two 17-px lines (34) plus the 22-px margin plus a button row (26) give 82.
        const int wanted = wrapped.height() + kTextBottomMargin + buttonsRow;
        // Only Bottom moves; Top stays. Notifications pending close keep their size.
        if (!n->ClosePending() && n->FNeedRect.Height() != wanted) {
            TNotifyRect target = n->FNeedRect;
            target.Bottom = target.Top + wanted;
            resize.emplace_back(n->FUID, target);
        }
        // The change flag is cleared for every item, visible or not.
        n->FChanged = false;
        // Items with no height or wholly outside the widget are not drawn, but their resize is
        // still queued above.
        if (r.height() <= 0 || r.bottom() < 0 || r.top() > height()) continue;

        p.save();
        // The clip keeps long texts from drawing over neighbouring notifications.
        p.setClipRect(r);
        // Blinking alternates grey and white; hovering darkens the colour by about 6%.
        QColor back = n->FBlinkState ? QColor(0xdc, 0xdc, 0xdc) : QColor(Qt::white);
        if (n->FHovered) back = back.darker(106);
        p.fillRect(r, back);
        p.setPen(QColor(0xa0, 0xa0, 0xa0));
        // The rectangle is shrunk by 1 so the outline falls inside it.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        DrawIcon(p, n->FImage, QRect(r.left() + 6, r.top() + 6, 24, 24));
        p.setFont(captionFont);
        p.setPen(Qt::black);
        // The caption leaves 70 px on the right for the time and the close mark.
        p.drawText(QRect(r.left() + kCaptionLeft, r.top() + 2, r.width() - kCaptionLeft - 70, 18),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(n->FCaption));
        p.setFont(timeFont);
        p.setPen(Qt::gray);
        // The time box ends at right − 22, just left of the close mark, which starts at right −
        // 18.
        p.drawText(QRect(r.right() - 80, r.top() + 2, 58, 18), Qt::AlignRight | Qt::AlignVCenter,
                   QString::fromStdString(FormatDateTime("hh:nn:ss", n->Time)));
        p.setFont(textFont);
        p.setPen(Qt::black);
        p.drawText(QRect(r.left() + kCaptionLeft, r.top() + kTextTop, textWidth, wrapped.height() + 2),
                   Qt::TextWordWrap, QString::fromStdString(n->FText));
        // Action buttons right-aligned along the bottom.
        int x = r.right() - 6;
        // Walks from the last action to the first, so the last one sits at the right edge. For
        // example, widths 50 and 40 put the second button at right − 46 and the first 6 px further
        // left.
        for (size_t a = n->ActionsUser.size(); a-- > 0;) {
            TNotifyesUserAction& act = n->ActionsUser[a];
            const QString caption = QString::fromStdString(act.Caption);
            // Button width is the caption's advance in the time font plus 18 px of padding.
            const int w = QFontMetrics(timeFont).horizontalAdvance(caption) + 18;
            const QRect b(x - w, r.top() + kTextTop + wrapped.height() + 4, w, kButtonHeight);
            // Stored back in list coordinates; hoverAt, ClickAt and ActionButtonCentre test
            // against this. Items skipped above keep their last stored rectangle.
            act.Rect = ToNotifyRect(b, scroll);
            x -= w + kButtonGap;
            p.setPen(QColor(0x80, 0x80, 0x80));
            p.setBrush(act.MouseOver ? QColor(0xd8, 0xe6, 0xf8) : QColor(0xf0, 0xf0, 0xf0));
            p.drawRoundedRect(b, 3, 3);
            p.setFont(timeFont);
            p.setPen(Qt::black);
            p.drawText(b, Qt::AlignCenter, caption);
        }
        if (n->ShowsCloseMark()) {
            const QRect c = NotifyCloseMarkRect(r);
            // The mark turns red when hoverAt found the mouse over it.
            p.setPen(QPen(n->FmouseUnderCloseBtn ? Qt::red : Qt::darkGray, 2));
            // The X is drawn 3 px in from the square's corners.
            p.drawLine(c.topLeft() + QPoint(3, 3), c.bottomRight() - QPoint(3, 3));
            p.drawLine(c.topRight() + QPoint(-3, 3), c.bottomLeft() + QPoint(3, -3));
        }
        p.restore();
    }
    manager_->Unlock(kLockTagPaint);
    for (const auto& [uid, target] : resize) manager_->SetNeedRect(uid, target);
}

// Returns the first item in list order whose current rectangle holds the point.
std::optional<int32_t> TNotifyStrip::NotifyAt(QPoint pt) const {
    if (manager_ == nullptr) return std::nullopt;
    std::optional<int32_t> found;
    manager_->Lock(kLockTagPaint);
    const int scroll = manager_->Scrollpos();
    for (int32_t i = 0; i < manager_->Count() && !found; ++i)
        if (TQMETNotify* n = manager_->GetItem(i); n != nullptr && ToQRect(n->FRect, scroll).contains(pt))
            found = n->FUID;
    manager_->Unlock(kLockTagPaint);
    return found;
}

std::optional<QPoint> TNotifyStrip::ActionButtonCentre(int32_t uid, size_t index) const {
    if (manager_ == nullptr) return std::nullopt;
    // The notification is copied, so no lock is held while reading it. An unknown uid, an index
    // beyond the actions or an empty rectangle gives nullopt.
    const std::optional<TQMETNotify> n = manager_->CopyItem(uid);
    if (!n || index >= n->ActionsUser.size()) return std::nullopt;
    const QRect b = ToQRect(n->ActionsUser[index].Rect, manager_->Scrollpos());
    if (b.isEmpty()) return std::nullopt;
    return b.center();
}

// Hover state is recomputed for every item. The close flag is set only for closable items under
// the mark, and a repaint follows only when some flag flipped.
void TNotifyStrip::hoverAt(std::optional<QPoint> pt) {
    if (manager_ == nullptr) return;
    bool changed = false;
    manager_->Lock(kLockTagPaint);
    const int scroll = manager_->Scrollpos();
    for (int32_t i = 0; i < manager_->Count(); ++i) {
        TQMETNotify* n = manager_->GetItem(i);
        if (n == nullptr) continue;
        const QRect r = ToQRect(n->FRect, scroll);
        const bool hovered = pt && r.contains(*pt);
        const bool overClose = hovered && n->Closable() && NotifyCloseMarkRect(r).contains(*pt);
        changed = changed || hovered != n->FHovered || overClose != n->FmouseUnderCloseBtn;
        n->FHovered = hovered;
        n->FmouseUnderCloseBtn = overClose;
        for (TNotifyesUserAction& a : n->ActionsUser) {
            const bool over = hovered && ToQRect(a.Rect, scroll).contains(*pt);
            changed = changed || over != a.MouseOver;
            a.MouseOver = over;
        }
    }
    manager_->Unlock(kLockTagPaint);
    if (changed) update();
}

bool TNotifyStrip::ClickAt(QPoint pt) {
    // Hover is updated first so the painted state matches the click point.
    hoverAt(pt);
    const std::optional<int32_t> uid = NotifyAt(pt);
    if (!uid) return false;
    // The clicked notification is copied under the lock and handled outside it.
    const std::optional<TQMETNotify> n = manager_->CopyItem(*uid);
    if (!n) return false;
    const int scroll = manager_->Scrollpos();
    const QRect r = ToQRect(n->FRect, scroll);
    // The close mark is checked before the action buttons; the manager's result is returned.
    if (n->ShowsCloseMark() && NotifyCloseMarkRect(r).contains(pt)) return manager_->CloseByUser(*uid);
    for (size_t a = 0; a < n->ActionsUser.size(); ++a)
        if (ToQRect(n->ActionsUser[a].Rect, scroll).contains(pt)) return manager_->InvokeAction(*uid, a);
    // A click elsewhere on the notification does nothing.
    return false;
}

void TNotifyStrip::mouseMoveEvent(QMouseEvent* e) {
    hoverAt(e->position().toPoint());
}

void TNotifyStrip::mousePressEvent(QMouseEvent* e) {
    // Only the left button clicks.
    if (e->button() == Qt::LeftButton) ClickAt(e->position().toPoint());
}

void TNotifyStrip::leaveEvent(QEvent*) {
    // Passing nullopt clears every hover flag.
    hoverAt(std::nullopt);
}

void TNotifyStrip::wheelEvent(QWheelEvent* e) {
    if (manager_ == nullptr) return;
    // One standard 120-unit notch scrolls 30 px; wheel up lowers the position, which is clamped at
    // 0.
    manager_->SetScrollpos(std::max(0, manager_->Scrollpos() - e->angleDelta().y() / 4));
    update();
}

}  // namespace qm
