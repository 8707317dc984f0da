// Qt print support under the spool printer service.
#include "meteocore/Forms/QtPrinting.h"

#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinterInfo>

#include <cmath>
#include <filesystem>

namespace qm {

namespace {
// Converts using the view's explicit length, so the text need not be null-terminated and is read
// as UTF-8.
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
// Measuring and drawing share these flags, so the height from WrappedTextHeight matches the layout
// that DrawWrappedText produces.
constexpr int kWrapFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
}  // namespace

// Asks for the named family with a monospace style hint as fallback. Heights below 1 are raised to
// 1 pixel, since a pixel size must be positive.
void TQtPrintCanvas::SetFont(const std::string& name, int32_t heightPx) {
    QFont f(Q(name));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(std::max(1, heightPx));
    p_.setFont(f);
}

// Measured against the painter's device, so the width is in printer pixels rather than screen
// pixels.
int32_t TQtPrintCanvas::TextWidth(std::string_view text) {
    // Rounded up with a pixel to spare, so a line measured to fit is never wrapped when drawn.
    return static_cast<int32_t>(std::ceil(QFontMetricsF(p_.font(), p_.device()).horizontalAdvance(Q(text)))) +
           1;
}

int32_t TQtPrintCanvas::WrappedTextHeight(std::string_view text, int32_t width) {
    // The box is 1 << 20 (1,048,576) pixels tall, so height never limits the wrap. The returned
    // rectangle's height is the wrapped height at `width`.
    return p_.fontMetrics().boundingRect(QRect(0, 0, width, 1 << 20), kWrapFlags, Q(text)).height();
}

void TQtPrintCanvas::DrawWrappedText(int32_t x, int32_t y, int32_t width, std::string_view text) {
    // Uses the same tall rectangle, so drawing is not cut off by height. The caller checks the
    // remaining space beforehand with WrappedTextHeight.
    p_.drawText(QRect(x, y, width, 1 << 20), kWrapFlags, Q(text));
}

// Painting begins at once, and `ok_` records whether QPainter::begin succeeded. The canvas is made
// even on failure, so Canvas() always has an object to return.
TQtPrintDevice::TQtPrintDevice(std::unique_ptr<QPrinter> printer) : printer_(std::move(printer)) {
    ok_ = painter_.begin(printer_.get());
    canvas_ = std::make_unique<TQtPrintCanvas>(painter_);
}

// Ends the document if the caller did not, which finishes the print job.
TQtPrintDevice::~TQtPrintDevice() {
    EndDocument();
}

int32_t TQtPrintDevice::PixelsPerInchX() const {
    return printer_->logicalDpiX();
}

int32_t TQtPrintDevice::PixelsPerInchY() const {
    return printer_->logicalDpiY();
}

// The width of the printable area in device pixels at the printer's resolution. With full-page
// mode off, this is the painter's coordinate space.
int32_t TQtPrintDevice::PageWidth() const {
    return printer_->pageLayout().paintRectPixels(printer_->resolution()).width();
}

int32_t TQtPrintDevice::PageHeight() const {
    return printer_->pageLayout().paintRectPixels(printer_->resolution()).height();
}

// After a failed begin no page is started, and false is returned.
bool TQtPrintDevice::NewPage() {
    return ok_ && printer_->newPage();
}

void TQtPrintDevice::EndDocument() {
    if (ended_) return;
    // The flag lets an explicit call followed by the destructor's call end the painter only once.
    ended_ = true;
    if (ok_) painter_.end();
}

void ApplyPrintDeviceSettings(QPrinter& printer, const TPrintDeviceSettings& s) {
    printer.setPageOrientation(s.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    printer.setCopyCount(s.copies);
    // Any duplex text other than "long" or "short" means one-sided printing. Any paper name not
    // listed, including an empty one, falls back to A4 below.
    printer.setDuplex(s.duplex == "long"    ? QPrinter::DuplexLongSide
                      : s.duplex == "short" ? QPrinter::DuplexShortSide
                                            : QPrinter::DuplexNone);
    const QPageSize::PageSizeId id = s.paper == "A5"       ? QPageSize::A5
                                     : s.paper == "A6"     ? QPageSize::A6
                                     : s.paper == "A3"     ? QPageSize::A3
                                     : s.paper == "Letter" ? QPageSize::Letter
                                                           : QPageSize::A4;
    printer.setPageSize(QPageSize(id));
}

std::vector<TSpoolPrinterRecord> TQtPrinterSystem::Printers() {
    std::vector<TSpoolPrinterRecord> out;
    const QString def = QPrinterInfo::defaultPrinterName();
    // Every system printer is listed with data type "RAW", and a printer in error state is
    // reported offline.
    for (const QPrinterInfo& p : QPrinterInfo::availablePrinters()) {
        TSpoolPrinterRecord r;
        r.Name = p.printerName().toStdString();
        r.DataType = "RAW";
        r.isDefault = p.printerName() == def;
        r.isOnline = p.state() != QPrinter::Error;
        out.push_back(std::move(r));
    }
    // The PDF printer is the default only when no system printer was found, and it is always
    // reported online.
    if (!pdfFolder_.empty()) out.push_back({kPdfPrinterName, "PDF", out.empty(), true});
    return out;
}

std::unique_ptr<IPrintDevice> TQtPrinterSystem::Open(const std::string& printer,
                                                     const TPrintDeviceSettings& settings,
                                                     const std::string& docName) {
    auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
    p->setDocName(Q(docName));
    p->setFullPage(false);
    // The name "PDF" selects file output only when a folder is set. Otherwise it is tried as an
    // ordinary system printer name.
    if (!pdfFolder_.empty() && printer == kPdfPrinterName) {
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(Q((std::filesystem::path(pdfFolder_) / (docName + ".pdf")).string()));
    } else {
        p->setPrinterName(Q(printer));
        // Qt may settle on a different printer when the name is unknown. Comparing the name it
        // ended up with refuses that case, and null is returned.
        if (!p->isValid() || p->printerName() != Q(printer)) return nullptr;
    }
    ApplyPrintDeviceSettings(*p, settings);
    auto d = std::make_unique<TQtPrintDevice>(std::move(p));
    // Null when painting could not begin on the printer or file.
    if (!d->Ok()) return nullptr;
    return d;
}

}  // namespace qm
