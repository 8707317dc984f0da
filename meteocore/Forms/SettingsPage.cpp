// A settings page: title, group boxes and the descriptor editors in list order.
#include "meteocore/Forms/SettingsPage.h"

#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "meteocore/Forms/DorEditor.h"
#include "meteocore/Forms/DorGridEditor.h"

namespace qm {

namespace {

// The highlight frame stands this many pixels off the editor on every side.
constexpr int kHighlightMarginPx = 3;

// Fields grow to fill the row, a label never wraps above its field, and labels are left-aligned
// and centred vertically.
QFormLayout* NewFormLayout() {
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

// Handles three cases. With no caption, the editor spans the row. A wide editor gets its caption
// on its own row above. Otherwise the caption sits in the label column.
void AddEditorRow(QFormLayout* form, TDorEditor* editor) {
    QLabel* caption = editor->CaptionLabel();
    if (caption == nullptr) {
        form->addRow(editor);
    } else if (editor->Wide()) {
        form->addRow(caption);
        form->addRow(editor);
    } else {
        // Long captions wrap within a column of a readable width.
        caption->setMinimumWidth(160);
        caption->setMaximumWidth(340);
        form->addRow(caption, editor);
    }
}

}  // namespace

// The title is made bold at 1.15 times the default point size.
TSettingsPage::TSettingsPage(TOptions& opt, TSettingsTree& tree, const TDorTreeNode& node, QWidget* parent)
    : QWidget(parent), opt_(opt), node_(node), title_(new QLabel(this)), frame_(new QFrame(this)) {
    setObjectName("settingsPage");
    auto* page = new QVBoxLayout(this);
    title_->setObjectName("title");
    title_->setText(QString::fromStdString(SettingsPageTitle(node)));
    QFont titleFont = title_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    title_->setFont(titleFont);
    page->addWidget(title_);

    {
        // The descriptor list stays locked while the editors are built, so it cannot change during
        // the loop.
        TDorListLock lock(opt_, kLockDorList);
        for (const TSettingsPageGroup& group : SettingsPageGroups(tree.DescriptorsOf(node))) {
            QWidget* container = this;
            QFormLayout* form = NewFormLayout();
            // A group without a caption adds its form directly to the page. A captioned group gets
            // a group box, which also becomes the parent of its editors.
            if (group.Caption.empty()) {
                page->addLayout(form);
            } else {
                auto* box = new QGroupBox(QString::fromStdString(group.Caption), this);
                box->setLayout(form);
                page->addWidget(box);
                container = box;
            }
            for (TDynOptionRecord* d : group.Items) {
                TDorEditor* editor = CreateDorEditor(opt_, *d, container);
                // Descriptors for which no editor is made are skipped.
                if (editor == nullptr) continue;
                AddEditorRow(form, editor);
                // Handlers may change other options of the page: show them all again.
                editor->SetOnStored([this] { Refresh(); });
                editors_.push_back(editor);
            }
        }
    }
    // The stretch keeps the rows at the top when the page is taller than its content.
    page->addStretch(1);

    frame_->setObjectName("highlight");
    frame_->setFrameShape(QFrame::Box);
    frame_->setLineWidth(2);
    frame_->setStyleSheet("QFrame#highlight { border: 2px solid red; background: transparent; }");
    // Clicks pass through the frame to the editor underneath it, and the frame stays hidden until
    // Highlight is called.
    frame_->setAttribute(Qt::WA_TransparentForMouseEvents);
    frame_->hide();
}

TSettingsPage::~TSettingsPage() = default;

// A linear search; returns null when no editor on this page shows `d`.
TDorEditor* TSettingsPage::EditorOf(const TDynOptionRecord* d) const {
    for (TDorEditor* e : editors_)
        if (e->Descriptor() == d) return e;
    return nullptr;
}

void TSettingsPage::Refresh() {
    for (TDorEditor* e : editors_) e->Refresh();
}

// Only grid editors take the visible height.
void TSettingsPage::SetVisibleHeight(int px) {
    for (TDorEditor* e : editors_)
        if (auto* grid = qobject_cast<TDorGridEditor*>(e)) grid->SetPageHeight(px);
}

// Passing null hides the frame.
void TSettingsPage::Highlight(TDorEditor* editor) {
    highlighted_ = editor;
    placeFrame();
}

void TSettingsPage::placeFrame() {
    if (highlighted_ == nullptr) {
        frame_->hide();
        return;
    }
    // Maps the editor's top-left into page coordinates, then widens the rectangle by 3 px on each
    // side. For example, an editor at (10,20) sized 100×30 gives a frame at (7,17) sized 106×36.
    const QRect r(highlighted_->mapTo(this, QPoint(0, 0)), highlighted_->size());
    frame_->setGeometry(
        r.adjusted(-kHighlightMarginPx, -kHighlightMarginPx, kHighlightMarginPx, kHighlightMarginPx));
    // The frame was created before the editors, so without raise() they would be stacked above it.
    frame_->raise();
    frame_->show();
}

void TSettingsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The layout may move the editor on resize, so the frame is placed again.
    if (highlighted_ != nullptr) placeFrame();
}

}  // namespace qm
