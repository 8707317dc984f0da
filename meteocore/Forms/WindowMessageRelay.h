// The main window's message sink: posts from any thread are handled on the main thread by the window.
#pragma once

#include <QPointer>

#include "meteocore/runtime/MessageSink.h"

namespace qm {

class TfrmMainQMet;

// Lives longer than the window: a post that finds no window (before it is made, after it is gone)
// goes to the work log, so no post is lost unseen.
class TWindowMessageRelay final : public IMessageSink {
  public:
    // Main thread only.
    void SetWindow(TfrmMainQMet* window);
    // Any thread; never blocks.
    void PostMessage(uint32_t message, int64_t wParam, int64_t lParam) override;

  private:
    void deliver(uint32_t message, int64_t wParam, int64_t lParam);

    QPointer<TfrmMainQMet> window_;
};

}  // namespace qm
