// TfrmSelectionData: the operator picks one of the loaded reference tables.
#pragma once

#include <QDialog>

class QLabel;
class QListWidget;

namespace qm {

class TReferenceData;
class TReferenceDataList;

class TfrmSelectionData final : public QDialog {
    Q_OBJECT

  public:
    // Lists every table's display name and preselects the one named `defaultName`.
    TfrmSelectionData(const TReferenceDataList& list, const QString& defaultName, QWidget* parent = nullptr);

    // The chosen table (null when none); valid while the list lives.
    const TReferenceData* Selected() const;
    void SelectRow(int row);
    QString TypeText() const;
    QString FieldsText() const;
    QString RowsText() const;

    // Runs the dialog; the chosen table after "ОК", null after "Отмена".
    static const TReferenceData* Choose(const TReferenceDataList& list, const QString& defaultName,
                                        QWidget* parent = nullptr);

  private:
    void showSelected();

    const TReferenceDataList& list_;
    QListWidget* tables_ = nullptr;
    QLabel* type_ = nullptr;
    QLabel* fields_ = nullptr;
    QLabel* rows_ = nullptr;
};

}  // namespace qm
