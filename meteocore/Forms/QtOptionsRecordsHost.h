// What the built-in options ask of the interface, answered with Qt dialogs and the open settings window.
#pragma once

#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "meteocore/options/OptionsRecordsHost.h"

class QWidget;

namespace qm {

class TfrmMainQMet;

// One "%tag%" of the file-name masks, as the mask builder lists it.
struct TMaskTagChoice {
    std::string Tag;
    std::string Text;
    std::string Group;
};

// Lives on the main thread; the dialogs are modal to the main window when it exists.
class TQtOptionsRecordsHost final : public IOptionsRecordsHost {
  public:
    void SetMainWindow(TfrmMainQMet* window);
    // The tags the mask builder offers; empty: a plain text field.
    void SetMaskTags(std::function<std::vector<TMaskTagChoice>()> tags) { maskTags_ = std::move(tags); }
    // The loaded reference tables by name, once the reference data exists; empty: none.
    void SetReferenceTables(std::function<std::optional<TReferenceNumericTable>(std::string_view)> source) {
        referenceTables_ = std::move(source);
    }

    void RefreshOptionsPage() override;
    std::optional<std::string> SelectFolder(const std::string& title,
                                            const std::string& initialFolder) override;
    bool ValidateDirWithSlash(std::string& dir) override;
    std::optional<std::string> SelectFile(const std::string& filter, const std::string& initialFile) override;
    std::optional<std::string> SelectSaveFile(const std::string& filter,
                                              const std::string& initialFile) override;
    std::optional<std::string> EditFileMask(const std::string& maskName, const std::string& mask) override;
    std::optional<TReferenceNumericTable> ReferenceTable(std::string_view name) override;

  private:
    QWidget* owner() const;

    QPointer<TfrmMainQMet> window_;
    std::function<std::vector<TMaskTagChoice>()> maskTags_;
    std::function<std::optional<TReferenceNumericTable>(std::string_view)> referenceTables_;
};

// The stored filter "Excel XLSX|*.xlsx|Все|*.*" as a Qt file dialog filter "Excel XLSX (*.xlsx);;Все (*.*)".
std::string QtFileFilter(const std::string& filter);

}  // namespace qm
