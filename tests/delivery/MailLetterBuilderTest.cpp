// Letter building from a send queue: which letters a queue makes of which products, and the fingerprints
// each letter carries.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "meteocore/base/Cp1251.h"
#include "meteocore/base/Md5.h"
#include "meteocore/config/Options.h"
#include "meteocore/delivery/MailLetterBuilder.h"
#include "meteocore/delivery/MailQueue.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tests/support/TempDir.h"

namespace qm {
namespace {

// Turns off SeedRegistryTable, so the registry starts without what that flag seeds and holds only
// the formats each test registers itself.
TFormatControllerEnv NoSeedEnv() {
    TFormatControllerEnv e;
    e.SeedRegistryTable = false;
    return e;
}

// Copies the characters byte for byte with no terminator, so Bytes("x") is the single byte 'x'.
std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// A registry of small formats whose products are known bytes.
class FakeFormats {
  public:
    // Registers five formats. kn is a text product that can also produce substreams. bin is
    // binary. fileonly can only export to a file. broken always fails. quiet is not put to e-mail.
    // Lambdas that capture this read the fixture's fields at call time, not at registration.
    FakeFormats() : formats(NoSeedEnv()) {
        TFormatRegisterRecord kn;
        kn.FormatID = "kn";
        kn.ShortName = "КН";
        kn.isPutToEmail = true;
        kn.isTextTelegramm = true;
        kn.FormatDefaultExtWithPoint = ".KN";
        kn.Proc_ExportToStream = [this](TMeteoDataRecords*, std::vector<uint8_t>& s,
                                        TMakeTelegrammParams& p) {
            // Records the below-100 hPa flag of every kn call, so a test can see what each queue
            // part asked for.
            below100.push_back(p.isOnlyBelow100hpaTelegramms);
            // knText is read on every call, so changing it changes the next product and its
            // fingerprint. The product is CP1251, yet the expected bodies hold the UTF-8 text.
            s = Bytes(Utf8ToCp1251(knText));
            if (p.isMakeSubstreams) {
                // TTAA gets its own bytes while TTBB's are empty. The variant case expects TTAA to
                // replace the product and TTBB to fall back to the whole product, giving the body
                // "TTAA partКН-04 текст" with two fingerprints.
                p.Substreams.Items.push_back({Bytes("TTAA part"), "TTAA", 1});
                p.Substreams.Items.push_back({{}, "TTBB", 2});  // an empty part leaves the whole product
            }
            return true;
        };
        formats.RegisterFormatMaker(kn);

        TFormatRegisterRecord bin;
        bin.FormatID = "bin";
        bin.ShortName = "BIN";
        bin.isPutToEmail = true;
        bin.FormatDefaultExtWithPoint = ".b";
        bin.Proc_ExportToStream = [](TMeteoDataRecords*, std::vector<uint8_t>& s, TMakeTelegrammParams&) {
            // The zero and 0xFF bytes make this a non-text product; a case expects it to be
            // attached even when the element asks for it in the body.
            s = {0, 1, 2, 0xFF};
            return true;
        };
        formats.RegisterFormatMaker(bin);

        TFormatRegisterRecord file;
        file.FormatID = "fileonly";
        file.isPutToEmail = true;
        file.FormatDefaultExtWithPoint = ".RAW.TXT";
        // Writes only the file it is given. The case expects the attachment name
        // "fileonly.RAW.TXT", so the whole two-dot extension is kept.
        file.Proc_ExportToFile = [](TMeteoDataRecords*, const std::string& name, TMakeTelegrammParams&) {
            std::ofstream(name, std::ios::binary) << "raw file product";
            return true;
        };
        formats.RegisterFormatMaker(file);

        TFormatRegisterRecord broken;
        broken.FormatID = "broken";
        broken.isPutToEmail = true;
        broken.Proc_ExportToStream = [](TMeteoDataRecords*, std::vector<uint8_t>&, TMakeTelegrammParams&) {
            // Fails without touching the stream; the case expects this element to add nothing
            // while the other elements still make their letter.
            return false;
        };
        formats.RegisterFormatMaker(broken);

        TFormatRegisterRecord quiet;
        quiet.FormatID = "quiet";
        quiet.isPutToEmail = false;
        quiet.Proc_ExportToStream = [this](TMeteoDataRecords*, std::vector<uint8_t>& s,
                                           TMakeTelegrammParams&) {
            // Counts every export; the test expects zero because isPutToEmail is false even though
            // the queue names the format.
            ++quietCalls;
            s = Bytes("x");
            return true;
        };
        formats.RegisterFormatMaker(quiet);
    }

    TFormatController formats;
    std::string knText = "КН-04 текст";
    std::vector<bool> below100;
    int quietCalls = 0;
};

// One queue element's settings, filled by aggregate initialization in field order. For example,
// {"kn", false, true, " КН"} sets format, newMail = false, inText = true and subject = " КН", and
// leaves the rest at their defaults.
struct Elem {
    const char* format;
    bool newMail = false;
    bool inText = false;
    const char* subject = "";
    bool fullSubject = false;
    const char* substream = "";
    bool onlyIfChanged = false;
    bool disabled = false;
    bool globalText = false;
    const char* recipients = "";
    const char* prefix = "";
};

// Expected letter. hashes is only the count of SuccessHashes, and attachments are compared as the
// ordered list of names.
struct Letter {
    std::string subject;
    std::string recipients;
    std::string body;
    std::vector<std::string> attachments;  // names
    size_t hashes;
};

struct Case {
    const char* name;
    std::vector<Elem> elems;
    TMailQueueTexts texts;
    std::vector<Letter> letters;
};

class LetterBuilding : public ::testing::Test {
  protected:
    // Builds a fresh queue list on every call, replacing the previous one, with no option store.
    // The same part number goes to the list and to BuildQueueLetters. f and mdr persist across
    // calls, which the fingerprint-skipping test relies on.
    std::vector<std::unique_ptr<TMailToSend>> Build(const std::vector<Elem>& elems,
                                                    const TMailQueueTexts& texts, int32_t part = 1) {
        queue = std::make_unique<TMailQueueList>(part, nullptr, &f.formats);
        for (const Elem& e : elems) {
            auto q = std::make_shared<TMailQueueElement>();
            q->SetTelegrammFormatId(e.format, &f.formats);
            q->isMakeNewEMail = e.newMail;
            q->TextTlgAsAttachment = e.inText;
            q->SubjectText = e.subject;
            q->isSubjectFullReplace = e.fullSubject;
            q->TelegrammSubstreamId = e.substream;
            q->SendOnlyIfChanged = e.onlyIfChanged;
            q->isTemporaryDisabled = e.disabled;
            q->IncludeGlobalTextOnNewEmail = e.globalText;
            q->RecepientsReplace = e.recipients;
            q->InTextPrefix = e.prefix;
            queue->AddItem(q);
        }
        TMailLetterSettings s;
        s.MailerName = "Станция";
        return BuildQueueLetters(*queue, part, mdr, texts, s, TMailBuildEnv{&f.formats, nullptr, tmp.path()});
    }

    test::TempDir tmp{"qm_letters"};
    FakeFormats f;
    TMeteoDataRecords mdr;
    std::unique_ptr<TMailQueueList> queue;
};

TEST_F(LetterBuilding, QueuesMakeTheLettersTheirElementsDescribe) {
    const TMailQueueTexts queueTexts{"Тема", "Текст", "a@b.ru"};
    // Subjects are appended unless replaced. With queue subject "Тема", the element subject " КН"
    // gives "Тема КН". A new letter starts from an empty subject ("S1") and an empty body, unless
    // globalText gives it the queue's text and subject ("Тема+"). The queue's letter survives with
    // no product and zero hashes while its text is set. When its text is empty it is dropped. An
    // empty subject becomes "QMeteo E-Mail".
    const std::vector<Case> cases = {
        {"one attachment", {{"bin"}}, queueTexts, {{"Тема", "a@b.ru", "Текст", {"bin.b"}, 1}}},
        {"text product in the body",
         {{"kn", false, true, " КН"}},
         queueTexts,
         {{"Тема КН", "a@b.ru", "ТекстКН-04 текст", {}, 1}}},
        {"a non-text product asked into the body is attached",
         {{"bin", false, true}},
         queueTexts,
         {{"Тема", "a@b.ru", "Текст", {"bin.b"}, 1}}},
        {"two new letters after the queue's own",
         {{"bin"}, {"kn", true, false, "S1"}, {"bin", true, false, "S2", true}},
         queueTexts,
         {{"Тема", "a@b.ru", "Текст", {"bin.b"}, 1},
          {"S1", "a@b.ru", "", {"kn.KN"}, 1},
          {"S2", "a@b.ru", "", {"bin.b"}, 1}}},
        {"a new letter with the queue's text",
         {{"kn", true, false, "+", false, "", false, false, true}},
         queueTexts,
         {{"Тема", "a@b.ru", "Текст", {}, 0}, {"Тема+", "a@b.ru", "Текст", {"kn.KN"}, 1}}},
        {"the queue's letter without anything is dropped and an empty subject is filled",
         {{"bin", true}},
         {"", "", "x@y.ru"},
         {{"QMeteo E-Mail", "x@y.ru", "", {"bin.b"}, 1}}},
        {"a disabled only element leaves an empty letter, dropped",
         {{"bin", false, false, "", false, "", false, true}},
         {"Тема", "", "a@b.ru"},
         {}},
        {"unregistered and failing formats are skipped",
         {{"nosuch"}, {"broken"}, {"bin"}},
         queueTexts,
         {{"Тема", "a@b.ru", "Текст", {"bin.b"}, 1}}},
        {"a variant replaces the product, an empty variant does not",
         {{"kn", false, true, "", false, "TTAA"}, {"kn", false, true, "", false, "TTBB"}},
         {"", "", "a@b.ru"},
         {{"QMeteo E-Mail", "a@b.ru", "TTAA partКН-04 текст", {}, 2}}},
        {"recipients replaced, prefix added before the product",
         {{"kn", false, true, "", false, "", false, false, false, "c@d.ru", "<<"}},
         queueTexts,
         {{"Тема", "c@d.ru", "Текст<<КН-04 текст", {}, 1}}},
        {"a product that only makes files is still mailed",
         {{"fileonly"}},
         queueTexts,
         {{"Тема", "a@b.ru", "Текст", {"fileonly.RAW.TXT"}, 1}}},
        {"two attachments of one name both travel",
         {{"bin"}, {"bin"}},
         queueTexts,
         {{"Тема", "a@b.ru", "Текст", {"bin.b", "bin.b"}, 2}}},
    };
    // No case sets onlyIfChanged, so sharing mdr across cases cannot make one case skip a product
    // for another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto letters = Build(c.elems, c.texts);
        // ASSERT ends this case on a count mismatch before the loop indexes past either vector.
        ASSERT_EQ(letters.size(), c.letters.size());
        for (size_t i = 0; i < letters.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(letters[i]->Subject, c.letters[i].subject);
            EXPECT_EQ(letters[i]->Recepients, c.letters[i].recipients);
            EXPECT_EQ(letters[i]->BodyText, c.letters[i].body);
            EXPECT_EQ(letters[i]->Exts, c.letters[i].attachments);
            EXPECT_EQ(letters[i]->SuccessHashes.size(), c.letters[i].hashes);
            EXPECT_EQ(letters[i]->MailerName, "Станция");
        }
    }
}

TEST_F(LetterBuilding, OnlyFormatsTheQueueNamesAreMadeAndTheFirstQueueAsksForTheLowerPart) {
    // Part 0 is expected to ask kn for below-100 hPa telegrams only, while part 2 does not, which
    // gives {true, false}.
    Build({{"kn"}}, {"", "", "a@b.ru"}, 0);
    Build({{"kn"}}, {"", "", "a@b.ru"}, 2);
    EXPECT_EQ(f.below100, (std::vector<bool>{true, false}));
    Build({{"quiet"}}, {"", "", "a@b.ru"});
    EXPECT_EQ(f.quietCalls, 0);
}

TEST_F(LetterBuilding, TheFingerprintTravelsWithTheLetterThatCarriesTheProduct) {
    // bin goes into the queue's letter and the kn TTAA variant into a new one, so the fingerprint
    // must sit on letters[1].
    const auto letters = Build({{"bin"}, {"kn", true, false, "", false, "TTAA"}}, {"T", "", "a@b.ru"});
    ASSERT_EQ(letters.size(), 2u);
    ASSERT_EQ(letters[1]->SuccessHashes.size(), 1u);
    const TMailSendSuccessHash& h = letters[1]->SuccessHashes[0];
    EXPECT_EQ(h.TelegrammFormatId, "kn");
    EXPECT_EQ(h.TelegrammSubstreamId, "TTAA");
    // The hash is taken over the substream bytes actually mailed, not over the whole product.
    EXPECT_EQ(h.hash, Md5HexUpper(Bytes("TTAA part")));
    EXPECT_EQ(h.mdr, &mdr);
}

// A failed first letter must not make the product be skipped: building records nothing by itself.
TEST_F(LetterBuilding, UnchangedProductsAreSkippedOnlyAfterASuccessfulLetterRecordedThem) {
    // The seventh field sets onlyIfChanged.
    const std::vector<Elem> elems = {{"kn", false, false, "", false, "", true}};
    auto first = Build(elems, {"", "", "a@b.ru"});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Build(elems, {"", "", "a@b.ru"}).size(), 1u) << "not yet sent, so not skipped";
    const TMailSendSuccessHash& h = first[0]->SuccessHashes.at(0);
    // Records the fingerprint in mdr under the format and substream key, as a successful send
    // would, so the next identical build is expected to produce no letter.
    mdr.SetOrCheckSuccessHash(SuccessHashId(h.TelegrammFormatId, h.TelegrammSubstreamId), h.hash);
    EXPECT_TRUE(Build(elems, {"", "", "a@b.ru"}).empty());
    // New text means a different MD5, so the stored fingerprint no longer matches and the letter
    // is built again.
    f.knText = "КН-04 изменён";
    EXPECT_EQ(Build(elems, {"", "", "a@b.ru"}).size(), 1u) << "a changed product goes again";
}

TEST(MailQueueList, StoresElementsUnderTheirKeysAndReadsThemBack) {
    test::TempDir dir("qm_queue");
    TOptions store("meteo", dir.path(), nullptr);
    TFormatController formats(NoSeedEnv());
    // "b" is registered twice, at indices 1 and 2, after "a" at 0.
    for (const char* id : {"a", "b", "b"}) {
        TFormatRegisterRecord r;
        r.FormatID = id;
        r.Proc_ExportToStream = [](TMeteoDataRecords*, std::vector<uint8_t>&, TMakeTelegrammParams&) {
            return true;
        };
        formats.RegisterFormatMaker(r);
    }
    {
        TMailQueueList q(0, &store, &formats);
        auto e = std::make_shared<TMailQueueElement>();
        e->SetTelegrammFormatId("b", &formats);
        EXPECT_EQ(e->TelegrammFormatIndex(), 2) << "the last registry entry of the identifier wins";
        e->isMakeNewEMail = true;
        e->SubjectText = "Тема";
        e->Description = "Описание";
        e->TelegrammSubstreamId = "TTAA";
        q.AddItem(e);
        // Adding the same element again does not add a second entry: after e, e and u, Count is 2,
        // with item0 being e and item1 being u.
        q.AddItem(e);
        auto u = std::make_shared<TMailQueueElement>();
        // "zz" is not registered, so after reloading its format index is -1.
        u->SetTelegrammFormatId("zz", &formats);
        u->isTemporaryDisabled = true;
        q.AddItem(u);
        EXPECT_EQ(q.Count(), 2);
        q.SaveElements();
    }
    // Keys are named after the part number (queue0) and the item index, and are read from the
    // store after the list is destroyed.
    EXPECT_EQ(store.Getinteger("smtp.queue0.itemscount", -1), 2);
    EXPECT_EQ(store.GetString("smtp.queue0.item0tlgFormatId", ""), "b");
    EXPECT_EQ(store.GetString("smtp.queue0.item0subjText", ""), "Тема");
    EXPECT_TRUE(store.getBooleanDef("smtp.queue0.item0isNewEMail", false));
    EXPECT_TRUE(store.getBooleanDef("smtp.queue0.item1Disabled", false));

    TMailQueueList back(0, &store, &formats);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.GetItem(0)->Description, "Описание");
    EXPECT_EQ(back.GetItem(0)->TelegrammSubstreamId, "TTAA");
    EXPECT_EQ(back.GetItem(1)->TelegrammFormatIndex(), -1);
    // The lookup counts disabled and unregistered elements. "a" is registered but no element uses
    // it.
    EXPECT_TRUE(back.HaveFormatIdInExports("zz")) << "disabled elements count";
    EXPECT_FALSE(back.HaveFormatIdInExports("a"));
    // An index past the end gives nullptr rather than failing.
    EXPECT_EQ(back.GetItem(2), nullptr);
    EXPECT_EQ(FormatShortParamsList(*back.GetItem(0)), "Новое письмо, добавить во вложение");
}

TEST(MailQueueList, MovesAndDeletesLikeTheEditor) {
    // Part 2 with no store and no formats, enough for editing the order in memory.
    TMailQueueList q(2, nullptr, nullptr);
    std::vector<std::shared_ptr<TMailQueueElement>> e;
    for (int i = 0; i < 3; ++i) {
        e.push_back(std::make_shared<TMailQueueElement>());
        e.back()->Description = std::to_string(i);
        q.AddItem(e.back());
    }
    auto order = [&] {
        std::string s;
        for (int i = 0; i < q.Count(); ++i) s += q.GetItem(i)->Description;
        return s;
    };
    struct Move {
        int index;
        int dir;
        const char* after;
    };
    // Moving the first item up or the last item down, or using an index out of range (5, -1),
    // leaves the order unchanged. Starting from "012", moving 0 down gives "102", then moving 2 up
    // gives "120".
    for (const Move m :
         {Move{0, -1, "012"}, {2, 1, "012"}, {0, 1, "102"}, {2, -1, "120"}, {5, 1, "120"}, {-1, -1, "120"}}) {
        SCOPED_TRACE(m.index);
        q.MoveItem(m.index, m.dir);
        EXPECT_EQ(order(), m.after);
    }
    // Deletes by pointer: e[2] holds "2", so "120" becomes "10".
    q.DeleteItem(e[2].get());
    EXPECT_EQ(order(), "10");
}

}  // namespace
}  // namespace qm
