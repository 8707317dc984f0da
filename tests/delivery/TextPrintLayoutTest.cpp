// The text layout of telegram prints on a canvas of fixed metrics: page breaks, continuation headers, and
// the remembered printer settings.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "meteocore/base/Cp1251.h"
#include "meteocore/base/DateTime.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/Options.h"
#include "meteocore/delivery/SpoolPrinters.h"
#include "tests/support/TempDir.h"

namespace qm {
namespace {

// Every character 10 units wide, every row 20 high; wrapping by characters.
class FixedCanvas final : public IPrintCanvas {
  public:
    // One recorded call to DrawWrappedText, tagged with the page that was current when it was
    // made, so tests can rebuild the layout page by page.
    struct Draw {
        int page;
        int32_t x, y;
        std::string text;
    };
    // Keeps only the last font and height set, which the layout test checks after printing.
    void SetFont(const std::string& name, int32_t heightPx) override {
        font = name;
        fontHeight = heightPx;
    }
    // Width counts UTF-16 units, so a Cyrillic letter is one character of 10 units although it
    // takes two bytes in UTF-8.
    int32_t TextWidth(std::string_view text) override { return Chars(text) * 10; }
    // Rows needed for the text at this width, rounded up: 200 characters at width 1950 give 195
    // per row, (200 + 194) / 195 = 2 rows, 40 units. Empty text still counts as one character, and
    // a width below 10 as one character per row, so the result is never under one row of 20.
    int32_t WrappedTextHeight(std::string_view text, int32_t width) override {
        const int32_t perRow = std::max(1, width / 10);
        const int32_t n = std::max(1, Chars(text));
        return (n + perRow - 1) / perRow * 20;
    }
    // The width argument is ignored; only the position and text are kept, with the current page.
    void DrawWrappedText(int32_t x, int32_t y, int32_t, std::string_view text) override {
        draws.push_back({page, x, y, std::string(text)});
    }
    static int32_t Chars(std::string_view t) { return static_cast<int32_t>(Utf8ToUtf16(t).size()); }

    // Starts at 1 and only FixedDevice::NewPage moves it, so every draw carries the page it landed
    // on.
    int page = 1;
    std::string font;
    int32_t fontHeight = 0;
    std::vector<Draw> draws;
};

// 254 pixels per inch: 10 units per millimetre; an A4 page of 2100 × 2970.
class FixedDevice final : public IPrintDevice {
  public:
    // 254 pixels per inch divided by 25.4 millimetres gives exactly 10 units per millimetre.
    int32_t PixelsPerInchX() const override { return 254; }
    int32_t PixelsPerInchY() const override { return 254; }
    int32_t PageWidth() const override { return 2100; }
    int32_t PageHeight() const override { return 2970; }
    IPrintCanvas& Canvas() override { return canvas; }
    // Always succeeds; advancing the canvas page is what lets tests tell pages apart.
    bool NewPage() override {
        ++canvas.page;
        return true;
    }
    // Copies the draw count out through endedDraws when it is set, so the count is still readable
    // after the device that owned the canvas has been destroyed.
    void EndDocument() override {
        ended = true;
        if (endedDraws != nullptr) *endedDraws = static_cast<int>(canvas.draws.size());
    }
    FixedCanvas canvas;
    bool ended = false;
    int* endedDraws = nullptr;  // receives the number of draws when the document ends
};

// Printer system stub: Open logs every request as "printer|document|settings text" and returns
// null for a printer named "broken".
class FixedPrinters final : public IPrinterSystem {
  public:
    std::vector<TSpoolPrinterRecord> Printers() override { return list; }
    std::unique_ptr<IPrintDevice> Open(const std::string& printer, const TPrintDeviceSettings& s,
                                       const std::string& docName) override {
        opened.push_back(printer + "|" + docName + "|" + PrintDeviceSettingsToText(s));
        if (printer == "broken") return nullptr;
        auto d = std::make_unique<FixedDevice>();
        // The device reports into this object's endedDraws, so the FixedPrinters must outlive
        // every device it opens.
        d->endedDraws = &endedDraws;
        return d;
    }
    std::vector<TSpoolPrinterRecord> list;
    std::vector<std::string> opened;
    // Stays -1 until some opened device ends its document.
    int endedDraws = -1;
};

// Builds one product stream: the identifier line, then lines "<prefix>1" to "<prefix>N", each
// ended by CR LF and converted to CP1251 bytes. With zero lines the stream holds the identifier
// alone.
std::vector<uint8_t> Stream(const std::string& engine, int lines, const std::string& prefix = "строка ") {
    std::string s = engine + "\r\n";
    for (int i = 1; i <= lines; ++i) s += prefix + std::to_string(i) + "\r\n";
    const std::string cp = Utf8ToCp1251(s);
    return {cp.begin(), cp.end()};
}

// The job of the telegram print command on the fixed device.
std::unique_ptr<TPrintingCtrlStruct> TelegramJob(FixedDevice*& device) {
    auto cs = std::make_unique<TPrintingCtrlStruct>();
    cs->Attributes = 0xC00000;
    cs->Font_size = 11;
    // With 10 units per millimetre the layout test expects text to start at x 100 and y 100 and
    // stop at 2870; the text width of 1950 is 2100 − 100 − 50, so one horizontal margin is the 5
    // mm one.
    cs->Margin_mm = {10, 10, 5, 10};
    auto d = std::make_unique<FixedDevice>();
    device = d.get();
    cs->Device = std::move(d);
    // Must agree with FixedDevice: 254 pixels per inch and 10 units per millimetre, the factor
    // that turns the millimetre margins into units.
    cs->PixelsX = cs->PixelsY = 254;
    cs->kX = cs->kY = 10;
    // The station description and the release time are what the continuation header prints.
    cs->StationDescription = "Долгопрудный";
    cs->ReleaseTime = EncodeDate(2026, 3, 5) + EncodeTime(11, 7, 0, 0);
    // The procedures used for the document header, each page header and each page floor.
    cs->SPProc_DocHdr = PrintElements_Simple_DocumentHeader;
    cs->SPProc_PageHdr = PrintElements_Simple_PageHeader;
    cs->SPProc_PageFlr = PrintElements_Simple_PageFloor;
    return cs;
}

// Rows of 20 between the top margin 100 and the bottom 2870: 138 rows; a continuation header takes two.
TEST(TextPrintLayout, BreaksPagesAndHeadsLaterPagesOfKnownProducts) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> streams;
        int pages;                         // pages that got text
        std::vector<int> headedPages;      // pages that start with a continuation header
        std::vector<int> headerNumbers;    // the page numbers those headers show
        std::vector<int> firstLineOfPage;  // the line number printed first (below any header) on each page
    };
    const std::vector<Case> cases = {
        {"short KN-04", {Stream("kn", 10)}, 1, {}, {}, {1}},
        {"a full page", {Stream("kn", 138)}, 1, {}, {}, {1}},
        {"one line more", {Stream("kn", 139)}, 2, {2}, {2}, {1, 139}},
        {"three pages of KN-04", {Stream("kn", 275)}, 3, {2, 3}, {2, 3}, {1, 139, 275}},
        {"ТАЭ-3 and ТАЭ-16 are headed too, each counting its own pages",
         {Stream("t3", 139), Stream("t16", 139)},
         4,
         {2, 4},
         {2, 2},
         {1, 139, 1, 139}},
        {"layer winds get no header", {Stream("gl", 300)}, 3, {}, {}, {1, 139, 277}},
        {"each product on its own page", {Stream("kn", 1), Stream("t3", 1)}, 2, {}, {}, {1, 1}},
        {"a product of only its identifier is skipped", {Stream("kn", 0), Stream("t3", 2)}, 1, {}, {}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedDevice* dev = nullptr;
        auto cs = TelegramJob(dev);
        cs->txtstreams = c.streams;
        PrintTextStreams(*cs);
        EXPECT_EQ(dev->canvas.font, "Courier New");
        EXPECT_EQ(dev->canvas.fontHeight, 39);  // 254 × 11 / 72
        int maxPage = 0;
        // The last page that received a draw; a page begun but never drawn on would not count.
        for (const auto& d : dev->canvas.draws) maxPage = std::max(maxPage, d.page);
        EXPECT_EQ(maxPage, c.pages);
        std::vector<int> headed;
        std::vector<int> numbers;
        std::vector<int> firstLines;
        for (int p = 1; p <= maxPage; ++p) {
            // first is the page's first draw of any kind, firstText its first numbered text line;
            // a header, when present, comes before it.
            const FixedCanvas::Draw* first = nullptr;
            const FixedCanvas::Draw* firstText = nullptr;
            for (const auto& d : dev->canvas.draws)
                if (d.page == p) {
                    if (first == nullptr) first = &d;
                    if (firstText == nullptr && d.text.starts_with("строка ")) firstText = &d;
                }
            ASSERT_NE(first, nullptr);
            // Headers and text alike start at the top-left corner of the margins.
            EXPECT_EQ(first->y, 100);
            EXPECT_EQ(first->x, 100);
            // A page counts as headed when its first draw contains the page label; the number
            // after the label is parsed with stoi.
            if (first->text.find("стр. ") != std::string::npos) {
                headed.push_back(p);
                const size_t at = first->text.find("стр. ");
                numbers.push_back(std::stoi(first->text.substr(at + std::string("стр. ").size())));
                EXPECT_TRUE(first->text.starts_with("   Долгопрудный   ")) << first->text;
                EXPECT_NE(first->text.find("    05.03.2026_11-07      стр. "), std::string::npos)
                    << first->text;
                // The header's text row and dash row take 100 to 140, so the text begins two rows
                // down.
                EXPECT_EQ(firstText->y, 140) << "the header takes two rows";
            }
            ASSERT_NE(firstText, nullptr);
            firstLines.push_back(std::stoi(firstText->text.substr(std::string("строка ").size())));
            for (const auto& d : dev->canvas.draws) {
                if (d.page == p) {
                    // Every draw is checked to leave a full row above the bottom margin.
                    EXPECT_LE(d.y + 20, 2870) << "nothing below the bottom margin";
                }
            }
        }
        EXPECT_EQ(headed, c.headedPages);
        EXPECT_EQ(numbers, c.headerNumbers);
        EXPECT_EQ(firstLines, c.firstLineOfPage);
    }
}

TEST(TextPrintLayout, EmptyLinesKeepTheirRowAndLongLinesWrap) {
    FixedDevice* dev = nullptr;
    auto cs = TelegramJob(dev);
    // The identifier line "kn" is not drawn and neither is the empty line, but the empty line
    // still advances by a row: первая at 100, the empty row at 120, the 200 x's at 140 over two
    // rows, последняя at 180.
    const std::string text = "kn\r\nпервая\r\n\r\n" + std::string(200, 'x') + "\r\nпоследняя\r\n";
    cs->txtstreams = {{text.begin(), text.end()}};
    PrintTextStreams(*cs);
    // Three draws: первая, the long line and последняя.
    ASSERT_EQ(dev->canvas.draws.size(), 3u);
    EXPECT_EQ(dev->canvas.draws[0].y, 100);
    EXPECT_EQ(dev->canvas.draws[1].y, 140) << "the empty line keeps a row";
    // 1950 units of text width hold 195 characters: the long line takes two rows.
    EXPECT_EQ(dev->canvas.draws[2].y, 180);
}

TEST(TextPrintLayout, TheContinuationHeaderFillsTheTextWidthWithBlanks) {
    FixedCanvas canvas;
    const TDateTime release = EncodeDate(2026, 3, 5) + EncodeTime(11, 7, 0, 0);
    struct Case {
        int32_t width;
        size_t blanks;
    };
    // Fixed part: "   " + 12 + product 5 + 4 + 16 + 6 + "стр. 2" 6 = 52 characters plus the blanks.
    for (const Case c : {Case{1950, 195 - 52}, {600, 60 - 52}, {300, 3}}) {
        SCOPED_TRACE(c.width);
        // The page argument 1 appears as page 2 in the header.
        const std::string h = BuildContinuationHeader(canvas, c.width, "Долгопрудный", "КН-04", release, 1);
        // The header is two lines: the text, then a row of dashes after the newline.
        const size_t nl = h.find('\n');
        ASSERT_NE(nl, std::string::npos);
        const std::string line = h.substr(0, nl);
        EXPECT_EQ(line,
                  "   Долгопрудный" + std::string(c.blanks, ' ') + "КН-04    05.03.2026_11-07      стр. 2");
        // As many dashes as fit the width, the whole header cut to 255 characters.
        const size_t dashes =
            std::min<size_t>(static_cast<size_t>(c.width / 10), 255 - Utf8ToUtf16(line).size() - 1);
        EXPECT_EQ(h.substr(nl + 1), std::string(dashes, '-'));
    }
}

TEST(PrintDeviceSettings, AreStoredAsTextAndCheckedWhenReadBack) {
    const TPrintDeviceSettings s{true, 3, "long", "A5"};
    // Keys follow the version tag in a fixed order; the true first field shows as
    // orientation=landscape.
    EXPECT_EQ(PrintDeviceSettingsToText(s), "v1;orientation=landscape;copies=3;duplex=long;paper=A5");
    EXPECT_EQ(PrintDeviceSettingsFromText(PrintDeviceSettingsToText(s)), s);
    // Rejected in turn: empty text, another version, an unknown orientation, copies of 0 and of
    // 999, an unknown paper, a missing key, and the right keys in another order.
    for (const char* bad : {"", "v2;orientation=landscape;copies=3;duplex=long;paper=A5",
                            "v1;orientation=diagonal;copies=3;duplex=long;paper=A5",
                            "v1;orientation=portrait;copies=0;duplex=none;paper=A4",
                            "v1;orientation=portrait;copies=999;duplex=none;paper=A4",
                            "v1;orientation=portrait;copies=1;duplex=none;paper=B7",
                            "v1;orientation=portrait;copies=1;duplex=none",
                            "v1;paper=A4;copies=1;duplex=none;orientation=portrait"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(PrintDeviceSettingsFromText(bad).has_value());
    }
}

TEST(SpoolPrinters, RemembersThePrinterAndItsSettingsPerPurpose) {
    test::TempDir dir("qm_spool");
    TOptions o("meteo", dir.path(), nullptr);
    FixedPrinters sys;
    // The third field marks Main as the system default; PreselectedPrinter returns indices into
    // this list.
    sys.list = {{"Office", "RAW", false, true}, {"Main", "RAW", true, true}, {"Lab", "RAW", false, false}};
    TSPOOLPrinters spool(&sys, &o);
    EXPECT_EQ(spool.PreselectedPrinter(sys.list, "def"), 1) << "the default printer first";
    // The remembered printer is kept per purpose, so "other" still falls back to the default.
    spool.RememberPrinter("def", "Lab");
    EXPECT_EQ(spool.PreselectedPrinter(sys.list, "def"), 2);
    EXPECT_EQ(spool.PreselectedPrinter(sys.list, "other"), 1);
    // A remembered name that is no longer in the list is passed over for the default.
    spool.RememberPrinter("def", "Removed");
    EXPECT_EQ(spool.PreselectedPrinter(sys.list, "def"), 1) << "a removed printer gives way to the default";
    // An empty list gives −1.
    EXPECT_EQ(spool.PreselectedPrinter({}, "def"), -1);

    spool.StoreDeviceSettings("def", "Lab", {true, 2, "short", "A3"});
    // Settings live in the options under "$print.<purpose>.<printer>", in the settings text form.
    EXPECT_EQ(o.GetString("$print.def.Lab", ""), "v1;orientation=landscape;copies=2;duplex=short;paper=A3");
    EXPECT_EQ(spool.LoadDeviceSettings("def", "Lab"), (TPrintDeviceSettings{true, 2, "short", "A3"}));
    // An extra trailing field makes the text unreadable, and loading then gives default settings.
    o.setstr("$print.def.Lab", "v1;orientation=landscape;copies=2;duplex=short;paper=A3;extra");
    EXPECT_EQ(spool.LoadDeviceSettings("def", "Lab"), TPrintDeviceSettings{})
        << "damaged settings are ignored";
}

TEST(SpoolPrinters, TheWorkerPrintsQueuedJobsAndEndsThem) {
    FixedPrinters sys;
    sys.list = {{"Main", "RAW", true, true}};
    // The spooler is run here with no options object.
    TSPOOLPrinters spool(&sys, nullptr);
    auto cs = spool.CreateCtrlStruct(0xC00000);
    cs->Margin_mm = {10, 10, 5, 10};
    // The copy count reaches Open inside the settings text.
    cs->devmode.copies = 2;
    // When Open yields no device, BeginPrinting fails and leaves Device empty.
    EXPECT_FALSE(spool.BeginPrinting(*cs, "broken", "telegramms prints"));
    EXPECT_EQ(cs->Device, nullptr);
    ASSERT_TRUE(spool.BeginPrinting(*cs, "Main", "telegramms prints"));
    EXPECT_EQ(sys.opened.back(),
              "Main|telegramms prints|v1;orientation=portrait;copies=2;duplex=none;paper=A4");
    // BeginPrinting derives 10 units per millimetre from the device's 254 pixels per inch.
    EXPECT_DOUBLE_EQ(cs->kX, 10.0);
    cs->txtstreams = {Stream("kn", 5)};
    // The job moves to the spooler's worker; the loop waits up to 500 × 10 ms for it to finish.
    spool.PickPrintingTask(std::move(cs));
    for (int i = 0; i < 500 && spool.JobsDone() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(spool.JobsDone(), 1);
    // Five draws: the five numbered lines, the identifier line not being drawn.
    EXPECT_EQ(sys.endedDraws, 5) << "the worker printed the five lines and ended the document";
}

}  // namespace
}  // namespace qm
