// Time profiles of the flight simulator: look-up with interpolation and loading from a sounding.
#include "meteocore/operatorlogic/SimProfiles.h"

#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "meteocore/sounding/records/UniPacket.h"

namespace qm {

namespace {
// When the vector is full, its capacity grows by this many elements at a time.
constexpr size_t kProfileGrowth = 1000;
}

// vector::clear keeps the capacity. The search index goes back to the start, so the next look-up
// cannot begin from a stale bracket.
void TProfileRecords::Clear() {
    Elements.clear();
    searchIndex_ = 0;
}

void TProfileRecords::Add(double time, double value) {
    if (Elements.size() == Elements.capacity()) Elements.reserve(Elements.size() + kProfileGrowth);
    Elements.push_back({time, value});
}

double TProfileRecords::ValueAt(double time) {
    const size_t n = Elements.size();
    if (n == 0) return 0;
    if (n == 1) return Elements.front().Value;
    if (time <= Elements.front().Time) return Elements.front().Value;
    if (time >= Elements.back().Time) return Elements.back().Value;
    // The saved index is capped at n-2 so that i+1 is always a valid element.
    size_t i = searchIndex_ < n - 1 ? searchIndex_ : n - 2;
    // Move the bracket [i, i+1] until it holds the time.
    while (i > 0 && Elements[i].Time > time) --i;
    while (i + 2 < n && Elements[i + 1].Time < time) ++i;
    // Example: with times 0, 10, 20, 30, a saved index of 0 and time 25, the forward loop moves i
    // to 2. The bracket is then [20, 30], and the index is kept for the next call.
    searchIndex_ = i;
    const TProfileElement& a = Elements[i];
    const TProfileElement& b = Elements[i + 1];
    // Two elements at the same time would divide by zero, so the later value is taken.
    if (b.Time == a.Time) return b.Value;
    return a.Value + (b.Value - a.Value) * (time - a.Time) / (b.Time - a.Time);
}

TProfileLoadError LoadProfilesFromSamples(const std::vector<zpUniPacket>& samples,
                                          const TProfileLoadChoice& choice, TSimProfiles& profiles) {
    const size_t count = samples.size();
    // Checked before any profile is cleared, so a refused load leaves every profile as it was.
    if (count < kSimMinSamples) return std::string(kSimMsgTooFewSamples);
    struct Target {
        bool chosen;
        TProfileRecords* profile;
        double (*value)(const zpUniPacket&);
    };
    // The coordinates choice drives latitude and longitude together. Profiles that are not chosen
    // keep their elements.
    const Target targets[] = {
        {choice.height, &profiles.HeightProfile, [](const zpUniPacket& p) { return p.HeightWgs84; }},
        {choice.coordinates, &profiles.HorCoordsLatProfile, [](const zpUniPacket& p) { return p.Latitude; }},
        {choice.coordinates, &profiles.HorCoordsLonProfile, [](const zpUniPacket& p) { return p.Longitude; }},
        {choice.temperature, &profiles.TemperatureProfile,
         [](const zpUniPacket& p) { return p.filtTEMPgrad_src; }},
        {choice.humidity, &profiles.HumidityProfile, [](const zpUniPacket& p) { return p.filtHUMpers; }},
    };
    const double first = samples.front().SRC.SpecTime;
    const double last = samples.back().SRC.SpecTime;
    for (const Target& t : targets) {
        if (!t.chosen) continue;
        t.profile->Clear();
        for (size_t i = 0; i < count; ++i) {
            // Reversed, the last sample is flown first at time 0. Sample times 100, 110, 130 give
            // 0, 20, 30 reversed, against 0, 10, 30 forward.
            const zpUniPacket& p = choice.reverse ? samples[count - 1 - i] : samples[i];
            // Forward times count from the first sample: seconds of the day would keep the flight on
            // its first values for hours of simulation.
            const double time = choice.reverse ? last - p.SRC.SpecTime : p.SRC.SpecTime - first;
            t.profile->Add(time, t.value(p));
        }
    }
    return {};
}

TProfileLoadError LoadProfilesFromQmdf(const std::filesystem::path& file, TOptions* options,
                                       const TProfileLoadChoice& choice, TSimProfiles& profiles) {
    // The import fills a records object local to this call, built with the caller's options.
    TMeteoRecordsEnv env;
    env.Options = options;
    TMeteoDataRecords mdr(&env);
    mdr.Init();
    TMakeTelegrammParams params;
    const TQmdfImportResult r = QmdfImportFile(mdr, file, params);
    // Every import failure gives the same open-failed message.
    if (!r.Ok) return std::string(kSimMsgOpenFailed);
    std::vector<zpUniPacket> samples;
    {
        // The samples are copied while the lock is held and turned into profiles after it is
        // released.
        TMeteoDataRecordsLock lock(mdr);
        samples = mdr.Data;
    }
    return LoadProfilesFromSamples(samples, choice, profiles);
}

}  // namespace qm
