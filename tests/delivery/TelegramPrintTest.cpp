// Telegram prints through Qt print support: the printer dialog with its remembered choices, the telegram
// print command, and a three-page KN-04 read back from the PDF with pdftotext.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "meteocore/Forms/QtPrinting.h"
#include "meteocore/Forms/TelegramPrintService.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/runtime/Prompt.h"
#include "tests/formats/products/ProductFlights.h"
#include "tests/support/TempDir.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

class RecordingPrompt final : public IPrompt {
  public:
    // Collects every message so the test can compare them afterwards.
    void ShowMessage(const std::string& text, const std::string&, PromptIcon) override {
        messages.push_back(text);
    }
    // Always declines.
    bool Confirm(const std::string&, const std::string&) override { return false; }
    std::vector<std::string> messages;
};

// The pages of a PDF as pdftotext reads them.
std::vector<std::string> PdfPages(const std::filesystem::path& pdf) {
    // Runs pdftotext in layout mode with the text on standard output. pdftotext ends each page
    // with a form feed, so each form feed closes one page, and text after the last one is not a
    // page.
    const std::string cmd = "pdftotext -layout '" + pdf.string() + "' -";
    FILE* p = popen(cmd.c_str(), "r");
    std::string all;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) all.append(buf, n);
    // A zero status means pdftotext ran and read the PDF.
    EXPECT_EQ(pclose(p), 0);
    std::vector<std::string> pages;
    size_t start = 0;
    for (size_t ff; (ff = all.find('\f', start)) != std::string::npos; start = ff + 1)
        pages.push_back(all.substr(start, ff - start));
    return pages;
}

// Drops lines that are blank after trimming trailing spaces and CR and leading spaces, so page
// layout indentation does not matter.
std::vector<std::string> NonEmptyLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string l = text.substr(start, nl - start);
        while (!l.empty() && (l.back() == ' ' || l.back() == '\r')) l.pop_back();
        size_t lead = l.find_first_not_of(' ');
        if (lead != std::string::npos) out.push_back(l.substr(lead));
        start = nl + 1;
    }
    return out;
}

// Splits on any whitespace, so comparing words ignores where lines wrap.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

class TelegramPrint : public ::testing::Test {
  protected:
    // Formats read their options from the first product flight case. Modules are registered before
    // SetOrder.
    void SetUp() override {
        fenv_.Options = &flight_.options();
        formats_ = std::make_unique<TFormatController>(fenv_);
        RegisterFormatModules(*formats_);
        formats_->SetOrder();
    }
    // Declared before fenv_ and formats_, so the flight's options exist when SetUp points the
    // environment at them.
    test::CollectedFlight flight_{test::ProductFlightCases()[0]};
    test::TempDir out_{"qm_print"};
    TFormatControllerEnv fenv_;
    std::unique_ptr<TFormatController> formats_;
    RecordingPrompt prompt_;
};

TEST_F(TelegramPrint, AThreePageKn04HasContinuationHeadersAndPageNumbers) {
    // Made with the output folder, from which the test later reads "telegramms prints.pdf".
    TQtPrinterSystem system(out_.path().string());
    TSPOOLPrinters spool(&system, &flight_.options());
    TTelegramPrintService service(spool, *formats_, &flight_.options(), &prompt_);
    bool shown = false;
    // Stands in for showing the dialog. Its return value is the dialog's result, here that of the
    // second PressPrint.
    service.SetDialogRunner([&](Tprn_dlg_form& form) {
        shown = true;
        EXPECT_EQ(form.windowTitle().toStdString(), "QMeteo печать");
        const auto rows =
            form.PrinterList()->findItems(QString::fromUtf8(kPdfPrinterName), Qt::MatchStartsWith);
        EXPECT_EQ(rows.size(), 1);
        form.ChoosePrinter(form.PrinterList()->row(rows.at(0)));
        // A small page, remembered for the printer: every coded line wraps and the message takes three pages.
        form.SetDeviceSettings({true, 1, "none", "A6"});
        // Pressing print with no telegram ticked is expected to fail and send exactly one message
        // to the prompt, checked below.
        EXPECT_FALSE(form.PressPrint()) << "nothing ticked yet";
        auto* kn = form.findChild<QCheckBox*>("kn04");
        EXPECT_NE(kn, nullptr);
        if (kn != nullptr) kn->setChecked(true);
        return form.PressPrint();
    });
    service.PrintTelegramms(flight_.mdr());
    ASSERT_TRUE(shown);
    EXPECT_EQ(prompt_.messages, std::vector<std::string>{"Необходимо указать как минимум одну телеграмму"});
    EXPECT_TRUE(flight_.options().getBooleanDef("prntlg.kn", false)) << "the tick is stored at once";
    EXPECT_EQ(flight_.options().GetString("$print.$dp.def", ""), kPdfPrinterName);
    // Built from the settings {true, 1, "none", "A6"}: true shows up as landscape, followed by
    // copies, duplex and paper.
    EXPECT_EQ(flight_.options().GetString("$print.def.PDF", ""),
              "v1;orientation=landscape;copies=1;duplex=none;paper=A6");
    // The print job finishes on its own, so this polls for up to 500 × 10 ms, five seconds in all.
    for (int i = 0; i < 500 && spool.JobsDone() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(spool.JobsDone(), 1);

    const auto pages = PdfPages(out_.path() / "telegramms prints.pdf");
    ASSERT_EQ(pages.size(), 3u) << (pages.empty() ? std::string() : pages[0]);
    EXPECT_EQ(pages[0].find("стр."), std::string::npos) << "no header on the first page";
    // On this narrow page the header itself wraps (it is word-wrapped like every line): it runs down to
    // the line of dashes.
    std::vector<size_t> bodyStart = {0};
    // On pages 2 and 3, the lines before the first row of dashes are joined into one header. It
    // must start with the station, name КН-04, and end with that page's number (p + 1).
    for (size_t p = 1; p < 3; ++p) {
        SCOPED_TRACE(p);
        const auto lines = NonEmptyLines(pages[p]);
        size_t dashes = 0;
        while (dashes < lines.size() && !lines[dashes].starts_with("-----")) ++dashes;
        ASSERT_LT(dashes, lines.size()) << pages[p];
        ASSERT_GE(dashes, 1u);
        std::string header;
        for (size_t i = 0; i < dashes; ++i) header += (i ? " " : "") + lines[i];
        EXPECT_TRUE(header.starts_with("Долгопрудный")) << header;
        EXPECT_NE(header.find("КН-04"), std::string::npos) << header;
        EXPECT_TRUE(header.ends_with("стр. " + std::to_string(p + 1))) << header;
        bodyStart.push_back(dashes + 1);
    }
    // The pages hold the product's groups in order, none lost at a break (lines wrap on this page).
    TMakeTelegrammParams params = formats_->InitMakeTelegrammParams();
    std::vector<uint8_t> kn;
    ASSERT_TRUE(formats_->Format_ExportToStream(&flight_.mdr(), "kn04", kn, params));
    const auto product = Words(Cp1251ToUtf8(std::string(kn.begin(), kn.end())));
    std::vector<std::string> printed;
    for (size_t p = 0; p < 3; ++p) {
        const auto lines = NonEmptyLines(pages[p]);
        for (size_t i = bodyStart[p]; i < lines.size(); ++i) {
            const auto w = Words(lines[i]);
            printed.insert(printed.end(), w.begin(), w.end());
        }
    }
    EXPECT_EQ(printed, product);
}

TEST_F(TelegramPrint, WithoutAnyPrinterTheDialogDoesNotOpen) {
    TQtPrinterSystem system;  // no PDF printer; the test machine's CUPS has none either
    // The test is only meaningful where no printer exists at all, so it is skipped elsewhere.
    if (!system.Printers().empty()) GTEST_SKIP() << "this machine has printers";
    TSPOOLPrinters spool(&system, &flight_.options());
    TTelegramPrintService service(spool, *formats_, &flight_.options(), &prompt_);
    bool shown = false;
    // Records whether the runner is called; the test expects no dialog and no job.
    service.SetDialogRunner([&](Tprn_dlg_form&) { return shown = true; });
    service.PrintTelegramms(flight_.mdr());
    EXPECT_FALSE(shown);
    EXPECT_EQ(spool.JobsDone(), 0);
}

}  // namespace
}  // namespace qm
