// What the built-in options ask of the rest of the program (`IOptionsRecordsHost`): page refreshes, the
// main window's reloads, dialogs, reference data, services and the recovery shortcut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A numeric reference table: column names and rows of as many numbers.
struct TReferenceNumericTable {
    std::vector<std::string> Header;
    std::vector<std::vector<double>> Rows;

    // Position of the column with exactly that name, -1 when none.
    int32_t Index(std::string_view name) const {
        for (size_t i = 0; i < Header.size(); ++i)
            if (Header[i] == name) return static_cast<int32_t>(i);
        return -1;
    }
};

// Every operation has a harmless default, so the options work before (or without) the window, the
// services and the dialogs; each of those overrides what it provides. Called on the main thread.
class IOptionsRecordsHost {
  public:
    virtual ~IOptionsRecordsHost() = default;

    // ---- main window ----
    // Shows the current values on the open settings page again.
    virtual void RefreshOptionsPage() {}
    // Reloads the network (proxy, offline mode) and automatic export parameters.
    virtual void ProxyParamsChange() {}
    virtual void UpdateColorTheme() {}
    virtual void UpdateFontSizeChange() {}
    // The window recomputes its layer-wind display; the collector marks its 1 km wind as not computed
    // and its data as new.
    virtual void UpdateMidWindCalculationMath() {}
    // The collector rebuilds its data sample and the telemetry table is refreshed.
    virtual void UpdatesdHdataHeight() {}

    // ---- services ----
    // The time service client resynchronises.
    virtual void UpdateNtp() {}
    // The updater checks for updates now.
    virtual void UpdatesChecknow() {}

    // ---- dialogs; nullopt when cancelled or not available ----
    virtual std::optional<std::string> SelectFolder(const std::string& title,
                                                    const std::string& initialFolder) {
        (void)title;
        (void)initialFolder;
        return std::nullopt;
    }
    // The archive catalogue's folder check: adds a trailing backslash and makes sure the folder exists;
    // false when it cannot be used. The default only adds the backslash.
    virtual bool ValidateDirWithSlash(std::string& dir) {
        if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
        return true;
    }
    // filter as "Excel XLSX|*.xlsx".
    virtual std::optional<std::string> SelectFile(const std::string& filter, const std::string& initialFile) {
        (void)filter;
        (void)initialFile;
        return std::nullopt;
    }
    // The save dialog of a file, same filter form.
    virtual std::optional<std::string> SelectSaveFile(const std::string& filter,
                                                      const std::string& initialFile) {
        (void)filter;
        (void)initialFile;
        return std::nullopt;
    }
    // The file-mask constructor editing the mask of one family member ("arfnmsk$" + maskName).
    virtual std::optional<std::string> EditFileMask(const std::string& maskName, const std::string& mask) {
        (void)maskName;
        (void)mask;
        return std::nullopt;
    }

    // ---- reference data ----
    // The loaded numeric table of that name, nullopt when there is none.
    virtual std::optional<TReferenceNumericTable> ReferenceTable(std::string_view name) {
        (void)name;
        return std::nullopt;
    }

    // ---- recovery start-up shortcut ----
    // Without a way to look, the shortcut counts as present, so nobody is asked to create one.
    virtual bool RecoveryShortcutExists() { return true; }
    virtual bool CreateRecoveryShortcut() { return false; }
    // The running executable (what the "never ask again" answer remembers).
    virtual std::string ExecutablePath();
};

}  // namespace qm
