// The five time profiles the flight simulator flies (height, latitude, longitude, temperature, humidity)
// and their loading from a sounding's samples or an archive file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class TOptions;
struct zpUniPacket;

inline constexpr std::string_view kSimMsgOpenFailed = "Не удалось открыть файл.";
inline constexpr std::string_view kSimMsgTooFewSamples = "Подозрительно мало данных.";
// Fewer samples than this are refused.
inline constexpr size_t kSimMinSamples = 4;

struct TProfileElement {
    double Time;  // seconds
    double Value;
};

// One profile: (time, value) pairs in time order, with the last bracket found kept for the next look-up.
class TProfileRecords {
  public:
    explicit TProfileRecords(std::string name) : ProfileName(std::move(name)) {}

    void Clear();
    void Add(double time, double value);
    size_t ElementsCount() const { return Elements.size(); }
    // The value at a time: linear between the elements that bracket it, the end values outside, 0 when
    // empty. The search starts where the last one ended, so stepping forward or back costs little.
    double ValueAt(double time);

    std::string ProfileName;
    std::vector<TProfileElement> Elements;

  private:
    size_t searchIndex_ = 0;
};

struct TSimProfiles {
    TProfileRecords HeightProfile{"Высота (м)"};
    TProfileRecords HorCoordsLatProfile{"Широта (град)"};
    TProfileRecords HorCoordsLonProfile{"Долгота (град)"};
    TProfileRecords TemperatureProfile{"Темп (гр.Ц)"};
    TProfileRecords HumidityProfile{"Отн. влажн.(%)"};
};

// Which profiles a load replaces, and whether the flight is flown backwards (landing first).
struct TProfileLoadChoice {
    bool reverse = false;
    bool height = true;
    bool coordinates = true;
    bool temperature = true;
    bool humidity = true;
};

// Empty when loaded, else the operator's message.
using TProfileLoadError = std::string;

// Refills the chosen profiles from the samples. Times start at 0 at the first sample flown.
TProfileLoadError LoadProfilesFromSamples(const std::vector<zpUniPacket>& samples,
                                          const TProfileLoadChoice& choice, TSimProfiles& profiles);
// Reads an archive file with the archive format's default parameters and loads its samples.
TProfileLoadError LoadProfilesFromQmdf(const std::filesystem::path& file, TOptions* options,
                                       const TProfileLoadChoice& choice, TSimProfiles& profiles);

}  // namespace qm
