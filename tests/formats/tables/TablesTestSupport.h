// Shared helpers of the table tests: a hand-made ascent with a known start time, station and options, and
// the lines of a product's bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/formats/ProductText.h"
#include "meteocore/formats/TableText.h"
#include "tests/formats/products/ProductsTestSupport.h"
#include "tests/support/ProcessScopes.h"

namespace qm::test {

// A sounding released 05.03.2026 07:09:00 UTC from a station at 150 m (995.5 hPa, 14.5 °C, 100 %, wind
// 2 m/s from 200°), climbing 25 m a second in a standard atmosphere.
class TableSounding : public ::testing::Test {
  protected:
    void SetUp() override {
        TOptions& o = rec.options();
        o.setstr("station.descript", "Долгопрудный");
        o.setstr("station.synindex", "27612");
        o.setflo("station.lat", 55.75);
        o.setflo("station.lon", 37.5);
        o.setstr(".info.RadioZondType", "90");
        rec.mdr().FCollectStartTime = EncodeDate(2026, 3, 5) + EncodeTime(7, 9, 0, 0);
        rec.mdr().Overcast = "8/3 CL";
    }
    // Top 20 km: 795 samples, one a second.
    void MakeAscent(double top = 20000) {
        rec.Station(150, 995.5, 14.5, 100, 2, 200);
        rec.Append(StandardAscent(150, top, 25));
    }
    TTextProductSettings Settings() { return TTextProductSettings::Read(&rec.options()); }

    ScopedTimeZone utc_{"UTC0"};
    ProductRecord rec;
};

inline bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

inline std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

}  // namespace qm::test
