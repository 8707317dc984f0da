// The program's printer dialog `Tprn_dlg_form`: the printer list with the remembered choice per purpose,
// the device settings ("Свойства..."), and a form of the caller's embedded below.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "meteocore/delivery/SpoolPrinters.h"

class QListWidget;
class QLabel;
class QVBoxLayout;

namespace qm {

struct TPrinterDlgParams {
    std::string Caption;
    std::string DocName;
    std::string SubLabel;
    QWidget* SubForm = nullptr;            // shown below the list; the dialog takes it
    std::function<bool()> ConfirmSubproc;  // false: printing does not start
};

class Tprn_dlg_form final : public QDialog {
    Q_OBJECT
  public:
    Tprn_dlg_form(TSPOOLPrinters& spool, QWidget* parent = nullptr);

    // Lists the printers ("[*]" after the default one), selects the remembered or the default one, shows
    // the caption, label and embedded form. False when there is no printer (the dialog is not shown).
    bool PreloadOptions(const TPrinterDlgParams& dlg, const std::string& optid);
    // "Печать": true when the caller's check agrees; the dialog then closes accepted.
    bool PressPrint();
    // Chooses a printer by list position: remembers it and loads its settings.
    void ChoosePrinter(int index);
    // Stores changed device settings of the chosen printer (what "Свойства..." does on OK).
    void SetDeviceSettings(const TPrintDeviceSettings& s);

    std::string SelectedPrinter() const;
    const TPrintDeviceSettings& DeviceSettings() const { return settings_; }
    QListWidget* PrinterList() const { return list_; }

  private:
    void ShowProperties();

    TSPOOLPrinters& spool_;
    std::vector<TSpoolPrinterRecord> printers_;
    std::string optid_;
    TPrinterDlgParams dlg_;
    TPrintDeviceSettings settings_;
    QListWidget* list_ = nullptr;
    QLabel* label_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
};

// Shows the dialog (through `run`, exec() when empty); when confirmed, copies the chosen settings into
// the job and begins printing on the chosen printer. cs.Confirmed tells the caller.
void ShowPrinterDialogAndStartPrint(TSPOOLPrinters& spool, TPrintingCtrlStruct& cs,
                                    const std::string& OptionsID, const TPrinterDlgParams& Dlg,
                                    QWidget* parent, const std::function<bool(Tprn_dlg_form&)>& run = {});

}  // namespace qm
