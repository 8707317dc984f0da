// The export counter and the update sequences of the binary message, in an INI file shared by threads and
// processes.
#include "meteocore/formats/BufrCounters.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <exception>
#include <mutex>

#include "meteocore/base/ByteStream.h"
#include "meteocore/base/IniFile.h"
#include "meteocore/base/Md5.h"
#include "meteocore/base/Paths.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {
namespace {

constexpr double kPartialTop = 100.0;  // hPa: a partial message ends here
constexpr int64_t kCounterWrap = 99999;

// The process lock and an exclusive lock on "<file>.lock", held for one read-change-write.
class CountersHold {
  public:
    explicit CountersHold(const std::filesystem::path& file) : guard_(Mutex()) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        const std::string lockName = file.string() + ".lock";
        fd_ = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~CountersHold() {
        if (fd_ >= 0) ::close(fd_);
    }
    CountersHold(const CountersHold&) = delete;
    CountersHold& operator=(const CountersHold&) = delete;

  private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

}  // namespace

std::string BufrCounterSection(double collectStartTime, bool partial) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX",
                  static_cast<unsigned long long>(std::bit_cast<uint64_t>(collectStartTime)));
    return std::string(hex) + (partial ? ".IUK" : ".IUS");
}

TBufrFingerprint BufrFingerprint(TMeteoDataRecords& mdr, bool partial) {
    const int32_t N = std::min(mdr.GetUpCount(false), mdr.Count());
    // A partial message covers the ascending samples up to the first one above 100 hPa.
    int32_t last = N;
    if (partial)
        for (int32_t i = 0; i < N; ++i)
            if (mdr.Data[static_cast<size_t>(i)].valPressure < kPartialTop) {
                last = i;
                break;
            }
    // A full message counts every point; a partial one those of ascending samples at or below 100 hPa.
    auto counts = [&](int32_t index) {
        if (!partial) return true;
        return index >= 0 && index < N && mdr.Data[static_cast<size_t>(index)].valPressure >= kPartialTop;
    };
    ByteWriter w;
    for (TSpecPointsRecords& list : mdr.SpecPoints) {
        list.Lock();
        std::vector<TSpecPoint> points;
        for (const TSpecPoint& p : list.Data)
            if (counts(p.DataIndex)) points.push_back(p);
        list.Unlock();
        w.i32(static_cast<int32_t>(points.size()));
        for (const TSpecPoint& p : points) {
            w.i32(p.DataIndex);
            w.u8(static_cast<uint8_t>(p.PointType));
            w.i32(p.Attribute);
        }
    }
    std::vector<int32_t> tropopauses;
    const int32_t tc = std::clamp<int32_t>(mdr.TropopausesCount, 0, kTropopauseSlots);
    for (int32_t i = 0; i < tc; ++i) {
        const int32_t idx = mdr.Tropopauses[static_cast<size_t>(i)].DataIndex;
        if (counts(idx)) tropopauses.push_back(idx);
    }
    w.i32(static_cast<int32_t>(tropopauses.size()));
    for (const int32_t idx : tropopauses) w.i32(idx);
    for (int32_t i = 0; i < last; ++i) {
        const zpUniPacket& s = mdr.Data[static_cast<size_t>(i)];
        w.f64(s.valPressure);
        w.f64(s.filtTEMPgrad_radc);
        w.f64(s.filtHUMpers);
        w.f64(s.VaGrad);
        w.f64(s.Vwind);
        w.f64(s.DewPoint);
    }
    return {std::to_string(w.size()) + "-md5-" + Md5HexUpper(w.data()), last};
}

std::filesystem::path TBufrCounters::DefaultFile() {
    return SysDataDir() / "workdata" / "bufrcounters.ini";
}

int64_t TBufrCounters::NextExportCounter() {
    const CountersHold hold(file_);
    int64_t value = 0;
    try {
        IniFile ini(file_);
        value = ini.ReadInteger("bufr", "bece", 0) + 1;
        if (value > kCounterWrap || value < 0) value = 0;
        ini.WriteInteger("bufr", "bece", value);
        ini.UpdateFile();
    } catch (const std::exception&) {
        // The counter reached is used even when it could not be stored.
    }
    return value;
}

int64_t TBufrCounters::UpdateSequence(const std::string& section, const TBufrFingerprint& fp) {
    const CountersHold hold(file_);
    int64_t seq = -1;
    try {
        IniFile ini(file_);
        seq = ini.ReadInteger(section, "UpdSeq", -1);
        const bool changed = ini.ReadInteger(section, "Count", -1) != fp.sampleCount ||
                             ini.ReadString(section, "ddata", "") != fp.text;
        if (changed) {
            ++seq;
            ini.WriteString(section, "ddata", fp.text);
            ini.WriteInteger(section, "Count", fp.sampleCount);
            ini.WriteInteger(section, "UpdSeq", seq);
            ini.UpdateFile();
        }
    } catch (const std::exception&) {
        // The sequence reached is used even when it could not be stored.
    }
    return seq < 0 ? 0 : seq;
}

}  // namespace qm
