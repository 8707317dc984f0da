// The "Set options value" dialog of the raw options table: overwrite one store record with a value of
// any type typed in as text.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "meteocore/config/Options.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

class TfrmRawOptionEdit : public QDialog {
    Q_OBJECT

  public:
    // The type list's entries, one per type code 0-5.
    static constexpr const char* kTypeNames[] = {
        "None (binary empty type)   ", "String  ", "Binary  ", "Ordinal   ", "Boolean ", "Float   "};

    // The record's key, its type code (selected in the list) and its value text (selected for typing).
    TfrmRawOptionEdit(TOptions& opt, std::string key, uint8_t type, const std::string& valueText,
                      QWidget* parent = nullptr);
    ~TfrmRawOptionEdit() override;

    QComboBox* TypeList() const { return types_; }
    QLineEdit* ValueEdit() const { return value_; }
    QPushButton* SetButton() const { return set_; }
    QPushButton* CancelButton() const { return cancel_; }

  private:
    // Stores the value by the chosen type and closes; a text that does not convert is reported and the
    // dialog stays open.
    void store();

    TOptions& opt_;
    std::string key_;
    QLabel* id_;
    QComboBox* types_;
    QLineEdit* value_;
    QPushButton* set_;
    QPushButton* cancel_;
};

}  // namespace qm
