// Window messages queued onto the main thread and handed to the main window there.
#include "meteocore/Forms/WindowMessageRelay.h"

#include <QCoreApplication>
#include <string>

#include "meteocore/Forms/frmMainQMet.h"
#include "meteocore/runtime/Log.h"

namespace qm {

namespace {

void LogUnhandled(uint32_t message, int64_t wParam, int64_t lParam) {
    WorkLog("Work::Window message " + WindowMessageName(message) + " (" + std::to_string(wParam) + ", " +
            std::to_string(lParam) + ") with no main window");
}

}  // namespace

void TWindowMessageRelay::SetWindow(TfrmMainQMet* window) {
    window_ = window;
}

// Queues the call on the application object, so deliver runs in that object's thread event loop,
// and without an application the message is only logged. The lambda holds this, so the relay must
// outlive every queued post.
void TWindowMessageRelay::PostMessage(uint32_t message, int64_t wParam, int64_t lParam) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        LogUnhandled(message, wParam, lParam);
        return;
    }
    QMetaObject::invokeMethod(
        app, [this, message, wParam, lParam] { deliver(message, wParam, lParam); }, Qt::QueuedConnection);
}

// window_ is a QPointer, so a window destroyed after the post reads as null here and the message
// goes to the log.
void TWindowMessageRelay::deliver(uint32_t message, int64_t wParam, int64_t lParam) {
    if (window_)
        window_->HandleWindowMessage(message, wParam, lParam);
    else
        LogUnhandled(message, wParam, lParam);
}

}  // namespace qm
