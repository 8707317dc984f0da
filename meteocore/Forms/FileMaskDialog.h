// The file-name mask builder: the mask as text, with the tags to insert and the name it gives now.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "meteocore/Forms/QtOptionsRecordsHost.h"

class QLineEdit;
class QTreeWidget;

namespace qm {

class TFileMaskDialog : public QDialog {
  public:
    TFileMaskDialog(const std::string& maskName, const std::string& mask,
                    const std::vector<TMaskTagChoice>& tags, QWidget* parent = nullptr);
    std::string Mask() const;
    QLineEdit* MaskField() const { return mask_; }
    // Inserts "%tag%" at the cursor of the mask field.
    void InsertTag(const std::string& tag);

  private:
    QLineEdit* mask_;
    QTreeWidget* tags_;
};

}  // namespace qm
