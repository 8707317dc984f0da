// The step-by-step significant-point search window.
#include "meteocore/Forms/frmPointSearchStep.h"

#include <QFormLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace qm {

namespace {
// The value -1 serves as both the scroll bar's minimum and the "no limit" setting passed to
// SetSearchLimit, so the leftmost position means every sample may be searched.
constexpr int kNotLimited = -1;
constexpr int kRefreshMs = 100;
}  // namespace

TDebugForm_SPstep::TDebugForm_SPstep(TSpecPointStepLinks links, QWidget* parent)
    : QWidget(parent),
      links_(std::move(links)),
      total_(new QLabel(this)),
      limit_(new QLabel(this)),
      scroll_(new QScrollBar(Qt::Horizontal, this)),
      timer_(new QTimer(this)) {
    setObjectName("TDebugForm_SPstep");
    setWindowTitle(QString::fromUtf8(kCaption));
    auto* form = new QFormLayout;
    form->addRow(QString::fromUtf8("Total fly-up points:"), total_);
    form->addRow(QString::fromUtf8("Maximum search point:"), limit_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(scroll_);
    // The minimum is set before the value; otherwise the default minimum of 0 would clamp the
    // value -1.
    scroll_->setMinimum(kNotLimited);
    scroll_->setValue(kNotLimited);
    limit_->setText(QString::fromUtf8("NOT LIMITED"));
    // Called once before the timer starts, so the total and the scroll range are correct from the
    // first paint.
    RefreshTotal();
    connect(scroll_, &QScrollBar::valueChanged, this, &TDebugForm_SPstep::LimitChanged);
    connect(timer_, &QTimer::timeout, this, &TDebugForm_SPstep::RefreshTotal);
    timer_->start(kRefreshMs);
}

// Lifts the limit when the window goes, so later searches are not left cut short.
TDebugForm_SPstep::~TDebugForm_SPstep() {
    links_.SetSearchLimit(kNotLimited);
}

QString TDebugForm_SPstep::TotalText() const {
    return total_->text();
}

QString TDebugForm_SPstep::LimitText() const {
    return limit_->text();
}

void TDebugForm_SPstep::RefreshTotal() {
    const int32_t total = links_.FlyUpCount();
    total_->setText(QString::number(total));
    // Keeps the maximum from falling below the -1 minimum; with 0 samples the range is -1..0. If
    // the total shrinks below the current value, the scroll bar clamps that value and fires
    // LimitChanged.
    scroll_->setMaximum(std::max(total, kNotLimited));
}

void TDebugForm_SPstep::LimitChanged(int value) {
    links_.SetSearchLimit(value);
    limit_->setText(value == kNotLimited ? QString::fromUtf8("NOT LIMITED") : QString::number(value));
    // Searches all four lists again (ids 0 to 3) under the new limit before the telegrams are
    // rebuilt.
    for (int id = 0; id < 4; ++id) links_.SearchList(id);
    if (links_.RefreshTelegrams) links_.RefreshTelegrams();
}

}  // namespace qm
