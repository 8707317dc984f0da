// The telegram print command: the operator ticks the printable formats and chooses the printer; each
// chosen product is printed as text, each on new pages, through the spool printer service.
#pragma once

#include <functional>
#include <string>

#include "meteocore/Forms/frmPrinterDialog.h"
#include "meteocore/services/DeliveryPeers.h"

class QWidget;

namespace qm {

class TFormatController;
class TOptions;
class IPrompt;

class TTelegramPrintService final : public ITelegramPrinting {
  public:
    TTelegramPrintService(TSPOOLPrinters& spool, TFormatController& formats, TOptions* options,
                          IPrompt* prompt = nullptr, QWidget* parent = nullptr);

    void PrintTelegramms(TMeteoDataRecords& records) override;

    // Replaces the modal run of the dialog (tests tick the boxes and press "Печать").
    void SetDialogRunner(std::function<bool(Tprn_dlg_form&)> run) { run_ = std::move(run); }

  private:
    TSPOOLPrinters& spool_;
    TFormatController& formats_;
    TOptions* options_;
    IPrompt* prompt_;
    QWidget* parent_;
    std::function<bool(Tprn_dlg_form&)> run_;
};

}  // namespace qm
