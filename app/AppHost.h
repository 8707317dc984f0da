// What the start-up sequence needs from the window system, so the sequence runs under a fake in tests.
#pragma once

#include <filesystem>
#include <vector>

namespace qm {

class IAppHost {
  public:
    virtual ~IAppHost() = default;
    // Brings up the window system and installs its prompt (message boxes); called once, before the
    // first object that may show something.
    virtual void PrepareInterface() = 0;
    // The start-up splash; closing fades it out unless `atOnce`.
    virtual void ShowSplash() = 0;
    virtual void CloseSplash(bool atOnce) = 0;
    // Lets queued interface work (splash drawing) run between start-up steps.
    virtual void PumpEvents() = 0;
    // Adds display fonts that exist among `files` to the session.
    virtual void LoadDisplayFonts(const std::vector<std::filesystem::path>& files) = 0;
    // Creates the main window; hidden and off the task bar when `hidden`.
    virtual void CreateMainWindow(bool hidden) = 0;
    virtual void DestroyMainWindow() = 0;
    // Runs the message loop until the window closes or QuitMessageLoop is called.
    virtual void RunMessageLoop() = 0;
    // Both are safe from any thread: they queue their work onto the main thread.
    virtual void QuitMessageLoop() = 0;
    virtual void BringMainWindowForward() = 0;
};

}  // namespace qm
