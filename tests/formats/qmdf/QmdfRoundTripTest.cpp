// QMDF export and import of whole flights: round trips, file names, the compression option, header-only
// loads, the inverted-data flag, the live collector and the registration as "qmdf".
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QmdfTestSupport.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfCodec.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/runtime/TrackedLock.h"

namespace qm::test {
namespace {

class QmdfRoundTrip : public QmdfFixture {
  protected:
    QmdfRoundTrip() {
        flight_ = NewRecord();
        // 900 is the generator's maximum duration in seconds, and the first test relies on it
        // giving more than 800 samples.
        MakeGeneratedFlight(*flight_, 900);
    }

    // Writes the flight's file and loads it into a fresh record.
    std::unique_ptr<TMeteoDataRecords> SaveAndLoad(bool compress, TMakeTelegrammParams params = {}) {
        // Compressed and plain files get different names, so a test that saves both keeps two
        // separate files in the temporary folder.
        const auto path = File(compress ? "z.qmdf" : "plain.qmdf");
        WriteAll(path, QmdfExportToBytes(*flight_, params, compress));
        auto loaded = NewRecord();
        // The import gets a fresh parameter set because it writes into it (the inverted-data
        // flag), and the export parameters passed in must not change.
        TMakeTelegrammParams readParams;
        const TQmdfImportResult r = QmdfImportFile(*loaded, path, readParams, nullptr);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; on failure the message carries the importer's error text.
        EXPECT_TRUE(r.Ok) << r.Error;
        return loaded;
    }

    std::unique_ptr<TMeteoDataRecords> flight_;
};

TEST_F(QmdfRoundTrip, GeneratedFlightLoadsBackEqualCompressedAndPlain) {
    ASSERT_GT(flight_->Count(), 800);
    // Both modes run through the same checks, and the trace names the mode in any failure.
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        TMakeTelegrammParams params;
        const std::vector<uint8_t> bytes = QmdfExportToBytes(*flight_, params, compress);
        // 33 bytes is the full header: 4 magic bytes, 1 version byte and seven 32-bit counts, as
        // QmdfFileBuilder lays it out.
        ASSERT_GE(bytes.size(), 33u);
        // The version byte at offset 4 carries compression in its top bit, so 0x11 | 0x80 = 0x91.
        EXPECT_EQ(bytes[4], compress ? 0x91 : 0x11);
        auto loaded = SaveAndLoad(compress);
        ExpectSameFlight(*flight_, *loaded);
    }
}

TEST_F(QmdfRoundTrip, CompressionShrinksTheFileButNotTheContent) {
    TMakeTelegrammParams params;
    const auto z = QmdfExportToBytes(*flight_, params, true);
    const auto plain = QmdfExportToBytes(*flight_, params, false);
    EXPECT_LT(z.size(), plain.size());
    // The compressed body states the plain body's length after the header.
    uint32_t bodyLength = 0;
    // Offset 33 is the first byte after the header, where a compressed file puts the uncompressed
    // body length as 4 bytes before the zlib stream; a plain file of N bytes has a body of N - 33.
    std::memcpy(&bodyLength, z.data() + 33, 4);
    EXPECT_EQ(bodyLength, plain.size() - 33);
    // Everything but the version byte of the headers is the same.
    EXPECT_TRUE(std::equal(z.begin() + 5, z.begin() + 33, plain.begin() + 5));
}

TEST_F(QmdfRoundTrip, WriterSetsTheSondeIdentityAttributes) {
    // The serial attribute is deleted first to show that export writes it again from FProbe,
    // changing the source record and not only the bytes.
    flight_->Att_Delete("znd:sn");
    TMakeTelegrammParams params;
    QmdfExportToBytes(*flight_, params, true);
    // A lookup in upper case finds the attribute written in lower case, so these checks expect
    // mnemonics to match regardless of case.
    EXPECT_EQ(flight_->Att_Str_Get("ZND:SN"), "МРЗ-2401234");
    EXPECT_EQ(flight_->Att_Str_Get("znd:sensn"), "S-998877");
    EXPECT_EQ(flight_->Att_Str_Get("znd:mfd"), "03.2024");
    auto loaded = SaveAndLoad(true);
    EXPECT_EQ(loaded->Att_Str_Get("znd:sn"), "МРЗ-2401234");
    // The loaded attribute also carries the display name that the writer gives it.
    EXPECT_EQ(loaded->AttsByIndex(loaded->AttsFind("znd:sn")).AttName, "Серийный номер зонда");
}

TEST_F(QmdfRoundTrip, InvertedDataFlagTravelsInTheHeader) {
    TMakeTelegrammParams write;
    write.WriteInversedDataFlag = true;
    const auto path = File("drop.qmdf");
    WriteAll(path, QmdfExportToBytes(*flight_, write, false));
    // Byte 29 is the last header count, the inverted flag, which follows magic (4), version (1)
    // and six counts (24): 4 + 1 + 24 = 29.
    EXPECT_EQ(ReadAll(path)[29], 1);
    auto loaded = NewRecord();
    TMakeTelegrammParams read;
    ASSERT_TRUE(QmdfImportFile(*loaded, path, read, nullptr).Ok);
    // The import reports the flag back through the parameters it is given, so read works as an
    // output here.
    EXPECT_TRUE(read.WriteInversedDataFlag);

    // A file without the flag clears what the caller passed in.
    WriteAll(path, QmdfExportToBytes(*flight_, TMakeTelegrammParams{}, false));
    // It is set to true beforehand so the check shows that the import clears it rather than
    // leaving the caller's value.
    read.WriteInversedDataFlag = true;
    ASSERT_TRUE(QmdfImportFile(*loaded, path, read, nullptr).Ok);
    EXPECT_FALSE(read.WriteInversedDataFlag);
}

TEST_F(QmdfRoundTrip, HeadersOnlyLoadsTheHeaderAndAttributesAndNamesTheFile) {
    const auto path = File("headers.qmdf");
    WriteAll(path, QmdfExportToBytes(*flight_, TMakeTelegrammParams{}, true));
    auto loaded = NewRecord();
    TMakeTelegrammParams params;
    params.isLoadOnlyHeadersAndAttributes = true;
    ASSERT_TRUE(QmdfImportFile(*loaded, path, params, nullptr).Ok);
    // Only header and attributes arrive: no samples, no special points and no option overrides.
    EXPECT_EQ(loaded->Count(), 0);
    for (const auto& list : loaded->SpecPoints) EXPECT_TRUE(list.Data.empty());
    EXPECT_TRUE(loaded->DORoptExtensions.Items.empty());
    // The headers-only load records the file path in FileName, while the full load below leaves
    // FileName empty.
    EXPECT_EQ(loaded->FileName, path.string());
    EXPECT_EQ(loaded->FCollectStartTime, flight_->FCollectStartTime);
    EXPECT_EQ(loaded->Overcast, "8/7Cb");
    EXPECT_EQ(loaded->AttrGet_FlyTermReasonID(), 3);
    EXPECT_EQ(loaded->Att_Str_Get("sonde:type"), "МРЗ-3МК");
    EXPECT_TRUE(loaded->ArchiveAttributGet());

    // A full load does not name the file.
    params.isLoadOnlyHeadersAndAttributes = false;
    auto full = NewRecord();
    ASSERT_TRUE(QmdfImportFile(*full, path, params, nullptr).Ok);
    EXPECT_TRUE(full->FileName.empty());
}

TEST_F(QmdfRoundTrip, ExportToFileNamesAndReplacesFiles) {
    TMakeTelegrammParams params;
    // A name without an extension gets .qmdf appended, and no file with the bare name is created.
    ASSERT_TRUE(QmdfExportToFile(flight_.get(), File("noext").string(), params, nullptr));
    EXPECT_TRUE(std::filesystem::exists(File("noext.qmdf")));
    EXPECT_FALSE(std::filesystem::exists(File("noext")));

    // A file with another extension and unrelated content already exists; export keeps the given
    // name, replaces the content, and the new content starts with the QMDF magic.
    WriteAll(File("given.dat"), {1, 2, 3});
    ASSERT_TRUE(QmdfExportToFile(flight_.get(), File("given.dat").string(), params, nullptr));
    const auto bytes = ReadAll(File("given.dat"));
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QMDF");

    // When the folder does not exist, export returns false and writes a line to the work log.
    EXPECT_FALSE(QmdfExportToFile(flight_.get(), File("no/such/folder/f.qmdf").string(), params, nullptr));
    EXPECT_NE(WorkLogText().find("QMDF export to"), std::string::npos);
}

TEST_F(QmdfRoundTrip, ExportToFileFollowsTheCompressOption) {
    // An option store with nothing set, rooted inside the temporary folder.
    TOptions options("meteo", dir_.path() / "root", nullptr);
    EXPECT_TRUE(QmdfCompressOption(nullptr));   // no store: the default
    EXPECT_TRUE(QmdfCompressOption(&options));  // never set: the default
    TMakeTelegrammParams params;
    ASSERT_TRUE(QmdfExportToFile(flight_.get(), File("a.qmdf").string(), params, &options));
    // Turning the option off makes later exports plain files, which shows in the version byte
    // checked below.
    options.setBoolean(kOptQmdfCompress, false);
    ASSERT_TRUE(QmdfExportToFile(flight_.get(), File("b.qmdf").string(), params, &options));
    // The stream starts with junk bytes, yet after export it equals the plain file exactly, so the
    // export replaces the stream's contents instead of appending to them.
    std::vector<uint8_t> stream = {9, 9, 9};
    ASSERT_TRUE(QmdfExportToStream(flight_.get(), stream, params, &options));
    EXPECT_EQ(ReadAll(File("a.qmdf"))[4], 0x91);
    EXPECT_EQ(ReadAll(File("b.qmdf"))[4], 0x11);
    // The stream holds exactly the file.
    EXPECT_EQ(stream, ReadAll(File("b.qmdf")));
}

// The collector's side of a load into its own records.
class FakeLive : public IQmdfLiveCollector {
  public:
    // Only records at this address count as live, because IsLiveRecords compares addresses, not
    // contents.
    explicit FakeLive(const TMeteoDataRecords* live) : live_(live) {}
    bool IsLiveRecords(const TMeteoDataRecords& mdr) const override { return &mdr == live_; }
    void SetLastForGui(const zpUniPacket& packet) override {
        // Keeps the time of each packet handed over for display, so the test can check which
        // sample was shown.
        lastForGui.push_back(packet.SRC.SpecTime);
        calls.push_back("show");
    }
    void QmdfLoaded() override {
        ++loaded;
        // Records how many tracked locks this thread holds during the callback, so the test can
        // check that the callback runs outside the records' lock.
        calls.push_back(fmt::format("loaded, {} locks", TrackedLocksHeldByThisThread()));
        // When failLoaded is set, the collector refuses the flight by throwing after it records
        // the call; the import must then report failure and still call EndLoad.
        if (failLoaded) throw std::runtime_error("collector refused the flight");
    }
    void BeginLoad() override {
        calls.push_back(fmt::format("begin, {} locks", TrackedLocksHeldByThisThread()));
    }
    void EndLoad() override { calls.push_back("end"); }

    std::vector<double> lastForGui;
    int loaded = 0;
    // Every callback appends here in call order, and the tests compare the whole sequence.
    std::vector<std::string> calls;
    bool failLoaded = false;

  private:
    const TMeteoDataRecords* live_;
};

TEST_F(QmdfRoundTrip, LoadingIntoTheLiveRecordsTellsTheCollector) {
    const auto path = File("live.qmdf");
    WriteAll(path, QmdfExportToBytes(*flight_, TMakeTelegrammParams{}, true));
    auto live = NewRecord();
    auto other = NewRecord();
    FakeLive collector(live.get());
    TMakeTelegrammParams params;

    // Loading into records that are not the live ones leaves the collector untouched.
    ASSERT_TRUE(QmdfImportFile(*other, path, params, &collector).Ok);
    EXPECT_TRUE(collector.lastForGui.empty());
    EXPECT_EQ(collector.loaded, 0);

    ASSERT_TRUE(QmdfImportFile(*live, path, params, &collector).Ok);
    ASSERT_EQ(collector.lastForGui.size(), 1u);
    // The packet shown for display is the flight's last sample.
    EXPECT_EQ(collector.lastForGui[0], Val(flight_->Data.back().SRC.SpecTime));
    EXPECT_EQ(collector.loaded, 1);
    // The collector holds its intake off around the whole load, taken before the records' lock.
    EXPECT_EQ(collector.calls,
              (std::vector<std::string>{"begin, 0 locks", "show", "loaded, 0 locks", "end"}));

    // Headers only: no display point, but the load still completes.
    params.isLoadOnlyHeadersAndAttributes = true;
    // The headers-only load still calls QmdfLoaded (the count goes to 2) but shows no packet, so
    // lastForGui keeps its single entry.
    ASSERT_TRUE(QmdfImportFile(*live, path, params, &collector).Ok);
    EXPECT_EQ(collector.lastForGui.size(), 1u);
    EXPECT_EQ(collector.loaded, 2);

    // A collector that fails to take the flight gets its intake back all the same.
    params.isLoadOnlyHeadersAndAttributes = false;
    collector.calls.clear();
    collector.failLoaded = true;
    // Throwing from QmdfLoaded makes the import fail, yet the recorded calls show that EndLoad
    // still ran and that no tracked lock was held.
    EXPECT_FALSE(QmdfImportFile(*live, path, params, &collector).Ok);
    EXPECT_EQ(collector.calls,
              (std::vector<std::string>{"begin, 0 locks", "show", "loaded, 0 locks", "end"}));
    collector.failLoaded = false;

    // A refused file tells the collector nothing.
    collector.calls.clear();
    // Four bytes with the wrong magic make the import fail before BeginLoad, so loaded stays at 3
    // from the earlier loads and no call is recorded.
    WriteAll(path, {'Q', 'M', 'D', 'X'});
    EXPECT_FALSE(QmdfImportFile(*live, path, params, &collector).Ok);
    EXPECT_EQ(collector.loaded, 3);
    EXPECT_TRUE(collector.calls.empty());
}

// Regression: an import through the registry held the records' lock around the whole procedure, so the
// collector's intake lock was taken after the records' lock (against the intake's order) and the file was
// read from disk with the packet intake held up.
TEST_F(QmdfRoundTrip, AnImportThroughTheRegistryTakesTheCollectorFirst) {
    const auto path = File("live.qmdf");
    WriteAll(path, QmdfExportToBytes(*flight_, TMakeTelegrammParams{}, true));
    auto live = NewRecord();
    FakeLive collector(live.get());
    TFormatController controller;
    RegisterQmdfFormat(&controller);
    // The registry hands its live collector to the QMDF import, and it is detached right after the
    // call, so later calls on the controller reach no collector.
    controller.SetLiveCollector(&collector);
    TMakeTelegrammParams params;
    const bool loaded = controller.Format_ImportFile(live.get(), "qmdf", path.string(), params);
    controller.SetLiveCollector(nullptr);
    // On failure the message shows the import error that the registry keeps.
    ASSERT_TRUE(loaded) << QmdfLastImportError();
    EXPECT_EQ(collector.calls,
              (std::vector<std::string>{"begin, 0 locks", "show", "loaded, 0 locks", "end"}));
    ExpectSameFlight(*flight_, *live);
}

TEST_F(QmdfRoundTrip, RegistersAsQmdfWithTheRegistry) {
    // The record is built from a controller with default settings, and no registration is needed
    // to read its fields.
    const TFormatController fc;
    const TFormatRegisterRecord rec = QmdfFormatRecord(fc);
    EXPECT_EQ(rec.FormatID, "qmdf");
    EXPECT_TRUE(rec.isPutToArchive);
    EXPECT_TRUE(rec.isPutToEmail);
    EXPECT_EQ(rec.FormatDefaultExtWithPoint, ".qmdf");
    EXPECT_EQ(rec.ShortName, "QMDF");
    EXPECT_EQ(rec.FormatName, "QMDF файлы (формат QMeteo)");
    EXPECT_EQ(rec.ArchiveSubDir, "Архивные файлы");
    // QMDF has no export to text lines, so that procedure is left empty.
    EXPECT_FALSE(rec.Proc_ExportToStrings);

    std::vector<std::string> log;
    TFormatControllerEnv env;
    // The log sink collects the controller's lines into a local vector.
    env.Log = [&log](std::string_view line) { log.emplace_back(line); };
    TFormatController controller(env);
    RegisterQmdfFormat(&controller);
    TMakeTelegrammParams params;
    std::vector<uint8_t> stream;
    ASSERT_TRUE(controller.Format_ExportToStream(flight_.get(), "qmdf", stream, params));
    EXPECT_EQ(std::string(stream.begin(), stream.begin() + 4), "QMDF");
    const auto path = File("registry.qmdf");
    ASSERT_TRUE(controller.Format_ExportToFile(flight_.get(), "qmdf", path.string(), params));
    auto loaded = NewRecord();
    ASSERT_TRUE(controller.Format_ImportFile(loaded.get(), "qmdf", path.string(), params));
    ExpectSameFlight(*flight_, *loaded);

    // The registry's procedure keeps the reason of a refusal.
    WriteAll(path, {'Q', 'M', 'D', 'F', 0x11});
    EXPECT_FALSE(controller.Format_ImportFile(loaded.get(), "qmdf", path.string(), params));
    EXPECT_NE(QmdfLastImportError().find("header"), std::string::npos) << QmdfLastImportError();
}

// Packets keep arriving while the flight is filed: the file holds the flight as it stood at one moment,
// every sample whole and in order, while the intake was never stopped for the writing.
TEST_F(QmdfRoundTrip, AFileExportWhilePacketsArriveHoldsAWholeFlight) {
    TFormatController controller;
    RegisterQmdfFormat(&controller);
    // The count and the first sample's time are taken before the intake starts, and every added
    // packet comes after them.
    const int32_t before = flight_->Count();
    const double t0 = Val(flight_->Data.front().SRC.SpecTime);
    std::atomic<bool> stop{false};
    std::atomic<int32_t> added{0};
    std::thread intake([&] {
        // The intake copies the last packet and adds it again with SpecTime one higher each time,
        // so times stay strictly increasing.
        zpUniPacket p = flight_->pLastRecord();
        while (!stop.load()) {
            p.SRC.SpecTime += 1;
            flight_->AddElemData(p);
            added.fetch_add(1);
        }
    });
    TMakeTelegrammParams params;
    const auto path = File("filed.qmdf");
    const bool written = controller.Format_ExportToFile(flight_.get(), "qmdf", path.string(), params);
    // The intake runs until the export has returned, and it is stopped and joined before any
    // assertion, so flight_ no longer changes while it is checked.
    stop.store(true);
    intake.join();
    ASSERT_TRUE(written);
    auto loaded = NewRecord();
    ASSERT_TRUE(QmdfImportFile(*loaded, path, params, nullptr).Ok);
    // The file holds at least the flight as it was and at most everything added, whatever moment
    // the export took it at.
    EXPECT_GE(loaded->Count(), before);
    EXPECT_LE(loaded->Count(), before + added.load());
    // Each sample must be later than the one before, which a half-written or reordered sample
    // would break.
    for (int32_t i = 1; i < loaded->Count(); ++i)
        ASSERT_GT(Val(loaded->Data[static_cast<size_t>(i)].SRC.SpecTime),
                  Val(loaded->Data[static_cast<size_t>(i) - 1].SRC.SpecTime))
            << i;
    EXPECT_EQ(Val(loaded->Data.front().SRC.SpecTime), t0);
}

}  // namespace
}  // namespace qm::test
