// F8 held down writes the lock trace: the key's state as the tracked locks ask for it.
#pragma once

namespace qm {

// Watches F8 in every window of the application and installs the lock trace trigger. Call once, after
// the application object exists; UninstallLockTraceKey before it goes.
void InstallLockTraceKey();
void UninstallLockTraceKey();
// True while F8 is held down in one of the program's windows.
bool LockTraceKeyDown();

}  // namespace qm
