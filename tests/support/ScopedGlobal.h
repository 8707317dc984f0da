// Test support: a process-wide object installed for one scope and taken out again when the scope ends,
// also when an assertion leaves the test early.
#pragma once

namespace qm::test {

// `set(value)` now, `set(restore)` at the end of the scope (the installer's empty value by default).
template <typename T>
class ScopedGlobal {
  public:
    ScopedGlobal(void (*set)(T), T value, T restore = T{}) : set_(set), restore_(restore) { set_(value); }
    ~ScopedGlobal() { set_(restore_); }
    ScopedGlobal(const ScopedGlobal&) = delete;
    ScopedGlobal& operator=(const ScopedGlobal&) = delete;

  private:
    void (*set_)(T);
    T restore_;
};

}  // namespace qm::test
