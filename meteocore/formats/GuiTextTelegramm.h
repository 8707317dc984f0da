// TGuiTextTelegramm: the structured view of a coded message — its text pieces, each with a hint and the
// section, group and sub-group it belongs to — that the main window draws on a message page.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The id of a piece whose current section, group or sub-group name is empty (or not yet given).
inline constexpr int32_t kGuiTlgNoName = -3;
// Growth steps of the piece list and of the name lists.
inline constexpr size_t kGuiTlgPieceStep = 40;
inline constexpr size_t kGuiTlgNameStep = 10;
// The hint of the piece that ends a message part.
inline constexpr std::string_view kGuiTlgEndHint = "Конец телеграммы/раздела";

struct TGuiTlgRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// One text piece of the view.
struct TGuiTextTlgString {
    int32_t SectionID = kGuiTlgNoName;
    int32_t GroupID = kGuiTlgNoName;
    int32_t SubGroupID = kGuiTlgNoName;
    bool isNewTextLine = false;
    std::string TextHint;
    std::string Text;
    std::string Text_Sokr;  // Text without trailing spaces, at least one character kept
    uint32_t TextColor = 0;
    TGuiTlgRect DrawRect;     // set by the painter
    bool UnderMouse = false;  // set by the painter
};

class TGuiTextTelegramm {
  public:
    TGuiTextTelegramm() = default;
    TGuiTextTelegramm(const TGuiTextTelegramm&) = delete;
    TGuiTextTelegramm& operator=(const TGuiTextTelegramm&) = delete;

    // Empties the pieces and the three name lists.
    void Clear();
    // Append a name; the pieces that follow belong to it.
    void AddSection(std::string_view name);
    void AddGroup(std::string_view name);
    void AddSubGroup(std::string_view name);
    // Adds a piece (split after its spaces into one piece per group when SplitTextBySpaces is on).
    void AddText(std::string_view Text, std::string_view Hint, bool NewLine, uint32_t TextColor = 0);
    // Ends a part: the last piece loses its trailing spaces and "=" follows in an empty group.
    void AppendTlgEnd();
    // Marks the piece after the tenth group of each line as the start of a new line.
    void SplitLines_kn();
    // The text with trailing spaces removed, at least one character kept.
    static std::string SorkRP(std::string_view text);

    // Holds the view's lock for a whole pass (the painter); the calls made meanwhile on the same thread
    // go through, other threads wait.
    void GlobalLock();
    void GlobalUnlock();

    int32_t Count();
    // The piece at index, or null outside the range; valid until the view changes (hold GlobalLock).
    TGuiTextTlgString* GetItem(int32_t index);
    // Empty outside the range.
    std::string GetSectionName(int32_t index);
    std::string GetGroupName(int32_t index);
    std::string GetSGroupName(int32_t index);

    // Cuts each text that holds a space followed by a non-space into pieces of one group each.
    bool SplitTextBySpaces = false;

  private:
    void addPiece(std::string_view text, std::string_view hint, bool newLine, uint32_t color);
    static int32_t currentId(const std::vector<std::string>& names);
    static void appendName(std::vector<std::string>& names, std::string_view name);

    std::recursive_mutex cs_;
    std::vector<TGuiTextTlgString> items_;
    std::vector<std::string> sections_;
    std::vector<std::string> groups_;
    std::vector<std::string> subGroups_;
};

}  // namespace qm
