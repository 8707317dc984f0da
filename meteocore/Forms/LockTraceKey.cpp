// F8 held down writes the lock trace: an application-wide filter follows the key, the tracked locks read it.
#include "meteocore/Forms/LockTraceKey.h"

#include <QApplication>
#include <QKeyEvent>
#include <atomic>

#include "meteocore/runtime/TrackedLock.h"

namespace qm {

namespace {

std::atomic<bool> g_f8Down{false};

class F8Filter final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_F8 && !key->isAutoRepeat() && !(key->modifiers() & Qt::ControlModifier))
                g_f8Down.store(event->type() == QEvent::KeyPress);
        } else if (event->type() == QEvent::ApplicationDeactivate) {
            // A release outside the program is never seen.
            g_f8Down.store(false);
        }
        return QObject::eventFilter(watched, event);
    }
};

F8Filter* g_filter = nullptr;

}  // namespace

bool LockTraceKeyDown() {
    return g_f8Down.load();
}

void InstallLockTraceKey() {
    if (g_filter != nullptr || qApp == nullptr) return;
    g_filter = new F8Filter(qApp);
    qApp->installEventFilter(g_filter);
    SetLockTraceTrigger(&LockTraceKeyDown);
}

void UninstallLockTraceKey() {
    SetLockTraceTrigger(nullptr);
    g_f8Down.store(false);
    if (g_filter == nullptr) return;
    if (qApp != nullptr) qApp->removeEventFilter(g_filter);
    delete g_filter;
    g_filter = nullptr;
}

}  // namespace qm
