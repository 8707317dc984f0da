// The settings window: page tree, page area and options search over the store's descriptors.
#include "meteocore/Forms/frmSettings.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "meteocore/Forms/DorEditor.h"
#include "meteocore/Forms/SettingsPage.h"

namespace qm {

namespace {

// The results popup is at least this wide and at most this tall; see placeResults.
constexpr int kResultsWidthPx = 460;
constexpr int kResultsMaxHeightPx = 320;
// Room kept above and below an editor scrolled into view.
constexpr int kScrollMarginPx = 8;

// Each tree item carries the address of its node as an integer in UserRole, and this turns it back
// into a pointer. The pointer is only usable while the settingsTree_ that built the item lives.
const TDorTreeNode* NodeOfItem(const QTreeWidgetItem* item) {
    if (item == nullptr) return nullptr;
    return reinterpret_cast<const TDorTreeNode*>(item->data(0, Qt::UserRole).value<quintptr>());
}

// The node's levels are joined with "/": the levels "Система" and "Полет" give "Система/Полет",
// which is the form ShowPath splits again.
std::string PathOf(const TDorTreeNode& node) {
    std::string path;
    for (const std::string& level : node.Levels()) path += (path.empty() ? "" : "/") + level;
    return path;
}

// Each node is visited before its children, so PagePaths comes out in tree order; the root itself
// is not listed.
void CollectPaths(const TDorTreeNode& node, std::vector<std::string>& out) {
    for (const auto& child : node.Children) {
        out.push_back(PathOf(*child));
        CollectPaths(*child, out);
    }
}

}  // namespace

TfrmSettings::TfrmSettings(TOptions& opt, QWidget* parent)
    : QWidget(parent),
      opt_(opt),
      search_(new QLineEdit(this)),
      searchButton_(new QToolButton(this)),
      results_(new QListWidget(this)),
      splitter_(new QSplitter(Qt::Horizontal, this)),
      tree_(new QTreeWidget(splitter_)),
      scroll_(new QScrollArea(splitter_)),
      refreshTimer_(new QTimer(this)) {
    setObjectName("frmSettings");
    auto* top = new QVBoxLayout(this);
    auto* searchRow = new QHBoxLayout;
    searchRow->addStretch(1);
    search_->setObjectName("search");
    search_->setPlaceholderText(QString::fromUtf8("Поиск опций..."));
    search_->setMinimumWidth(280);
    searchRow->addWidget(search_);
    searchButton_->setObjectName("searchButton");
    searchButton_->setIcon(QIcon::fromTheme("edit-find"));
    if (searchButton_->icon().isNull()) searchButton_->setText(QString::fromUtf8("Найти"));
    searchRow->addWidget(searchButton_);
    top->addLayout(searchRow);

    tree_->setObjectName("pages");
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    scroll_->setObjectName("pageArea");
    scroll_->setWidgetResizable(true);
    splitter_->addWidget(tree_);
    splitter_->addWidget(scroll_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({240, 760});
    top->addWidget(splitter_, 1);

    results_->setObjectName("searchResults");
    results_->setWordWrap(true);
    // The results list is a plain child of the window, laid over the page by placeResults and
    // hidden until a search finds something.
    results_->hide();
    // The results list is filtered for Escape and focus loss, the search field for focus loss, and
    // the page viewport for resizes that change the page's visible height.
    results_->installEventFilter(this);
    search_->installEventFilter(this);
    scroll_->viewport()->installEventFilter(this);

    connect(search_, &QLineEdit::returnPressed, this, &TfrmSettings::runSearchFromField);
    connect(searchButton_, &QToolButton::clicked, this, &TfrmSettings::runSearchFromField);
    connect(tree_, &QTreeWidget::currentItemChanged, this, &TfrmSettings::treeSelectionChanged);
    connect(results_, &QListWidget::currentRowChanged, this, &TfrmSettings::resultChosen);
    // The timer runs all the time, but a tick refreshes only while the window is visible.
    connect(refreshTimer_, &QTimer::timeout, this, [this] {
        if (isVisible()) RefreshValues();
    });
    refreshTimer_->start(kRefreshIntervalMs);
    Rebuild();
}

TfrmSettings::~TfrmSettings() {
    // Pages refer to the tree's nodes: they go first.
    delete scroll_->takeWidget();
    page_ = nullptr;
}

// Root's children become top-level items. itemOf_ maps each node to its item so that ShowPage can
// select the item for a node.
void TfrmSettings::fillTree(const TDorTreeNode& node, QTreeWidgetItem* parentItem) {
    for (const auto& child : node.Children) {
        QTreeWidgetItem* item =
            parentItem != nullptr ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(tree_);
        item->setText(0, QString::fromStdString(child->Text));
        item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(child.get())));
        itemOf_[child.get()] = item;
        fillTree(*child, item);
    }
}

void TfrmSettings::Rebuild() {
    // The shown page's path is saved first, because the page and its node are destroyed below;
    // only the text outlives the rebuild.
    const std::string shown = page_ != nullptr ? PathOf(page_->Node()) : std::string();
    hideResults();
    resultItems_.clear();
    results_->clear();
    if (QWidget* old = scroll_->takeWidget()) {
        // The page may be the sender of the call that got us here.
        old->hide();
        old->setParent(this);
        old->deleteLater();
    }
    page_ = nullptr;
    {
        // Signals are blocked while the tree is cleared and refilled, so currentItemChanged cannot
        // call ShowPage against a half-built map or the old nodes.
        const QSignalBlocker block(tree_);
        tree_->clear();
        itemOf_.clear();
        settingsTree_.reset();
        settingsTree_ = std::make_unique<TSettingsTree>(opt_);
        fillTree(settingsTree_->Root(), nullptr);
        tree_->expandAll();
    }
    // When the old path no longer exists, or nothing was shown, the first top-level page is shown.
    // An empty tree leaves no page.
    if (!shown.empty() && ShowPath(shown)) return;
    if (!settingsTree_->Root().Children.empty()) ShowPage(*settingsTree_->Root().Children.front());
}

void TfrmSettings::RefreshValues() {
    if (page_ != nullptr) page_->Refresh();
}

// A node that is not in itemOf_, such as one from an earlier tree, is ignored. The tree's item is
// selected with signals blocked so treeSelectionChanged does not call back in. When the same node
// is shown again, its existing page is kept.
void TfrmSettings::ShowPage(const TDorTreeNode& node) {
    const auto it = itemOf_.find(&node);
    if (it == itemOf_.end()) return;
    {
        const QSignalBlocker block(tree_);
        tree_->setCurrentItem(it->second);
    }
    if (page_ != nullptr && &page_->Node() == &node) return;
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->setParent(this);
        old->deleteLater();
    }
    page_ = new TSettingsPage(opt_, *settingsTree_, node);
    scroll_->setWidget(page_);
    // The page gets the viewport height here; later changes arrive through the event filter.
    page_->SetVisibleHeight(scroll_->viewport()->height());
}

// The key is walked from the root, one "/" separated level at a time, matching the Text of the
// current node's children. The <= condition lets the last segment run. After it, start becomes
// size + 1 and the loop ends. A trailing slash leaves an empty last level, which matches only a
// child with empty text.
bool TfrmSettings::ShowPath(std::string_view positionKey) {
    const TDorTreeNode* node = &settingsTree_->Root();
    size_t start = 0;
    while (start <= positionKey.size()) {
        size_t end = positionKey.find('/', start);
        if (end == std::string_view::npos) end = positionKey.size();
        const std::string_view level = positionKey.substr(start, end - start);
        const auto it = std::find_if(node->Children.begin(), node->Children.end(),
                                     [&](const auto& child) { return child->Text == level; });
        if (it == node->Children.end()) return false;
        node = it->get();
        start = end + 1;
    }
    ShowPage(*node);
    return true;
}

std::vector<std::string> TfrmSettings::PagePaths() const {
    std::vector<std::string> paths;
    CollectPaths(settingsTree_->Root(), paths);
    return paths;
}

void TfrmSettings::treeSelectionChanged() {
    if (const TDorTreeNode* node = NodeOfItem(tree_->currentItem())) ShowPage(*node);
}

// The text must be longer than kMinSearchChars, so with 2 it needs at least three characters;
// shorter text is ignored.
void TfrmSettings::runSearchFromField() {
    const QString text = search_->text();
    if (text.size() > kMinSearchChars) Search(text.toStdString());
}

// BeginSearchOption fills the store's result list. The pointers are copied into resultItems_ under
// the descriptor list lock, with the list's signals blocked so that clearing and adding rows never
// calls resultChosen.
void TfrmSettings::Search(std::string_view text) {
    opt_.BeginSearchOption(text);
    resultItems_.clear();
    {
        const QSignalBlocker block(results_);
        results_->clear();
        TDorListLock lock(opt_, kLockDorList);
        for (TDynOptionRecord* d : opt_.SearchResults()) {
            resultItems_.push_back(d);
            // Each result takes two lines: the position key and group name, then the caption and
            // the value text.
            const std::string row = d->PositionKey + "    " + std::string(d->GroupNameWOL()) + "\n" +
                                    std::string(d->captionWOL()) + " - " + d->ValueAsStringAll();
            results_->addItem(QString::fromStdString(row));
        }
    }
    if (resultItems_.empty()) {
        hideResults();
        return;
    }
    placeResults();
    results_->show();
    results_->raise();
    // Focus moves to the list so the arrow keys step through the results. setCurrentRow(0), now
    // with signals on, shows the first result's page.
    results_->setFocus();
    results_->setCurrentRow(0);
}

void TfrmSettings::resultChosen(int row) {
    if (row >= 0 && static_cast<size_t>(row) < resultItems_.size())
        ShowDescriptor(resultItems_[static_cast<size_t>(row)]);
}

// The descriptor is checked against the store's list under its lock before its node is read. A
// descriptor no longer in the list gives false.
bool TfrmSettings::ShowDescriptor(TDynOptionRecord* d) {
    const TDorTreeNode* node = nullptr;
    {
        TDorListLock lock(opt_, kLockDorList);
        if (!opt_.DorContains(d)) return false;
        node = d->TN;
    }
    // The node must belong to the current tree, or no page can be shown for it.
    if (node == nullptr || !itemOf_.contains(node)) return false;
    ShowPage(*node);
    TDorEditor* editor = page_->EditorOf(d);
    if (editor == nullptr) return false;
    // The layout is activated now so the editor's geometry is current before it is framed and
    // scrolled to; a page that was just created has not been laid out yet.
    page_->layout()->activate();
    page_->Highlight(editor);
    scroll_->ensureWidgetVisible(editor, kScrollMarginPx, kScrollMarginPx);
    return true;
}

void TfrmSettings::hideResults() {
    results_->hide();
}

// The width is at least 460 px, or the field plus the button when that is wider, and never more
// than the window. The height is rows times row height plus both frames, capped at 320 px: three
// rows of 36 px with a 1 px frame give 110.
void TfrmSettings::placeResults() {
    const QRect field(search_->mapTo(this, QPoint(0, 0)), search_->size());
    const int width =
        std::min(std::max(kResultsWidthPx, field.width() + searchButton_->width()), this->width());
    const int rows = std::max(results_->count(), 1);
    const int rowHeight = std::max(results_->sizeHintForRow(0), 1);
    const int height = std::min(rows * rowHeight + 2 * results_->frameWidth(), kResultsMaxHeightPx);
    // Right-aligned with the search row, just below the field.
    const int right = searchButton_->mapTo(this, QPoint(searchButton_->width(), 0)).x();
    // The left edge is clamped at 0 when the popup is wider than the space left of the button.
    results_->setGeometry(std::max(right - width, 0), field.bottom() + 2, width, height);
}

bool TfrmSettings::eventFilter(QObject* watched, QEvent* event) {
    if (watched == results_) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            hideResults();
            search_->setFocus();
            return true;
        }
        // Losing focus, for example to a click on the page, hides the list. The event is not
        // consumed.
        if (event->type() == QEvent::FocusOut) hideResults();
    } else if (watched == search_) {
        // Text too short to search is cleared when the field loses focus.
        if (event->type() == QEvent::FocusOut && search_->text().size() <= kMinSearchChars) search_->clear();
    } else if (watched == scroll_->viewport()) {
        if (event->type() == QEvent::Resize && page_ != nullptr)
            page_->SetVisibleHeight(scroll_->viewport()->height());
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmSettings::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // An open popup is placed again so it stays under the search row as the window changes size.
    if (results_->isVisible()) placeResults();
}

void TfrmSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Values are refreshed at once on show instead of waiting for the next timer tick.
    RefreshValues();
}

}  // namespace qm
