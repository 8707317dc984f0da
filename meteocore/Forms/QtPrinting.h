// The spool printer service's devices on Qt print support: printers from CUPS, or a PDF file.
#pragma once

#include <QFont>
#include <QPainter>
#include <QPrinter>

#include <memory>
#include <string>
#include <vector>

#include "meteocore/delivery/SpoolPrinters.h"

namespace qm {

// Text on a QPainter, word-wrapped by Qt.
class TQtPrintCanvas final : public IPrintCanvas {
  public:
    explicit TQtPrintCanvas(QPainter& painter) : p_(painter) {}
    void SetFont(const std::string& name, int32_t heightPx) override;
    int32_t TextWidth(std::string_view text) override;
    int32_t WrappedTextHeight(std::string_view text, int32_t width) override;
    void DrawWrappedText(int32_t x, int32_t y, int32_t width, std::string_view text) override;

  private:
    QPainter& p_;
};

// One document on a QPrinter; the painter draws in device pixels of the printable area.
class TQtPrintDevice final : public IPrintDevice {
  public:
    // Begins painting; Ok() tells whether the printer accepted the document.
    explicit TQtPrintDevice(std::unique_ptr<QPrinter> printer);
    ~TQtPrintDevice() override;
    bool Ok() const { return ok_; }
    int32_t PixelsPerInchX() const override;
    int32_t PixelsPerInchY() const override;
    int32_t PageWidth() const override;
    int32_t PageHeight() const override;
    IPrintCanvas& Canvas() override { return *canvas_; }
    bool NewPage() override;
    void EndDocument() override;

  private:
    std::unique_ptr<QPrinter> printer_;
    QPainter painter_;
    std::unique_ptr<TQtPrintCanvas> canvas_;
    bool ok_ = false;
    bool ended_ = false;
};

// Applies remembered settings to a printer (orientation, copies, duplex, paper).
void ApplyPrintDeviceSettings(QPrinter& printer, const TPrintDeviceSettings& s);

// The printers CUPS knows (QPrinterInfo); with a PDF folder set, one more printer "PDF" that writes
// each document into that folder as <document name>.pdf.
class TQtPrinterSystem final : public IPrinterSystem {
  public:
    explicit TQtPrinterSystem(std::string pdfFolder = {}) : pdfFolder_(std::move(pdfFolder)) {}
    std::vector<TSpoolPrinterRecord> Printers() override;
    std::unique_ptr<IPrintDevice> Open(const std::string& printer, const TPrintDeviceSettings& settings,
                                       const std::string& docName) override;

  private:
    std::string pdfFolder_;
};

inline constexpr const char* kPdfPrinterName = "PDF";

}  // namespace qm
