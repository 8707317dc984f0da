// The grid editor of a table option: cells read and written through the descriptor's table procedures.
#pragma once

#include <vector>

#include "meteocore/Forms/DorEditor.h"

class QTableWidget;
class QTableWidgetItem;

namespace qm {

// Column widths of a grid: each column fits its widest text plus 8 pixels; when they leave room in
// the grid, every column is stretched in proportion so that together they fill it.
std::vector<int> FitGridColumnWidths(const std::vector<int>& textWidthsPx, int gridWidthPx);

// A grid takes at most this share of the page height.
inline constexpr double kGridMaxPageShare = 0.7;

class TDorGridEditor : public TDorEditor {
    Q_OBJECT

  public:
    TDorGridEditor(TOptions& opt, TDynOptionRecord& d, QWidget* parent);
    ~TDorGridEditor() override;

    bool Wide() const override { return true; }
    QTableWidget* Grid() const { return grid_; }
    // The height of the page's visible area; the grid takes at most kGridMaxPageShare of it.
    void SetPageHeight(int px);

  protected:
    void Load(TDynOptionRecord& d, bool overridden) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void cellEdited(QTableWidgetItem* item);
    void fitColumns();
    void fitHeight();

    QTableWidget* grid_;
    int fixedRows_ = 0;
    int fixedCols_ = 0;
    int pageHeight_ = 0;
    bool loading_ = false;
};

}  // namespace qm
