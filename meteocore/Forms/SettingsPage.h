// One page of the settings window: the title and, in list order, the editors of the descriptors on
// one node of the settings tree, grouped in boxes by group name.
#pragma once

#include <QWidget>
#include <vector>

#include "meteocore/config/OptionDescriptorList.h"

class QFrame;
class QLabel;

namespace qm {

class TDorEditor;

class TSettingsPage : public QWidget {
    Q_OBJECT

  public:
    // Builds the page under the descriptor list lock. The tree and the store must outlive the page.
    TSettingsPage(TOptions& opt, TSettingsTree& tree, const TDorTreeNode& node, QWidget* parent = nullptr);
    ~TSettingsPage() override;

    const TDorTreeNode& Node() const { return node_; }
    QLabel* Title() const { return title_; }
    // The editors in page order.
    const std::vector<TDorEditor*>& Editors() const { return editors_; }
    TDorEditor* EditorOf(const TDynOptionRecord* d) const;
    // Re-reads every editor's value and override state.
    void Refresh();
    // The height of the visible page area, which bounds the height of its grids.
    void SetVisibleHeight(int px);
    // Frames an editor with a red rectangle (null removes the frame).
    void Highlight(TDorEditor* editor);
    TDorEditor* Highlighted() const { return highlighted_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void placeFrame();

    TOptions& opt_;
    const TDorTreeNode& node_;
    QLabel* title_;
    std::vector<TDorEditor*> editors_;
    QFrame* frame_;
    TDorEditor* highlighted_ = nullptr;
};

}  // namespace qm
