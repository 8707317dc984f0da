// The descriptor list of the options store: order, registration, search, flight snapshots, and the
// settings tree and page model.
#include "meteocore/config/OptionDescriptorList.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "meteocore/base/TextCase.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/Options.h"

namespace qm {

namespace {

// Search results grow their capacity by this many slots at a time instead of the vector's own
// growth.
constexpr size_t kSearchGrowth = 20;

// Only 'a' to 'z' are folded, so bytes of non-ASCII UTF-8 characters are compared unchanged.
char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// The snapshot value of one descriptor, read from the store; empty when the store has none.
std::vector<uint8_t> SnapshotValue(TOptions& o, const TDynOptionRecord& d) {
    // A value counts only when the store has a record whose type is not ortNone and whose data is
    // non-empty; otherwise every kind gives empty bytes.
    const std::optional<TCOptionsRecord> rec = o.FindRecord(d.OptionName);
    const bool present = rec && rec->type != ortNone && !rec->Data.empty();
    const int32_t width = d.ssValueSize;
    switch (d.ValueType) {
        case dotIntU:
        case dotIntS: {
            if (!present) return {};
            // An integer's width falls back to 4 unless it is 1, 2, 4 or 8. The value's low bytes
            // are written little-endian: getint -2 with width 2 gives FE FF.
            const size_t n =
                width == 1 || width == 2 || width == 4 || width == 8 ? static_cast<size_t>(width) : 4;
            const auto v = static_cast<uint64_t>(o.getint(d.OptionName));
            std::vector<uint8_t> out(n);
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
            return out;
        }
        case dotStr:
            // The stored UTF-8 text becomes UTF-16LE bytes, the form TDORExtension uses for
            // dotStr.
            return present ? Utf8ToUtf16LeBytes(o.GetString(d.OptionName, "")) : std::vector<uint8_t>{};
        case dotBin:
            return present ? o.getbinary(d.OptionName) : std::vector<uint8_t>{};
        case dotFloat: {
            if (!present) return {};
            const double v = o.getflo(d.OptionName);
            std::vector<uint8_t> out;
            // Only width 4 is narrowed to a float; any other width, 0 included, yields the 8-byte
            // double.
            if (width == 4) {
                const auto f = static_cast<float>(v);
                out.resize(4);
                std::memcpy(out.data(), &f, 4);
            } else {
                out.resize(8);
                std::memcpy(out.data(), &v, 8);
            }
            return out;
        }
        case dotBoolean: {
            if (!present) return {};
            const bool v = o.getBoolean(d.OptionName);
            // A 4-byte Boolean is written as four 0xFF bytes (-1) or four zeros; any other width
            // gives one byte 1/0.
            if (width == 4) return std::vector<uint8_t>(4, v ? 0xFF : 0x00);
            return {static_cast<uint8_t>(v ? 1 : 0)};
        }
        default:
            return {};
    }
}

// Adds the node itself and, recursively, every descendant.
void CollectNodes(const TDorTreeNode& node, std::unordered_set<const TDorTreeNode*>& out) {
    out.insert(&node);
    for (const auto& child : node.Children) CollectNodes(*child, out);
}

}  // namespace

// Returns -1, 0 or 1. When one text is a prefix of the other, the shorter sorts first: "ab"
// against "ABC" gives -1.
int CompareTextAsciiNoCase(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(AsciiUpper(a[i]));
        const auto cb = static_cast<unsigned char>(AsciiUpper(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Orders by PositionKey, then GroupName, then caption, each compared case-insensitively for ASCII
// only.
bool DorListLess(const TDynOptionRecord& a, const TDynOptionRecord& b) {
    if (const int c = CompareTextAsciiNoCase(a.PositionKey, b.PositionKey); c != 0) return c < 0;
    if (const int c = CompareTextAsciiNoCase(a.GroupName, b.GroupName); c != 0) return c < 0;
    return CompareTextAsciiNoCase(a.caption, b.caption) < 0;
}

// ---- TOptionDescriptorList ----

TOptionDescriptorList::~TOptionDescriptorList() {
    // Clears every registered descriptor's opt_, so descriptors that outlive the list no longer
    // point at their store.
    TrackedLock lock(cs, kLockDorRegister);
    for (TDynOptionRecord* d : Items) d->opt_ = nullptr;
    Items.clear();
    SearchResults.clear();
}

void TOptionDescriptorList::Add(TDynOptionRecord* d) {
    TrackedLock lock(cs, kLockDorRegister);
    // A second Add of the same descriptor is ignored. The stable sort after each insert keeps
    // descriptors with equal keys in registration order.
    if (std::find(Items.begin(), Items.end(), d) != Items.end()) return;
    Items.push_back(d);
    std::stable_sort(Items.begin(), Items.end(), [](const TDynOptionRecord* a, const TDynOptionRecord* b) {
        return DorListLess(*a, *b);
    });
}

void TOptionDescriptorList::Remove(TDynOptionRecord* d) {
    TrackedLock lock(cs, kLockDorRegister);
    // Also dropped from the search results, so they never hold a descriptor that has been
    // unregistered.
    std::erase(Items, d);
    std::erase(SearchResults, d);
    d->opt_ = nullptr;
}

namespace {

// One handler call outside the list lock, counted on its descriptor's gate for as long as it runs.
class TDorHandlerRun {
  public:
    // Records this thread on the gate. The destructor removes one entry for this thread, so nested
    // runs on one thread are counted separately. It then wakes every waiter on done.
    explicit TDorHandlerRun(std::shared_ptr<TDorHandlerGate> gate) : gate_(std::move(gate)) {
        std::lock_guard lock(gate_->m);
        gate_->running.push_back(std::this_thread::get_id());
    }
    ~TDorHandlerRun() {
        {
            std::lock_guard lock(gate_->m);
            const auto it =
                std::find(gate_->running.begin(), gate_->running.end(), std::this_thread::get_id());
            if (it != gate_->running.end()) gate_->running.erase(it);
        }
        gate_->done.notify_all();
    }
    TDorHandlerRun(const TDorHandlerRun&) = delete;
    TDorHandlerRun& operator=(const TDorHandlerRun&) = delete;

  private:
    std::shared_ptr<TDorHandlerGate> gate_;
};

}  // namespace

bool TOptionDescriptorList::RunHandlerUnlocked(TOptions& o, TDynOptionRecord* d,
                                               const std::function<bool(TDynOptionRecord&)>& underLock,
                                               const std::function<void(TDynOptionRecord&)>& handler) {
    // The run is created only once the checks pass. It lives until this function returns, so it
    // spans the handler call.
    std::optional<TDorHandlerRun> run;
    {
        TDorListLock lock(o, kLockDorList);
        // Returns false for a descriptor that is not registered. Returns true, without calling the
        // handler, when underLock declines.
        if (!o.DorContains(d)) return false;
        if (!underLock(*d)) return true;
        // Taken while registered: freeing the descriptor unregisters it under this lock first.
        run.emplace(d->handlerGate_);
    }
    handler(*d);
    return true;
}

// The edit runs under the list lock; only when it returns true is Changed called, after the lock
// is released.
bool DorEditThenNotify(TOptions& o, TDynOptionRecord* d, const std::function<bool(TDynOptionRecord&)>& edit) {
    return TOptionDescriptorList::RunHandlerUnlocked(o, d, edit, [](TDynOptionRecord& r) { r.Changed(); });
}

// The index is checked under the list lock, so an out-of-range button returns true without calling
// anything.
bool DorPressButton(TOptions& o, TDynOptionRecord* d, size_t index) {
    return TOptionDescriptorList::RunHandlerUnlocked(
        o, d, [index](TDynOptionRecord& r) { return index < r.AdditionalButtons.size(); },
        [index](TDynOptionRecord& r) { r.PressButton(index); });
}

// Holds the store's descriptor list lock for the object's lifetime, under the given lock id.
TDorListLock::TDorListLock(TOptions& o, int lockId) : o_(o), id_(lockId) {
    o_.DorLock(id_);
}

TDorListLock::~TDorListLock() {
    o_.DorUnlock(id_);
}

// ---- TOptions: the descriptor list ----

void TOptions::DorLock(int lockId) {
    TrackedEnter(DOR->cs, lockId);
}

void TOptions::DorUnlock(int lockId) {
    TrackedLeave(DOR->cs, lockId);
}

// DorCount and DorGet each lock only for their own call, so the count can change between them.
// DorGet gives nullptr for an index out of range.
int32_t TOptions::DorCount() {
    TrackedLock lock(DOR->cs, kLockDorRegister);
    return static_cast<int32_t>(DOR->Items.size());
}

TDynOptionRecord* TOptions::DorGet(int32_t index) {
    TrackedLock lock(DOR->cs, kLockDorRegister);
    if (index < 0 || static_cast<size_t>(index) >= DOR->Items.size()) return nullptr;
    return DOR->Items[static_cast<size_t>(index)];
}

bool TOptions::DorContains(const TDynOptionRecord* d) {
    TrackedLock lock(DOR->cs, kLockDorRegister);
    return std::find(DOR->Items.begin(), DOR->Items.end(), d) != DOR->Items.end();
}

void TOptions::AddDor(TDynOptionRecord* d) {
    DOR->Add(d);
}

void TOptions::RemoveDor(TDynOptionRecord* d) {
    DOR->Remove(d);
}

// The needle is upper-cased before the lock is taken. A descriptor matches by substring in its
// caption, group, or list text. That text is ValueAsStringAll, so secrets are searched in their
// masked form. An empty needle matches every non-button descriptor.
void TOptions::BeginSearchOption(std::string_view Text) {
    const std::string needle = Utf8UpperCase(Text);
    TrackedLock lock(DOR->cs, kLockDorSearch);
    std::vector<TDynOptionRecord*>& results = DOR->SearchResults;
    results.clear();
    for (TDynOptionRecord* d : DOR->Items) {
        if (d->ValueType == dotButton) continue;
        const bool hit = Utf8UpperCase(d->caption).find(needle) != std::string::npos ||
                         Utf8UpperCase(d->GroupName).find(needle) != std::string::npos ||
                         Utf8UpperCase(d->ValueAsStringAll()).find(needle) != std::string::npos;
        if (!hit) continue;
        // Grows by kSearchGrowth only when the vector is full.
        if (results.size() == results.capacity()) results.reserve(results.capacity() + kSearchGrowth);
        results.push_back(d);
    }
}

const std::vector<TDynOptionRecord*>& TOptions::SearchResults() const {
    return DOR->SearchResults;
}

// Descriptors that are not exportable, or are secret, are left out. So is any other descriptor
// without a stored value, except dotStr and dotBin, which are carried with empty bytes. Tables and
// buttons never produce data and are always dropped.
void TOptions::DorExtensionsOverrideMake(TDORExtensionS& doe) {
    TrackedLock lock(DOR->cs, kLockDorSnapshot);
    doe.Items.clear();
    for (TDynOptionRecord* d : DOR->Items) {
        if (!d->FExportable || d->IsSecret()) continue;
        TDORExtension item;
        item.optType = d->ValueType;
        item.Name = DorExtensionName(d->OptionName);
        item.optData = SnapshotValue(*this, *d);
        if (item.optData.empty() && d->ValueType != dotStr && d->ValueType != dotBin) continue;
        doe.Items.push_back(std::move(item));
    }
}

void TOptions::DorExtensionsOverrideSet(const TDORExtensionS* doe) {
    TrackedLock lock(DOR->cs, kLockDorSnapshot);
    // A null snapshot lifts every override.
    if (doe == nullptr) {
        for (TDynOptionRecord* d : DOR->Items) d->Override_reset();
        return;
    }
    // Items carry names cut to the snapshot field, so descriptors are matched by their cut names.
    std::vector<std::string> names;
    // names runs parallel to Items, so a found position indexes the descriptor directly. When two
    // option names cut to the same text, the one earlier in list order receives the item.
    names.reserve(DOR->Items.size());
    for (const TDynOptionRecord* d : DOR->Items) names.push_back(DorExtensionName(d->OptionName));
    for (const TDORExtension& item : doe->Items) {
        const auto it = std::find(names.begin(), names.end(), item.Name);
        if (it == names.end()) continue;
        TDynOptionRecord* d = DOR->Items[static_cast<size_t>(it - names.begin())];
        // A snapshot of an older version may carry an option whose kind has changed since; and a
        // password never comes back from a file.
        if (d->ValueType != item.optType || d->IsSecret()) continue;
        d->OverrideSet(item);
    }
}

// ---- settings tree ----

bool TDorTreeNode::IsAtOrBelow(const TDorTreeNode* ancestor) const {
    // The walk starts at this node itself, so a node counts as being below itself.
    for (const TDorTreeNode* n = this; n != nullptr; n = n->Parent)
        if (n == ancestor) return true;
    return false;
}

// The root, the only node without a parent, is excluded: a node "B" under "A" under the root gives
// {"A", "B"}.
std::vector<std::string> TDorTreeNode::Levels() const {
    std::vector<std::string> levels;
    for (const TDorTreeNode* n = this; n != nullptr && n->Parent != nullptr; n = n->Parent)
        levels.push_back(n->Text);
    std::reverse(levels.begin(), levels.end());
    return levels;
}

// Each key is split on '/' and shares nodes with equal text at each level, so "A/B" and "A/C"
// share "A". nodeOf[i] is the node of positionKeys[i]. An empty key maps to the root. A trailing
// or doubled '/' creates a level with empty text.
std::unique_ptr<TDorTreeNode> BuildDorTree(const std::vector<std::string_view>& positionKeys,
                                           std::vector<const TDorTreeNode*>* nodeOf) {
    auto root = std::make_unique<TDorTreeNode>();
    if (nodeOf != nullptr) nodeOf->clear();
    for (const std::string_view key : positionKeys) {
        TDorTreeNode* node = root.get();
        size_t start = 0;
        while (!key.empty() && start <= key.size()) {
            size_t end = key.find('/', start);
            if (end == std::string_view::npos) end = key.size();
            const std::string_view level = key.substr(start, end - start);
            const auto it = std::find_if(node->Children.begin(), node->Children.end(),
                                         [&](const auto& child) { return child->Text == level; });
            if (it != node->Children.end()) {
                node = it->get();
            } else {
                auto child = std::make_unique<TDorTreeNode>();
                child->Text = std::string(level);
                child->Parent = node;
                node->Children.push_back(std::move(child));
                node = node->Children.back().get();
            }
            // After the last level, end equals the key size, so start passes it and the loop
            // stops.
            start = end + 1;
        }
        if (nodeOf != nullptr) nodeOf->push_back(node);
    }
    return root;
}

// The title is the fixed word, each level after a backslash, then a colon: node "A/B" gives the
// word followed by "\A\B:".
std::string SettingsPageTitle(const TDorTreeNode& node) {
    std::string title = "Настройки";
    for (const std::string& level : node.Levels()) title += "\\" + level;
    return title + ":";
}

// Built under the list lock from the list's current order. nodes[i] belongs to items[i], and each
// descriptor's TN is set to it.
TSettingsTree::TSettingsTree(TOptions& opt) : opt_(opt) {
    TDorListLock lock(opt_, kLockDorTree);
    const std::vector<TDynOptionRecord*>& items = opt_.DorList().Items;
    std::vector<std::string_view> keys;
    keys.reserve(items.size());
    for (const TDynOptionRecord* d : items) keys.push_back(d->PositionKey);
    std::vector<const TDorTreeNode*> nodes;
    root_ = BuildDorTree(keys, &nodes);
    for (size_t i = 0; i < items.size(); ++i) items[i]->TN = nodes[i];
}

// This tree's nodes are collected before the lock is taken. Only TN values pointing into this tree
// are cleared, so a descriptor assigned by another tree keeps its node.
TSettingsTree::~TSettingsTree() {
    std::unordered_set<const TDorTreeNode*> mine;
    CollectNodes(*root_, mine);
    TDorListLock lock(opt_, kLockDorTree);
    for (TDynOptionRecord* d : opt_.DorList().Items)
        if (mine.contains(d->TN)) d->TN = nullptr;
}

// Only descriptors placed exactly at this node are returned, not those below it, in list order.
std::vector<TDynOptionRecord*> TSettingsTree::DescriptorsOf(const TDorTreeNode& node) {
    TDorListLock lock(opt_, kLockDorTree);
    std::vector<TDynOptionRecord*> out;
    for (TDynOptionRecord* d : opt_.DorList().Items)
        if (d->TN == &node) out.push_back(d);
    return out;
}

// ---- settings page ----

std::vector<TSettingsPageGroup> SettingsPageGroups(const std::vector<TDynOptionRecord*>& pageDescriptors) {
    std::vector<TSettingsPageGroup> groups;
    for (TDynOptionRecord* d : pageDescriptors) {
        const std::string_view caption = d->GroupNameWOL();
        if (groups.empty() || groups.back().Caption != caption) groups.push_back({std::string(caption), {}});
        groups.back().Items.push_back(d);
    }
    return groups;
}

TDorEditorKind EditorKindOf(const TDynOptionRecord& d) {
    switch (d.ValueType) {
        case dotIntU:
        case dotIntS:
            // Integers with at least two selectors get a selector list; with fewer, they fall
            // through to the text editors.
            if (d.IntSelectors.size() >= 2) return TDorEditorKind::SelectorList;
            [[fallthrough]];
        case dotStr:
        case dotFloat:
            // The memo flag takes precedence over an edit mask. dotBin and unknown kinds reach the
            // default and get no editor.
            if ((d.EFlags & kDorEditMemo) != 0) return TDorEditorKind::Memo;
            return d.EditMask.empty() ? TDorEditorKind::Edit : TDorEditorKind::MaskedEdit;
        case dotBoolean:
            return TDorEditorKind::CheckBox;
        case dotButton:
            return TDorEditorKind::Button;
        case dotTable:
            return TDorEditorKind::Grid;
        default:
            return TDorEditorKind::None;
    }
}

}  // namespace qm
