// The registry of hardware source classes.
#include "meteocore/HardwareLayerCore/HardwareCtrlBaseClass.h"

namespace qm {

// Register takes the mutex, so concurrent registrations cannot both pass the duplicate check. Each
// class sits in its own heap object, so a pointer returned by Find stays valid when the vector
// grows.
bool THardwareSourceRegistry::Register(std::string HwCtrlName,
                                       std::function<std::unique_ptr<THardwareCtrlBaseClass>()> create) {
    std::lock_guard lk(m_);
    // Names are compared exactly. On a duplicate the call returns before storing, so the first
    // registration wins.
    for (const auto& c : classes_)
        if (c->HwCtrlName == HwCtrlName) return false;
    classes_.push_back(std::make_unique<THardwareSourceClass>(
        THardwareSourceClass{std::move(HwCtrlName), std::move(create)}));
    return true;
}

// Copies each class while holding the lock, so callers get a snapshot in registration order that
// later registrations cannot change.
std::vector<THardwareSourceClass> THardwareSourceRegistry::Classes() const {
    std::lock_guard lk(m_);
    std::vector<THardwareSourceClass> out;
    for (const auto& c : classes_) out.push_back(*c);
    return out;
}

const THardwareSourceClass* THardwareSourceRegistry::Find(std::string_view HwCtrlName) const {
    std::lock_guard lk(m_);
    for (const auto& c : classes_)
        if (c->HwCtrlName == HwCtrlName) return c.get();
    return nullptr;
}

// Gives the registration position, which is also the selector's value. The linear scan returns the
// first exact match, and the index is narrowed to int32_t.
int32_t THardwareSourceRegistry::IndexOf(std::string_view HwCtrlName) const {
    std::lock_guard lk(m_);
    for (size_t i = 0; i < classes_.size(); ++i)
        if (classes_[i]->HwCtrlName == HwCtrlName) return static_cast<int32_t>(i);
    return -1;
}

}  // namespace qm
