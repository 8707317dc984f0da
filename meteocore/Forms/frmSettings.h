// The settings window: the search field, the tree of settings pages built from the option descriptors,
// and the page of the selected node.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "meteocore/config/OptionDescriptorList.h"

class QListWidget;
class QLineEdit;
class QScrollArea;
class QSplitter;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qm {

class TSettingsPage;

class TfrmSettings : public QWidget {
    Q_OBJECT

  public:
    // The shown page is refreshed this often while the window is visible, so values changed elsewhere
    // and flight snapshots applied or reset show up.
    static constexpr int kRefreshIntervalMs = 1000;
    // A search needs more characters than this.
    static constexpr int kMinSearchChars = 2;

    // Builds the tree from the store's descriptors; the store must outlive the window.
    explicit TfrmSettings(TOptions& opt, QWidget* parent = nullptr);
    ~TfrmSettings() override;

    // Builds the tree again from the descriptor list (after descriptors came or went), keeping the
    // shown page when it still exists.
    void Rebuild();
    // Re-reads the shown page's values and override state.
    void RefreshValues();
    // Shows the page of a node of the current tree.
    void ShowPage(const TDorTreeNode& node);
    // Shows the page of a position key ("Система/Полет"); false when the tree has no such page.
    bool ShowPath(std::string_view positionKey);
    // The tree's pages in tree order, as position keys.
    std::vector<std::string> PagePaths() const;
    // Runs the options search and lists the results below the search field; the first is shown.
    void Search(std::string_view text);
    // Shows a descriptor's page, frames its editor and scrolls it into view; false when the descriptor
    // is gone or on no page.
    bool ShowDescriptor(TDynOptionRecord* d);

    TSettingsPage* Page() const { return page_; }
    QTreeWidget* Tree() const { return tree_; }
    QLineEdit* SearchField() const { return search_; }
    QListWidget* SearchResultsList() const { return results_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void fillTree(const TDorTreeNode& node, QTreeWidgetItem* parentItem);
    void treeSelectionChanged();
    void runSearchFromField();
    void resultChosen(int row);
    void hideResults();
    void placeResults();

    TOptions& opt_;
    std::unique_ptr<TSettingsTree> settingsTree_;
    std::unordered_map<const TDorTreeNode*, QTreeWidgetItem*> itemOf_;
    QLineEdit* search_;
    QToolButton* searchButton_;
    QListWidget* results_;
    std::vector<TDynOptionRecord*> resultItems_;
    QSplitter* splitter_;
    QTreeWidget* tree_;
    QScrollArea* scroll_;
    TSettingsPage* page_ = nullptr;
    QTimer* refreshTimer_;
};

}  // namespace qm
