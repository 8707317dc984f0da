// The touch-friendly controls drawn with QPainter into their own pictures.
#include "meteocore/Forms/TouchControls.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace qm {

namespace {
// Unpacks 0xRRGGBB; for example 0x4080C0 gives red 0x40, green 0x80, blue 0xC0. Bits above the low
// 24 are ignored.
QColor Rgb(uint32_t v) {
    return QColor(static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>(v & 0xFF));
}
}  // namespace

// ---- buffered paint box ----

TBufferedPaintBox::TBufferedPaintBox(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
}

void TBufferedPaintBox::NeedRedraw() {
    // The buffer is at least 1×1 so a zero-sized box still gets a usable pixmap. It is reallocated
    // only when the size changes, but it is cleared to white and redrawn by the callback on every
    // call.
    const QSize s = size().expandedTo(QSize(1, 1));
    if (buf_.size() != s) buf_ = QPixmap(s);
    buf_.fill(Qt::white);
    if (OnNeedRedraw) {
        QPainter p(&buf_);
        OnNeedRedraw(*this, p);
    }
    update();
}

void TBufferedPaintBox::paintEvent(QPaintEvent*) {
    // Catches a paint that arrives before any resize has sized the buffer.
    if (buf_.size() != size()) NeedRedraw();
    QPainter(this).drawPixmap(0, 0, buf_);
}

void TBufferedPaintBox::resizeEvent(QResizeEvent*) {
    NeedRedraw();
}

void TBufferedPaintBox::mousePressEvent(QMouseEvent* e) {
    if (OnMousePress) OnMousePress(*this, *e);
}
void TBufferedPaintBox::mouseReleaseEvent(QMouseEvent* e) {
    if (OnMouseRelease) OnMouseRelease(*this, *e);
}
void TBufferedPaintBox::enterEvent(QEnterEvent*) {
    if (OnHover) OnHover(*this, true);
}
void TBufferedPaintBox::leaveEvent(QEvent*) {
    if (OnHover) OnHover(*this, false);
}

// ---- digit wheel ----

TDigitTouchControl::TDigitTouchControl(QWidget* parent) : QWidget(parent) {
    // The logic's callbacks are forwarded as Qt signals, so listeners connect to the widget rather
    // than to TDigitWheelLogic.
    logic_.OnChangeDigit = [this] { emit changeDigit(logic_.Digit()); };
    logic_.OverScroll = [this](int d) { emit overScroll(d); };
    anim_.setInterval(TDigitWheelLogic::kAnimIntervalMs);
    // The animation timer runs for the widget's whole life; a repaint happens only when Tick
    // reports that the shown offset moved.
    connect(&anim_, &QTimer::timeout, this, [this] {
        if (logic_.Tick()) redraw();
    });
    anim_.start();
}

QSize TDigitTouchControl::sizeHint() const {
    // Width 40, height of one digit band plus an arrow band above and below.
    return {40, logic_.DigitHeight() + 2 * logic_.ArrowsHeight};
}

void TDigitTouchControl::SetDigit(int v) {
    logic_.SetDigit(v);
}

void TDigitTouchControl::SetNoAnimDigit(int v) {
    logic_.SetNoAnimDigit(v);
    redraw();
}

void TDigitTouchControl::resizeEvent(QResizeEvent*) {
    // The current digit is read before the height changes and reapplied without animation, so the
    // strip offset is recomputed for the new digit height. The digit band never drops below 10 px.
    const int digit = logic_.Digit();
    logic_.SetDigitHeight(std::max(10, height() - 2 * logic_.ArrowsHeight));
    logic_.SetNoAnimDigit(digit);
    redraw();
}

void TDigitTouchControl::redraw() {
    buf_ = QPixmap(size().expandedTo(QSize(1, 1)));
    buf_.fill(Qt::white);
    QPainter p(&buf_);
    const int dh = logic_.DigitHeight(), ah = logic_.ArrowsHeight, w = width();
    QFont f = font();
    f.setPixelSize(std::max(8, dh * 3 / 4));
    p.setFont(f);
    // The strip: digit v at strip position (9 - v) × dh, scrolled by the shown offset, repeated.
    p.setClipRect(0, ah, w, dh);
    const int strip = logic_.StripHeight();
    // Folds the shown offset into [0, strip) even when it is negative, so the modulo never yields
    // a negative shift.
    const int off = ((logic_.ShownOffset() % strip) + strip) % strip;
    // Rows k = -1..11 draw digits 0, 9, 8, …, 1, 0, 9, 8, because ((9 - k) % 10 + 10) % 10 gives 0
    // at k = -1 and 9 at k = 10. A row sits at y = ah + k × dh - off, so the band stays filled
    // across the 9-to-0 wrap.
    for (int k = -1; k <= 11; ++k) {
        const int v = ((9 - k) % 10 + 10) % 10;
        p.drawText(QRect(0, ah + k * dh - off, w, dh), Qt::AlignCenter, QString::number(v));
    }
    // The arrow bands are drawn after clipping is turned off; they are outside the digit band
    // clip.
    p.setClipping(false);
    p.setBrush(QColor(0xE0, 0xE0, 0xE0));
    p.setPen(Qt::gray);
    p.drawRect(0, 0, w - 1, ah - 1);
    p.drawRect(0, ah + dh, w - 1, ah - 1);
    p.setBrush(Qt::black);
    // The up triangle has its apex at the top centre and its base ah wide at ah - 2. For example,
    // w = 40 and ah = 20 give the points (20, 1), (10, 18) and (30, 18). The down triangle mirrors
    // it in the lower band.
    const QPolygon up{QPoint(w / 2, 1), QPoint(w / 2 - ah / 2, ah - 2), QPoint(w / 2 + ah / 2, ah - 2)};
    const QPolygon down{QPoint(w / 2, ah + dh + ah - 2), QPoint(w / 2 - ah / 2, ah + dh + 1),
                        QPoint(w / 2 + ah / 2, ah + dh + 1)};
    p.drawPolygon(up);
    p.drawPolygon(down);
    update();
}

void TDigitTouchControl::paintEvent(QPaintEvent*) {
    if (buf_.size() != size()) redraw();
    QPainter(this).drawPixmap(0, 0, buf_);
}

void TDigitTouchControl::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // Only the vertical position matters to the wheel; only a left press starts it.
    logic_.MousePress(static_cast<int>(e->position().y()));
    // The cursor is hidden only while the logic reports that it holds the drag; release always
    // restores it.
    if (logic_.MouseCaught()) setCursor(Qt::BlankCursor);
    redraw();
}

void TDigitTouchControl::mouseMoveEvent(QMouseEvent* e) {
    logic_.MouseMove(static_cast<int>(e->position().y()));
    redraw();
}

void TDigitTouchControl::mouseReleaseEvent(QMouseEvent*) {
    logic_.MouseRelease();
    unsetCursor();
    redraw();
}

// ---- switch ----

TSwitcher::TSwitcher(int stateCount, QWidget* parent) : QWidget(parent) {
    // At least one state, so the paint's divisions by the state count never divide by zero.
    logic_.StateCount = std::max(1, stateCount);
}

void TSwitcher::SetButtonsImg(const QPixmap& picture) {
    buttons_ = picture;
    update();
}

void TSwitcher::SetState(int s) {
    // States are 1-based and clamped to 1..StateCount, so out-of-range values snap to the nearest
    // end.
    logic_.State = std::clamp(s, 1, logic_.StateCount);
    update();
}

void TSwitcher::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int n = logic_.StateCount;
    if (!buttons_.isNull()) {
        // The picture holds one band per state stacked vertically. State s uses rows (s - 1) × h
        // to s × h - 1; for a 90 px picture with 3 states, state 2 is rows 30..59, stretched over
        // the whole widget.
        const int h = buttons_.height() / n;
        p.drawPixmap(rect(), buttons_, QRect(0, (logic_.State - 1) * h, buttons_.width(), h));
        return;
    }
    const bool vertical = logic_.Orientation == soVertical;
    // Without a picture, each state is an equal segment from integer division, numbered from 1,
    // with the current one filled blue.
    for (int i = 0; i < n; ++i) {
        const QRect r = vertical ? QRect(0, i * height() / n, width() - 1, height() / n - 1)
                                 : QRect(i * width() / n, 0, width() / n - 1, height() - 1);
        p.setBrush(i + 1 == logic_.State ? QColor(0x40, 0x80, 0xC0) : QColor(0xF0, 0xF0, 0xF0));
        p.setPen(Qt::gray);
        p.drawRect(r);
        p.setPen(i + 1 == logic_.State ? Qt::white : Qt::black);
        p.drawText(r, Qt::AlignCenter, QString::number(i + 1));
    }
}

void TSwitcher::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // Click is given the picture's size when one is set, else the widget's. A repaint and the
    // switched signal follow only when Click returns true.
    const QSize pic = buttons_.isNull() ? size() : QSize(buttons_.width(), buttons_.height());
    if (logic_.Click(static_cast<int>(e->position().x()), static_cast<int>(e->position().y()), pic.width(),
                     pic.height())) {
        update();
        emit switched(logic_.State);
    }
}

// ---- knob ----

TRoundRoller::TRoundRoller(QWidget* parent) : QWidget(parent) {}

void TRoundRoller::SetAngle(double a) {
    logic_.Angle = a;
    update();
}

void TRoundRoller::SetPictures(const QPixmap& background, const QPixmap& roller) {
    background_ = background;
    roller_ = roller;
    update();
}

QSizeF TRoundRoller::pictureSize() const {
    // All knob geometry, centre included, uses the background picture's size when present,
    // otherwise the widget's.
    return background_.isNull() ? QSizeF(size()) : QSizeF(background_.size());
}

void TRoundRoller::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF s = pictureSize();
    const QPointF c(s.width() / 2, s.height() / 2);
    if (!background_.isNull()) {
        p.drawPixmap(0, 0, background_);
    } else {
        p.setBrush(QColor(0xD8, 0xD8, 0xD8));
        p.drawEllipse(c, s.width() / 2 - 1, s.height() / 2 - 1);
    }
    // The painter rotates by Angle degrees about the centre (clockwise in Qt). The fallback
    // pointer is drawn towards the left edge, so at angle 0 it points left.
    p.translate(c);
    p.rotate(logic_.Angle);
    if (!roller_.isNull()) {
        p.drawPixmap(QPointF(-roller_.width() / 2.0, -roller_.height() / 2.0), roller_);
    } else {
        p.setPen(QPen(Qt::black, 3));
        p.drawLine(QPointF(0, 0), QPointF(-s.width() / 2 + 6, 0));
    }
}

void TRoundRoller::mousePressEvent(QMouseEvent* e) {
    // mb_ records whether the left button is held. A press sets the angle straight from the
    // pointer without emitting; only later moves emit angleChange.
    mb_ = e->button() == Qt::LeftButton;
    if (mb_) {
        const QSizeF s = pictureSize();
        logic_.Angle =
            TRoundRollerLogic::PointerAngle(e->position().x(), e->position().y(), s.width(), s.height());
    }
}

void TRoundRoller::mouseMoveEvent(QMouseEvent* e) {
    if (!mb_) return;
    const QSizeF s = pictureSize();
    // Each move while the button is held emits the step's delta and radius from the logic, then
    // repaints.
    const TKnobStep step = logic_.Move(e->position().x(), e->position().y(), s.width(), s.height());
    emit angleChange(step.delta, step.radius);
    update();
}

void TRoundRoller::mouseReleaseEvent(QMouseEvent*) {
    mb_ = false;
}

// ---- item selector ----

TfrmItemSelector::TfrmItemSelector(QWidget* owner) : QDialog(owner, Qt::FramelessWindowHint | Qt::Dialog) {
    // Tracking lets mouse moves without a button pressed reach mouseMoveEvent and the logic, which
    // updates the highlighted row.
    setMouseTracking(true);
    setModal(true);
}

TfrmItemSelector* TfrmItemSelector::CreateEx(QWidget* owner, const QString& caption, int fontsize,
                                             int itemHeight) {
    // The dialog's default font with the requested point size is measured once for the caption.
    // Begin receives the caption width, the text height and the row height.
    auto* s = new TfrmItemSelector(owner);
    s->font_ = s->font();
    s->font_.setPointSize(fontsize);
    s->caption_ = caption;
    s->setWindowTitle(caption);
    const QFontMetrics fm(s->font_);
    s->logic_.Begin(fm.horizontalAdvance(caption), fm.height(), itemHeight);
    return s;
}

// Returns this so elements can be chained. An element without an icon reports icon width 0. icons_
// gets one entry per call and is indexed alongside logic_.Items in paint and Select.
TfrmItemSelector* TfrmItemSelector::AddElement(int32_t id, const QString& caption, const QPixmap& icon) {
    const QFontMetrics fm(font_);
    logic_.Add(id, caption.toStdString(), fm.horizontalAdvance(caption), fm.height(),
               icon.isNull() ? 0 : icon.width());
    icons_.push_back(icon);
    return this;
}

TSelectionItem TfrmItemSelector::Select(bool autoFree) {
    // The size always comes from the logic. The dialog is shown modally, centred on the owner's
    // top-level window, only when the logic says it is showable; otherwise the current selection
    // is returned at once.
    setFixedSize(logic_.WindowWidth(), logic_.WindowHeight());
    if (logic_.Showable()) {
        if (QWidget* w = parentWidget() ? parentWidget()->window() : nullptr)
            move(w->geometry().center() - QPoint(width() / 2, height() / 2));
        exec();
    }
    TSelectionItem out;
    out.EId = logic_.Selected.EId;
    out.Caption = QString::fromStdString(logic_.Selected.Caption);
    // The icon is looked up by the selected EId. EId -1 gets no icon, and with duplicate ids the
    // last matching row wins.
    for (size_t i = 0; i < logic_.Items.size(); ++i)
        if (logic_.Items[i].EId == out.EId && out.EId != -1) out.Icon = icons_[i];
    // Destruction is deferred to the event loop. Pass false to keep the dialog for another Select.
    if (autoFree) deleteLater();
    return out;
}

void TfrmItemSelector::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font_);
    const QFontMetrics fm(font_);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::black);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // A bordered caption band of height Top sits at the top; rows start directly below it.
    p.drawRect(QRect(0, 0, width() - 1, logic_.Top));
    p.drawText(QRect(0, 2, width(), logic_.Top), Qt::AlignHCenter | Qt::AlignTop, caption_);
    for (size_t i = 0; i < logic_.Items.size(); ++i) {
        // Row i spans Top + i × ItemHeight between the Left and Right margins; the selected row
        // uses the palette's highlight colour.
        const QRect row(logic_.Left, logic_.Top + static_cast<int>(i) * logic_.ItemHeight,
                        width() - logic_.Left - logic_.Right, logic_.ItemHeight);
        p.fillRect(
            row, static_cast<int>(i) == logic_.SelIndex ? palette().highlight().color() : QColor(Qt::white));
        const int th = fm.height();
        // The icon is centred in a column ItemimgWmax wide after half a text height of indent. The
        // caption starts one text height plus that column from the row's left.
        if (!icons_[i].isNull())
            p.drawPixmap(row.left() + th / 2 + (logic_.ItemimgWmax - icons_[i].width()) / 2,
                         row.top() + (row.height() - icons_[i].height()) / 2, icons_[i]);
        p.drawText(QRect(row.left() + th + logic_.ItemimgWmax, row.top(), row.width(), row.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(logic_.Items[i].Caption));
    }
}

void TfrmItemSelector::mouseMoveEvent(QMouseEvent* e) {
    logic_.MouseMove(static_cast<int>(e->position().x()), static_cast<int>(e->position().y()));
    update();
}

// Any mouse button counts as a press; the logic decides whether this finishes the selection.
void TfrmItemSelector::mousePressEvent(QMouseEvent*) {
    logic_.MousePress();
    closeIfDone();
}

void TfrmItemSelector::keyPressEvent(QKeyEvent* e) {
    using K = TItemSelectorLogic::Key;
    switch (e->key()) {
        case Qt::Key_Escape:
            logic_.KeyPress(K::Escape);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            logic_.KeyPress(K::Enter);
            break;
        case Qt::Key_Down:
            logic_.KeyPress(K::Down);
            break;
        case Qt::Key_Up:
            logic_.KeyPress(K::Up);
            break;
        // Other keys return before the repaint and the close check, and are not passed to QDialog.
        default:
            return;
    }
    update();
    closeIfDone();
}

void TfrmItemSelector::closeIfDone() {
    // exec() returns Rejected when nothing is selected (EId -1) and Accepted otherwise.
    if (logic_.Closed) done(logic_.Selected.EId == -1 ? QDialog::Rejected : QDialog::Accepted);
}

// ---- numeric pad ----

TVirtualNumpad::TVirtualNumpad(QWidget* window) : QFrame(window), window_(window) {
    setObjectName("VirtualNumpad");
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    preview_ = new QWidget(this);
    preview_->setObjectName("VirtNumpadEnterPrevievPanel");
    auto* pv = new QVBoxLayout(preview_);
    previewCaption_ = new QLabel(preview_);
    previewCaption_->setObjectName("VirtnumpadEnterPreviewCaption");
    previewValue_ = new QLabel(preview_);
    previewValue_->setObjectName("EnterPreviewValue");
    preedit_ = new QLineEdit(preview_);
    preedit_->setObjectName("preedit");
    // The filter handles Escape, Enter and character mapping for the pad's own edit box.
    preedit_->installEventFilter(this);
    pv->addWidget(previewCaption_);
    pv->addWidget(previewValue_);
    pv->addWidget(preedit_);
    column->addWidget(preview_);
    auto* pad = new QWidget(this);
    pad->setObjectName("TouchNumpad");
    pad->setFixedSize(180, 180);
    // Each entry of the key table becomes a buffered paint box placed by absolute geometry inside
    // the fixed 180×180 pad.
    for (const TNumpadKey& k : NumpadKeys()) {
        auto* key = new TBufferedPaintBox(pad);
        key->Tag = k.tag;
        key->Caption = QString::fromUtf8(k.caption);
        key->setGeometry(k.left, k.top, k.width, k.height);
        // BoolProp1 (hover) picks the border colour and BoolProp2 (pressed) the fill. Key captions
        // use the preview caption's font.
        key->OnNeedRedraw = [this](TBufferedPaintBox& b, QPainter& p) {
            p.fillRect(b.rect(), Rgb(NumpadKeyFill(b.BoolProp2)));
            p.setPen(Rgb(NumpadKeyBorder(b.BoolProp1)));
            p.drawRect(b.rect().adjusted(0, 0, -1, -1));
            QFont f = previewCaption_->font();
            p.setFont(f);
            p.setPen(Qt::black);
            p.drawText(b.rect(), Qt::AlignCenter, b.Caption);
        };
        key->OnHover = [](TBufferedPaintBox& b, bool inside) {
            b.BoolProp1 = inside;
            b.NeedRedraw();
        };
        key->OnMousePress = [this](TBufferedPaintBox& b, QMouseEvent& e) {
            b.BoolProp2 = true;
            b.NeedRedraw();
            // Any button shows the pressed look, but only the left button types the key.
            if (e.button() == Qt::LeftButton) PressKey(b.Tag);
        };
        key->OnMouseRelease = [](TBufferedPaintBox& b, QMouseEvent&) {
            b.BoolProp2 = false;
            b.NeedRedraw();
        };
        keys_.push_back(key);
    }
    column->addWidget(pad);
    // The preview follows the pad's own edit box as it changes.
    connect(preedit_, &QLineEdit::textChanged, this, [this] { updatePreview(); });
    // The pad is built hidden; ShowVirtualNumpad positions and shows it.
    hide();
}

TBufferedPaintBox* TVirtualNumpad::Key(int tag) const {
    for (TBufferedPaintBox* k : keys_)
        if (k->Tag == tag) return k;
    return nullptr;
}

void TVirtualNumpad::ShowVirtualNumpad(bool showPreenter, int actionId, const QString& enteringCaption,
                                       QWidget* under, int x, int y) {
    QPoint at(x, y);
    if (under != nullptr) {
        // Collects the positions of `under` and each ancestor below window_. NumpadPositionBelow
        // turns them and under's height into a point just below `under` in window coordinates.
        std::vector<TPoint2> chain;
        for (QWidget* w = under; w != nullptr && w != window_; w = w->parentWidget())
            chain.push_back({w->x(), w->y()});
        const TPoint2 p = NumpadPositionBelow(chain, under->height());
        at = QPoint(p.x, p.y);
    }
    actionId_ = actionId;
    previewCaption_->setText(enteringCaption);
    // Showing or hiding the preview before adjustSize lets the pad's size follow the panel's
    // visibility.
    preview_->setVisible(showPreenter);
    adjustSize();
    move(at);
    show();
    raise();
    if (showPreenter) {
        preedit_->clear();
        previewValue_->clear();
        auto* edit = qobject_cast<QLineEdit*>(under);
        // The target is `under` when it is a line edit, otherwise the pad's own edit box. QPointer
        // makes it null if that edit is destroyed, which PressKey and updatePreview check.
        target_ = edit != nullptr ? edit : preedit_;
        if (target_ != preedit_) connect(target_, &QLineEdit::textChanged, this, [this] { updatePreview(); });
        target_->setFocus();
    }
}

void TVirtualNumpad::updatePreview() {
    // Reads the target while the pad is visible and the target still exists, otherwise the pad's
    // own edit box.
    const QLineEdit* src = (isVisible() && target_) ? target_.data() : preedit_;
    previewValue_->setText(src->text());
}

void TVirtualNumpad::PressKey(int tag) {
    // Escape hides the pad, drops keyboard focus and sends a real Escape key event to the target,
    // so the edit reacts as to the keyboard.
    if (tag == npEscape) {
        hide();
        if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
        if (target_) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(target_, &esc);
        }
        return;
    }
    // Every key other than Escape needs a focused line edit and does nothing without one. Enter,
    // though, is sent to the target rather than to the focused edit.
    auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (focused == nullptr) return;
    if (tag == npEnter) {
        if (target_) {
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            QApplication::sendEvent(target_, &enter);
        }
        return;
    }
    TNumpadEditState st;
    st.text = focused->text().toStdU32String();
    // Without a selection, the cursor stands for an empty selection at its position.
    // NumpadApplyKey edits the text in that state, and the cursor is then placed at the resulting
    // selection start.
    st.selStart = focused->hasSelectedText() ? focused->selectionStart() : focused->cursorPosition();
    st.selLength = focused->hasSelectedText() ? static_cast<int>(focused->selectedText().size()) : 0;
    NumpadApplyKey(st, tag);
    focused->setText(QString::fromStdU32String(st.text));
    focused->setCursorPosition(st.selStart);
}

bool TVirtualNumpad::eventFilter(QObject* o, QEvent* e) {
    if (o == preedit_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Escape) {
            hide();
            return true;
        }
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            // Preview visibility is read before hide(), because hiding the pad also makes its
            // child report itself invisible. The action is emitted only when the preview was
            // shown.
            const bool preview = preview_->isVisible();
            hide();
            if (preview) emit actionEntered(actionId_, preedit_->text());
            return true;
        }
        // Editing and cursor keys, and keys without text, take their normal path.
        if (k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Left || k->key() == Qt::Key_Right)
            return false;
        const QString t = k->text();
        if (t.isEmpty()) return false;
        // NumpadOwnEditKey maps the typed character. No mapping swallows the key, and a different
        // mapped character is inserted instead of the typed one. An unchanged character falls
        // through to normal handling.
        const auto ch = NumpadOwnEditKey(t.toStdU32String().front());
        if (!ch) return true;
        if (*ch != static_cast<char32_t>(t.toStdU32String().front())) {
            preedit_->insert(QString::fromStdU32String(std::u32string(1, *ch)));
            return true;
        }
    }
    return QFrame::eventFilter(o, e);
}

}  // namespace qm
