// The shared variables: a locked table of typed values, each write posted to its registered windows.
#include "meteocore/config/SharedVariablesManager.h"

#include <cstring>

#include "meteocore/runtime/MessageSink.h"

namespace qm {

// Linear search by exact name; a miss appends an empty record, so getters add names too. Callers
// must hold cs_, and the returned reference lasts only until the next append.
TSharedVarRecord& TSharedVariablesManager::find(std::string_view name) {
    for (auto& r : Items)
        if (r.Name == name) return r;
    TSharedVarRecord fresh;
    fresh.Name = std::string(name);
    Items.push_back(std::move(fresh));
    return Items.back();
}

void TSharedVariablesManager::SetPropExtProp(std::string_view PropName, std::span<const uint8_t> PropVal,
                                             uint8_t PropType) {
    // The copy taken under the lock is what gets posted, so notifiers added during the posts wait
    // for the next write.
    std::vector<TMSGNotifierRecord> targets;
    {
        std::lock_guard l(cs_);
        TSharedVarRecord& r = find(PropName);
        r.Data.assign(PropVal.begin(), PropVal.end());
        r.Size = static_cast<uint32_t>(r.Data.size());
        // An empty write clears the type but keeps the previous update time.
        r.stype = r.Data.empty() ? kSharedVarNoData : PropType;
        if (!r.Data.empty()) r.updtime = now_();
        targets = r.msgnots;
    }
    for (const auto& t : targets)
        if (t.wnd) t.wnd->PostMessage(t.msg, t.wparam, t.lparam);
}

void TSharedVariablesManager::SetDouble(std::string_view PropName, double value) {
    uint8_t b[8];
    // The double's bytes are stored in host order, and GetVarValueTyped__Double copies them back
    // unchanged.
    std::memcpy(b, &value, 8);
    SetPropExtProp(PropName, b, kSharedVarDouble);
}

void TSharedVariablesManager::SetVariableMsgNotifier(std::string_view propname, IMessageSink* wnd,
                                                     uint32_t msg, int64_t lparam, int64_t wparam) {
    std::lock_guard l(cs_);
    find(propname).msgnots.push_back({wnd, msg, lparam, wparam});
}

TDateTime TSharedVariablesManager::GetVarUpdTime(std::string_view propname) {
    std::lock_guard l(cs_);
    return find(propname).updtime;
}

double TSharedVariablesManager::GetVarValueTyped__Double(std::string_view propname) {
    std::lock_guard l(cs_);
    const TSharedVarRecord& r = find(propname);
    // All three checks must pass; a name never written has type 0 and so yields 0.
    if (r.stype != kSharedVarDouble || r.Size != 8 || r.Data.size() != 8) return 0;
    double v;
    std::memcpy(&v, r.Data.data(), 8);
    return v;
}

TSharedVarRecord TSharedVariablesManager::Get(std::string_view propname) {
    std::lock_guard l(cs_);
    // The copy is made under the lock, so the caller can keep using it while other threads write.
    return find(propname);
}

size_t TSharedVariablesManager::Count() {
    std::lock_guard l(cs_);
    return Items.size();
}

}  // namespace qm
