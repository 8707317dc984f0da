// The common ground of the significant-point finder: its settings, what a pass reads of a sample, the line
// deviation, the criteria in force and the point tags.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

class TOptions;

// The four lists of a record and the value each one follows.
inline constexpr int kListTemperature = 0;
inline constexpr int kListHumidity = 1;
inline constexpr int kListWindSpeed = 2;
inline constexpr int kListWindDirection = 3;

// Search methods ("SpecPoints.fm"); any other value searches nothing.
inline constexpr int64_t kFinderMethodGradientChange = 0;
inline constexpr int64_t kFinderMethodExtremes = 1;
inline constexpr int64_t kFinderMethodMinimal = 2;

// Keys of the finder's options.
inline constexpr std::string_view kOptSpecpointsMethod = "SpecPoints.fm";
inline constexpr std::string_view kOptSpecTempErr = "SpecPointes.TempErr";
inline constexpr std::string_view kOptSpecHumiErr = "SpecPointes.HymiErr";
inline constexpr std::string_view kOptSpecSpeedErr = "SpecPointes.SpeedErr";
inline constexpr std::string_view kOptSpecDirErr = "SpecPointes.DirErr";
inline constexpr std::string_view kOptSpecIsotherm = "SpecPointes.Isoterm";
inline constexpr std::string_view kOptSpecIsothermMinHeight = "SpecPointes.isomh";
inline constexpr std::string_view kOptSpecTempErrAbove = "SpecPointes.TempErr_atp";
inline constexpr std::string_view kOptSpecHumiErrAbove = "SpecPointes.HymiErr_atp";
inline constexpr std::string_view kOptSpecSpeedErrAbove = "SpecPointes.SpeedErr_atp";
inline constexpr std::string_view kOptSpecDirErrAbove = "SpecPointes.DirErr_atp";
inline constexpr std::string_view kOptSpecIsothermAbove = "SpecPointes.Isoterm_atp";
inline constexpr std::string_view kOptSpecIsothermMinHeightAbove = "SpecPointes.isomhatp";

// The criterion a pass placed a point by, kept in the point's Attribute.
namespace spec_tag {
inline constexpr int32_t kNone = 0;
inline constexpr int32_t kFirstSample = 1;
inline constexpr int32_t kExtremum = 2;          // also the last sample and a collapsed or ended isotherm
inline constexpr int32_t kIsothermSecond = 3;    // still inside the band of the candidate's first point
inline constexpr int32_t kIsothermFirst = 4;     // also the tropopause entered by the temperature pass
inline constexpr int32_t kIsothermLast = 5;      // last point inside an accepted isotherm
inline constexpr int32_t kIsothermRestored = 6;  // restoration inside an accepted isotherm
inline constexpr int32_t kLineMiss = 7;          // the straight line from the last point missed a sample
inline constexpr int32_t kLocalMaximum = 8;
inline constexpr int32_t kLocalMinimum = 9;
inline constexpr int32_t kSaturated = 10;      // humidity reached 99.5 %
inline constexpr int32_t kSaturationEnd = 11;  // last saturated sample before the humidity fell
}  // namespace spec_tag

// Holds a list's lock for a scope (the lock is recursive, so a pass may call helpers that take it again).
class TSpecListLock {
  public:
    explicit TSpecListLock(TSpecPointsRecords& list) : list_(list) { list_.Lock(); }
    ~TSpecListLock() { list_.Unlock(); }
    TSpecListLock(const TSpecListLock&) = delete;
    TSpecListLock& operator=(const TSpecListLock&) = delete;

  private:
    TSpecPointsRecords& list_;
};

// The finder's options, read once per search. Without an options store every value is its default.
struct TFinderSettings {
    int64_t method = kFinderMethodExtremes;
    std::array<double, kSpecPointListCount> below = {0.9, 15, 5, 10};  // criteria by list
    std::array<double, kSpecPointListCount> above = {2, 15, 5, 10};    // the same above the tropopause
    double isothermBand = 1;                                           // °C
    double isothermMinHeight = 150;                                    // m
    double isothermBandAbove = 1;
    double isothermMinHeightAbove = 150;
    double firstHalfCompleteHeight = 100;  // hPa
    int64_t flyType = sftBaloonSonde;
    bool heightTelegGraphics = false;  // HeightForGraph is HeightCorrected (else geopotential)

    static TFinderSettings Read(TOptions* options);
    // The option value of a list's criterion below or above the tropopause; 9999 for other kinds.
    double Criterion(int kind, bool aboveTropopause) const;
};

// |ya + (hi − ha)·(yb − ya)/(hb − ha) − yi|: how far yi misses the straight line through (ha, ya) and
// (hb, yb). A flat line (ya = yb) gives |ya − yi| whatever the heights. Two ends at one height make a
// vertical segment: a value between its ends lies on it, another misses by its distance to the nearer end.
double LineDeviation(double ya, double yb, double ha, double hb, double hi, double yi);

// What a pass of the finder reads of one record: the samples, their values and heights, the criteria in
// force and the collector's state when the record is the collector's own. The caller holds the record's
// profile lock for the life of the view.
class TFinderView {
  public:
    TFinderView(TMeteoDataRecords& mdr, const TFinderSettings& settings);

    TMeteoDataRecords& Records() const { return mdr_; }
    const TFinderSettings& Settings() const { return settings_; }
    TSpecPointsRecords& List(int id) const { return mdr_.SpecPoints[static_cast<size_t>(id)]; }
    zpUniPacket& Sample(int32_t i) const { return mdr_.Data[static_cast<size_t>(i)]; }
    int32_t Count() const { return mdr_.Count(); }

    // The list's value of a sample (see TMeteoDataRecords::GetSPRDataRecord).
    double Value(int kind, int32_t i) const { return TMeteoDataRecords::GetSPRDataRecord(Sample(i), kind); }
    double H(int32_t i) const { return Sample(i).HeightCorrected; }
    double HF(int32_t i) const { return Sample(i).HeightForGraph(settings_.heightTelegGraphics); }
    double P(int32_t i) const { return Sample(i).valPressure; }

    // Deviation of sample i from the line through samples a and b, in the list's value and HeightCorrected.
    double Deviation(int kind, int32_t a, int32_t b, int32_t i) const {
        return LineDeviation(Value(kind, a), Value(kind, b), H(a), H(b), H(i), Value(kind, i));
    }

    // A sample higher than the first tropopause (by more than 1 cm).
    bool AboveFirstTropopause(int32_t i) const;
    // The criterion of a list at sample i: its option above or below the first tropopause.
    double CriterionAt(int kind, int32_t i) const {
        return settings_.Criterion(kind, AboveFirstTropopause(i));
    }

    // The number of samples the finder may use (ascending samples outside the smoothing window; a
    // dropsonde's only once the collector has reversed them at completion).
    int32_t FinderSampleCount() const;
    bool IsCollectorsOwn() const { return mdr_.Owner() != nullptr; }
    // The collector's own record after the balloon burst or the flight ended.
    bool FlightEnding() const;
    // The collector's own record of a completed flight.
    bool FlightCompleted() const;
    bool CollectorFlying() const;

  private:
    TMeteoDataRecords& mdr_;
    const TFinderSettings& settings_;
};

// The temperature criterion at sample `Index` as seen from point `specpointIndexAfter` of list 0, with the
// isotherm band and least isotherm thickness that go with it: the set above the tropopause applies only
// when the sample is above the first tropopause, the list holds at least 2 points, the temperature pass has
// entered a tropopause and that point is not the tropopause itself.
double GetCriteriaAsTemp(const TFinderView& view, int32_t specpointIndexAfter, int32_t Index,
                         double& IsotermCriteria, double& IsotermCriteriaH);

}  // namespace qm
