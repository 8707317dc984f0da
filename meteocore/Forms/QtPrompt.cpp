// Operator messages and questions as Qt message boxes.
#include "meteocore/Forms/QtPrompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace qm {

namespace {

template <typename F>
void RunOnMainThread(F&& f) {
    if (QThread::currentThread() == qApp->thread())
        f();
    else
        QMetaObject::invokeMethod(qApp, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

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

}  // namespace

void QtPrompt::ShowMessage(const std::string& text, const std::string& caption, PromptIcon icon) {
    RunOnMainThread([&] {
        QMessageBox box(ToQtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                        QMessageBox::Ok);
        box.exec();
    });
}

bool QtPrompt::Confirm(const std::string& text, const std::string& caption) {
    bool yes = false;
    RunOnMainThread([&] {
        yes = QMessageBox::question(nullptr, QString::fromStdString(caption), QString::fromStdString(text)) ==
              QMessageBox::Yes;
    });
    return yes;
}

}  // namespace qm
