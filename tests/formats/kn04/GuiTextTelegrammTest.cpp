// The structured view of a coded message: names, pieces split by spaces, part ends, line splitting, lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "meteocore/formats/GuiTextTelegramm.h"

namespace qm::test {
namespace {

// Returns the Text of every piece in order, so a whole split can be compared at once.
std::vector<std::string> Texts(TGuiTextTelegramm& v) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < v.Count(); ++i) out.push_back(v.GetItem(i)->Text);
    return out;
}

// Trailing spaces are trimmed, but a text of only spaces keeps one and the empty text stays empty.
// Leading spaces are kept, so " a " gives " a".
TEST(GuiTextTelegramm, SorkRPKeepsOneCharacter) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case c : {Case{"12345  ", "12345"}, {"   ", " "}, {"", ""}, {"a", "a"}, {" a ", " a"}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(TGuiTextTelegramm::SorkRP(c.in), c.out);
    }
}

// Each AddText stamps the piece with the indexes of the current section, group and subgroup. An
// index is kGuiTlgNoName while no name has been set.
TEST(GuiTextTelegramm, PiecesCarryTheCurrentNamesOrMinusThree) {
    TGuiTextTelegramm v;
    v.AddText("first ", "h0", true);
    v.AddSection("Часть А");
    v.AddGroup("Место и время");
    v.AddText("TTAA  ", "Строка указателя", true);
    v.AddSubGroup("Срок наблюдения");
    v.AddText("7012", "день", false);
    // Setting an empty group name does not create index 1; pieces added after it carry
    // kGuiTlgNoName.
    v.AddGroup("");
    v.AddText("x", "", false);
    ASSERT_EQ(v.Count(), 4);
    const TGuiTextTlgString* p0 = v.GetItem(0);
    EXPECT_EQ(p0->SectionID, kGuiTlgNoName);
    EXPECT_EQ(p0->GroupID, kGuiTlgNoName);
    const TGuiTextTlgString* p1 = v.GetItem(1);
    EXPECT_EQ(p1->SectionID, 0);
    EXPECT_EQ(p1->GroupID, 0);
    EXPECT_EQ(p1->SubGroupID, kGuiTlgNoName);
    EXPECT_EQ(p1->Text_Sokr, "TTAA");
    EXPECT_TRUE(p1->isNewTextLine);
    // The subgroup was named after piece 1, so only piece 2 gets index 0; piece 1 keeps
    // kGuiTlgNoName.
    EXPECT_EQ(v.GetItem(2)->SubGroupID, 0);
    EXPECT_EQ(v.GetItem(2)->TextHint, "день");
    EXPECT_EQ(v.GetItem(3)->GroupID, kGuiTlgNoName);  // the current group name is empty
    EXPECT_EQ(v.GetSectionName(0), "Часть А");
    EXPECT_EQ(v.GetGroupName(0), "Место и время");
    EXPECT_EQ(v.GetSGroupName(0), "Срок наблюдения");
    // Out-of-range indexes such as 5 and -1 give empty names and null pieces instead of failing.
    EXPECT_EQ(v.GetGroupName(5), "");
    EXPECT_EQ(v.GetSGroupName(-1), "");
    EXPECT_EQ(v.GetItem(4), nullptr);
    EXPECT_EQ(v.GetItem(-1), nullptr);
    // Clear drops the names along with the pieces, so index 0 no longer resolves.
    v.Clear();
    EXPECT_EQ(v.Count(), 0);
    EXPECT_EQ(v.GetSectionName(0), "");
}

TEST(GuiTextTelegramm, SplitBySpacesGivesOneGroupAPiece) {
    TGuiTextTelegramm v;
    v.SplitTextBySpaces = true;
    // Each group keeps its trailing spaces, including the double space after TTAA. Only the first
    // piece of a call takes the new-line flag, and every piece of the call takes its hint.
    v.AddText("TTAA  70121 12346 ", "hint", true);
    v.AddText("99012 ", "one", false);
    v.AddText("NIL", "two", false);
    EXPECT_EQ(Texts(v), (std::vector<std::string>{"TTAA  ", "70121 ", "12346 ", "99012 ", "NIL"}));
    EXPECT_TRUE(v.GetItem(0)->isNewTextLine);
    EXPECT_FALSE(v.GetItem(1)->isNewTextLine);
    EXPECT_EQ(v.GetItem(2)->TextHint, "hint");

    // SplitTextBySpaces defaults to off, so the whole call stays one piece.
    TGuiTextTelegramm off;
    off.AddText("TTAA  70121 ", "hint", true);
    EXPECT_EQ(Texts(off), (std::vector<std::string>{"TTAA  70121 "}));
}

TEST(GuiTextTelegramm, AppendTlgEndClosesThePart) {
    TGuiTextTelegramm v;
    // With no pieces there is nothing to close, and no "=" is added.
    v.AppendTlgEnd();  // nothing to close
    EXPECT_EQ(v.Count(), 0);
    v.AddSection("Часть B");
    v.AddGroup("Данные об облачности");
    v.AddSubGroup("Облачность");
    v.AddText("41414 ", "Отличительная группа", false);
    // Trailing spaces are cut from the last piece, and the "=" piece keeps the current section but
    // neither group nor subgroup.
    v.AppendTlgEnd();
    ASSERT_EQ(v.Count(), 2);
    EXPECT_EQ(v.GetItem(0)->Text, "41414");
    EXPECT_EQ(v.GetItem(0)->Text_Sokr, "41414");
    const TGuiTextTlgString* end = v.GetItem(1);
    EXPECT_EQ(end->Text, "=");
    EXPECT_EQ(end->TextHint, std::string(kGuiTlgEndHint));
    EXPECT_EQ(end->SectionID, 0);
    EXPECT_EQ(end->GroupID, kGuiTlgNoName);
    EXPECT_EQ(end->SubGroupID, kGuiTlgNoName);
}

TEST(GuiTextTelegramm, SplitLinesStartsALineAfterTheTenthGroup) {
    TGuiTextTelegramm v;
    v.SplitTextBySpaces = true;
    std::string text = "TTAA  ";
    for (int i = 1; i <= 24; ++i) text += std::to_string(10000 + i) + " ";
    // TTAA and the 24 groups make pieces 0 to 24, and "27" and "010 " are pieces 25 and 26.
    v.AddText(text, "", true);
    // A group made of two pieces (direction and speed) counts once.
    v.AddText("27", "dir", false);
    v.AddText("010 ", "speed", false);
    v.SplitLines_kn();
    std::vector<int> starts;
    for (int32_t i = 0; i < v.Count(); ++i)
        if (v.GetItem(i)->isNewTextLine) starts.push_back(i);
    // Pieces 0..9 are the first ten groups; 10..19 the next ten; 20.. the rest.
    EXPECT_EQ(starts, (std::vector<int>{0, 10, 20}));

    // A piece already marked starts a new count.
    TGuiTextTelegramm w;
    w.SplitTextBySpaces = true;
    w.AddText("11111 22222 33333 ", "", true);
    w.AddText("ZCZC ", "", true);
    // a1 is already a line start, so a1 to b1 are ten groups and b2 opens a new line. The three
    // groups before ZCZC add no break, and ZCZC keeps its own mark.
    w.AddText("a1 a2 a3 a4 a5 a6 a7 a8 a9 b1 b2 ", "", true);
    w.SplitLines_kn();
    std::vector<std::string> lineStarts;
    for (int32_t i = 0; i < w.Count(); ++i)
        if (w.GetItem(i)->isNewTextLine) lineStarts.push_back(w.GetItem(i)->Text);
    EXPECT_EQ(lineStarts, (std::vector<std::string>{"11111 ", "ZCZC ", "a1 ", "b2 "}));
}

TEST(GuiTextTelegramm, GlobalLockHoldsOtherThreadsOff) {
    TGuiTextTelegramm v;
    v.GlobalLock();
    v.AddText("12345 ", "", true);  // the holder's own calls go through
    std::atomic<bool> added{false};
    std::thread other([&] {
        v.AddText("67890 ", "", false);
        added = true;
    });
    // The 50 ms wait gives the other thread time to reach AddText. Count 1 then shows the call is
    // held, and join after GlobalUnlock shows it completes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(added.load());
    EXPECT_EQ(v.Count(), 1);
    v.GlobalUnlock();
    other.join();
    EXPECT_TRUE(added.load());
    EXPECT_EQ(v.Count(), 2);
}

}  // namespace
}  // namespace qm::test
