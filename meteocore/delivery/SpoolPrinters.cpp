// Text documents printed page by page with millimetre margins and continuation headers.
#include "meteocore/delivery/SpoolPrinters.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "meteocore/base/Cp1251.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/SimpleThread.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

namespace {

// lround rounds halves away from zero, so 2.5 gives 3.
int32_t Round(double v) {
    return static_cast<int32_t>(std::lround(v));
}

// Bytes are Windows-1251 text turned into UTF-8; a final line break adds no empty line while inner
// ones stay: "a\r\n\r\nb\r\n" gives "a", "", "b". Empty input gives no lines.
std::vector<std::string> SplitLines(const std::vector<uint8_t>& bytes) {
    const std::string text =
        Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string l = text.substr(start, nl - start);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(std::move(l));
        start = nl + 1;
    }
    return lines;
}

}  // namespace

std::string PrintDeviceSettingsToText(const TPrintDeviceSettings& s) {
    // landscape, 2 copies, "long" duplex and A4 give
    // "v1;orientation=landscape;copies=2;duplex=long;paper=A4", the form
    // PrintDeviceSettingsFromText reads back.
    return fmt::format("v1;orientation={};copies={};duplex={};paper={}",
                       s.landscape ? "landscape" : "portrait", s.copies, s.duplex, s.paper);
}

std::optional<TPrintDeviceSettings> PrintDeviceSettingsFromText(std::string_view text) {
    TPrintDeviceSettings s;
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t semi = text.find(';', start);
        if (semi == std::string_view::npos) semi = text.size();
        parts.push_back(text.substr(start, semi - start));
        start = semi + 1;
    }
    // Only exactly five fields in this fixed order are accepted; any other form or unknown value
    // gives nullopt, which LoadDeviceSettings turns into default settings.
    if (parts.size() != 5 || parts[0] != "v1") return std::nullopt;
    auto value = [&](size_t i, std::string_view key) -> std::optional<std::string_view> {
        if (parts[i].substr(0, key.size() + 1) != std::string(key) + "=") return std::nullopt;
        return parts[i].substr(key.size() + 1);
    };
    const auto o = value(1, "orientation");
    const auto c = value(2, "copies");
    const auto d = value(3, "duplex");
    const auto p = value(4, "paper");
    if (!o || !c || !d || !p) return std::nullopt;
    if (*o != "portrait" && *o != "landscape") return std::nullopt;
    s.landscape = *o == "landscape";
    // One or two digits only, so std::stoi cannot overflow; "00" passes here and is refused by the
    // check below.
    if (c->empty() || c->size() > 2 || c->find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    s.copies = std::stoi(std::string(*c));
    if (s.copies < 1) return std::nullopt;
    if (*d != "none" && *d != "long" && *d != "short") return std::nullopt;
    s.duplex = *d;
    if (*p != "A4" && *p != "A5" && *p != "A6" && *p != "A3" && *p != "Letter") return std::nullopt;
    s.paper = *p;
    return s;
}

// Engine ids not named here get no continuation header on later pages.
std::string ContinuationProductName(std::string_view engineId) {
    if (engineId == "t3") return "ТАЭ-3";
    if (engineId == "t16") return "ТАЭ-16";
    if (engineId == "kn") return "КН-04";
    return {};
}

std::string BuildContinuationHeader(IPrintCanvas& canvas, int32_t textWidth, const std::string& station,
                                    const std::string& product, TDateTime release, int32_t pageCounter) {
    const std::string time = FormatDateTime("dd.mm.yyyy_hh-nn", release);
    // pageCounter + 1 is shown because NewPage has already counted the new page: the second page
    // has counter 1 and shows 2.
    auto make = [&](size_t blanks) {
        return "   " + station + std::string(blanks, ' ') + product + "    " + time + "      стр. " +
               std::to_string(pageCounter + 1);
    };
    size_t blanks = 3;
    // Lengthened one blank at a time while it still fits; the page text never gets wider than this.
    while (blanks < 400 && canvas.TextWidth(make(blanks + 1)) <= textWidth) ++blanks;
    std::string line = make(blanks);
    std::string dashes;
    while (dashes.size() < 400 && canvas.TextWidth(dashes + "-") <= textWidth) dashes += '-';
    // A title line over a dash rule as wide as the text area, each of at most 400 characters, cut
    // to 255 UTF-16 units.
    return CutToUtf16Units(line + "\n" + dashes, 255);
}

// Draws nothing and takes no height.
int32_t PrintElements_Simple_DocumentHeader(TPrintingCtrlStruct&, uint32_t) {
    return 0;
}

int32_t PrintElements_Simple_PageFloor(TPrintingCtrlStruct&, uint32_t) {
    return 0;
}

// Bit 0 of flags asks for the height only, without drawing or moving Dy; otherwise the header is
// drawn at Dy and Dy moves below it.
int32_t PrintElements_Simple_PageHeader(TPrintingCtrlStruct& cs, uint32_t flags) {
    if (cs.PageHeader.empty() || !cs.Device) return 0;
    IPrintCanvas& c = cs.Device->Canvas();
    const int32_t width = cs.TextRight - cs.TextLeft;
    const int32_t h = c.WrappedTextHeight(cs.PageHeader, width);
    if ((flags & 1) != 0) return h;
    c.DrawWrappedText(cs.TextLeft, cs.Dy, width, cs.PageHeader);
    cs.Dy += h;
    return h;
}

void PrintTextStreams(TPrintingCtrlStruct& cs) {
    if (!cs.Device) return;
    IPrintDevice& dev = *cs.Device;
    IPrintCanvas& c = dev.Canvas();
    // Points to device pixels at 72 per inch: 10 pt at 600 dpi gives 83.33, so 83. Margins use
    // pixels per millimetre: 20 mm at 600 dpi is 472.4, so 472.
    cs.TextFontSize = Round(cs.PixelsX * cs.Font_size / 72.0);
    cs.TextLeft = Round(cs.Margin_mm.left * cs.kX);
    cs.TextTop = Round(cs.Margin_mm.top * cs.kY);
    cs.TextRight = dev.PageWidth() - Round(cs.Margin_mm.right * cs.kX);
    cs.TextBottom = dev.PageHeight() - Round(cs.Margin_mm.bottom * cs.kY);
    const int32_t width = cs.TextRight - cs.TextLeft;
    bool printed = false;
    for (const std::vector<uint8_t>& stream : cs.txtstreams) {
        const std::vector<std::string> lines = SplitLines(stream);
        if (lines.size() < 2) continue;
        const std::string engine = lines[0];
        // Each stream after the first printed one begins on a fresh page, its page counter
        // restarting at 0.
        if (printed) TSPOOLPrinters::NewPage(cs);
        cs.PageCounter = 0;
        cs.Dx = cs.TextLeft;
        cs.Dy = cs.TextTop;
        if (cs.SPProc_DocHdr) cs.SPProc_DocHdr(cs, 0);
        c.SetFont(cs.Font_Name, cs.TextFontSize);
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            // An empty line is measured as "1" so it still takes one line of height.
            const int32_t h = c.WrappedTextHeight(line.empty() ? std::string("1") : line, width);
            // A break happens only when the page already holds data, so a line taller than the
            // text area is printed on an empty page instead of breaking pages endlessly.
            if (cs.Dy + h > cs.TextBottom && cs.havePageData) {
                if (cs.SPProc_PageFlr) cs.SPProc_PageFlr(cs, 0);
                TSPOOLPrinters::NewPage(cs);
                // The continuation header is rebuilt for each new page and drawn by the page
                // header procedure, which moves Dy below it.
                cs.PageHeader.clear();
                const std::string product = ContinuationProductName(engine);
                if (!product.empty())
                    cs.PageHeader = BuildContinuationHeader(c, width, cs.StationDescription, product,
                                                            cs.ReleaseTime, cs.PageCounter);
                if (cs.SPProc_PageHdr) cs.SPProc_PageHdr(cs, 0);
            }
            if (!line.empty()) c.DrawWrappedText(cs.Dx, cs.Dy, width, line);
            cs.Dy += h;
            cs.havePageData = true;
        }
        printed = true;
    }
}

// A format counts only when printable, tied to an option name and that option is true; without
// options none counts.
std::vector<int32_t> TickedPrintableFormats(TFormatController& formats, TOptions* options) {
    std::vector<int32_t> out;
    const int32_t n = formats.FormatsCount();
    for (int32_t i = 0; i < n; ++i) {
        const TFormatRegisterRecord* r = formats.FormatRegGet(i);
        if (r == nullptr || !r->isPrintable || r->PrintingOptionName.empty()) continue;
        if (options != nullptr && options->getBooleanDef(r->PrintingOptionName, false)) out.push_back(i);
    }
    return out;
}

std::vector<std::vector<uint8_t>> MakeTelegramPrintStreams(TFormatController& formats, TOptions* options,
                                                           TMeteoDataRecords& records) {
    std::vector<std::vector<uint8_t>> streams;
    // Each stream is the engine id, CR LF, then the product bytes, the layout PrintTextStreams
    // reads; formats that fail or throw are skipped.
    for (const int32_t i : TickedPrintableFormats(formats, options)) {
        const TFormatRegisterRecord* r = formats.FormatRegGet(i);
        TMakeTelegrammParams params = formats.InitMakeTelegrammParams();
        std::vector<uint8_t> product;
        try {
            if (!formats.Format_ExportToStream(&records, r->FormatID, product, params)) continue;
        } catch (const std::exception&) {
            continue;
        }
        std::vector<uint8_t> s(r->PrintEngineID.begin(), r->PrintEngineID.end());
        s.push_back('\r');
        s.push_back('\n');
        s.insert(s.end(), product.begin(), product.end());
        streams.push_back(std::move(s));
    }
    return streams;
}

// ---- the service ----

TSPOOLPrinters::TSPOOLPrinters(IPrinterSystem* system, TOptions* options)
    : system_(system), options_(options) {
    // The worker runs from construction on and uses this object.
    Worker_ = TSimpleThread::CreateWT([this](std::atomic<bool>& running) { return Worker(running); },
                                      std::string(kSpoolWorkerThreadName));
}

TSPOOLPrinters::~TSPOOLPrinters() {
    // isdestr is set before the wake-up so a woken worker leaves its loop; queued jobs then are
    // not printed, only ended.
    isdestr.store(true);
    wake_.notify_all();
    Worker_.reset();
    std::lock_guard lock(queueLock_);
    for (auto& job : ptlist) EndPrinting(*job);
    ptlist.clear();
}

std::vector<TSpoolPrinterRecord> TSPOOLPrinters::EnumeratePrinters() {
    std::lock_guard lock(prnLock_);
    // Under prnLock_; a null system gives an empty list.
    return system_ != nullptr ? system_->Printers() : std::vector<TSpoolPrinterRecord>{};
}

std::unique_ptr<TPrintingCtrlStruct> TSPOOLPrinters::CreateCtrlStruct(uint32_t attr) {
    auto cs = std::make_unique<TPrintingCtrlStruct>();
    cs->Attributes = attr;
    return cs;
}

int32_t TSPOOLPrinters::PreselectedPrinter(const std::vector<TSpoolPrinterRecord>& printers,
                                           const std::string& optid) {
    // Order: the remembered name, then the first default, then the first printer; -1 only for an
    // empty list. With [A, B default, C] and "C" remembered the result is 2, else 1.
    const std::string remembered = options_ != nullptr ? options_->GetString("$print.$dp." + optid, "") : "";
    int32_t def = -1;
    for (size_t i = 0; i < printers.size(); ++i) {
        if (!remembered.empty() && printers[i].Name == remembered) return static_cast<int32_t>(i);
        if (printers[i].isDefault && def < 0) def = static_cast<int32_t>(i);
    }
    return def >= 0 ? def : printers.empty() ? -1 : 0;
}

void TSPOOLPrinters::RememberPrinter(const std::string& optid, const std::string& printer) {
    if (options_ != nullptr) options_->setstr("$print.$dp." + optid, printer);
}

TPrintDeviceSettings TSPOOLPrinters::LoadDeviceSettings(const std::string& optid,
                                                        const std::string& printer) {
    if (options_ == nullptr) return {};
    const auto s = PrintDeviceSettingsFromText(options_->GetString("$print." + optid + "." + printer, ""));
    return s.value_or(TPrintDeviceSettings{});
}

void TSPOOLPrinters::StoreDeviceSettings(const std::string& optid, const std::string& printer,
                                         const TPrintDeviceSettings& s) {
    if (options_ != nullptr)
        options_->setstr("$print." + optid + "." + printer, PrintDeviceSettingsToText(s));
}

bool TSPOOLPrinters::BeginPrinting(TPrintingCtrlStruct& cs, const std::string& printer,
                                   const std::string& DocName) {
    if (system_ == nullptr) return false;
    std::unique_ptr<IPrintDevice> dev =
        system_->Open(printer, cs.devmode, std::string(CutToUtf16Units(DocName, 127)));
    if (!dev) return false;
    cs.PrnName = printer;
    cs.PixelsX = dev->PixelsPerInchX();
    cs.PixelsY = dev->PixelsPerInchY();
    // Pixels per millimetre: 300 dpi gives 11.81.
    cs.kX = cs.PixelsX / 25.4;
    cs.kY = cs.PixelsY / 25.4;
    cs.Device = std::move(dev);
    cs.PageCounter = 0;
    if (cs.Mdr != nullptr) {
        cs.StationDescription = cs.Mdr->GetOptionalDOREAsString("station.descript");
        cs.ReleaseTime = cs.Mdr->FCollectStartTime_TLGTIME();
    }
    return true;
}

void TSPOOLPrinters::NewPage(TPrintingCtrlStruct& cs) {
    if (cs.Device) cs.Device->NewPage();
    cs.Dy = cs.TextTop;
    cs.Dx = cs.TextLeft;
    cs.havePageData = false;
    ++cs.PageCounter;
}

void TSPOOLPrinters::EndPrinting(TPrintingCtrlStruct& cs) {
    if (cs.Device) cs.Device->EndDocument();
    // With Device reset, a second call does nothing.
    cs.Device.reset();
}

void TSPOOLPrinters::PickPrintingTask(std::unique_ptr<TPrintingCtrlStruct> cs) {
    if (!cs) return;
    {
        std::lock_guard lock(queueLock_);
        // Jobs run first in, first out; the lock is released before notifying.
        ptlist.push_back(std::move(cs));
    }
    wake_.notify_all();
}

uint32_t TSPOOLPrinters::Worker(std::atomic<bool>& running) {
    running.store(true);
    while (running.load() && !isdestr.load() && !AppTerminating.load()) {
        std::unique_ptr<TPrintingCtrlStruct> job;
        {
            std::unique_lock lock(queueLock_);
            if (ptlist.empty()) {
                // The 200 ms wait bounds how long a stop or destruction goes unseen without a
                // notify; continue re-checks the flags.
                wake_.wait_for(lock, std::chrono::milliseconds(200));
                continue;
            }
            job = std::move(ptlist.front());
            ptlist.pop_front();
        }
        try {
            // Only jobs flagged for text streams print; others are just ended.
            if ((job->Attributes & kPrintAttrTextStreams) != 0) PrintTextStreams(*job);
        } catch (...) {
            // A failing job is only ended; the worker goes on with the next.
        }
        // EndPrinting runs even after a failed print.
        try {
            EndPrinting(*job);
        } catch (...) {
        }
        // Counts every job taken from the queue, failed ones included.
        done_.fetch_add(1);
    }
    return 0;
}

}  // namespace qm
