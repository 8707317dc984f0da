// The printer dialog and its device settings.
#include "meteocore/Forms/frmPrinterDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace qm {

// `spool` is held by reference and must outlive the dialog. The layout starts as label, list and
// the button row; PreloadOptions slots the caller's form in before the buttons.
Tprn_dlg_form::Tprn_dlg_form(TSPOOLPrinters& spool, QWidget* parent) : QDialog(parent), spool_(spool) {
    layout_ = new QVBoxLayout(this);
    label_ = new QLabel(this);
    list_ = new QListWidget(this);
    layout_->addWidget(label_);
    layout_->addWidget(list_);
    auto* buttons = new QHBoxLayout;
    auto* props = new QPushButton(QString::fromUtf8("Свойства..."), this);
    auto* print = new QPushButton(QString::fromUtf8("Печать"), this);
    auto* cancel = new QPushButton(QString::fromUtf8("Отмена"), this);
    print->setDefault(true);
    buttons->addWidget(props);
    buttons->addStretch();
    buttons->addWidget(print);
    buttons->addWidget(cancel);
    layout_->addLayout(buttons);
    // Any row change made by the operator or by code goes through ChoosePrinter, so the choice is
    // remembered and its settings are loaded.
    connect(list_, &QListWidget::currentRowChanged, this, &Tprn_dlg_form::ChoosePrinter);
    connect(props, &QPushButton::clicked, this, &Tprn_dlg_form::ShowProperties);
    // A lambda is used because PressPrint returns a bool that the button ignores; a refused print
    // leaves the dialog open.
    connect(print, &QPushButton::clicked, this, [this] { PressPrint(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool Tprn_dlg_form::PreloadOptions(const TPrinterDlgParams& dlg, const std::string& optid) {
    dlg_ = dlg;
    optid_ = optid;
    printers_ = spool_.EnumeratePrinters();
    // With no printer, it returns before any widget changes, and the caller shows nothing.
    if (printers_.empty()) return false;
    const int pre = spool_.PreselectedPrinter(printers_, optid);
    // Signals stay blocked while the list is refilled, so clear and addItem do not call
    // ChoosePrinter, which would remember a printer part-way through.
    list_->blockSignals(true);
    list_->clear();
    for (const TSpoolPrinterRecord& p : printers_)
        list_->addItem(QString::fromStdString(p.Name + (p.isDefault ? " [*]" : "")));
    list_->blockSignals(false);
    setWindowTitle(QString::fromStdString(dlg.Caption));
    label_->setText(QString::fromStdString(dlg.SubLabel));
    if (dlg.SubForm != nullptr) {
        dlg.SubForm->setParent(this);
        // Index 2 falls between the list and the button row.
        layout_->insertWidget(2, dlg.SubForm);
    }
    // Signals are live again, so this also runs ChoosePrinter for the preselected row. A value of
    // -1 selects nothing and leaves the settings as they were.
    list_->setCurrentRow(pre);
    if (pre >= 0) settings_ = spool_.LoadDeviceSettings(optid_, printers_[static_cast<size_t>(pre)].Name);
    return true;
}

void Tprn_dlg_form::ChoosePrinter(int index) {
    // Rejects -1 (no selection) and any position past the enumerated printers.
    if (index < 0 || index >= static_cast<int>(printers_.size())) return;
    // Syncs the list when called directly. The guard stops setCurrentRow from re-entering through
    // currentRowChanged.
    if (list_->currentRow() != index) list_->setCurrentRow(index);
    const std::string& name = printers_[static_cast<size_t>(index)].Name;
    spool_.RememberPrinter(optid_, name);
    settings_ = spool_.LoadDeviceSettings(optid_, name);
}

// Returns an empty string when nothing is selected; callers use empty to mean "no printer".
std::string Tprn_dlg_form::SelectedPrinter() const {
    const int row = list_->currentRow();
    return row >= 0 && row < static_cast<int>(printers_.size()) ? printers_[static_cast<size_t>(row)].Name
                                                                : std::string();
}

void Tprn_dlg_form::SetDeviceSettings(const TPrintDeviceSettings& s) {
    settings_ = s;
    const std::string name = SelectedPrinter();
    // The settings are always kept in the dialog but are stored only for a selected printer.
    if (!name.empty()) spool_.StoreDeviceSettings(optid_, name, s);
}

bool Tprn_dlg_form::PressPrint() {
    if (SelectedPrinter().empty()) return false;
    // An unset ConfirmSubproc counts as agreement.
    if (dlg_.ConfirmSubproc && !dlg_.ConfirmSubproc()) return false;
    accept();
    return true;
}

void Tprn_dlg_form::ShowProperties() {
    if (SelectedPrinter().empty()) return;
    // This is a local modal dialog. Its widgets are its children, so they are still readable after
    // exec returns and are destroyed with it.
    QDialog d(this);
    d.setWindowTitle(QString::fromUtf8("Свойства принтера"));
    auto* form = new QFormLayout(&d);
    auto* orientation = new QComboBox(&d);
    orientation->addItems({QString::fromUtf8("Книжная"), QString::fromUtf8("Альбомная")});
    orientation->setCurrentIndex(settings_.landscape ? 1 : 0);
    auto* copies = new QSpinBox(&d);
    copies->setRange(1, 99);
    copies->setValue(settings_.copies);
    auto* duplex = new QComboBox(&d);
    const QStringList duplexValues = {"none", "long", "short"};
    duplex->addItems({QString::fromUtf8("Нет"), QString::fromUtf8("По длинной стороне"),
                      QString::fromUtf8("По короткой стороне")});
    // indexOf gives -1 for an unknown duplex string; max turns that into 0, "Нет".
    duplex->setCurrentIndex(static_cast<int>(
        std::max<qsizetype>(0, duplexValues.indexOf(QString::fromStdString(settings_.duplex)))));
    auto* paper = new QComboBox(&d);
    paper->addItems({"A4", "A5", "A6", "A3", "Letter"});
    // An unknown paper name matches no item, so the combo keeps its first entry, A4.
    paper->setCurrentText(QString::fromStdString(settings_.paper));
    form->addRow(QString::fromUtf8("Ориентация:"), orientation);
    form->addRow(QString::fromUtf8("Копии:"), copies);
    form->addRow(QString::fromUtf8("Двусторонняя печать:"), duplex);
    form->addRow(QString::fromUtf8("Бумага:"), paper);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    form->addRow(box);
    connect(box, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    if (d.exec() != QDialog::Accepted) return;
    TPrintDeviceSettings s;
    s.landscape = orientation->currentIndex() == 1;
    s.copies = copies->value();
    // The fallback "none" covers an index outside the three values.
    s.duplex = duplexValues.value(duplex->currentIndex(), "none").toStdString();
    s.paper = paper->currentText().toStdString();
    SetDeviceSettings(s);
}

void ShowPrinterDialogAndStartPrint(TSPOOLPrinters& spool, TPrintingCtrlStruct& cs,
                                    const std::string& OptionsID, const TPrinterDlgParams& Dlg,
                                    QWidget* parent, const std::function<bool(Tprn_dlg_form&)>& run) {
    // Cleared first, so every early return leaves the job unconfirmed.
    cs.Confirmed = false;
    Tprn_dlg_form form(spool, parent);
    if (!form.PreloadOptions(Dlg, OptionsID)) return;
    // `run` lets the caller drive the dialog in place of a blocking exec.
    const bool ok = run ? run(form) : form.exec() == QDialog::Accepted;
    if (!ok || form.SelectedPrinter().empty()) return;
    cs.devmode = form.DeviceSettings();
    // Confirmed is whatever BeginPrinting reports, so a failed start still reads false.
    cs.Confirmed = spool.BeginPrinting(cs, form.SelectedPrinter(), Dlg.DocName);
}

}  // namespace qm
