// The memo option editor: multi-line value text, stored when the operator leaves the memo.
#include "meteocore/Forms/DorMemoEditor.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace qm {

TDorMemoEditor::TDorMemoEditor(TOptions& opt, TDynOptionRecord& d, QWidget* parent)
    : TDorEditor(opt, d, true, parent), memo_(new QPlainTextEdit(this)) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(memo_);
    memo_->setObjectName("value");
    memo_->setFixedHeight(d.MemoSize > 0 ? static_cast<int>(d.MemoSize) : kDefaultHeightPx);
    memo_->installEventFilter(this);
    Refresh();
}

TDorMemoEditor::~TDorMemoEditor() = default;

void TDorMemoEditor::Load(TDynOptionRecord& d, bool overridden) {
    memo_->setReadOnly(overridden);
    if (memo_->document()->isModified() && !overridden) return;
    // Lines typed here end in a line feed; values written elsewhere may carry CR LF.
    const QString text = QString::fromStdString(d.ValueAsString(nullptr, false)).replace("\r\n", "\n");
    if (memo_->toPlainText() != text) memo_->setPlainText(text);
    memo_->document()->setModified(false);
}

void TDorMemoEditor::Commit() {
    if (!memo_->document()->isModified() || memo_->isReadOnly()) return;
    const std::string value = memo_->toPlainText().toStdString();
    memo_->document()->setModified(false);
    EditThenNotify([&](TDynOptionRecord& rec) { return rec.SetValueAsString(value, false, false); });
    Refresh();
    Stored();
}

bool TDorMemoEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == memo_ && event->type() == QEvent::FocusOut) Commit();
    return TDorEditor::eventFilter(watched, event);
}

}  // namespace qm
