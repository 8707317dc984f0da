// Operator messages and questions as Qt message boxes.
#include "meteocore/Forms/QtPrompt.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/ProcessFlags.h"

namespace qm {

namespace {

// Compares against the application object's thread, the only thread here where boxes are shown
// directly.
bool OnMainThread() {
    return QThread::currentThread() == qApp->thread();
}

// Values not listed give no icon.
QMessageBox::Icon ToQtIcon(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::Information:
            return QMessageBox::Information;
        case PromptIcon::Warning:
            return QMessageBox::Warning;
        case PromptIcon::Error:
            return QMessageBox::Critical;
        case PromptIcon::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// The box has no parent. exec() blocks in a local event loop until the operator closes it.
void ShowBox(const std::string& text, const std::string& caption, PromptIcon icon) {
    QMessageBox box(ToQtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.exec();
}

// Anything other than Yes, including closing the box, counts as no.
bool AskYesNo(const std::string& text, const std::string& caption) {
    return QMessageBox::question(nullptr, QString::fromStdString(caption), QString::fromStdString(text)) ==
           QMessageBox::Yes;
}

}  // namespace

void QtPrompt::ShowMessage(const std::string& text, const std::string& caption, PromptIcon icon) {
    if (OnMainThread()) {
        ShowBox(text, caption, icon);
        return;
    }
    // A worker never waits for the operator to read a message.
    if (AppTerminating) {
        WorkLog("Message not shown at shutdown: " + caption + ": " + text);
        return;
    }
    // The lambda holds its own copies of the text and caption, since the caller returns before the
    // box is shown.
    QMetaObject::invokeMethod(
        qApp, [text, caption, icon] { ShowBox(text, caption, icon); }, Qt::QueuedConnection);
}

bool QtPrompt::Confirm(const std::string& text, const std::string& caption) {
    if (OnMainThread()) return AskYesNo(text, caption);
    // A worker waits for the answer, but gives up (answering no) once the program is shutting down:
    // the message loop has then ended and the answer would never come, while shutdown joins the worker.
    struct Answer {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool yes = false;
    };
    // The shared state outlives this function. If it returns early at shutdown, the queued lambda
    // can still write into it safely later.
    auto answer = std::make_shared<Answer>();
    QMetaObject::invokeMethod(
        qApp,
        [answer, text, caption] {
            // If shutdown began before the queued call runs, no box is shown and the answer is no.
            const bool yes = !AppTerminating && AskYesNo(text, caption);
            std::lock_guard lock(answer->m);
            answer->done = true;
            answer->yes = yes;
            answer->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(answer->m);
    while (!answer->done) {
        if (AppTerminating) {
            WorkLog("Question answered no at shutdown: " + caption + ": " + text);
            return false;
        }
        // Waits in 100 ms steps rather than indefinitely, so AppTerminating is checked again even
        // when no answer ever arrives.
        answer->cv.wait_for(lock, std::chrono::milliseconds(100));
    }
    return answer->yes;
}

PromptAnswer QtPrompt::AskYesNoCancel(const std::string& text, const std::string& caption) {
    if (!OnMainThread()) {
        WorkLog("Question answered cancel off the main thread: " + caption + ": " + text);
        return PromptAnswer::Cancel;
    }
    // The operator gets three buttons. Anything other than Yes or No, such as closing the box, is
    // treated as Cancel.
    const auto b =
        QMessageBox::question(nullptr, QString::fromStdString(caption), QString::fromStdString(text),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (b == QMessageBox::Yes) return PromptAnswer::Yes;
    if (b == QMessageBox::No) return PromptAnswer::No;
    return PromptAnswer::Cancel;
}

int32_t QtPrompt::ChooseItem(const std::string& text, const std::string& caption,
                             const std::vector<std::string>& items, int32_t preselected) {
    // An empty list gives -1, the same as a cancel, and no dialog is shown.
    if (!OnMainThread() || items.empty()) return -1;
    QDialog dialog;
    dialog.setWindowTitle(QString::fromStdString(caption));
    // Every widget is parented to the dialog on the stack, so all of them are destroyed when the
    // function returns.
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QString::fromStdString(text), &dialog));
    auto* list = new QComboBox(&dialog);
    for (const std::string& item : items) list->addItem(QString::fromStdString(item));
    // An out-of-range preselection selects the first item. For example, preselected 5 with 3 items
    // shows item 0.
    list->setCurrentIndex(preselected >= 0 && preselected < list->count() ? preselected : 0);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QString::fromUtf8("ОК"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.setMinimumWidth(420);
    if (dialog.exec() != QDialog::Accepted) return -1;
    return list->currentIndex();
}

void QtPrompt::BeginLongOperation(const std::string& caption, const std::string& text) {
    if (!OnMainThread()) return;
    // The depth counts nested calls, and an inner call only replaces the text of the open window.
    // If that window is already gone, the QPointer is null and a new window is made while the
    // depth still grows.
    if (longOperationDepth_++ > 0 && longOperation_) {
        longOperation_->setText(QString::fromStdString(text));
        return;
    }
    auto* label = new QLabel(QString::fromStdString(text));
    label->setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
    label->setWindowTitle(QString::fromStdString(caption));
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumSize(320, 80);
    // Closing the label deletes it, which makes `longOperation_` null.
    label->setAttribute(Qt::WA_DeleteOnClose);
    label->show();
    // The operation runs on this thread: paint the window now, since the loop will not run until the end.
    label->repaint();
    // Lets the window paint, but keeps clicks and keys unprocessed while the operation holds the
    // thread.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    longOperation_ = label;
}

void QtPrompt::EndLongOperation() {
    if (!OnMainThread() || longOperationDepth_ == 0) return;
    // Only the outermost End closes the window. For example, Begin, Begin, End leaves it open at
    // depth 1. An End at depth 0 is ignored.
    if (--longOperationDepth_ == 0 && longOperation_) longOperation_->close();
}

}  // namespace qm
