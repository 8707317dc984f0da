// The engineer's raw options table: every record of the options store as stored, with editing and
// deleting of single records.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <vector>

#include "meteocore/Forms/RawOptionsTable.h"

class QTableView;

namespace qm {

// The rows of the store in table order; Reload reads them again under the store's lock.
class TRawOptionsModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    explicit TRawOptionsModel(TOptions& opt, QObject* parent = nullptr);
    ~TRawOptionsModel() override;

    void Reload();
    // The row at a table position; null when out of range.
    const TRawOptionRow* Row(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  private:
    TOptions& opt_;
    std::vector<TRawOptionRow> rows_;
};

class TfrmRawOptions : public QWidget {
    Q_OBJECT

  public:
    explicit TfrmRawOptions(TOptions& opt, QWidget* parent = nullptr);
    ~TfrmRawOptions() override;

    // Reads the table again from the store.
    void Refresh();
    // Opens the "Set options value" dialog for a row (double-click or Enter) and refreshes after it.
    void EditRow(int row);
    // Deletes a row's record (Delete key) and refreshes.
    void DeleteRow(int row);

    QTableView* Table() const { return view_; }
    TRawOptionsModel* Model() const { return model_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void fitColumns();

    TOptions& opt_;
    TRawOptionsModel* model_;
    QTableView* view_;
};

}  // namespace qm
