// The built-in options' dialogs and page refreshes in Qt.
#include "meteocore/Forms/QtOptionsRecordsHost.h"

#include <QFileDialog>
#include <filesystem>
#include <system_error>

#include "meteocore/Forms/FileMaskDialog.h"
#include "meteocore/Forms/frmMainQMet.h"
#include "meteocore/Forms/frmSettings.h"
#include "meteocore/base/Paths.h"
#include "meteocore/runtime/Log.h"

namespace qm {

// Splits the stored filter at every '|' into alternating description and pattern parts, then joins
// each pair as "description (patterns)" with ";;" between pairs. Semicolons inside the patterns
// become blanks, because Qt separates patterns with spaces. For example,
// "Text|*.txt;*.log|All|*.*" gives "Text (*.txt *.log);;All (*.*)". An odd last part (a
// description with no patterns) is dropped, and an empty filter gives an empty string.
std::string QtFileFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = filter.find('|', start);
        // For the last part the length is npos, which takes the rest of the string.
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (!out.empty()) out += ";;";
        std::string patterns = parts[i + 1];
        for (char& c : patterns)
            if (c == ';') c = ' ';
        out += parts[i] + " (" + patterns + ")";
    }
    return out;
}

void TQtOptionsRecordsHost::SetMainWindow(TfrmMainQMet* window) {
    window_ = window;
}

// Dialogs are parented to the open settings window when there is one, otherwise to the main
// window. When neither exists, the result is null and the dialog has no parent.
QWidget* TQtOptionsRecordsHost::owner() const {
    if (window_ && window_->Settings() != nullptr) return window_->Settings();
    return window_.data();
}

// Nothing happens when no settings window is open.
void TQtOptionsRecordsHost::RefreshOptionsPage() {
    if (window_ && window_->Settings() != nullptr) window_->Settings()->RefreshValues();
}

std::optional<std::string> TQtOptionsRecordsHost::SelectFolder(const std::string& title,
                                                               const std::string& initialFolder) {
    // An empty initial folder starts the dialog at the data root. Either path is normalized before
    // Qt sees it.
    const QString chosen = QFileDialog::getExistingDirectory(
        owner(), QString::fromStdString(title),
        QString::fromStdString(
            NormalizeStoredPath(initialFolder.empty() ? DataRoot().string() : initialFolder)));
    // Qt returns an empty string on cancel, and that is reported as no choice.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

// The folder must exist (it is made when missing) and ends with a separator.
bool TQtOptionsRecordsHost::ValidateDirWithSlash(std::string& dir) {
    if (dir.empty()) return false;
    std::string path = NormalizeStoredPath(dir);
    std::filesystem::path full(path);
    // Only the check runs under the data root. The text written back to `dir` below keeps the
    // relative form.
    if (full.is_relative()) full = DataRoot() / full;
    std::error_code ec;
    // Errors land in `ec` and are not tested here. The is_directory check afterwards decides, so a
    // folder that already existed and one just made both pass.
    std::filesystem::create_directories(full, ec);
    if (!std::filesystem::is_directory(full, ec)) {
        WorkLog("Work::Folder not usable: " + full.string());
        return false;
    }
    // The slash is added to the normalized text, not to the absolute path, so "out" becomes "out/"
    // in the option.
    if (path.back() != '/') path += '/';
    dir = path;
    return true;
}

std::optional<std::string> TQtOptionsRecordsHost::SelectFile(const std::string& filter,
                                                             const std::string& initialFile) {
    const QString chosen =
        QFileDialog::getOpenFileName(owner(), QString(), QString::fromStdString(initialFile),
                                     QString::fromStdString(QtFileFilter(filter)));
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

std::optional<std::string> TQtOptionsRecordsHost::SelectSaveFile(const std::string& filter,
                                                                 const std::string& initialFile) {
    const QString chosen =
        QFileDialog::getSaveFileName(owner(), QString(), QString::fromStdString(initialFile),
                                     QString::fromStdString(QtFileFilter(filter)));
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

std::optional<std::string> TQtOptionsRecordsHost::EditFileMask(const std::string& maskName,
                                                               const std::string& mask) {
    // Without a tag source the dialog gets an empty tag list.
    TFileMaskDialog dialog(maskName, mask, maskTags_ ? maskTags_() : std::vector<TMaskTagChoice>{}, owner());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Mask();
}

std::optional<TReferenceNumericTable> TQtOptionsRecordsHost::ReferenceTable(std::string_view name) {
    // Without a source every name yields no table. Otherwise the source's answer is passed on
    // unchanged.
    if (!referenceTables_) return std::nullopt;
    return referenceTables_(name);
}

}  // namespace qm
