// The detail log: decisions of the profile processing, kept in memory in engineer mode.
#include "meteocore/runtime/DetailLog.h"

#include "meteocore/runtime/ProcessFlags.h"

namespace qm {
namespace {

struct DetailLogGlobals {
    // Held while the object is used, so clearing the reference waits out every writer.
    std::mutex m;
    TDetailLog* object = nullptr;
    std::function<void(TDetailLog&, void*)> showForm;
};

DetailLogGlobals& Globals() {
    static auto* g = new DetailLogGlobals;  // leaked on purpose: usable during static destruction
    return *g;
}

}  // namespace

void TDetailLog::DLog(std::string_view text) {
    std::lock_guard lk(CS);
    LogStrings.emplace_back(text);
}

bool TDetailLog::UpdateString(std::vector<std::string>& lines) {
    std::lock_guard lk(CS);
    if (lines.size() >= LogStrings.size()) return false;
    lines.insert(lines.end(), LogStrings.begin() + static_cast<std::ptrdiff_t>(lines.size()),
                 LogStrings.end());
    return true;
}

void TDetailLog::ShowForm(void* owner) {
    std::function<void(TDetailLog&, void*)> hook;
    {
        std::lock_guard lk(Globals().m);
        hook = Globals().showForm;
    }
    if (hook) hook(*this, owner);
}

void TDetailLog::SetShowFormHook(std::function<void(TDetailLog&, void* owner)> hook) {
    std::lock_guard lk(Globals().m);
    Globals().showForm = std::move(hook);
}

void SetDetailLogObject(TDetailLog* log) {
    std::lock_guard lk(Globals().m);
    Globals().object = log;
}

TDetailLog* GetDetailLogObject() {
    std::lock_guard lk(Globals().m);
    return Globals().object;
}

void DetailLog(std::string_view text) {
    if (!EngineerMode.load()) return;
    auto& g = Globals();
    std::lock_guard lk(g.m);
    if (g.object != nullptr) g.object->DLog(text);
}

}  // namespace qm
