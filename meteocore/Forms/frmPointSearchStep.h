// The engineer's step-by-step significant-point search: a scroll bar moves the last sample every search may
// reach, and the four lists are searched again up to it.
#pragma once

#include <QWidget>

#include "meteocore/Forms/PointSearchStepLinks.h"

class QLabel;
class QScrollBar;
class QTimer;

namespace qm {

class TDebugForm_SPstep : public QWidget {
  public:
    static constexpr const char* kCaption = "Specpoints find step-by-step";

    // `links` must be complete.
    explicit TDebugForm_SPstep(TSpecPointStepLinks links, QWidget* parent = nullptr);
    // Closing lifts the limit again.
    ~TDebugForm_SPstep() override;

    QScrollBar* ScrollBar() const { return scroll_; }
    QString TotalText() const;
    QString LimitText() const;
    // Follows the flight: the scroll bar reaches up to the current number of ascending samples.
    void RefreshTotal();

  private:
    void LimitChanged(int value);

    TSpecPointStepLinks links_;
    QLabel* total_;
    QLabel* limit_;
    QScrollBar* scroll_;
    QTimer* timer_;
};

}  // namespace qm
