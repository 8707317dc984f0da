// The structured view of a coded message.
#include "meteocore/formats/GuiTextTelegramm.h"

namespace qm {

namespace {

bool IsSpace(char c) {
    return c == ' ';
}

}  // namespace

// Walks back over trailing spaces but stops at one character, so "ab  " gives "ab", "   " gives "
// " and an empty text stays empty. Only the space character counts, as IsSpace decides.
std::string TGuiTextTelegramm::SorkRP(std::string_view text) {
    size_t n = text.size();
    while (n > 1 && IsSpace(text[n - 1])) --n;
    return std::string(text.substr(0, n));
}

// The id is the index of the last name given, or kGuiTlgNoName when no name was given yet or the
// last one is empty. For example, {"A","B"} gives 1 and {"A",""} gives −3. This lets an empty name
// detach the following pieces from the group before it.
int32_t TGuiTextTelegramm::currentId(const std::vector<std::string>& names) {
    if (names.empty() || names.back().empty()) return kGuiTlgNoName;
    return static_cast<int32_t>(names.size()) - 1;
}

void TGuiTextTelegramm::appendName(std::vector<std::string>& names, std::string_view name) {
    // Reserves in fixed steps of kGuiTlgNameStep rather than leaving growth to the vector.
    if (names.size() == names.capacity()) names.reserve(names.size() + kGuiTlgNameStep);
    names.emplace_back(name);
}

void TGuiTextTelegramm::Clear() {
    std::lock_guard lock(cs_);
    items_.clear();
    sections_.clear();
    groups_.clear();
    subGroups_.clear();
}

void TGuiTextTelegramm::AddSection(std::string_view name) {
    std::lock_guard lock(cs_);
    appendName(sections_, name);
}

void TGuiTextTelegramm::AddGroup(std::string_view name) {
    std::lock_guard lock(cs_);
    appendName(groups_, name);
}

void TGuiTextTelegramm::AddSubGroup(std::string_view name) {
    std::lock_guard lock(cs_);
    appendName(subGroups_, name);
}

// Runs with cs_ already held by AddText or AppendTlgEnd. It stamps the piece with the names
// current at that moment, so AddSection, AddGroup and AddSubGroup must come before the text they
// label.
void TGuiTextTelegramm::addPiece(std::string_view text, std::string_view hint, bool newLine, uint32_t color) {
    if (items_.size() == items_.capacity()) items_.reserve(items_.size() + kGuiTlgPieceStep);
    TGuiTextTlgString& p = items_.emplace_back();
    p.SectionID = currentId(sections_);
    p.GroupID = currentId(groups_);
    p.SubGroupID = currentId(subGroups_);
    p.isNewTextLine = newLine;
    p.TextHint = hint;
    p.Text = text;
    p.Text_Sokr = SorkRP(text);
    p.TextColor = color;
}

void TGuiTextTelegramm::AddText(std::string_view Text, std::string_view Hint, bool NewLine,
                                uint32_t TextColor) {
    std::lock_guard lock(cs_);
    if (!SplitTextBySpaces) {
        addPiece(Text, Hint, NewLine, TextColor);
        return;
    }
    // Each cut keeps the spaces that follow a group with that group; only the first piece starts a line.
    std::string_view rest = Text;
    bool first = true;
    for (;;) {
        size_t cut = std::string_view::npos;
        // Each cut falls after the last space of a run that is followed by a non-space. For
        // example, "12345  678 9" gives "12345  ", "678 " and "9", and " ab" gives " " and "ab". A
        // text without such a place, including an empty one, stays one piece.
        for (size_t i = 0; i + 1 < rest.size(); ++i) {
            if (IsSpace(rest[i]) && !IsSpace(rest[i + 1])) {
                cut = i + 1;
                break;
            }
        }
        if (cut == std::string_view::npos) break;
        addPiece(rest.substr(0, cut), Hint, first && NewLine, TextColor);
        first = false;
        rest = rest.substr(cut);
    }
    addPiece(rest, Hint, first && NewLine, TextColor);
}

// On an empty view this does nothing, and no "=" is added. Otherwise the empty group and sub-group
// names give the "=" piece the ids kGuiTlgNoName, while it keeps the current section. It does not
// start a line.
void TGuiTextTelegramm::AppendTlgEnd() {
    std::lock_guard lock(cs_);
    if (items_.empty()) return;
    TGuiTextTlgString& last = items_.back();
    size_t n = last.Text.size();
    while (n > 0 && IsSpace(last.Text[n - 1])) --n;
    last.Text.resize(n);
    last.Text_Sokr = SorkRP(last.Text);
    appendName(groups_, "");
    appendName(subGroups_, "");
    addPiece("=", kGuiTlgEndHint, false, 0);
}

// Counts the groups of each line, starting again at every piece already marked as a line start.
// Once ten groups have begun, a space sets the mark for the next piece. Because AddText splits per
// group with the spaces kept, that piece is the eleventh group, which is the same place where
// Kn04CutLines breaks the text.
void TGuiTextTelegramm::SplitLines_kn() {
    std::lock_guard lock(cs_);
    int groupsBegun = 0;
    bool inGroup = false;
    bool markNext = false;
    for (TGuiTextTlgString& p : items_) {
        if (markNext) {
            p.isNewTextLine = true;
            markNext = false;
        }
        if (p.isNewTextLine) {
            groupsBegun = 0;
            inGroup = false;
        }
        for (const char c : p.Text) {
            if (IsSpace(c)) {
                inGroup = false;
                // The space after the tenth group ends the line: the next piece starts the next one.
                if (groupsBegun >= 10) markNext = true;
            } else if (!inGroup) {
                inGroup = true;
                ++groupsBegun;
            }
        }
    }
}

// cs_ is recursive, so the locking methods called between GlobalLock and GlobalUnlock on the same
// thread still go through. Each GlobalLock needs its own GlobalUnlock.
void TGuiTextTelegramm::GlobalLock() {
    cs_.lock();
}

void TGuiTextTelegramm::GlobalUnlock() {
    cs_.unlock();
}

int32_t TGuiTextTelegramm::Count() {
    std::lock_guard lock(cs_);
    return static_cast<int32_t>(items_.size());
}

// The pointer goes into items_, and the lock is released on return. Any later AddText may
// reallocate the list and leave the pointer dangling.
TGuiTextTlgString* TGuiTextTelegramm::GetItem(int32_t index) {
    std::lock_guard lock(cs_);
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
    return &items_[static_cast<size_t>(index)];
}

namespace {

// Gives a copy. The id kGuiTlgNoName falls outside the range and so reads as an empty name, just
// like the id of a name that was given empty.
std::string NameAt(const std::vector<std::string>& names, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= names.size()) return {};
    return names[static_cast<size_t>(index)];
}

}  // namespace

std::string TGuiTextTelegramm::GetSectionName(int32_t index) {
    std::lock_guard lock(cs_);
    return NameAt(sections_, index);
}

std::string TGuiTextTelegramm::GetGroupName(int32_t index) {
    std::lock_guard lock(cs_);
    return NameAt(groups_, index);
}

std::string TGuiTextTelegramm::GetSGroupName(int32_t index) {
    std::lock_guard lock(cs_);
    return NameAt(subGroups_, index);
}

}  // namespace qm
