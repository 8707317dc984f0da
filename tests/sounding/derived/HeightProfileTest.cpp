// The height-selected profile, the height-step table and its editing, wind gradients and layer winds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "DerivedTestSupport.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/sounding/windtables/WindLayerPerformer.h"

namespace qm::test {
namespace {

constexpr size_t kGradientSlots = std::extent_v<decltype(zpUniPacket::WindGradients)>;

class HeightProfile : public DerivedFixture {
  protected:
    HeightProfile() {
        SetPrompt(&prompt_);
        processor_->ReloadHSelectionParams();
        // No descent is ever detected: dips inside these profiles stay part of the ascent.
        options_->setflo(kOptStartupMinUpHeight, 1e6);
    }
    ~HeightProfile() override { SetPrompt(nullptr); }

    // A profile whose corrected heights are given directly (navigation is not involved), with
    // temperature and wind linear in height so interpolated values can be checked.
    void HeightsProfile(const std::vector<double>& heights) {
        data_->Zero();
        double t = 1000;
        for (double h : heights) {
            zpUniPacket p = ZeroRecord<zpUniPacket>();
            p.SRC.SpecTime = t;
            p.HeightCorrected = h;
            p.Latitude = kLat;
            p.Longitude = kLon;
            // A smoothed position at that height over the station, so recomputed geodetic values agree.
            const TEcefPoint e = GeodeticToEcef(h, kLon, kLat);
            p.filtECEF_X_m = e.X;
            p.filtECEF_Y_m = e.Y;
            p.filtECEF_Z_m = e.Z;
            p.filtTEMPgrad_radc = 20.0 - h / 100.0;
            p.Vnorth = h / 1000.0;
            p.Veast = 2.0;
            data_->AddElemData(p);
            t += 1;
        }
    }

    // The height-selected profile a full pass over data_ builds.
    int32_t ReferenceHDataCount() {
        auto ref = NewRecord();
        processor_->RecalcHData(*data_, *ref, true);
        const int32_t n = ref->Count();
        processor_->Forget(*ref);
        return n;
    }

    std::vector<std::string> Cells() {
        std::vector<std::string> out;
        for (int32_t r = 0; r < processor_->HSelRowCount(); ++r)
            out.push_back(processor_->HSelCellText(0, r) + "|" + processor_->HSelCellText(1, r));
        return out;
    }

    ScriptedPrompt prompt_;
};

TEST_F(HeightProfile, OneSamplePerLevelCrossedInterpolatedExactlyToTheLevel) {
    options_->setBoolean(kOptAgpHdata, false);  // levels in HeightCorrected
    processor_->ReloadSettings();
    // 3 m a second from 151 m to about 4300 m: 10 m levels below 4000, 100 m above.
    std::vector<double> heights;
    for (double h = 151; h < 4300; h += 3.0) heights.push_back(h);
    HeightsProfile(heights);
    processor_->RecalcHData(*data_, *hdata_, true);

    std::vector<double> expected;
    for (double level = 160; level < 4000; level += 10) expected.push_back(level);
    for (double level = 4000; level <= heights.back(); level += 100) expected.push_back(level);
    ASSERT_EQ(hdata_->Count(), static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        const zpUniPacket& p = hdata_->Data[i];
        EXPECT_NEAR(Val(p.HeightCorrected), expected[i], 1e-9);
        EXPECT_NEAR(Val(p.filtTEMPgrad_radc), 20.0 - expected[i] / 100.0, 1e-9);
        EXPECT_NEAR(Val(p.Vnorth), expected[i] / 1000.0, 1e-9);
        EXPECT_NEAR(Val(p.Vwind), std::hypot(expected[i] / 1000.0, 2.0), 1e-9);
        EXPECT_NEAR(Val(p.SRC.SpecTime), 1000 + (expected[i] - 151) / 3.0, 1e-6);
    }
    EXPECT_EQ(hdata_->Overcast, data_->Overcast);
    EXPECT_EQ(hdata_->FCollectStartTime, data_->FCollectStartTime);
}

TEST_F(HeightProfile, GeopotentialLevelsByDefault) {
    std::vector<double> heights;
    for (double h = 151; h < 2000; h += 4.0) heights.push_back(h);
    HeightsProfile(heights);
    processor_->RecalcHData(*data_, *hdata_, true);
    ASSERT_GT(hdata_->Count(), 150);
    for (zpUniPacket& p : hdata_->Data) {
        const double gp = p.Height_Geopotential();
        EXPECT_NEAR(gp, std::round(gp / 10.0) * 10.0, 1e-3);
    }
}

TEST_F(HeightProfile, IncrementalCallsBuildTheSameProfileAsOneFullPass) {
    owner_.state = dcsFly;
    std::vector<double> heights;
    for (double h = 151; h < 3000; h += 4.3) heights.push_back(h + 3.0 * std::sin(h / 50.0));
    for (double h = 3000; h > 2000; h -= 7.0) heights.push_back(h);  // and down again
    processor_->Params.FUseFallData = true;

    data_->Zero();
    for (size_t i = 0; i < heights.size(); ++i) {
        std::vector<double> part(heights.begin(), heights.begin() + static_cast<long>(i) + 1);
        zpUniPacket p = ZeroRecord<zpUniPacket>();
        p.SRC.SpecTime = 1000.0 + static_cast<double>(i);
        p.HeightCorrected = heights[i];
        p.Vnorth = 1;
        data_->AddElemData(p);
        processor_->RecalcHData(*data_, *hdata_, false);
    }
    owner_.state = dcsCompleted;
    processor_->RecalcHData(*data_, *hdata_, false);
    std::vector<zpUniPacket> incremental = hdata_->Data;

    auto other = NewRecord();
    processor_->RecalcHData(*data_, *other, true);
    ASSERT_EQ(other->Count(), static_cast<int32_t>(incremental.size()));
    for (size_t i = 0; i < incremental.size(); ++i) {
        EXPECT_EQ(Val(other->Data[i].HeightCorrected), Val(incremental[i].HeightCorrected)) << i;
        EXPECT_EQ(Val(other->Data[i].SRC.SpecTime), Val(incremental[i].SRC.SpecTime)) << i;
    }
    processor_->Forget(*other);
}

TEST_F(HeightProfile, FallDataAddsDescendingLevelsOnlyWhenEnabled) {
    options_->setBoolean(kOptAgpHdata, false);
    processor_->ReloadSettings();
    std::vector<double> heights;
    for (double h = 151; h <= 600; h += 3.0) heights.push_back(h);
    for (double h = 600; h >= 403; h -= 3.0) heights.push_back(h);
    for (double h = 403; h <= 703; h += 3.0) heights.push_back(h);  // the last sample is not offered
    HeightsProfile(heights);
    auto descending = [&] {
        int n = 0;
        for (int32_t i = 1; i < hdata_->Count(); ++i)
            if (hdata_->Data[static_cast<size_t>(i)].HeightCorrected <
                hdata_->Data[static_cast<size_t>(i) - 1].HeightCorrected)
                ++n;
        return n;
    };
    processor_->RecalcHData(*data_, *hdata_, true);
    EXPECT_EQ(descending(), 0);
    // Up to 600 and on from 610 to 700: one sample per level.
    EXPECT_EQ(hdata_->Count(), 45 + 10);
    processor_->Params.FUseFallData = true;
    processor_->RecalcHData(*data_, *hdata_, true);
    EXPECT_GE(descending(), 19);  // 590 down to 410 (and the level the descent starts from)
    for (const zpUniPacket& p : hdata_->Data)
        EXPECT_NEAR(Val(p.HeightCorrected), std::round(Val(p.HeightCorrected) / 10) * 10, 1e-9);
}

TEST_F(HeightProfile, ACrossingAtTheFirstSampleIsReportedAndDropped) {
    // With fall data the first sample sitting exactly on a level crosses it, and there is no sample below
    // it to interpolate from.
    options_->setBoolean(kOptAgpHdata, false);
    processor_->ReloadSettings();
    processor_->Params.FUseFallData = true;
    HeightsProfile({200, 203, 206, 209, 212, 215});
    processor_->RecalcHData(*data_, *hdata_, true);
    const std::string text = Utf16LeBytesToUtf8(LoadWorkLog());
    EXPECT_NE(text.find("Error interpolate data [PE:-1 HPE:0.0 CE:0 CHE:200.0 AHE:200.0], msg:"),
              std::string::npos);
    // Nothing of the failed sample is kept; the next level (210) is built from samples 3 and 4.
    ASSERT_EQ(hdata_->Count(), 1);
    EXPECT_NEAR(Val(hdata_->Data[0].HeightCorrected), 210.0, 1e-9);
}

TEST_F(HeightProfile, StepTableReloadAppliesItsRules) {
    struct Case {
        std::vector<std::pair<double, double>> stored;
        std::vector<std::string> cells;
    };
    const std::string add = std::string(kHSelAddRow) + "|" + std::string(kHSelAddRow);
    const std::string head = std::string(kHSelHeaderHeight) + "|" + std::string(kHSelHeaderStep);
    const Case cases[] = {
        {{}, {head, "4000|10", "40000|100", add}},
        {{{1000, 2}, {500, 50}}, {head, "1000|5", "1005|50", add}},  // raised, step at least 5
        {{{2000, 20}, {3000, 100}}, {head, "2000|20", "3000|100", add}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cells[1]);
        options_->setint(kOptHDataCount, static_cast<int64_t>(c.stored.size()));
        for (size_t i = 0; i < c.stored.size(); ++i) {
            options_->setflo(std::string(kOptHDataHeightTo) + std::to_string(i), c.stored[i].first);
            options_->setflo(std::string(kOptHDataStep) + std::to_string(i), c.stored[i].second);
        }
        processor_->ReloadHSelectionParams();
        EXPECT_EQ(Cells(), c.cells);
    }
}

TEST_F(HeightProfile, EditingTheStepTable) {
    std::vector<int32_t> reportedRows;
    TProfileServices services;
    services.HSelTableChanged = [&](int32_t rows) { reportedRows.push_back(rows); };
    processor_->SetServices(services);
    HeightsProfile({151, 160, 175, 190, 210});
    const std::string add = std::string(kHSelAddRow) + "|" + std::string(kHSelAddRow);
    const std::string head = std::string(kHSelHeaderHeight) + "|" + std::string(kHSelHeaderStep);
    const std::string question = std::string(kHSelDeleteCaption) + ": " + std::string(kHSelDeleteQuestion);

    // A number sets the column; the table is resorted and saved.
    processor_->SetHSelCell(*data_, *hdata_, 1, 1, "20");
    EXPECT_EQ(Cells(), (std::vector<std::string>{head, "4000|20", "40000|100", add}));
    EXPECT_EQ(options_->getflo(std::string(kOptHDataStep) + "0"), 20.0);
    EXPECT_EQ(reportedRows, std::vector<int32_t>{4});
    EXPECT_TRUE(prompt_.questions.empty());
    // HData was rebuilt with the new table.
    EXPECT_GT(hdata_->Count(), 0);
    EXPECT_EQ(hdata_->Count(), ReferenceHDataCount());

    // Adding: the typed value in its column, the other copied from the last entry.
    processor_->SetHSelCell(*data_, *hdata_, 0, 3, "1000");
    EXPECT_EQ(Cells(), (std::vector<std::string>{head, "1000|100", "4000|20", "40000|100", add}));
    EXPECT_EQ(options_->getint(kOptHDataCount), 3);
    EXPECT_EQ(hdata_->Count(), ReferenceHDataCount());

    // Text that is not a number asks; "no" keeps the row and its value.
    prompt_.answers = {false};
    processor_->SetHSelCell(*data_, *hdata_, 0, 2, "abc");
    EXPECT_EQ(prompt_.questions, std::vector<std::string>{question});
    EXPECT_EQ(Cells(), (std::vector<std::string>{head, "1000|100", "4000|20", "40000|100", add}));

    // A number below -100 asks too; "yes" moves the last entry into the row's place.
    prompt_.answers = {true};
    processor_->SetHSelCell(*data_, *hdata_, 1, 1, "-500");
    EXPECT_EQ(prompt_.questions.size(), 2u);
    EXPECT_EQ(Cells(), (std::vector<std::string>{head, "4000|20", "40000|100", add}));

    // -100 itself is kept (and a step below 5 becomes 5 on reload).
    processor_->SetHSelCell(*data_, *hdata_, 1, 1, "-100");
    EXPECT_EQ(prompt_.questions.size(), 2u);
    EXPECT_EQ(Cells(), (std::vector<std::string>{head, "4000|5", "40000|100", add}));

    // With a single entry left nothing is asked.
    prompt_.answers = {true};
    processor_->SetHSelCell(*data_, *hdata_, 0, 2, "x");
    prompt_.answers = {true};
    processor_->SetHSelCell(*data_, *hdata_, 0, 1, "x");
    EXPECT_EQ(prompt_.questions.size(), 3u);
    EXPECT_EQ(processor_->Params.HDataParams.HSelectCount(), 1);
    EXPECT_EQ(reportedRows.back(), 3);
    // Header cells and cells beyond the add row change nothing.
    const std::vector<std::string> before = Cells();
    processor_->SetHSelCell(*data_, *hdata_, 0, 0, "1");
    processor_->SetHSelCell(*data_, *hdata_, 0, 9, "1");
    EXPECT_EQ(Cells(), before);
}

// Regression: the deletion question was asked while the step table's lock was held.
TEST_F(HeightProfile, TheDeletionQuestionIsAskedWithNoLockHeld) {
    HeightsProfile({151, 160, 175, 190, 210});
    const std::string add = std::string(kHSelAddRow) + "|" + std::string(kHSelAddRow);
    const std::string head = std::string(kHSelHeaderHeight) + "|" + std::string(kHSelHeaderStep);
    struct Case {
        const char* text;
        bool answer;
        std::vector<std::string> cells;
    };
    const Case cases[] = {
        {"abc", false, {head, "4000|10", "40000|100", add}},
        {"-500", true, {head, "40000|100", add}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        options_->setint(kOptHDataCount, 0);
        processor_->ReloadHSelectionParams();
        prompt_.questions.clear();
        prompt_.locksHeldAtQuestions.clear();
        prompt_.answers = {c.answer};
        processor_->SetHSelCell(*data_, *hdata_, 0, 1, c.text);
        EXPECT_EQ(prompt_.questions.size(), 1u);
        EXPECT_EQ(prompt_.locksHeldAtQuestions, std::vector<int>{0});
        EXPECT_EQ(Cells(), c.cells);
        EXPECT_EQ(TrackedLocksHeldByThisThread(), 0);
    }
}

TEST_F(HeightProfile, AnEditWhoseTableChangedWhileAskingIsDropped) {
    HeightsProfile({151, 160, 175, 190, 210});
    const std::string add = std::string(kHSelAddRow) + "|" + std::string(kHSelAddRow);
    const std::string head = std::string(kHSelHeaderHeight) + "|" + std::string(kHSelHeaderStep);
    std::vector<int32_t> reportedRows;
    TProfileServices services;
    services.HSelTableChanged = [&](int32_t rows) { reportedRows.push_back(rows); };
    processor_->SetServices(services);
    // The options are reloaded with another table before the operator answers: the first entry is not
    // the one the operator was asked about any more.
    prompt_.whileAsking = [&] {
        options_->setint(kOptHDataCount, 3);
        for (int i = 0; i < 3; ++i) {
            options_->setflo(std::string(kOptHDataHeightTo) + std::to_string(i), 1000.0 * (i + 1));
            options_->setflo(std::string(kOptHDataStep) + std::to_string(i), 10.0);
        }
        processor_->ReloadHSelectionParams();
    };
    prompt_.answers = {true};
    processor_->SetHSelCell(*data_, *hdata_, 0, 1, "x");
    EXPECT_EQ(prompt_.questions.size(), 1u);
    EXPECT_EQ(Cells(), (std::vector<std::string>{head, "1000|10", "2000|10", "3000|10", add}));
    EXPECT_EQ(options_->getint(kOptHDataCount), 3);
    // The page is still told, so it shows the table as it is now.
    EXPECT_EQ(reportedRows, std::vector<int32_t>{5});
}

TEST_F(HeightProfile, GradientsMatchABruteForceSearchUpAndDown) {
    TWindLayerPerformer performer(*options_);
    TProfileServices services;
    services.WindLayers = &performer;
    processor_->SetServices(services);
    const std::vector<double> steps = performer.GradHeightSteps();
    ASSERT_FALSE(steps.empty());

    // Up to 6 km with wobbles, then down to 1 km: the search has to skip the whole descent.
    std::vector<double> heights;
    for (int i = 0; i < 1200; ++i) heights.push_back(150 + 5.0 * i + 20.0 * std::sin(i / 7.0));
    for (int i = 0; i < 800; ++i) heights.push_back(heights[1199] - 6.0 * i);
    HeightsProfile(heights);
    for (size_t i = 0; i < heights.size(); ++i) {
        data_->Data[i].Veast = std::sin(static_cast<double>(i) / 30.0) * 10.0;
        data_->Data[i].Vnorth = std::cos(static_cast<double>(i) / 45.0) * 8.0;
    }
    // Incrementally, sample by sample, as the collector does.
    for (int32_t i = 0; i < data_->Count(); ++i) processor_->RecalcGradientsForArray(*data_, i, 1);

    for (int32_t i = 0; i < data_->Count(); i += 7) {
        const zpUniPacket& p = data_->Data[static_cast<size_t>(i)];
        for (size_t k = 0; k < steps.size(); ++k) {
            SCOPED_TRACE(testing::Message() << i << " step " << steps[k]);
            double expected = 0;
            if (p.HeightCorrected - data_->Data[0].HeightCorrected > steps[k]) {
                expected = 1;
                for (int32_t j = i - 1; j >= 0; --j) {
                    const zpUniPacket& q = data_->Data[static_cast<size_t>(j)];
                    if (q.HeightCorrected < p.HeightCorrected - steps[k]) {
                        expected = std::hypot(p.Veast - q.Veast, p.Vnorth - q.Vnorth);
                        break;
                    }
                }
            }
            EXPECT_DOUBLE_EQ(Val(p.WindGradients[k]), expected);
        }
        for (size_t k = steps.size(); k < kGradientSlots; ++k) EXPECT_EQ(Val(p.WindGradients[k]), 0.0);
    }
}

TEST_F(HeightProfile, LayerWindsOfAConstantWind) {
    options_->setBoolean(kOptGuiHeightTeleg, true);  // layers in HeightCorrected
    processor_->ReloadSettings();
    // Wind from the north-west (blowing to the south-east) at 10 m/s.
    const double e = 10 / std::sqrt(2.0), n = -10 / std::sqrt(2.0);
    for (const zpUniPacket& p : StraightTrack(600, e, n, 5.0)) Feed(p);

    TMidWindCalculator calc;
    calc.DstBottomHeight = 500;
    calc.DstTopHeight = 2000;
    processor_->CalculateMidWind(calc, *data_);
    EXPECT_NEAR(calc.CurrentBottomHeight, 500, 3);
    EXPECT_NEAR(calc.CurrentTopHeight, 2000, 3);
    for (const TWindComplexvalue& w : {calc.Calculated, calc.Calculated1, calc.Calculated2}) {
        EXPECT_NEAR(w.Speed, 10.0, 0.02);
        EXPECT_NEAR(w.Direction, 315.0, 0.2);
    }
    // An empty layer leaves everything zero.
    calc.DstBottomHeight = 2000;
    calc.DstTopHeight = 1000;
    processor_->CalculateMidWind(calc, *data_);
    EXPECT_EQ(calc.Calculated.Speed, 0.0);
    EXPECT_EQ(calc.CurrentTopHeight, 0.0);

    // The 1-km wind over the surface: stored once the sonde is above the layer.
    options_->setint(kOpt1kmWindType, 2);
    processor_->ReloadSettings();
    const TWindComplexvalue w = processor_->get1kmWind(*data_);
    EXPECT_NEAR(w.Speed, 10.0, 0.05);
    EXPECT_NEAR(w.Direction, 315.0 * M_PI / 180.0, 0.01);
    EXPECT_TRUE(data_->wind1km_iscalc);
    EXPECT_EQ(data_->wind1km_value, w.Speed);
    data_->wind1km_value = 3;
    EXPECT_EQ(processor_->get1kmWind(*data_).Speed, 3.0);  // the stored value while it is set
}

TEST_F(HeightProfile, OneKilometreWindIsNotStoredBelowTheLayerTop) {
    for (const zpUniPacket& p : StraightTrack(100, 3, 0, 5.0)) Feed(p);  // up to about 500 m
    const TWindComplexvalue w = processor_->get1kmWind(*data_);
    EXPECT_FALSE(data_->wind1km_iscalc);
    EXPECT_GE(w.Speed, 0.0);
}

}  // namespace
}  // namespace qm::test
