// The reference table selection dialog.
#include "meteocore/Forms/frmSelectionData.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "meteocore/workflow/ReferenceData.h"

namespace qm {

// The list is kept by reference. The dialog and the pointers that Selected returns depend on the
// list outliving them.
TfrmSelectionData::TfrmSelectionData(const TReferenceDataList& list, const QString& defaultName,
                                     QWidget* parent)
    : QDialog(parent), list_(list) {
    setWindowTitle(QString::fromUtf8("Выбор справочника..."));
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QString::fromUtf8("Список справочников:"), this));
    tables_ = new QListWidget(this);
    v->addWidget(tables_, 1);
    type_ = new QLabel(this);
    fields_ = new QLabel(this);
    rows_ = new QLabel(this);
    for (QLabel* l : {type_, fields_, rows_}) v->addWidget(l);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QString::fromUtf8("ОК"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(buttons);
    // The first table whose TableName equals defaultName is preselected. Rows show TableNameText
    // when it is set, so the match is on the internal name, not the shown text. When no table
    // matches, no row is current and the three labels stay empty.
    int preselect = -1;
    for (int32_t i = 0; i < list_.Count(); ++i) {
        const TReferenceData* t = list_.GetItems(i);
        tables_->addItem(QString::fromStdString(t->TableNameText.empty() ? t->TableName : t->TableNameText));
        if (preselect < 0 && QString::fromStdString(t->TableName) == defaultName) preselect = i;
    }
    // This is connected after the list is filled. The setCurrentRow call below then fires it once,
    // which fills the labels for the preselected table.
    connect(tables_, &QListWidget::currentRowChanged, this, [this] { showSelected(); });
    if (preselect >= 0) tables_->setCurrentRow(preselect);
    resize(420, 360);
}

// With no current row, currentRow() is -1 and is passed to GetItems as it is. showSelected treats
// a null result as nothing chosen.
const TReferenceData* TfrmSelectionData::Selected() const {
    return list_.GetItems(tables_->currentRow());
}

void TfrmSelectionData::SelectRow(int row) {
    tables_->setCurrentRow(row);
}

void TfrmSelectionData::showSelected() {
    const TReferenceData* t = Selected();
    // Clearing the labels leaves no old table's details shown for a row that has no table.
    if (t == nullptr) {
        for (QLabel* l : {type_, fields_, rows_}) l->clear();
        return;
    }
    type_->setText(
        QString::fromUtf8(t->isVTable ? "Тип таблицы: Числовые данные" : "Тип таблицы: Смешанные данные"));
    fields_->setText(QString::fromUtf8("Число полей таблицы: ") + QString::number(t->HeaderC));
    rows_->setText(QString::fromUtf8("Число записей в таблице: ") + QString::number(t->RowCount()));
}

QString TfrmSelectionData::TypeText() const {
    return type_->text();
}
QString TfrmSelectionData::FieldsText() const {
    return fields_->text();
}
QString TfrmSelectionData::RowsText() const {
    return rows_->text();
}

// The dialog lives only during this call. The returned pointer comes from the list, not from the
// dialog.
const TReferenceData* TfrmSelectionData::Choose(const TReferenceDataList& list, const QString& defaultName,
                                                QWidget* parent) {
    TfrmSelectionData d(list, defaultName, parent);
    if (d.exec() != QDialog::Accepted) return nullptr;
    return d.Selected();
}

}  // namespace qm
