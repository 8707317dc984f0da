// TWorkLogOptions: the recording log's settings as the built-in options hold them, and the recording
// folder option "WorkLog.RootDir" that the recording log declares.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/runtime/WorkLogger.h"

namespace qm {

class TOptionsRecords;

class TWorkLogOptions final : public IWorkLoggerSettings {
  public:
    using TSelectFolder =
        std::function<std::optional<std::string>(const std::string& title, const std::string& current)>;

    // Declares "WorkLog.RootDir" (page "Система/Архив/Каталоги") with the store of `records`.
    explicit TWorkLogOptions(TOptionsRecords& records);
    ~TWorkLogOptions() override;
    TWorkLogOptions(const TWorkLogOptions&) = delete;
    TWorkLogOptions& operator=(const TWorkLogOptions&) = delete;

    // The recorder a changed folder applies to (a new file there); null detaches it.
    void SetLogger(TWorkLogger* logger) { logger_.store(logger); }
    // The folder dialog of the option's button; none without an interface.
    void SetSelectFolder(TSelectFolder select) { select_ = std::move(select); }

    bool TelemetryCompress() const override;
    bool FftDecim() const override;
    uint32_t FftDecimStepMs() const override;
    bool RotationEnabled() const override;
    uint32_t RotationSizeMb() const override;
    double RotationDays() const override;
    bool DeleteIfNoStart() const override;
    std::string RootDir() const override { return rootDir_.get(); }
    void StoreRootDir(const std::string& dir) override;
    uint32_t LogSet() const override;
    void StoreLogSet(uint32_t set) override;

  private:
    TOptionsRecords& r_;
    TBoundString rootDir_;
    std::unique_ptr<TDynOptionRecord> DOR_WorkDir;
    std::atomic<TWorkLogger*> logger_{nullptr};
    TSelectFolder select_;
};

}  // namespace qm
