// The descriptor list of the options store, its order, and the model of the settings tree and pages
// that the settings window shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/TrackedLock.h"

namespace qm {

// Whole-string comparison that ignores the case of ASCII letters only (other bytes by value, so
// UTF-8 text compares by code point); <0, 0, >0.
int CompareTextAsciiNoCase(std::string_view a, std::string_view b);
// The list order: PositionKey, then GroupName, then caption, each by CompareTextAsciiNoCase. Ordering
// labels compare as text: "10|…" sorts before "2|…".
bool DorListLess(const TDynOptionRecord& a, const TDynOptionRecord& b);

// What an editor does with a descriptor: `edit` runs under the list lock while `d` is registered with
// `o` (the look-up and the store) and returns whether the change handler is due; the handler then runs
// with the list lock released, so it may take other locks and ask the operator. While it runs, freeing
// the descriptor on another thread waits for it. False (nothing run) when `d` is not registered. Call
// it without holding the list lock; exceptions of `edit` reach the caller, the handler's are swallowed.
bool DorEditThenNotify(TOptions& o, TDynOptionRecord* d, const std::function<bool(TDynOptionRecord&)>& edit);
// Presses extra button `index` of a registered descriptor: its handler runs as the change handler above.
bool DorPressButton(TOptions& o, TDynOptionRecord* d, size_t index);

// The descriptors registered with one store, kept in list order, and the last search's results. Held
// by TOptions; use it through the TOptions operations.
class TOptionDescriptorList {
  public:
    TOptionDescriptorList() = default;
    // Detaches the descriptors still registered (their `opt` becomes null).
    ~TOptionDescriptorList();
    TOptionDescriptorList(const TOptionDescriptorList&) = delete;
    TOptionDescriptorList& operator=(const TOptionDescriptorList&) = delete;

    TTrackedSection cs;
    std::vector<TDynOptionRecord*> Items;
    std::vector<TDynOptionRecord*> SearchResults;

    // Adds when not yet present and re-sorts (stable: equal keys keep registration order).
    void Add(TDynOptionRecord* d);
    // Drops it from the list and the search results and clears its `opt`.
    void Remove(TDynOptionRecord* d);

  private:
    friend bool DorEditThenNotify(TOptions&, TDynOptionRecord*,
                                  const std::function<bool(TDynOptionRecord&)>&);
    friend bool DorPressButton(TOptions&, TDynOptionRecord*, size_t);
    // `underLock` under the list lock while `d` is registered; when it returns true, `handler` after
    // the lock is released, counted on the descriptor's handler gate.
    static bool RunHandlerUnlocked(TOptions& o, TDynOptionRecord* d,
                                   const std::function<bool(TDynOptionRecord&)>& underLock,
                                   const std::function<void(TDynOptionRecord&)>& handler);
};

// Holds the descriptor list lock for a scope.
class TDorListLock {
  public:
    explicit TDorListLock(TOptions& o, int lockId = kLockDorList);
    ~TDorListLock();
    TDorListLock(const TDorListLock&) = delete;
    TDorListLock& operator=(const TDorListLock&) = delete;

  private:
    TOptions& o_;
    int id_;
};

// ---- settings tree ----

// One level of the settings tree; the root has no text and stands for no level.
struct TDorTreeNode {
    std::string Text;
    const TDorTreeNode* Parent = nullptr;
    std::vector<std::unique_ptr<TDorTreeNode>> Children;

    // True when this node is `ancestor` or lies below it.
    bool IsAtOrBelow(const TDorTreeNode* ancestor) const;
    // The level texts from the top down to this node.
    std::vector<std::string> Levels() const;
};

// Builds the tree from position keys in list order: each key is split at "/" and its levels are
// found from the root by exact text, or appended, so nodes keep the order in which their levels first
// appear. nodeOf (when given) receives the node of each key. An empty key stands for the root.
std::unique_ptr<TDorTreeNode> BuildDorTree(const std::vector<std::string_view>& positionKeys,
                                           std::vector<const TDorTreeNode*>* nodeOf = nullptr);

// The page title of a node: "Настройки", a backslash and each level from the top, then a colon
// ("Настройки\Система\Полет:").
std::string SettingsPageTitle(const TDorTreeNode& node);

// The tree of a store's descriptors. Building it sets every listed descriptor's TN; destroying it
// clears the TN of the descriptors still pointing into it, so the store must outlive it.
class TSettingsTree {
  public:
    explicit TSettingsTree(TOptions& opt);
    ~TSettingsTree();
    TSettingsTree(const TSettingsTree&) = delete;
    TSettingsTree& operator=(const TSettingsTree&) = delete;

    const TDorTreeNode& Root() const { return *root_; }
    // The descriptors whose TN is `node`, in list order. Take the list lock while using them.
    std::vector<TDynOptionRecord*> DescriptorsOf(const TDorTreeNode& node);

  private:
    TOptions& opt_;
    std::unique_ptr<TDorTreeNode> root_;
};

// ---- settings page ----

// A run of consecutive descriptors of one page that share a GroupNameWOL; an empty caption puts the
// controls directly on the page.
struct TSettingsPageGroup {
    std::string Caption;
    std::vector<TDynOptionRecord*> Items;
};
std::vector<TSettingsPageGroup> SettingsPageGroups(const std::vector<TDynOptionRecord*>& pageDescriptors);

// The editor a descriptor gets on its page.
enum class TDorEditorKind {
    None,          // dotBin: nothing to edit on a page
    SelectorList,  // an integer with at least two selectors: drop-down list at SelectorIndex
    Memo,          // EFlags bit 0: multi-line memo, MemoSize pixels high
    Edit,          // one-line edit (password characters from PWDChar), AdditionalButtons at its right
    MaskedEdit,    // as Edit, with EditMask
    CheckBox,      // dotBoolean, captioned with captionWOL
    Button,        // dotButton: clicking calls Changed
    Grid,          // dotTable
};
TDorEditorKind EditorKindOf(const TDynOptionRecord& d);

// Captions of overridden descriptors are drawn in teal (RGB); others in the window text colour.
inline constexpr uint32_t kOverriddenCaptionRgb = 0x008080;

// The XML export leaves the raw "smtp.queue…" entries out unless the mail sender's host option is
// among the exported descriptors.
inline constexpr std::string_view kMailSenderHostOption = "smtp.host";

}  // namespace qm
