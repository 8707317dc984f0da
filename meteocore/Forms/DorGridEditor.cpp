// The table option editor: a grid filled from the table reader, each edited cell handed to the writer.
#include "meteocore/Forms/DorGridEditor.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

namespace qm {

namespace {

constexpr int kCellTextPaddingPx = 8;

// The grid, telling whether a cell editor is open.
class TGridWidget : public QTableWidget {
  public:
    using QTableWidget::QTableWidget;
    bool Editing() const { return state() == QAbstractItemView::EditingState; }
};

}  // namespace

std::vector<int> FitGridColumnWidths(const std::vector<int>& textWidthsPx, int gridWidthPx) {
    std::vector<int> widths;
    widths.reserve(textWidthsPx.size());
    for (const int w : textWidthsPx) widths.push_back(std::max(w, 0) + kCellTextPaddingPx);
    const int total = std::accumulate(widths.begin(), widths.end(), 0);
    if (widths.empty() || total >= gridWidthPx) return widths;
    const int extra = gridWidthPx - total;
    int given = 0;
    for (size_t i = 0; i + 1 < widths.size(); ++i) {
        const int share = static_cast<int>(static_cast<long long>(extra) * widths[i] / total);
        widths[i] += share;
        given += share;
    }
    // The last column takes what rounding left, so the columns fill the grid exactly.
    widths.back() += extra - given;
    return widths;
}

TDorGridEditor::TDorGridEditor(TOptions& opt, TDynOptionRecord& d, QWidget* parent)
    : TDorEditor(opt, d, true, parent), grid_(new TGridWidget(this)) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(grid_);
    grid_->setObjectName("value");
    // Fixed rows and columns are cells of the table itself, drawn like headers.
    grid_->horizontalHeader()->hide();
    grid_->verticalHeader()->hide();
    grid_->horizontalHeader()->setMinimumSectionSize(1);
    grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    grid_->viewport()->installEventFilter(this);
    // The item delegate commits an edited cell when its editor is left, Enter is pressed or another
    // cell is selected; each commit arrives here.
    connect(grid_, &QTableWidget::itemChanged, this, &TDorGridEditor::cellEdited);
    Refresh();
}

TDorGridEditor::~TDorGridEditor() = default;

void TDorGridEditor::Load(TDynOptionRecord& d, bool) {
    // Refilling would close a cell editor the operator is typing in.
    if (static_cast<TGridWidget*>(grid_)->Editing()) return;
    loading_ = true;
    const int rows = std::max(d.TableRowsCount, 0);
    const int cols = std::max(d.TableColumnsCount, 0);
    fixedRows_ = std::clamp(d.TableFixedRowsCount, 0, rows);
    fixedCols_ = std::clamp(d.TableFixedColumnsCount, 0, cols);
    grid_->setRowCount(rows);
    grid_->setColumnCount(cols);
    const QBrush fixedBrush = palette().button();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const QString text = QString::fromStdString(d.GetTablevalue(c, r));
            QTableWidgetItem* item = grid_->item(r, c);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                if (r < fixedRows_ || c < fixedCols_) {
                    item->setFlags(Qt::ItemIsEnabled);
                    item->setBackground(fixedBrush);
                }
                grid_->setItem(r, c, item);
            }
            if (item->text() != text) item->setText(text);
        }
    }
    loading_ = false;
    fitColumns();
    fitHeight();
}

void TDorGridEditor::cellEdited(QTableWidgetItem* item) {
    if (loading_) return;
    const std::string text = item->text().toStdString();
    const int row = item->row();
    const int col = item->column();
    WithDescriptor([&](TDynOptionRecord& rec) { rec.SetTablevalue(col, row, text); });
    // The writer may refuse or normalise the text, or change other cells.
    Refresh();
    Stored();
}

void TDorGridEditor::fitColumns() {
    const QFontMetrics fm = grid_->fontMetrics();
    std::vector<int> textWidths(static_cast<size_t>(grid_->columnCount()), 0);
    for (int c = 0; c < grid_->columnCount(); ++c)
        for (int r = 0; r < grid_->rowCount(); ++r)
            if (const QTableWidgetItem* item = grid_->item(r, c))
                textWidths[static_cast<size_t>(c)] =
                    std::max(textWidths[static_cast<size_t>(c)], fm.horizontalAdvance(item->text()));
    const std::vector<int> widths = FitGridColumnWidths(textWidths, grid_->viewport()->width());
    for (size_t c = 0; c < widths.size(); ++c) grid_->setColumnWidth(static_cast<int>(c), widths[c]);
}

void TDorGridEditor::fitHeight() {
    int content = 2 * grid_->frameWidth();
    for (int r = 0; r < grid_->rowCount(); ++r) content += grid_->rowHeight(r);
    if (grid_->horizontalScrollBar()->isVisible()) content += grid_->horizontalScrollBar()->height();
    const int limit = pageHeight_ > 0 ? static_cast<int>(pageHeight_ * kGridMaxPageShare) : content;
    grid_->setFixedHeight(std::max(std::min(content, limit), grid_->rowCount() > 0 ? 24 : 2));
}

void TDorGridEditor::SetPageHeight(int px) {
    if (px == pageHeight_) return;
    pageHeight_ = px;
    fitHeight();
}

bool TDorGridEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_->viewport() && event->type() == QEvent::Resize) fitColumns();
    return TDorEditor::eventFilter(watched, event);
}

}  // namespace qm
