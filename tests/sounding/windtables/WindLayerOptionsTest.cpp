// Tests of the wind tables in the options store: the table options, their cells, write-back and reload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindLayersTestSupport.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/OptionDescriptorList.h"
#include "meteocore/sounding/windtables/WindLayerPerformer.h"

namespace qm {
namespace {

// Prefix of every option key the performer stores; the tests build keys such as P + ".WindLimitHC"
// from it.
const std::string P = "TWindLayerPerformer";
// Position key of the page holding the speed limit table and its two buttons; page() matches it
// exactly.
const std::string kSpeedPage = "Оператор/Графики ограничения/Лимит скорости";
const std::string kGradPage = "Оператор/Графики ограничения/Лимит градиента";

// Adds lookups of the option descriptors that the performer puts on a page of the shared store.
class WindLayerOptions : public test::WindLayersTest {
  protected:
    // The descriptors of a page in list order.
    std::vector<TDynOptionRecord*> page(const std::string& positionKey) {
        // Scans every descriptor in store order while holding the list lock, and keeps those whose
        // PositionKey equals the page key.
        std::vector<TDynOptionRecord*> out;
        TDorListLock lock(opt());
        for (int32_t i = 0; i < opt().DorCount(); ++i)
            if (TDynOptionRecord* d = opt().DorGet(i); d->PositionKey == positionKey) out.push_back(d);
        return out;
    }
    // The first descriptor of the page, which the first test shows is the table option. It throws
    // on an empty page, so a missing table fails the test with a message instead of dereferencing
    // nothing.
    TDynOptionRecord& table(const std::string& positionKey) {
        const std::vector<TDynOptionRecord*> p = page(positionKey);
        if (p.empty()) throw std::runtime_error("no table option on " + positionKey);
        return *p.front();
    }
};

// Each page holds three descriptors in order: the table, a save button and a load button. The
// counts include one fixed header row and column, so 22 x 9 is 21 heights by 8 sectors and 52 x 5
// is 51 heights by 4 gradient steps.
TEST_F(WindLayerOptions, DeclaresTheTwoTablesEachWithItsTwoButtons) {
    TWindLayerPerformer& w = make();
    struct Expect {
        const std::string& page;
        const char* key;
        const char* caption;
        int32_t rows, cols;
    };
    // Each Expect is copied by value, but its page field refers to the namespace constants, which
    // outlive the loop.
    for (const Expect e :
         {Expect{kSpeedPage, "limits.tables.W", "3|Таблица графика лимита скорости ветра:", 22, 9},
          Expect{kGradPage, "limits.tables.G", "3|Таблица графика лимита градиента скорости ветра", 52, 5}}) {
        SCOPED_TRACE(e.key);
        const std::vector<TDynOptionRecord*> p = page(e.page);
        ASSERT_EQ(p.size(), 3u);
        EXPECT_EQ(p[0]->OptionName, e.key);
        EXPECT_EQ(p[0]->ValueType, dotTable);
        EXPECT_EQ(p[0]->caption, e.caption);
        EXPECT_EQ(p[0]->TableRowsCount, e.rows);
        EXPECT_EQ(p[0]->TableColumnsCount, e.cols);
        EXPECT_EQ(p[0]->TableFixedRowsCount, 1);
        EXPECT_EQ(p[0]->TableFixedColumnsCount, 1);
        EXPECT_EQ(p[1]->caption, "4|Сохранить в текстовый файл...");
        EXPECT_EQ(p[2]->caption, "5|Загрузить из текстового файла...");
        for (const TDynOptionRecord* d : p) {
            EXPECT_EQ(d->GroupName, "1|");
            EXPECT_EQ(d->Owner, &w);
        }
        for (const TDynOptionRecord* d : {p[1], p[2]}) {
            EXPECT_EQ(d->OptionName, "button");
            EXPECT_EQ(d->ValueType, dotButton);
        }
    }
    // Destroying the performer must also remove its descriptors from the store, so the page lookup
    // comes back empty.
    performer_.reset();
    EXPECT_TRUE(page(kSpeedPage).empty()) << "the options leave the store with the performer";
}

// Speed rows are 1000 m apart from 0 (row 21 gives 20000), and gradient rows are 500 m apart (row
// 51 gives 25000). Cells outside the table, such as column 9, row 22, column -1 or gradient column
// 5, read as empty text.
TEST_F(WindLayerOptions, CellTextsOfBothTables) {
    make();
    TDynOptionRecord& speed = table(kSpeedPage);
    TDynOptionRecord& grad = table(kGradPage);
    struct Case {
        TDynOptionRecord* t;
        int32_t col, row;
        const char* comma;
        const char* point;
    };
    for (const Case c : {
             Case{&speed, 0, 0, "Высота\\напр-ие", "Высота\\напр-ие"},
             {&speed, 1, 0, "0±22,5°", "0±22.5°"},
             {&speed, 2, 0, "45±22,5°", "45±22.5°"},
             {&speed, 8, 0, "315±22,5°", "315±22.5°"},
             {&speed, 0, 1, "0", "0"},
             {&speed, 0, 21, "20000", "20000"},
             {&speed, 3, 4, "0", "0"},
             {&speed, 9, 0, "", ""},
             {&speed, 0, 22, "", ""},
             {&speed, -1, 1, "", ""},
             {&grad, 0, 0, "Высота\\Градиент", "Высота\\Градиент"},
             {&grad, 1, 0, "м/с на 500 м", "м/с на 500 м"},
             {&grad, 4, 0, "м/с на 3000 м", "м/с на 3000 м"},
             {&grad, 0, 2, "500", "500"},
             {&grad, 0, 51, "25000", "25000"},
             {&grad, 5, 0, "", ""},
         }) {
        SCOPED_TRACE(c.t->OptionName + " col " + std::to_string(c.col) + " row " + std::to_string(c.row));
        // The separator is process-wide. Switching it before each read shows the cell text is
        // formatted when it is read, and only the fractional sector half-widths change with it.
        SetDecimalSeparator(',');
        EXPECT_EQ(c.t->GetTablevalue(c.col, c.row), c.comma);
        SetDecimalSeparator('.');
        EXPECT_EQ(c.t->GetTablevalue(c.col, c.row), c.point);
    }
}

// With 16 sectors each one is 22.5° wide, so the half-width 11.25 prints as "11,3", and the
// centres 22.5 and 67.5 print as 23 and 68.
TEST_F(WindLayerOptions, SectorHeadersRoundHalvesAwayFromZero) {
    // 16 sectors: centres 0, 22.5, 45 …, half width 11.25.
    opt().setint(P + ".WindLimitWC", 16);
    TWindLayerPerformer& w = make();
    EXPECT_EQ(w.LimitsCellText(1, 0), "0±11,3°");
    EXPECT_EQ(w.LimitsCellText(2, 0), "23±11,3°");
    EXPECT_EQ(w.LimitsCellText(4, 0), "68±11,3°");
}

// One edited cell rewrites the whole stored table (the counts and every height and sector) and
// fires the recalc hook once per accepted edit.
TEST_F(WindLayerOptions, SettingACellWritesTheWholeTableBack) {
    TWindLayerPerformer& w = make();
    TDynOptionRecord& speed = table(kSpeedPage);

    // Cell (col, row) is stored as index(row-1).lim(col-1), so (1,2) lands in index1.lim0. The
    // same value then reads back with the fixture's ','.
    speed.SetTablevalue(1, 2, "12.5");
    EXPECT_EQ(w.LimitsCellText(1, 2), "12,5");
    EXPECT_EQ(opt().getflo(P + ".WindLimitH.index1.lim0"), 12.5);
    // The write-back stores all 21 rows and 8 sectors, up to the last row index20 at 20000 m and
    // its eighth sector lim7.
    EXPECT_EQ(opt().getint(P + ".WindLimitHC"), 21);
    EXPECT_EQ(opt().getint(P + ".WindLimitWC"), 8);
    EXPECT_EQ(opt().getflo(P + ".WindLimitH.index20.h"), 20000);
    EXPECT_TRUE(opt().FindRecord(P + ".WindLimitH.index20.lim7").has_value());
    EXPECT_EQ(recalcs_, 1);

    // A comma is accepted on input even while the current separator is '.'; (2,2) maps to
    // index1.lim1.
    speed.SetTablevalue(2, 2, "13,25");
    EXPECT_EQ(opt().getflo(P + ".WindLimitH.index1.lim1"), 13.25);
    EXPECT_EQ(recalcs_, 2);

    struct Ignored {
        int32_t col, row;
        const char* text;
        const char* what;
    };
    // None of these writes may change the edited cell, the height column or the sector header, and
    // none may fire the recalc hook, so recalcs_ stays at 2.
    for (const Ignored c : {Ignored{1, 2, "abc", "not a number"},
                            {1, 2, "", "empty"},
                            {1, 2, "1.2.3", "two separators"},
                            {0, 2, "5000", "a row height"},
                            {1, 0, "7", "a sector header"},
                            {9, 2, "7", "past the last sector"},
                            {1, 22, "7", "past the last row"}}) {
        SCOPED_TRACE(c.what);
        speed.SetTablevalue(c.col, c.row, c.text);
        EXPECT_EQ(w.LimitsCellText(1, 2), "12,5");
        EXPECT_EQ(w.LimitsCellText(0, 2), "1000");
        EXPECT_EQ(w.LimitsCellText(1, 0), "0±22,5°");
        EXPECT_EQ(recalcs_, 2);
    }

    // Gradient cell (2,4) maps to index3.lim1, and its row height is 500 * 3 = 1500, so the lookup
    // for step 1 at 1500 m returns the new value.
    table(kGradPage).SetTablevalue(2, 4, "0.75");
    EXPECT_EQ(w.GetWindLimitByHeight(1, 1500), 0.75);
    EXPECT_EQ(opt().getflo(P + ".GradLimitH.index3.lim1"), 0.75);
    EXPECT_EQ(opt().getflo(P + ".GradLimitH.index3.h"), 1500);
    EXPECT_EQ(opt().getint(P + ".GradHeightCountv2"), 51);
    EXPECT_EQ(opt().getint(P + ".GradDeltaHeight"), 4);
    EXPECT_EQ(opt().getflo(P + ".hdeight2"), 2000);
    EXPECT_EQ(recalcs_, 3);
}

// Cells written through the performer and the edited forecast points must survive Resaveoptions, a
// reopened store and a freshly built performer.
TEST_F(WindLayerOptions, TablesAndForecastSurviveASavedStore) {
    {
        TWindLayerPerformer& w = make();
        w.SetLimitsCell(3, 5, "17,5");
        w.SetLimitsCell(8, 21, "40");
        w.SetGradCell(4, 51, "9.5");
        std::vector<TPrognozPoint> points = w.PrognozPoints();
        // The fields are in the order Height, Temp, Hum, Wind, WindDir, as the checks after the
        // reload read them.
        points[1] = {1200, -3.5, 71, 8, 250};
        points.resize(5);
        w.SetPrognozPoints(points);
        // Writes the points to the "prognoz" keys: the count, then for each index the height plus
        // the wind speed, wind direction, temperature and humidity values.
        w.ResavePrognozLine();
        EXPECT_EQ(opt().getint("prognoz.count"), 5);
        EXPECT_EQ(opt().getflo("prognoz.height1"), 1200);
        EXPECT_EQ(opt().getflo("prognozWS.value1"), 8);
        EXPECT_EQ(opt().getflo("prognozWD.value1"), 250);
        EXPECT_EQ(opt().getflo("prognozT.value1"), -3.5);
        EXPECT_EQ(opt().getflo("prognozH.value1"), 71);
        ASSERT_TRUE(opt().Resaveoptions());
    }
    // Drops the performer and the store, then reads the store back from the saved data root.
    openStore();
    TWindLayerPerformer& w = make();
    EXPECT_EQ(w.LimitsCellText(3, 5), "17,5");
    EXPECT_EQ(w.LimitsCellText(8, 21), "40");
    EXPECT_EQ(w.GradCellText(4, 51), "9,5");
    // 4000 m is row 5, and 90° falls in the sector centred on 90 (column 3), so the lookup returns
    // the 17.5 written to (3,5) before the reload.
    EXPECT_EQ(w.GetWindLimitByAngle(4000, test::Rad(90)), 17.5);
    const std::vector<TPrognozPoint> points = w.PrognozPoints();
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(points[1].Height, 1200);
    EXPECT_EQ(points[1].Temp, -3.5);
    EXPECT_EQ(points[1].Hum, 71);
    EXPECT_EQ(points[1].Wind, 8);
    EXPECT_EQ(points[1].WindDir, 250);
    EXPECT_EQ(points[4].Height, 4000);
}

// The table options take their sizes from the store when remade: 5 heights give 6 rows, 4 sectors
// give 5 columns with 45° half-widths, and GradDeltaHeight 2 gives 3 gradient columns.
TEST_F(WindLayerOptions, RemakingFromTheStoreResizesTheTableOptions) {
    TWindLayerPerformer& w = make();
    opt().setint(P + ".WindLimitHC", 5);
    opt().setint(P + ".WindLimitWC", 4);
    opt().setint(P + ".GradDeltaHeight", 2);
    w.RemakeLimitsTable();
    w.RemakeGradTable();
    EXPECT_EQ(table(kSpeedPage).TableRowsCount, 6);
    EXPECT_EQ(table(kSpeedPage).TableColumnsCount, 5);
    EXPECT_EQ(table(kGradPage).TableColumnsCount, 3);
    EXPECT_EQ(w.LimitsCellText(1, 0), "0±45,0°");
}

}  // namespace
}  // namespace qm
