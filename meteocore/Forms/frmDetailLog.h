// The detail log window of engineer mode: the profile processing's decisions as they are logged.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QPlainTextEdit;
class QTimer;

namespace qm {

class TDetailLog;

class TfrmDetailLog : public QWidget {
  public:
    // The log must outlive the window.
    explicit TfrmDetailLog(TDetailLog& log, QWidget* parent = nullptr);
    // Appends what the log gained since the last look.
    void RefreshLines();
    int LineCount() const { return static_cast<int>(lines_.size()); }

  private:
    TDetailLog& log_;
    std::vector<std::string> lines_;
    QPlainTextEdit* text_;
    QTimer* timer_;
};

}  // namespace qm
