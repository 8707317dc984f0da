// The spool printer service `TSPOOLPrinters`: the printer list, remembered printers and device settings,
// print jobs of text documents laid out in millimetres, and the worker "Spool prn worker" that prints them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/DateTime.h"

namespace qm {

class TOptions;
class TMeteoDataRecords;
class TSimpleThread;

inline constexpr std::string_view kSpoolWorkerThreadName = "Spool prn worker";
// Job attribute bits.
inline constexpr uint32_t kPrintAttrTextStreams = 0x400000;  // the job prints its text streams
inline constexpr uint32_t kPrintAttrFreeOnEnd = 0x800000;    // the job is freed when it ends

struct TRectF {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

struct TSpoolPrinterRecord {
    std::string Name;
    std::string DataType;
    bool isDefault = false;
    bool isOnline = true;
};

// Where text is measured and drawn, in device units.
class IPrintCanvas {
  public:
    virtual ~IPrintCanvas() = default;
    // Height in device pixels.
    virtual void SetFont(const std::string& name, int32_t heightPx) = 0;
    // Width of one line without wrapping.
    virtual int32_t TextWidth(std::string_view text) = 0;
    // Height of the text word-wrapped within `width`.
    virtual int32_t WrappedTextHeight(std::string_view text, int32_t width) = 0;
    virtual void DrawWrappedText(int32_t x, int32_t y, int32_t width, std::string_view text) = 0;
};

// One open print document on a printer or a file.
class IPrintDevice {
  public:
    virtual ~IPrintDevice() = default;
    virtual int32_t PixelsPerInchX() const = 0;
    virtual int32_t PixelsPerInchY() const = 0;
    // The printable area in device units.
    virtual int32_t PageWidth() const = 0;
    virtual int32_t PageHeight() const = 0;
    virtual IPrintCanvas& Canvas() = 0;
    // Ends the page and starts the next; false when the device refuses.
    virtual bool NewPage() = 0;
    // Ends the document (it goes to the printer).
    virtual void EndDocument() = 0;
};

// The device settings remembered per purpose and printer, kept as text and checked when read back.
struct TPrintDeviceSettings {
    bool landscape = false;
    int32_t copies = 1;
    std::string duplex = "none";  // none, long, short
    std::string paper = "A4";     // A4, A5, A6, A3, Letter
    bool operator==(const TPrintDeviceSettings&) const = default;
};
std::string PrintDeviceSettingsToText(const TPrintDeviceSettings& s);
// nullopt for text that is not exactly what PrintDeviceSettingsToText writes for valid settings.
std::optional<TPrintDeviceSettings> PrintDeviceSettingsFromText(std::string_view text);

// The system's printers and the opening of documents on them.
class IPrinterSystem {
  public:
    virtual ~IPrinterSystem() = default;
    virtual std::vector<TSpoolPrinterRecord> Printers() = 0;
    // Null when the printer refuses.
    virtual std::unique_ptr<IPrintDevice> Open(const std::string& printer,
                                               const TPrintDeviceSettings& settings,
                                               const std::string& docName) = 0;
};

struct TPrintingCtrlStruct;
using TSPProc = std::function<int32_t(TPrintingCtrlStruct& cs, uint32_t flags)>;

// One print job.
struct TPrintingCtrlStruct {
    std::unique_ptr<IPrintDevice> Device;
    std::string PrnName;
    TPrintDeviceSettings devmode;
    int32_t PixelsX = 0;
    int32_t PixelsY = 0;
    double kX = 0;  // device units per millimetre
    double kY = 0;
    int32_t Dx = 0;
    int32_t Dy = 0;
    uint32_t Attributes = 0;
    bool havePageData = false;
    std::vector<std::vector<uint8_t>> txtstreams;  // the documents to print: Windows-1251 text
    int32_t TextFontSize = 0;
    int32_t TextBottom = 0;
    int32_t TextLeft = 0;
    int32_t TextTop = 0;
    int32_t TextRight = 0;
    int32_t PageCounter = 0;
    TMeteoDataRecords* Mdr = nullptr;
    // Taken from Mdr when the job is queued, so the worker never reads the records.
    std::string StationDescription;
    TDateTime ReleaseTime = 0;
    std::string PageHeader;
    std::string PageFooter;
    TRectF Margin_mm;
    bool Confirmed = false;
    double Font_size = 11;
    std::string Font_Name = "Courier New";
    TSPProc SPProc_DocHdr;
    TSPProc SPProc_PageHdr;
    TSPProc SPProc_PageFlr;
};

// The product names of the continuation header by engine identifier ("t3" ТАЭ-3, "t16" ТАЭ-16, "kn"
// КН-04); empty for any other product, which gets no header.
std::string ContinuationProductName(std::string_view engineId);
// The two-line continuation header of a page, fitted to the text width of the canvas.
std::string BuildContinuationHeader(IPrintCanvas& canvas, int32_t textWidth, const std::string& station,
                                    const std::string& product, TDateTime release, int32_t pageCounter);

// Prints the job's text streams: each on new pages, a continuation header on later pages of known products.
void PrintTextStreams(TPrintingCtrlStruct& cs);
int32_t PrintElements_Simple_DocumentHeader(TPrintingCtrlStruct& cs, uint32_t flags);
int32_t PrintElements_Simple_PageFloor(TPrintingCtrlStruct& cs, uint32_t flags);
// Height of PageHeader wrapped in the text width; bit 0 of flags only measures, else draws and advances.
int32_t PrintElements_Simple_PageHeader(TPrintingCtrlStruct& cs, uint32_t flags);

class TFormatController;

// The printable formats ticked under their PrintingOptionName, in registry order (their indexes).
std::vector<int32_t> TickedPrintableFormats(TFormatController& formats, TOptions* options);
// One stream per ticked printable format: its PrintEngineID and a line break, then the product made
// with default parameters; a product that fails is left out.
std::vector<std::vector<uint8_t>> MakeTelegramPrintStreams(TFormatController& formats, TOptions* options,
                                                           TMeteoDataRecords& records);

class TSPOOLPrinters {
  public:
    TSPOOLPrinters(IPrinterSystem* system, TOptions* options);
    ~TSPOOLPrinters();
    TSPOOLPrinters(const TSPOOLPrinters&) = delete;
    TSPOOLPrinters& operator=(const TSPOOLPrinters&) = delete;

    std::vector<TSpoolPrinterRecord> EnumeratePrinters();
    std::unique_ptr<TPrintingCtrlStruct> CreateCtrlStruct(uint32_t attr);

    // ---- remembered choices ("$print.$dp." + optid, "$print." + optid + "." + printer) ----
    // The remembered printer when it still exists, else the default one; -1 when there is no printer.
    int32_t PreselectedPrinter(const std::vector<TSpoolPrinterRecord>& printers, const std::string& optid);
    void RememberPrinter(const std::string& optid, const std::string& printer);
    // The stored settings when they read back valid, else the defaults.
    TPrintDeviceSettings LoadDeviceSettings(const std::string& optid, const std::string& printer);
    void StoreDeviceSettings(const std::string& optid, const std::string& printer,
                             const TPrintDeviceSettings& s);

    // Opens the document and computes the device units; false (nothing open) when the printer refuses.
    bool BeginPrinting(TPrintingCtrlStruct& cs, const std::string& printer, const std::string& DocName);
    static void NewPage(TPrintingCtrlStruct& cs);
    static void EndPrinting(TPrintingCtrlStruct& cs);
    // Queues the job for the worker (which prints and ends it).
    void PickPrintingTask(std::unique_ptr<TPrintingCtrlStruct> cs);
    // Jobs printed and ended so far.
    int64_t JobsDone() const { return done_.load(); }

  private:
    uint32_t Worker(std::atomic<bool>& running);

    IPrinterSystem* system_;
    TOptions* options_;
    std::mutex prnLock_;
    std::mutex queueLock_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<TPrintingCtrlStruct>> ptlist;
    std::atomic<bool> isdestr{false};
    std::atomic<int64_t> done_{0};
    std::unique_ptr<TSimpleThread> Worker_;
};

}  // namespace qm
