// TWorkLogOptions: the recording log's settings as the built-in options hold them, and the recording
// folder option "WorkLog.RootDir" that the recording log declares.
#include "meteocore/options/WorkLogOptions.h"

#include "meteocore/config/Options.h"
#include "meteocore/options/OptionsRecords.h"

namespace qm {

// Starts the bound folder at ".\\systemlogs\\", the same text later given as the option's default,
// so the folder has that value from construction on.
TWorkLogOptions::TWorkLogOptions(TOptionsRecords& records) : r_(records), rootDir_(".\\systemlogs\\") {
    // Declares the option record bound to rootDir_ under the key "WorkLog.RootDir" and backed by
    // the store of the records, so the folder is read from and written to that store.
    DOR_WorkDir = TDynOptionRecord::Create(
        "Система/Архив/Каталоги", dotStr, rootDir_, this, "WorkLog.RootDir",
        "06|Каталог архивации системных протоколов:", "0|Архивные файлы", &r_.Store());
    DOR_WorkDir->DefaultStrVal(".\\systemlogs\\")
        .AddButton("Выбрать...",
                   [this](TDynOptionRecord& d) {
                       // Until SetSelectFolder installs a dialog, the "Выбрать..." button does
                       // nothing.
                       if (!select_) return;
                       // A cancelled dialog (nullopt) leaves the option as it is; Changed() runs
                       // only when SetValueAsString accepts the chosen text.
                       if (auto folder = select_("Выбор каталога протоколов...", rootDir_.get()))
                           if (d.SetValueAsString(*folder, false, false)) d.Changed();
                   })
        .SetOnChange([this](TDynOptionRecord&) {
            // logger_ is atomic because SetLogger may swap it at any time; with no logger
            // attached, a changed folder is only stored.
            if (TWorkLogger* log = logger_.load()) log->ApplyRootDir(rootDir_.get());
        });
    DOR_WorkDir->UpdatePtrValue();
}

TWorkLogOptions::~TWorkLogOptions() = default;

// Each getter reads the current field of the options records on every call, so the recorder sees
// edits without being notified.
bool TWorkLogOptions::TelemetryCompress() const {
    return r_.qmsl_telemetry_compress_stream;
}
bool TWorkLogOptions::FftDecim() const {
    return r_.qmsl_fft_decim;
}
uint32_t TWorkLogOptions::FftDecimStepMs() const {
    return r_.qmsl_fft_decim_step;
}
bool TWorkLogOptions::RotationEnabled() const {
    return r_.qmsl_rotation_en;
}
uint32_t TWorkLogOptions::RotationSizeMb() const {
    return r_.qmsl_rotation_size_Mb;
}
double TWorkLogOptions::RotationDays() const {
    return r_.qmsl_rotation_days;
}
bool TWorkLogOptions::DeleteIfNoStart() const {
    return r_.qmsl_delete_if_no_ly;
}

// Sets the bound value and the store key together, so RootDir() and the stored setting agree
// straight away.
void TWorkLogOptions::StoreRootDir(const std::string& dir) {
    rootDir_.set(dir);
    r_.Store().setstr("WorkLog.RootDir", dir);
}

// The stored integer "wlogging" is converted to uint32_t as it is.
uint32_t TWorkLogOptions::LogSet() const {
    return static_cast<uint32_t>(r_.Store().getint("wlogging"));
}

void TWorkLogOptions::StoreLogSet(uint32_t set) {
    r_.Store().setint("wlogging", set);
}

}  // namespace qm
