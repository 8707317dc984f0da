// The detail log window: a read-only text that follows the log twice a second.
#include "meteocore/Forms/frmDetailLog.h"

#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "meteocore/runtime/DetailLog.h"

namespace qm {

// The log is held by reference and is never owned, so it must outlive the window, as the header
// says.
TfrmDetailLog::TfrmDetailLog(TDetailLog& log, QWidget* parent)
    : QWidget(parent), log_(log), text_(new QPlainTextEdit(this)), timer_(new QTimer(this)) {
    setObjectName("TfrmDetailLog");
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(text_);
    connect(timer_, &QTimer::timeout, this, &TfrmDetailLog::RefreshLines);
    // Polls the log every 500 ms. The timer is a child of the window, so it stops when the window
    // is destroyed.
    timer_->start(500);
    // Shows what the log already holds right away instead of waiting for the first tick.
    RefreshLines();
}

void TfrmDetailLog::RefreshLines() {
    // Lines up to the old count are already in the text, so only the new tail is appended. For
    // example, 10 lines before and 13 after appends indexes 10 to 12.
    const size_t before = lines_.size();
    // A false return leaves both the text and the count untouched.
    if (!log_.UpdateString(lines_)) return;
    for (size_t i = before; i < lines_.size(); ++i) text_->appendPlainText(QString::fromStdString(lines_[i]));
}

}  // namespace qm
