// Tests of the descriptor list: order, registration lifetime, settings tree and pages, search and
// flight snapshots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DescriptorTestSupport.h"
#include "meteocore/base/Utf16.h"

namespace qm {
namespace {

using test::DescriptorTest;

// Collects the option names in list order, holding TDorListLock for the whole walk so that
// DorCount and each DorGet index see the same list.
std::vector<std::string> ListedNames(TOptions& o) {
    std::vector<std::string> names;
    TDorListLock lock(o);
    for (int32_t i = 0; i < o.DorCount(); ++i) names.push_back(o.DorGet(i)->OptionName);
    return names;
}

// Only ASCII letters fold, and the comparison goes character by character, so "10|x" sorts before
// "2|x" because '1' comes before '2', not by numeric value.
TEST(DorOrder, TextComparisonIgnoresOnlyAsciiCase) {
    EXPECT_EQ(CompareTextAsciiNoCase("abc", "ABC"), 0);
    EXPECT_LT(CompareTextAsciiNoCase("ab", "abc"), 0);
    EXPECT_LT(CompareTextAsciiNoCase("10|x", "2|x"), 0);  // labels compare as text
    EXPECT_GT(CompareTextAsciiNoCase("b", "A"), 0);
    // Cyrillic letters are compared by code point: no case folding there.
    EXPECT_NE(CompareTextAsciiNoCase("Полет", "полет"), 0);
}

TEST_F(DescriptorTest, ListIsSortedByPathGroupAndCaption) {
    // The last three strings are caption, group and path. Expected order: "Аппаратура" first,
    // since А sorts before С. Then the three "Система/Полет" entries by group: "10|Группа" before
    // "2|…" by text, and "2|alpha" before "2|Beta" ignoring case. "система/Архив" comes last
    // because lowercase с has a higher code point than С.
    auto a = make(dotIntS, "k.a", {}, "2|Первый", "2|Beta", "Система/Полет");
    auto b = make(dotIntS, "k.b", {}, "1|Второй", "10|Группа", "Система/Полет");
    auto c = make(dotIntS, "k.c", {}, "0|Третий", "0|x", "система/Архив");
    auto d = make(dotIntS, "k.d", {}, "0|A", "2|alpha", "Система/Полет");
    auto e = make(dotIntS, "k.e", {}, "0|a", "", "Аппаратура");
    // Paths first (Cyrillic by code point: А < С < с), then groups with "10|" before "2|" and "alpha"
    // before "Beta" whatever the case.
    EXPECT_EQ(ListedNames(opt()), (std::vector<std::string>{"k.e", "k.b", "k.d", "k.a", "k.c"}));

    // Adding an already listed descriptor does not duplicate it; removing it keeps the order of the rest.
    opt().AddDor(a.get());
    // a is already listed, so AddDor leaves the count at five.
    EXPECT_EQ(opt().DorCount(), 5);
    // Destroying a descriptor takes it out of the list it was registered with.
    b.reset();
    EXPECT_EQ(ListedNames(opt()), (std::vector<std::string>{"k.e", "k.d", "k.a", "k.c"}));
    // With four descriptors left, index 4 is out of range; it and a negative index give nullptr
    // rather than failing.
    EXPECT_EQ(opt().DorGet(4), nullptr);
    EXPECT_EQ(opt().DorGet(-1), nullptr);
}

TEST_F(DescriptorTest, GroupsLabelled2And10ShowTheTenFirst) {
    auto two = make(dotIntS, "g.two", {}, "0|Поле", "2|Вторая группа");
    auto ten = make(dotIntS, "g.ten", {}, "0|Поле", "10|Десятая группа");
    auto ten2 = make(dotBoolean, "g.ten2", {}, "1|Флажок", "10|Десятая группа");
    // All three descriptors share the default path, so the root has one child; the page is taken
    // as that child's first child.
    TSettingsTree tree(opt());
    ASSERT_EQ(tree.Root().Children.size(), 1u);
    const TDorTreeNode& page = *tree.Root().Children[0]->Children.at(0);
    // Groups follow list order, so "10|…" comes before "2|…" by the same text comparison. The
    // captions are shown without their label prefix, and the two "10|" descriptors share one
    // group.
    const auto groups = SettingsPageGroups(tree.DescriptorsOf(page));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].Caption, "Десятая группа");
    EXPECT_EQ(groups[0].Items, (std::vector<TDynOptionRecord*>{ten.get(), ten2.get()}));
    EXPECT_EQ(groups[1].Caption, "Вторая группа");
}

TEST_F(DescriptorTest, TreeKeepsTheOrderInWhichLevelsFirstAppear) {
    auto d1 = make(dotIntS, "t.1", {}, "0|a", "", "Система/Полет");
    auto d2 = make(dotIntS, "t.2", {}, "0|b", "", "Аппаратура/Приемник");
    auto d3 = make(dotIntS, "t.3", {}, "0|c", "", "Система/Архив");
    auto d4 = make(dotIntS, "t.4", {}, "0|d", "", "Аппаратура");
    auto d5 = make(dotIntS, "t.5", {}, "0|e", "", "Система/Полет");
    {
        // The tree lives only in this block so that its destruction can be checked afterwards.
        TSettingsTree tree(opt());
        const TDorTreeNode& root = tree.Root();
        // List order: Аппаратура, Аппаратура/Приемник, Система/Архив, Система/Полет (x2).
        ASSERT_EQ(root.Children.size(), 2u);
        EXPECT_EQ(root.Children[0]->Text, "Аппаратура");
        EXPECT_EQ(root.Children[1]->Text, "Система");
        ASSERT_EQ(root.Children[1]->Children.size(), 2u);
        EXPECT_EQ(root.Children[1]->Children[0]->Text, "Архив");
        const TDorTreeNode* polet = root.Children[1]->Children[1].get();
        EXPECT_EQ(polet->Text, "Полет");

        // Each descriptor's TN points at the node of its path, so both "Система/Полет" descriptors
        // share the "Полет" node.
        EXPECT_EQ(d1->TN, polet);
        EXPECT_EQ(d5->TN, polet);
        EXPECT_EQ(d4->TN, root.Children[0].get());
        // The title is "Настройки" followed by each level from the root, joined by backslashes and
        // ended with a colon.
        EXPECT_EQ(SettingsPageTitle(*polet), "Настройки\\Система\\Полет:");
        EXPECT_EQ(SettingsPageTitle(*root.Children[0]), "Настройки\\Аппаратура:");
        // IsAtOrBelow follows the parent chain upward: a page lies below its parent level, but
        // never the other way round.
        EXPECT_TRUE(polet->IsAtOrBelow(root.Children[1].get()));
        EXPECT_FALSE(root.Children[1]->IsAtOrBelow(polet));
        // d1 comes before d5 because their captions "0|a" and "0|e" order them in the list.
        EXPECT_EQ(tree.DescriptorsOf(*polet), (std::vector<TDynOptionRecord*>{d1.get(), d5.get()}));
    }
    // A dropped tree leaves no descriptor pointing into it.
    EXPECT_EQ(d1->TN, nullptr);
    // The tree clears TN for every descriptor it set, including d2, whose node was a deeper level.
    EXPECT_EQ(d2->TN, nullptr);
}

TEST(DorTree, LevelsMatchExactlyAndAnEmptyKeyIsTheRoot) {
    std::vector<const TDorTreeNode*> nodes;
    // BuildDorTree works on bare path keys and writes the node for each key into nodes, in input
    // order.
    const auto root = BuildDorTree({"A/b", "a/b", "A/b", ""}, &nodes);
    ASSERT_EQ(root->Children.size(), 2u);  // "A" and "a" are different levels
    // A repeated key maps to the same node, while keys that differ only in case get separate
    // nodes.
    EXPECT_EQ(nodes[0], nodes[2]);
    EXPECT_NE(nodes[0], nodes[1]);
    // The empty key has no levels, so it resolves to the root itself.
    EXPECT_EQ(nodes[3], root.get());
    EXPECT_EQ(SettingsPageTitle(*nodes[1]), "Настройки\\a\\b:");
}

TEST_F(DescriptorTest, PageGroupsAndEditorsFollowTheDescriptors) {
    auto a = make(dotIntS, "p.a", {}, "0|a", "");
    auto b = make(dotIntS, "p.b", {}, "1|b", "1|Связь");
    auto c = make(dotStr, "p.c", {}, "2|c", "1|Связь");
    auto d = make(dotStr, "p.d", {}, "3|d", "2|Связь");  // another label, the same shown text
    // b, c and d carry the group labels "1|Связь", "1|Связь" and "2|Связь". All three show
    // "Связь", so the consecutive run forms one group; a has an empty group and gets a box with an
    // empty caption.
    const auto groups = SettingsPageGroups({a.get(), b.get(), c.get(), d.get()});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].Caption, "");
    EXPECT_EQ(groups[1].Caption, "Связь");
    EXPECT_EQ(groups[1].Items.size(), 3u);  // consecutive equal GroupNameWOL share one box

    // AddIntSelector returns the descriptor, so calls chain. Two selectors make the editor a
    // selector list, while b's single selector still gives a plain edit.
    a->AddIntSelector(0, "x").AddIntSelector(1, "y");
    b->AddIntSelector(0, "x");
    // The memo edit flag overrides the default editor for a string.
    c->EditFlags(kDorEditMemo);
    // An edit mask turns the string editor into a masked edit.
    d->SetEditMask("99.99");
    auto bin = make(dotBin, "p.bin");
    auto flag = make(dotBoolean, "p.flag");
    auto grid = make(dotTable, "p.grid");
    auto btn = make(dotButton, "p.btn");
    struct Case {
        TDynOptionRecord* d;
        TDorEditorKind kind;
    };
    // A binary option gets no editor at all; booleans, tables and buttons each map to their own
    // kind.
    for (const Case& k : {Case{a.get(), TDorEditorKind::SelectorList},
                          {b.get(), TDorEditorKind::Edit},  // one selector is not a list
                          {c.get(), TDorEditorKind::Memo},
                          {d.get(), TDorEditorKind::MaskedEdit},
                          {bin.get(), TDorEditorKind::None},
                          {flag.get(), TDorEditorKind::CheckBox},
                          {grid.get(), TDorEditorKind::Grid},
                          {btn.get(), TDorEditorKind::Button}}) {
        SCOPED_TRACE(k.d->OptionName);
        EXPECT_EQ(EditorKindOf(*k.d), k.kind);
    }
}

TEST_F(DescriptorTest, SearchFindsCaptionsGroupsAndShownValuesInAnyCase) {
    // The value 2 selects "Автоматический", so searching "автомат" can only hit through the shown
    // text of the current value.
    std::atomic<int32_t> mode{2};
    auto sel = make(dotIntS, "s.mode", mode, "0|Режим", "0|Приемник");
    sel->AddIntSelector(1, "Ручной").AddIntSelector(2, "Автоматический");
    auto ntp = make(dotStr, "s.ntp", {}, "01|Синхронизация с NTP сервером", "0|Время");
    auto btn = make(dotButton, "s.btn", {}, "0|Синхронизировать сейчас", "0|Время");
    auto pwd = make(dotStr, "s.pwd", {}, "0|Пароль", "0|Почта");
    // With a mask character set, the password's shown value is the mask, so its real text is never
    // matched.
    pwd->SetPwdChar(u'*');
    opt().setstr("s.pwd", "secretword");
    opt().setstr("s.ntp", "pool.ntp.org");

    struct Case {
        const char* text;
        std::vector<TDynOptionRecord*> found;
    };
    for (const Case& c :
         {Case{"автомат", {sel.get()}},                          // only in the selector text of the value
          Case{"синхронизац", {ntp.get()}},                      // the button is never a result
          Case{"время", {ntp.get()}}, Case{"01|", {ntp.get()}},  // the full caption, label included
          Case{"POOL.NTP", {ntp.get()}}, Case{"secret", {}},     // a password is searched as its mask only
          Case{"Ручной", {}}}) {
        SCOPED_TRACE(c.text);
        // BeginSearchOption computes the results; they are read under the list lock like any list
        // access.
        opt().BeginSearchOption(c.text);
        TDorListLock lock(opt());
        EXPECT_EQ(opt().SearchResults(), c.found);
    }

    // A descriptor that goes away leaves the results.
    opt().BeginSearchOption("");
    // The empty text matches sel, ntp and pwd; the button is excluded as in every search.
    EXPECT_EQ(opt().SearchResults().size(), 3u);
    // Destroying ntp also removes it from the stored results, so no pointer to a freed descriptor
    // remains.
    ntp.reset();
    EXPECT_EQ(opt().SearchResults().size(), 2u);
}

TEST_F(DescriptorTest, SnapshotCarriesExportableValuesByVariableWidthButNoSecrets) {
    std::atomic<int16_t> i16{-2};
    std::atomic<float> f32{1.5f};
    std::atomic<int32_t> b32{-1};
    std::atomic<bool> b8{true};
    // The data width follows the bound variable: an int16 of -2 gives the two little-endian bytes
    // FE FF.
    auto di = make(dotIntS, "x.i16", i16);
    // Without a variable an integer takes 4 bytes, so 300 = 0x012C becomes 2C 01 00 00.
    auto dplain = make(dotIntU, "x.plain");  // no variable: 4 bytes
    auto df = make(dotFloat, "x.f32", f32);
    // A boolean bound to an int32 of -1 keeps all four bytes; one bound to a bool takes a single
    // byte.
    auto db32 = make(dotBoolean, "x.b32", b32);
    auto db8 = make(dotBoolean, "x.b8", b8);
    auto dstr = make(dotStr, "x.str");
    auto dempty = make(dotStr, "x.empty");
    auto dabsent = make(dotIntS, "x.absent");
    auto dpwd = make(dotStr, "x.pwd");
    // This key counts as a secret, so it is left out even though it is marked exportable.
    auto dsk = make(dotStr, "Eth.SK.base");
    auto dhidden = make(dotIntS, "x.hidden");  // not exportable
    dpwd->SetPwdChar(u'*');
    // Every descriptor except dhidden is marked exportable.
    for (TDynOptionRecord* d : {di.get(), dplain.get(), df.get(), db32.get(), db8.get(), dstr.get(),
                                dempty.get(), dabsent.get(), dpwd.get(), dsk.get()})
        d->SetExportableInDataSet(true);
    opt().setint("x.plain", 300);
    opt().setstr("x.str", "Юг");
    opt().setstr("x.pwd", "hunter2");
    opt().setstr("Eth.SK.base", "key");
    opt().setint("x.hidden", 1);

    TDORExtensionS doe;
    // The pre-existing "stale" item must not survive, because Make replaces the whole item list.
    doe.Items.push_back({dotIntS, {1}, "stale"});
    opt().DorExtensionsOverrideMake(doe);

    std::vector<std::string> names;
    for (const TDORExtension& e : doe.Items) names.push_back(e.Name);
    // List order (equal keys keep declaration order); the absent integer is dropped, the empty string
    // kept; no password, no secret key, nothing that is not exportable.
    EXPECT_EQ(names,
              (std::vector<std::string>{"x.i16", "x.plain", "x.f32", "x.b32", "x.b8", "x.str", "x.empty"}));
    ASSERT_EQ(doe.Count(), 7u);
    EXPECT_EQ(doe.Items[0].optData, (std::vector<uint8_t>{0xFE, 0xFF}));
    EXPECT_EQ(doe.Items[1].optData, (std::vector<uint8_t>{0x2C, 0x01, 0, 0}));
    EXPECT_EQ(doe.Items[2].optDlen(), 4u);
    EXPECT_EQ(doe.Items[2].AsDouble(), 1.5);
    EXPECT_EQ(doe.Items[3].optData, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(doe.Items[4].optData, (std::vector<uint8_t>{1}));
    EXPECT_EQ(doe.Items[5].optType, dotStr);
    EXPECT_EQ(doe.Items[5].optData, Utf8ToUtf16LeBytes("Юг"));
    EXPECT_TRUE(doe.Items[6].optData.empty());
}

TEST_F(DescriptorTest, AppliedSnapshotMakesEditsNoOpsAndResetRestoresTheVariable) {
    std::atomic<int32_t> live{0};
    TBoundString text;
    auto d = make(dotIntS, "a.int", live);
    auto ds = make(dotStr, "a.str", text);
    auto dpwd = make(dotStr, "a.pwd");
    d->SetExportableInDataSet(true);
    ds->SetExportableInDataSet(true);
    dpwd->SetPwdChar(u'*');
    opt().setint("a.int", 5);
    opt().setstr("a.str", "now");
    opt().setstr("a.pwd", "mine");
    // UpdatePtrValue copies the stored values into the bound variables before the snapshot is
    // applied.
    d->UpdatePtrValue();
    ds->UpdatePtrValue();

    TDORExtensionS flight;
    flight.Items.push_back({dotIntS, {42, 0, 0, 0}, "a.int"});
    flight.Items.push_back({dotStr, Utf8ToUtf16LeBytes("then"), "a.str"});
    flight.Items.push_back({dotIntS, {1}, "no.such.option"});                 // ignored
    flight.Items.push_back({dotStr, Utf8ToUtf16LeBytes("theirs"), "a.pwd"});  // never applied
    // Applying the snapshot writes its values into the bound variables and marks those descriptors
    // as overridden. It skips unknown names and never applies to a password descriptor.
    opt().DorExtensionsOverrideSet(&flight);
    EXPECT_TRUE(d->isOverriden());
    EXPECT_TRUE(ds->isOverriden());
    EXPECT_FALSE(dpwd->isOverriden());
    EXPECT_EQ(live.load(), 42);
    EXPECT_EQ(text.get(), "then");

    // While the descriptor is overridden, an edit changes neither the store, which stays at 5, nor
    // the variable, which stays at 42.
    d->SetValueAsString("6", true, false);
    EXPECT_EQ(opt().getint("a.int"), 5);
    EXPECT_EQ(live.load(), 42);

    // A snapshot of this state carries the live stored values, not the overrides.
    TDORExtensionS again;
    // Make reads the store rather than the overridden variables. The two items are a.int and
    // a.str, since the password is not exportable.
    opt().DorExtensionsOverrideMake(again);
    ASSERT_EQ(again.Count(), 2u);
    EXPECT_EQ(again.Items[0].AsString(), "5");

    // Passing nullptr drops the overrides and restores each bound variable from the store: 5 and
    // "now".
    opt().DorExtensionsOverrideSet(nullptr);
    EXPECT_FALSE(d->isOverriden());
    EXPECT_EQ(live.load(), 5);
    EXPECT_EQ(text.get(), "now");
    // Once the override is gone, edits reach the variable again.
    d->SetValueAsString("6", true, false);
    EXPECT_EQ(live.load(), 6);
}

TEST_F(DescriptorTest, SnapshotItemsOfAnotherKindOrALongNameAreMatchedSafely) {
    std::atomic<int32_t> v{1};
    // A key of 155 characters is longer than a snapshot name can hold.
    const std::string longKey = "long." + std::string(150, 'n');
    auto dlong = make(dotIntS, longKey, v);
    auto dflo = make(dotFloat, "k.flo");
    dlong->SetExportableInDataSet(true);
    TDORExtensionS doe;
    opt().DorExtensionsOverrideMake(doe);
    ASSERT_EQ(doe.Count(), 1u);
    // The snapshot name is cut to kDorExtensionNameUnits UTF-16 units, yet Set below still matches
    // it back to dlong and writes 9.
    EXPECT_EQ(Utf8ToUtf16(doe.Items[0].Name).size(), kDorExtensionNameUnits);
    doe.Items[0].optData = {9, 0, 0, 0};
    // An item whose type differs from the descriptor's, here an integer against a float, is not
    // applied.
    doe.Items.push_back({dotIntS, {1, 2, 3, 4}, "k.flo"});  // the option is a float now
    opt().DorExtensionsOverrideSet(&doe);
    EXPECT_EQ(v.load(), 9);
    EXPECT_FALSE(dflo->isOverriden());
}

TEST_F(DescriptorTest, DeclarationsRegisterOnlyWithTheStoreTheyAreGiven) {
    std::atomic<int32_t> v{4};
    // Created with a store, the descriptor registers with it and stores its variable's current
    // value, 4.
    auto given = TDynOptionRecord::Create("Система", dotIntS, v, nullptr, "glob.a", "0|a", "", store_.get());
    EXPECT_EQ(given->opt(), store_.get());
    EXPECT_TRUE(opt().DorContains(given.get()));
    EXPECT_EQ(opt().getint("glob.a"), 4);
    // Without a store a descriptor belongs to no list and stores nothing.
    std::atomic<int32_t> w{5};
    // With a null store nothing registers, and the name never reaches any record.
    auto alone = TDynOptionRecord::Create("Система", dotIntS, w, nullptr, "glob.b", "0|b", "", nullptr);
    EXPECT_EQ(alone->opt(), nullptr);
    EXPECT_FALSE(opt().DorContains(alone.get()));
    EXPECT_FALSE(opt().FindRecord("glob.b").has_value());
}

TEST_F(DescriptorTest, StoreAndDescriptorsMayGoInEitherOrder) {
    auto d = make(dotIntS, "life.a");
    auto other = std::make_unique<TOptions>("meteo", dir_.path() / "other", box_);
    // SetToOptions moves the registration: the old list loses the descriptor and the new one gains
    // it.
    d->SetToOptions(other.get());
    EXPECT_EQ(opt().DorCount(), 0);
    EXPECT_EQ(other->DorCount(), 1);
    EXPECT_EQ(d->opt(), other.get());
    // The password registration follows the descriptor to its new store.
    d->SetPwdChar(u'*');
    d->SetToOptions(store_.get());
    EXPECT_TRUE(opt().IsSecretKey("life.a"));
    d->SetToOptions(other.get());
    // Destroying the store detaches its descriptors, leaving opt() null.
    other.reset();
    EXPECT_EQ(d->opt(), nullptr);
    // A detached descriptor answers with nothing and stores nothing.
    EXPECT_EQ(d->ValueAsString(nullptr, false), "");
    d->SetValueAsString("1", true, false);
    // Destroying a detached descriptor touches no store.
    d.reset();
    EXPECT_EQ(opt().DorCount(), 0);
}

TEST_F(DescriptorTest, EditsRunUnderTheListLockAndTheirHandlersAfterIt) {
    std::vector<std::string> calls;
    auto d = make(dotStr, "h.text");
    d->SetOnChange([&](TDynOptionRecord&) {
        calls.push_back(test::ListLockFreeForOtherThreads(opt()) ? "change, list free" : "change, list held");
    });
    d->AddButton("Обзор...", [&](TDynOptionRecord&) {
        calls.push_back(test::ListLockFreeForOtherThreads(opt()) ? "button, list free" : "button, list held");
    });
    struct Case {
        const char* what;
        bool handlerDue;
        std::vector<std::string> expected;
    };
    for (const Case& c :
         {Case{"a stored edit", true, {"change, list free"}}, Case{"a refused edit", false, {}}}) {
        SCOPED_TRACE(c.what);
        calls.clear();
        bool listHeldDuringEdit = false;
        // DorEditThenNotify runs the edit under the list lock, then calls OnChange after releasing
        // it, and only when the edit returns true.
        EXPECT_TRUE(DorEditThenNotify(opt(), d.get(), [&](TDynOptionRecord& r) {
            listHeldDuringEdit = !test::ListLockFreeForOtherThreads(opt());
            // Returning false suppresses the handler even though the value was stored, as the
            // final getstr of "abc" shows.
            return r.SetValueAsString("abc", false, false) && c.handlerDue;
        }));
        EXPECT_TRUE(listHeldDuringEdit);
        EXPECT_EQ(calls, c.expected);
    }
    EXPECT_EQ(opt().getstr("h.text"), "abc");

    calls.clear();
    // The button handler also runs with the list free. An index with no button still returns true
    // but runs nothing.
    EXPECT_TRUE(DorPressButton(opt(), d.get(), 0));
    EXPECT_TRUE(DorPressButton(opt(), d.get(), 1));  // no such button: nothing runs
    EXPECT_EQ(calls, (std::vector<std::string>{"button, list free"}));

    // A descriptor no longer registered is neither edited nor notified.
    TDynOptionRecord* gone = d.get();
    d.reset();
    bool edited = false;
    // Both calls return false for an unregistered descriptor, without running the edit or any
    // handler.
    EXPECT_FALSE(DorEditThenNotify(opt(), gone, [&](TDynOptionRecord&) { return edited = true; }));
    EXPECT_FALSE(DorPressButton(opt(), gone, 0));
    EXPECT_FALSE(edited);
}

TEST_F(DescriptorTest, ADescriptorFreedElsewhereWaitsForItsRunningHandler) {
    auto d = make(dotButton, "h.act");
    std::mutex m;
    std::condition_variable cv;
    bool freed = false;
    std::thread freer;
    bool freedWhileRunning = true;
    // The handler starts a thread that destroys d. That destructor blocks until the handler
    // returns, so wait_for times out after 300 ms with freed still false.
    d->SetOnChange([&](TDynOptionRecord& self) {
        freer = std::thread([&] {
            d.reset();
            std::lock_guard lock(m);
            freed = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        // The other thread is held in the destructor for as long as this handler runs.
        freedWhileRunning = cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return freed; });
        EXPECT_EQ(self.OptionName, "h.act");
    });
    EXPECT_TRUE(DorEditThenNotify(opt(), d.get(), [](TDynOptionRecord&) { return true; }));
    // Joining after the handler returned lets the blocked destructor finish, which empties the
    // list.
    freer.join();
    EXPECT_FALSE(freedWhileRunning);
    EXPECT_TRUE(freed);
    EXPECT_EQ(opt().DorCount(), 0);
}

TEST_F(DescriptorTest, AHandlerMayFreeItsOwnDescriptor) {
    auto d = make(dotButton, "h.act");
    // A handler may destroy its own descriptor without deadlocking, and the notify call still
    // reports success.
    d->SetOnChange([&](TDynOptionRecord&) { d.reset(); });
    EXPECT_TRUE(DorEditThenNotify(opt(), d.get(), [](TDynOptionRecord&) { return true; }));
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(opt().DorCount(), 0);
}

}  // namespace
}  // namespace qm
