// Tests of the sound controller: its options, the conditions of SndEvent, the play queue, option
// reloading, writing the properties back and stopping, all on the recording backend (no device).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServicesTestSupport.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/Options.h"
#include "meteocore/services/AudioOutput.h"
#include "meteocore/services/SoundController.h"
#include "tests/support/ProcessScopes.h"

namespace qm {
namespace {

using Paths = std::vector<std::filesystem::path>;

// Fails on one file and records the rest, like a device given a damaged file.
class FailingOnOneOutput final : public IAudioOutput {
  public:
    // The one path given here is the only file whose play throws; every other file is recorded.
    explicit FailingOnOneOutput(std::filesystem::path bad) : bad_(std::move(bad)) {}
    // The stop flag is ignored. The damaged file throws before the lock is taken, so it never
    // reaches played_. Other files are appended under m_ because the controller plays on its own
    // thread while the test reads Played().
    void PlayFile(const std::filesystem::path& file, const std::atomic<bool>&) override {
        if (file == bad_) throw TSoundPlayError("cannot read sound file \"" + file.string() + "\": damaged");
        std::lock_guard lock(m_);
        played_.push_back(file);
    }
    std::string Name() const override { return "failing"; }
    // Returns a copy taken under the lock, so the test can compare it while the player thread may
    // still append.
    Paths Played() const {
        std::lock_guard lock(m_);
        return played_;
    }

  private:
    std::filesystem::path bad_;
    // Mutable so that the const Played() can lock it.
    mutable std::mutex m_;
    Paths played_;
};

// Each test gets a temporary folder and an options store in its "station" subfolder. Make builds a
// controller over that store with a recording output, and keeps a raw pointer to that output in
// out_.
class SoundTest : public ::testing::Test {
  protected:
    // store_ uses dir_.path() here. This works only because dir_ is declared before store_ and so
    // is constructed first.
    SoundTest() : store_(std::make_unique<TOptions>("meteo", dir_.path() / "station", nullptr)) {}

    // The controller owns the output, so out_ is valid only while the returned controller lives. A
    // second Make repoints out_ to the new output.
    std::unique_ptr<TSoundController> Make() {
        auto out = std::make_unique<TSilentAudioOutput>();
        out_ = out.get();
        return std::make_unique<TSoundController>(store_.get(), std::move(out));
    }
    // A file that exists; the recording backend never reads it.
    std::filesystem::path SoundFile(const std::string& name) {
        // Four bytes are enough for a regular file to exist; no test reads its content.
        const auto path = dir_.path() / "sounds" / name;
        test::WriteFile(path, "RIFF");
        return path;
    }
    // Every event on, each with an existing file of its own.
    std::vector<std::filesystem::path> EnableAll(TSoundController& snd) {
        // The files are pushed in id order, so files[id] is the file of event id. This holds
        // because the ids run from 0 to kSndEventCount - 1.
        std::vector<std::filesystem::path> files;
        snd.SetGlobalSndEnabled(true);
        for (int32_t id = 0; id < kSndEventCount; ++id) {
            files.push_back(SoundFile("event" + std::to_string(id) + ".wav"));
            snd.SetFileName(id, files.back().string());
            snd.SetEnabled(id, true);
        }
        return files;
    }
    // The controller's descriptors by option name.
    std::map<std::string, TDynOptionRecord*> Descriptors(const TSoundController* owner) {
        // Collects only the descriptors whose Owner is this controller, keyed by option name,
        // while holding the store's descriptor lock. The pointers stay usable only as long as the
        // controller keeps them registered.
        std::map<std::string, TDynOptionRecord*> byName;
        store_->DorLock();
        for (int32_t i = 0; i < store_->DorCount(); ++i)
            if (store_->DorGet(i)->Owner == owner) byName[store_->DorGet(i)->OptionName] = store_->DorGet(i);
        store_->DorUnlock();
        return byName;
    }
    // Polls for up to WaitUntil's default of 10 s. It uses >= so that plays beyond the count do
    // not stall the wait.
    bool WaitPlayed(size_t count) {
        return test::WaitUntil([&] { return out_->Played().size() >= count; });
    }

    test::TempDir dir_;
    std::unique_ptr<TOptions> store_;
    TSilentAudioOutput* out_ = nullptr;
};

// Expects one global switch plus an EN and an FN option for each event, all on the same page and
// group. In the table, the EN and FN captions of one event differ only in the number before '|',
// as in 51 and 52.
TEST_F(SoundTest, OptionsAreDeclaredOnTheSoundPage) {
    auto snd = Make();
    const auto dors = Descriptors(snd.get());
    EXPECT_EQ(dors.size(), 1u + 2u * kSndEventCount);
    struct Case {
        const char* key;
        TDynOptType type;
        const char* caption;
    };
    const Case cases[] = {
        {"TSoundController.globalEn", dotBoolean, "00|Использовать звуковое оповещение событий"},
        {"TSoundController.obs.EN", dotBoolean, "51|Переход на резервный источник"},
        {"TSoundController.obs.FN", dotStr, "52|Переход на резервный источник"},
        {"TSoundController.oac.EN", dotBoolean, "61|Переход на основной источник"},
        {"TSoundController.pbl.FN", dotStr, "72|Низкий уровень резервного источника"},
        {"TSoundController.lat.EN", dotBoolean, "81|Выход из нормы питающих напряжений"},
        {"TSoundController.fst.FN", dotStr, "92|Начало полета зонда"},
        {"TSoundController.ffg.EN", dotBoolean, "101|Начало падения зонда"},
        {"TSoundController.fce.FN", dotStr, "112|Завершение полета"},
        {"TSoundController.ifm.EN", dotBoolean, "121|Информационные сообщения"},
        {"TSoundController.ifm.FN", dotStr, "122|Информационные сообщения"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto it = dors.find(c.key);
        ASSERT_NE(it, dors.end());
        EXPECT_EQ(it->second->ValueType, c.type);
        EXPECT_EQ(it->second->caption, c.caption);
        EXPECT_EQ(it->second->PositionKey, "Система/Звук");
        EXPECT_EQ(it->second->GroupName, "1|Звуки событий");
    }
    // The store has no other descriptors here, so a count of 0 shows that destroying the
    // controller removes every descriptor it declared.
    snd.reset();
    EXPECT_EQ(store_->DorCount(), 0) << "the descriptors go with the controller";
}

// Known ids map to a caption and a short dot suffix. Ids outside the known set, such as 8 and -1,
// get a caption and a ".ord" suffix built from the number itself.
TEST(SoundEvents, CaptionsAndSuffixesOfKnownAndUnknownIds) {
    struct Case {
        int32_t id;
        const char* caption;
        const char* suffix;
    };
    for (const Case c : {Case{seid_PSU_ON_BACKUP, "Переход на резервный источник", ".obs"},
                         {seid_PSU_LINEALERT, "Выход из нормы питающих напряжений", ".lat"},
                         {seid_FLY_START, "Начало полета зонда", ".fst"},
                         {seid_INFORM, "Информационные сообщения", ".ifm"},
                         {8, "Uncknown ID: 8", ".ord8"},
                         {-1, "Uncknown ID: -1", ".ord-1"}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(SndEventCaption(c.id), c.caption);
        EXPECT_EQ(SndEventOptionSuffix(c.id), c.suffix);
    }
    // The option keys are "TSoundController" followed by the event suffix and then ".EN" or ".FN".
    EXPECT_EQ(SndEnabledOptionKey(seid_FLY_FALLING), "TSoundController.ffg.EN");
    EXPECT_EQ(SndFileOptionKey(seid_FLY_COMPLETE), "TSoundController.fce.FN");
}

// Regression: a relative sound file name was looked up from the current folder, not the data root, so
// the sound did not play when the workstation ran from elsewhere.
TEST_F(SoundTest, ARelativeFileIsTakenFromTheDataRoot) {
    // The sound sits under root, while the current folder is moved elsewhere. A lookup from the
    // current folder would therefore fail to find the file.
    const std::filesystem::path root = dir_.path() / "root";
    const std::filesystem::path elsewhere = dir_.path() / "elsewhere";
    test::WriteFile(root / "sounds" / "start.wav", "RIFF");
    std::filesystem::create_directories(elsewhere);
    // Both scopes are declared before the controller, so they are destroyed after it. Any play
    // still running sees the same root and folder.
    const test::ScopedDataRoot dataRoot(root);
    const test::ScopedCurrentPath cwd(elsewhere);
    auto snd = Make();
    snd->SetGlobalSndEnabled(true);
    snd->SetEnabled(seid_FLY_START, true);
    // The name uses a backslash separator, yet the played path below is root/sounds/start.wav. So
    // the name is joined to the data root and its separator converted before it is played.
    snd->SetFileName(seid_FLY_START, "sounds\\start.wav");
    snd->SndEvent(seid_FLY_START);
    ASSERT_TRUE(WaitPlayed(1));
    EXPECT_EQ(out_->Played(), Paths{root / "sounds" / "start.wav"});
    // The option keeps what the operator chose.
    EXPECT_EQ(snd->FileName(seid_FLY_START), "sounds\\start.wav");
}

// Values written to the store before construction are read by the controller's constructor.
TEST_F(SoundTest, StoredOptionsAreLoadedAtStart) {
    const auto file = SoundFile("start.wav");
    store_->setBoolean("TSoundController.globalEn", true);
    store_->setBoolean("TSoundController.fst.EN", true);
    store_->setstr("TSoundController.fst.FN", file.string());
    auto snd = Make();
    EXPECT_TRUE(snd->isGlobalSndEnabled());
    EXPECT_TRUE(snd->Enabled(seid_FLY_START));
    EXPECT_FALSE(snd->Enabled(seid_FLY_COMPLETE));
    EXPECT_EQ(snd->FileName(seid_FLY_START), file.string());
    // PlaySet holds one bit per enabled event. Here only FLY_START is set, because only its EN was
    // stored.
    EXPECT_EQ(snd->PlaySet(), TSndPlaySet().set(seid_FLY_START));
    // Ids out of range give defaults rather than failing: not enabled and an empty file name.
    EXPECT_FALSE(snd->Enabled(8));
    EXPECT_EQ(snd->FileName(-1), "");

    snd->SndEvent(seid_FLY_START);
    ASSERT_TRUE(WaitPlayed(1));
    EXPECT_EQ(out_->Played(), (Paths{file}));
}

// Each case breaks one condition and then restores it, so the cases run one after another on the
// same controller and files.
TEST_F(SoundTest, SndEventPlaysOnlyWhenSwitchedOnAndTheFileExists) {
    auto snd = Make();
    const auto files = EnableAll(*snd);
    const auto fst = files[seid_FLY_START].string();
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::function<void()> mendIt;
        bool plays;
    };
    const Case cases[] = {
        {"global switch off", [&] { snd->SetGlobalSndEnabled(false); },
         [&] { snd->SetGlobalSndEnabled(true); }, false},
        {"event switched off", [&] { snd->SetEnabled(seid_FLY_START, false); },
         [&] { snd->SetEnabled(seid_FLY_START, true); }, false},
        {"missing file", [&] { snd->SetFileName(seid_FLY_START, (dir_.path() / "missing.wav").string()); },
         [&] { snd->SetFileName(seid_FLY_START, fst); }, false},
        {"no file chosen", [&] { snd->SetFileName(seid_FLY_START, ""); },
         [&] { snd->SetFileName(seid_FLY_START, fst); }, false},
        {"a folder, not a file", [&] { snd->SetFileName(seid_FLY_START, dir_.path().string()); },
         [&] { snd->SetFileName(seid_FLY_START, fst); }, false},
        {"everything on", [] {}, [] {}, true},
    };
    // before is the play count at the start of the case, so only this case's plays are compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = out_->Played().size();
        c.breakIt();
        snd->SndEvent(seid_FLY_START);
        // The condition is restored right after SndEvent, yet the broken cases expect no play. So
        // the checks must be made when the event is requested, not when it is played.
        c.mendIt();
        // The event queued after it, of a higher id, plays no earlier than it would have.
        snd->SndPlay_Inform();
        // For example, if before is 3 in "everything on", the wait is for 5 plays and the tail is
        // {fst file, inform file}. In a broken case the wait is for 4 plays and the tail is
        // {inform file}.
        ASSERT_TRUE(WaitPlayed(before + (c.plays ? 2 : 1)));
        const Paths played = out_->Played();
        const Paths tail(played.begin() + static_cast<std::ptrdiff_t>(before), played.end());
        EXPECT_EQ(tail,
                  c.plays ? (Paths{files[seid_FLY_START], files[seid_INFORM]}) : (Paths{files[seid_INFORM]}));
    }
    // Each queued play leaves a "Sound play enqueue" line with its id in the work log.
    EXPECT_NE(test::WorkLogText().find("Sound play enqueue: 4"), std::string::npos);
    // Unknown ids are ignored.
    snd->SndEvent(8);
    snd->SndEvent(-1);
}

TEST_F(SoundTest, ASoundRequestedAgainWhilePendingPlaysOnceInIdOrder) {
    auto snd = Make();
    const auto files = EnableAll(*snd);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> holding{false};
    // The hook blocks only on the PSU_ON_BACKUP file, and holds it until release is set. Other
    // files pass straight through and are recorded.
    out_->SetOnPlay(
        [&, held = files[seid_PSU_ON_BACKUP]](const std::filesystem::path& file, const std::atomic<bool>&) {
            if (file != held) return;
            holding.store(true);
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
        });
    snd->SndEvent(seid_PSU_ON_BACKUP);
    // The wait ensures the player is inside the held sound, so the next requests find it busy and
    // queue.
    ASSERT_TRUE(test::WaitUntil([&] { return holding.load(); }));
    // The player is busy: these calls return at once and queue.
    snd->SndEvent(seid_FLY_COMPLETE);
    snd->SndEvent(seid_FLY_COMPLETE);
    snd->SndEvent(seid_PSU_BATTERYLOW);
    snd->SndEvent(seid_FLY_COMPLETE);
    {
        // release is set under the same mutex as the wait's predicate, so the waiting hook cannot
        // miss it.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // Three plays: the held sound, BATTERYLOW and a single FLY_COMPLETE.
    ASSERT_TRUE(WaitPlayed(3));
    snd->SndPlay_Inform();  // marks the end: anything queued twice would play before it
    ASSERT_TRUE(WaitPlayed(4));
    EXPECT_EQ(out_->Played(), (Paths{files[seid_PSU_ON_BACKUP], files[seid_PSU_BATTERYLOW],
                                     files[seid_FLY_COMPLETE], files[seid_INFORM]}));
    // The hook captures m, cv and release by reference. Destroying the controller, and the output
    // it owns, before those locals go out of scope keeps the hook from using them after they are
    // gone.
    snd.reset();  // the player's hook refers to this test's locals
}

// The descriptors are driven the way the settings page drives them. An edit to any event option
// makes the controller read every event option from the store again.
TEST_F(SoundTest, EditingAnEventOptionReloadsAllOfThem) {
    auto snd = Make();
    auto dors = Descriptors(snd.get());
    const auto fileStart = SoundFile("start.wav").string();
    const auto fileComplete = SoundFile("complete.wav").string();

    // As the settings page stores an edit: the store, the bound variable, then the change handler.
    dors.at("TSoundController.fst.FN")->SetValueAsString(fileStart, true, false);
    dors.at("TSoundController.fst.EN")->SetValueAsBool(true, true);
    EXPECT_EQ(snd->FileName(seid_FLY_START), fileStart);
    EXPECT_EQ(snd->PlaySet(), TSndPlaySet().set(seid_FLY_START));

    // Values written behind the controller's back show up at the next edit of any event option.
    store_->setstr("TSoundController.fce.FN", fileComplete);
    store_->setBoolean("TSoundController.ifm.EN", true);
    EXPECT_EQ(snd->FileName(seid_FLY_COMPLETE), "");
    EXPECT_FALSE(snd->Enabled(seid_INFORM));
    // Editing fst.EN to false reloads all event options. After it, fce.FN and ifm.EN are visible,
    // and the play set holds only INFORM.
    dors.at("TSoundController.fst.EN")->SetValueAsBool(false, true);
    EXPECT_EQ(snd->FileName(seid_FLY_COMPLETE), fileComplete);
    EXPECT_TRUE(snd->Enabled(seid_INFORM));
    EXPECT_EQ(snd->PlaySet(), TSndPlaySet().set(seid_INFORM));

    // The global switch is a plain bound option.
    dors.at("TSoundController.globalEn")->SetValueAsBool(true, true);
    EXPECT_TRUE(snd->isGlobalSndEnabled());
}

// The inner block ends the controller before the store is read. A second controller then shows
// that the same values load back.
TEST_F(SoundTest, PropertiesWriteTheirOptionsBack) {
    const auto file = SoundFile("ac.wav").string();
    {
        auto snd = Make();
        snd->SetGlobalSndEnabled(true);
        snd->SetFileName(seid_PSU_ON_AC, file);
        snd->SetEnabled(seid_PSU_BATTERYLOW, true);
        // SetPlaySet replaces every EN option. So the BATTERYLOW switched on just above is
        // cleared, as the check of pbl.EN below shows.
        snd->SetPlaySet(TSndPlaySet().set(seid_PSU_ON_AC).set(seid_FLY_START).set(seid_INFORM));
        // Out-of-range ids create no option records, as the FindRecord checks below confirm.
        snd->SetEnabled(9, true);
        snd->SetFileName(-1, file);
        EXPECT_EQ(snd->PlaySet(), TSndPlaySet().set(seid_PSU_ON_AC).set(seid_FLY_START).set(seid_INFORM));
    }
    EXPECT_TRUE(store_->getBoolean("TSoundController.globalEn"));
    EXPECT_TRUE(store_->getBoolean("TSoundController.oac.EN"));
    EXPECT_TRUE(store_->getBoolean("TSoundController.fst.EN"));
    EXPECT_TRUE(store_->getBoolean("TSoundController.ifm.EN"));
    EXPECT_FALSE(store_->getBoolean("TSoundController.pbl.EN")) << "the play set replaced it";
    EXPECT_EQ(store_->getstr("TSoundController.oac.FN"), file);
    EXPECT_FALSE(store_->FindRecord("TSoundController.ord9.EN").has_value());
    EXPECT_FALSE(store_->FindRecord("TSoundController.ord-1.FN").has_value());

    auto again = Make();
    EXPECT_TRUE(again->isGlobalSndEnabled());
    EXPECT_EQ(again->PlaySet(), TSndPlaySet().set(seid_PSU_ON_AC).set(seid_FLY_START).set(seid_INFORM));
    EXPECT_EQ(again->FileName(seid_PSU_ON_AC), file);
}

// SetPlaySet enables both events without SetEnabled. The output throws only for the bad file, and
// that error goes to the work log.
TEST_F(SoundTest, AFileThatFailsToPlayIsLoggedAndTheRestStillPlay) {
    const auto bad = SoundFile("bad.wav");
    const auto good = SoundFile("good.wav");
    // Make is not used here, so failing is the only handle on this output. It is valid while snd
    // lives.
    auto out = std::make_unique<FailingOnOneOutput>(bad);
    FailingOnOneOutput* failing = out.get();
    TSoundController snd(store_.get(), std::move(out));
    snd.SetGlobalSndEnabled(true);
    snd.SetPlaySet(TSndPlaySet().set(seid_FLY_START).set(seid_FLY_COMPLETE));
    snd.SetFileName(seid_FLY_START, bad.string());
    snd.SetFileName(seid_FLY_COMPLETE, good.string());
    snd.SndEvent(seid_FLY_START);
    snd.SndEvent(seid_FLY_COMPLETE);
    // Only the good file can ever be recorded, so the first recorded play is enough to compare the
    // list.
    ASSERT_TRUE(test::WaitUntil([&] { return !failing->Played().empty(); }));
    EXPECT_EQ(failing->Played(), (Paths{good}));
    // The failure is logged on the player thread, possibly after the good file has played, so the
    // log is polled.
    EXPECT_TRUE(test::WaitUntil([] { return test::WorkLogText().find("damaged") != std::string::npos; }));
}

TEST_F(SoundTest, StoppingCutsAPlayingSoundShort) {
    auto snd = Make();
    const auto files = EnableAll(*snd);
    std::atomic<bool> playing{false};
    std::atomic<bool> cut{false};
    // The hook keeps playing until the stop flag clears or 30 s pass. cut records whether the flag
    // was what ended it.
    out_->SetOnPlay([&](const std::filesystem::path&, const std::atomic<bool>& keepPlaying) {
        playing.store(true);
        // A sound far longer than any test: only the stop request ends it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (keepPlaying.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cut.store(!keepPlaying.load());
    });
    snd->SndEvent(seid_FLY_FALLING);
    ASSERT_TRUE(test::WaitUntil([&] { return playing.load(); }));
    EXPECT_EQ(out_->Played(), (Paths{files[seid_FLY_FALLING]}));
    // cut is read right after the reset with no wait. So destroying the controller must clear the
    // flag and wait for the hook to return.
    snd.reset();  // frees the output too
    EXPECT_TRUE(cut.load());
}

}  // namespace
}  // namespace qm
