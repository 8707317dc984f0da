// The raw options table: model over the store's records, the table view, editing and deleting.
#include "meteocore/Forms/frmRawOptions.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <optional>

#include "meteocore/Forms/frmRawOptionEdit.h"

namespace qm {

namespace {

// Column captions; the array's size also sets the column count and bounds headerData, and its
// three entries line up with the three cases of the switch in data.
constexpr std::array<const char*, 3> kHeaders = {"Field", "Type/dlen", "Value"};

}  // namespace

// The rows are read once here, so a new view shows the store at once; any later change shows only
// after Reload.
TRawOptionsModel::TRawOptionsModel(TOptions& opt, QObject* parent) : QAbstractTableModel(parent), opt_(opt) {
    Reload();
}

TRawOptionsModel::~TRawOptionsModel() = default;

// The whole row vector is replaced between beginResetModel and endResetModel, so attached views
// drop their indexes and selection instead of pointing into the old vector.
void TRawOptionsModel::Reload() {
    beginResetModel();
    rows_ = RawOptionRows(opt_);
    endResetModel();
}

// The range check also catches -1, which is what currentIndex().row() gives when no row is current
// and what EditRow and DeleteRow pass on. The pointer is into rows_ and is valid only until the
// next Reload.
const TRawOptionRow* TRawOptionsModel::Row(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return nullptr;
    return &rows_[static_cast<size_t>(row)];
}

// A flat table: a query for the children of a valid index gets zero rows.
int TRawOptionsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TRawOptionsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kHeaders.size());
}

// The same text serves display and tooltips, so a value cut off by the right-hand elision can be
// read in full by hovering. Every other role gets an empty variant.
QVariant TRawOptionsModel::data(const QModelIndex& index, int role) const {
    const TRawOptionRow* r = Row(index.row());
    if (r == nullptr || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    switch (index.column()) {
        case 0:
            return QString::fromStdString(r->Field);
        case 1:
            return QString::fromStdString(r->TypeDlen);
        case 2:
            return QString::fromStdString(r->Value);
        default:
            return {};
    }
}

QVariant TRawOptionsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        static_cast<size_t>(section) >= kHeaders.size())
        return {};
    return QString::fromLatin1(kHeaders[static_cast<size_t>(section)]);
}

TfrmRawOptions::TfrmRawOptions(TOptions& opt, QWidget* parent)
    : QWidget(parent), opt_(opt), model_(new TRawOptionsModel(opt, this)), view_(new QTableView(this)) {
    setObjectName("frmRawOptions");
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(view_);
    view_->setObjectName("rawOptions");
    view_->setModel(model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are never edited in place; every change goes through the dialog in EditRow or through
    // DeleteRow.
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setAlternatingRowColors(true);
    view_->setWordWrap(false);
    view_->setTextElideMode(Qt::ElideRight);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    view_->horizontalHeader()->setStretchLastSection(false);
    // The view's key presses come here first, so Enter and Delete are handled before the table's
    // own key handling.
    view_->installEventFilter(this);
    connect(view_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { EditRow(index.row()); });
}

TfrmRawOptions::~TfrmRawOptions() = default;

// The selection stays near its old place. The old current row is clamped into the new range: row 9
// after a delete that leaves 9 rows selects row 8, and -1 becomes 0. An empty table gets no
// selection.
void TfrmRawOptions::Refresh() {
    const int current = view_->currentIndex().row();
    model_->Reload();
    if (model_->rowCount() > 0) view_->selectRow(std::min(std::max(current, 0), model_->rowCount() - 1));
}

// The key and the secret flag are copied first, because the row pointer is invalidated by the
// Refresh calls below.
void TfrmRawOptions::EditRow(int row) {
    const TRawOptionRow* r = model_->Row(row);
    if (r == nullptr) return;
    const std::string key = r->Field;
    const bool secret = r->Secret;
    uint8_t type = ortNone;
    std::string valueText;
    {
        // The record is read under the store's table lock, and the lock ends with the block,
        // before the modal dialog opens.
        TrackedLock lock(opt_.TableLock(), kLockOptionsRead);
        const std::optional<TCOptionsRecord> rec = opt_.FindRecord(key);
        // The record has gone since the table was read, so the table is read again instead of
        // opening the dialog.
        if (!rec) {
            Refresh();
            return;
        }
        type = rec->type;
        // A secret is never put into the box, not even for editing.
        if (!secret) valueText = RawOptionValueText(rec->type, rec->Data);
    }
    TfrmRawOptionEdit dialog(opt_, key, type, valueText, this);
    // Only an accepted dialog rereads the table; after Cancel the rows stay as they are.
    if (dialog.exec() == QDialog::Accepted) Refresh();
}

void TfrmRawOptions::DeleteRow(int row) {
    const TRawOptionRow* r = model_->Row(row);
    if (r == nullptr) return;
    DeleteRawOptionRecord(opt_, row, r->Field);
    // The reread drops the deleted row, and Refresh moves the selection to a neighbouring row.
    Refresh();
}

bool TfrmRawOptions::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const int row = view_->currentIndex().row();
        // Both the main Return key and the keypad Enter open the editor. Returning true consumes
        // the key so the view does not act on it as well.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            EditRow(row);
            return true;
        }
        if (key == Qt::Key_Delete) {
            DeleteRow(row);
            return true;
        }
    }
    // All other keys and events get the base class handling.
    return QWidget::eventFilter(watched, event);
}

// The view's width is split 25/20/55 percent. For 800 px that gives 200, 160 and 440 - 20 = 420.
void TfrmRawOptions::fitColumns() {
    const int w = view_->width();
    view_->setColumnWidth(0, w * 25 / 100);
    view_->setColumnWidth(1, w * 20 / 100);
    // The last column leaves room for the vertical scroll bar.
    view_->setColumnWidth(2, w * 55 / 100 - 20);
}

void TfrmRawOptions::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitColumns();
}

// Each time the window is shown it rereads the store, since the store may have changed while the
// window was hidden, and fits the columns to the current width.
void TfrmRawOptions::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Refresh();
    fitColumns();
}

}  // namespace qm
