// The telegram print command's dialog and job.
#include "meteocore/Forms/TelegramPrintService.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWidget>

#include "meteocore/config/Options.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/runtime/Prompt.h"

namespace qm {

TTelegramPrintService::TTelegramPrintService(TSPOOLPrinters& spool, TFormatController& formats,
                                             TOptions* options, IPrompt* prompt, QWidget* parent)
    : spool_(spool), formats_(formats), options_(options), prompt_(prompt), parent_(parent) {}

void TTelegramPrintService::PrintTelegramms(TMeteoDataRecords& records) {
    // The control struct asks for text-stream printing and freeing at the end. It is owned here
    // until it is either dropped on cancel, ended for an empty job or moved into the spool.
    std::unique_ptr<TPrintingCtrlStruct> cs =
        spool_.CreateCtrlStruct(kPrintAttrTextStreams | kPrintAttrFreeOnEnd);
    cs->Font_size = 11;
    cs->Font_Name = "Courier New";
    cs->Margin_mm = {10, 10, 5, 10};
    // Mdr keeps only the address of the caller's records, not a copy.
    cs->Mdr = &records;

    // One box per printable format, bound to its option (ticking stores it at once).
    auto* sub = new QWidget;
    auto* layout = new QVBoxLayout(sub);
    layout->setSpacing(8);
    const int32_t n = formats_.FormatsCount();
    for (int32_t i = 0; i < n; ++i) {
        const TFormatRegisterRecord* r = formats_.FormatRegGet(i);
        // Boxes are made only for non-null, printable formats that name a printing option. Other
        // formats can never be ticked here.
        if (r == nullptr || !r->isPrintable || r->PrintingOptionName.empty()) continue;
        auto* box = new QCheckBox(QString::fromStdString("Печатать " + r->ShortName), sub);
        box->setObjectName(QString::fromStdString(r->FormatID));
        box->setChecked(options_ != nullptr && options_->getBooleanDef(r->PrintingOptionName, false));
        const std::string key = r->PrintingOptionName;
        TOptions* o = options_;
        // The lambda captures copies of the options pointer and the option name, not the loop's
        // record. Each toggle stores the option at once, so ticks persist even if the dialog is
        // later cancelled.
        QObject::connect(box, &QCheckBox::toggled, box, [o, key](bool on) {
            if (o != nullptr) o->setBoolean(key, on);
        });
        layout->addWidget(box);
    }

    TPrinterDlgParams dlg;
    dlg.Caption = "QMeteo печать";
    dlg.DocName = "telegramms prints";
    dlg.SubLabel = "Вывод выбранных телеграмм на печать";
    dlg.SubForm = sub;
    // The confirm check reads the ticked formats back from the options the boxes write to, and
    // refuses to close the dialog while none is ticked. The warning goes through the prompt when
    // one was given, else a Qt message box.
    dlg.ConfirmSubproc = [this] {
        if (!TickedPrintableFormats(formats_, options_).empty()) return true;
        const std::string text = "Необходимо указать как минимум одну телеграмму";
        if (prompt_ != nullptr)
            prompt_->ShowMessage(text, "QMeteo печать", PromptIcon::Warning);
        else
            QMessageBox::warning(parent_, QString::fromUtf8("QMeteo печать"), QString::fromStdString(text));
        return false;
    };
    ShowPrinterDialogAndStartPrint(spool_, *cs, "def", dlg, parent_, run_);
    // On cancel the function returns early and the unique_ptr frees the struct.
    if (!cs->Confirmed) return;
    cs->SPProc_DocHdr = PrintElements_Simple_DocumentHeader;
    cs->SPProc_PageHdr = PrintElements_Simple_PageHeader;
    cs->SPProc_PageFlr = PrintElements_Simple_PageFloor;
    cs->txtstreams = MakeTelegramPrintStreams(formats_, options_, records);
    // When no format produced a text stream the job is ended directly instead of being queued.
    // Otherwise ownership of the struct moves to the spool.
    if (cs->txtstreams.empty()) {
        TSPOOLPrinters::EndPrinting(*cs);
        return;
    }
    spool_.PickPrintingTask(std::move(cs));
}

}  // namespace qm
