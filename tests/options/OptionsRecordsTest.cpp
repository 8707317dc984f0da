// Tests of the built-in options: the declared pages, groups, captions and defaults against an independent
// transcription, the start-up steps, the station coordinates in three notations, the degree texts, the
// options check notifications, the METEO tables and the handlers, and the settings export of them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "../config/DescriptorTestSupport.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/SettingsXmlExport.h"
#include "meteocore/options/OptionsRecords.h"
#include "meteocore/sounding/math/Mathematics.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::DescriptorTest;

// Records what the options ask of the program and answers the dialogs as told.
class FakeHost final : public IOptionsRecordsHost {
  public:
    // Each host request appends a short tag to calls, so tests can check which requests were made
    // and in what order. Dialog answers come from the public fields set by the test.
    void RefreshOptionsPage() override { calls.push_back("refresh"); }
    void ProxyParamsChange() override { calls.push_back("proxy"); }
    void UpdateColorTheme() override { calls.push_back("theme"); }
    void UpdateFontSizeChange() override { calls.push_back("font"); }
    void UpdateMidWindCalculationMath() override { calls.push_back("midwind"); }
    void UpdatesdHdataHeight() override { calls.push_back("hdata"); }
    void UpdateNtp() override { calls.push_back("ntp"); }
    void UpdatesChecknow() override { calls.push_back("update"); }
    // Logs the title and initial folder. An empty folder answer stands for a cancelled dialog.
    std::optional<std::string> SelectFolder(const std::string& title, const std::string& initial) override {
        calls.push_back("folder:" + title + ":" + initial);
        return folder;
    }
    // Appends a backslash to the folder in place whatever the answer. The stored path therefore
    // ends in "\\" when accepted, and folderUsable false makes the option refuse the choice.
    bool ValidateDirWithSlash(std::string& dir) override {
        dir += "\\";
        return folderUsable;
    }
    // Logs the filter and initial file. An empty file answer stands for a cancelled dialog.
    std::optional<std::string> SelectFile(const std::string& filter, const std::string& initial) override {
        calls.push_back("file:" + filter + ":" + initial);
        return file;
    }
    // Logs the mask's name and current mask, and answers with newMask.
    std::optional<std::string> EditFileMask(const std::string& maskName, const std::string& mask) override {
        calls.push_back("mask:" + maskName + ":" + mask);
        return newMask;
    }
    // Logs the requested table name and returns whatever table the test put in table.
    std::optional<TReferenceNumericTable> ReferenceTable(std::string_view name) override {
        calls.push_back("table:" + std::string(name));
        return table;
    }
    // Not logged, so options checks leave calls unchanged while still seeing this answer.
    bool RecoveryShortcutExists() override { return shortcutExists; }
    bool CreateRecoveryShortcut() override {
        calls.push_back("shortcut");
        return true;
    }
    // A fixed path. Refusing the recovery shortcut stores it under "#UCN:ShellLink".
    std::string ExecutablePath() override { return "/opt/qmeteo/qmeteo"; }

    // True if the tag was logged at any position.
    bool has(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    std::vector<std::string> calls;
    std::optional<std::string> folder;
    bool folderUsable = true;
    std::optional<std::string> file;
    std::optional<std::string> newMask;
    std::optional<TReferenceNumericTable> table;
    bool shortcutExists = true;
};

// The notification strip: keeps what was added and lets a test press the buttons.
class FakeSink final : public INotifySink {
  public:
    // One notification as added. Its buttons start empty and are filled in later by
    // ModifyNotifyActions.
    struct Note {
        std::string caption, text, icon;
        int32_t priority = 0;
        uint32_t flags = 0;
        TNotifySinkActions actions;
    };
    // UIDs start at 1: the returned UID is the new count, so UID n lives in notes[n - 1].
    int32_t AddNotify(const std::string& Caption, const std::string& Text, const std::string& IconName,
                      int32_t priority, uint32_t flags) override {
        notes.push_back({Caption, Text, IconName, priority, flags, {}});
        return static_cast<int32_t>(notes.size());
    }
    // A null action list clears the buttons. An unknown UID makes at() throw.
    void ModifyNotifyActions(int32_t UID, const TNotifySinkActions* ActList) override {
        notes.at(static_cast<size_t>(UID - 1)).actions = ActList != nullptr ? *ActList : TNotifySinkActions{};
    }
    void ModifyNotifyText(int32_t UID, const std::string& Text) override {
        notes.at(static_cast<size_t>(UID - 1)).text = Text;
    }
    // closes keeps the last timeout per UID. DoClose records 1, so an immediate close can be told
    // apart from a timed one such as 100.
    void SetCloseTimeout(int32_t UID, int64_t TimeoutMS, bool) override { closes[UID] = TimeoutMS; }
    void DoClose(int32_t UID) override { closes[UID] = 1; }

    // Presses the button with that caption on notification UID.
    void press(int32_t UID, const std::string& caption) {
        // Calls the button's callback with its own param and the UID, as the strip would.
        for (const TNotifySinkAction& a : notes.at(static_cast<size_t>(UID - 1)).actions)
            if (a.Caption == caption) return a.CallBack(a.param, UID);
        // An unknown caption fails the test but lets it continue.
        ADD_FAILURE() << "no button " << caption;
    }
    std::vector<std::string> captionsOf(int32_t UID) const {
        std::vector<std::string> out;
        for (const TNotifySinkAction& a : notes.at(static_cast<size_t>(UID - 1)).actions)
            out.push_back(a.Caption);
        return out;
    }

    std::vector<Note> notes;
    std::map<int32_t, int64_t> closes;
};

// Builds the records only when make() is called, so a test can write store values first and see
// how start-up treats them.
class BuiltinOptions : public DescriptorTest {
  protected:
    // Drops the records before host_, sink_ and the base fixture's store go away, because the
    // records were given pointers to all three.
    ~BuiltinOptions() override { records_.reset(); }

    // Calling make() again replaces the previous records. The notification sink is attached after
    // construction.
    TOptionsRecords& make() {
        records_ = std::make_unique<TOptionsRecords>(&opt(), &host_);
        records_->SetNotifySink(&sink_);
        return *records_;
    }

    // The descriptor of a key (the first one for "button"), null when none.
    TDynOptionRecord* dor(std::string_view key, std::string_view page = {}) {
        // Matches the key and, when a page is given, the PositionKey. "button" is declared on
        // several pages, so the page picks which one.
        for (const auto& d : records_->Descriptors())
            if (d->OptionName == key && (page.empty() || d->PositionKey == page)) return d.get();
        // Null rather than an exception, so tests can assert that a descriptor is absent.
        return nullptr;
    }

    FakeHost host_;
    FakeSink sink_;
    std::unique_ptr<TOptionsRecords> records_;
};

// ---- declarations ----

// Transcribed from the settings tables, one or more options from every page; caption null where the
// tables give none. Values as a fresh store shows them (decimal comma, Booleans -1/0).
struct Expected {
    // The leading "N|" in group and caption is part of the declared text and is compared verbatim.
    const char* key;
    const char* page;
    const char* group;
    // Null skips the caption check for that row only.
    const char* caption;
    TDynOptType kind;
    // The value as shown: decimal comma, and Booleans as -1 or 0.
    const char* value;
};
// A row is looked up by key together with page, so the three "button" rows each find their own
// descriptor.
const Expected kExpected[] = {
    {"bufr.tabletype", "Форматы/BUFR", "0|Формирование телеграммы BUFR", "0|Тип таблицы", dotIntU, "2"},
    {"bufr.skiptimestep", "Форматы/BUFR", "0|Формирование телеграммы BUFR",
     "1|Интервал децимации по времени (сек)", dotFloat, "10"},
    {"bufr.hdr.prehdruse", "Форматы/BUFR", "1|Заголовок телеграммы BUFR",
     "3|Экспортировать дополнительные символы в начале заголовка", dotBoolean, "-1"},
    {"bufr.hdr.cccc", "Форматы/BUFR", "1|Заголовок телеграммы BUFR", "8|CCCC параметр", dotStr, "RU**"},
    {"bufr.subcentre", "Форматы/BUFR", "1|Раздел 1 сообщения BUFR", "3|Подцентр-поставщика", dotIntU, "0"},
    {"bufr.grndsystem", "Форматы/BUFR", "0|Константы BUFR", "1|Наземная система приема сигналов радиозондов",
     dotIntU, "62"},
    {"bufr.007007", "Форматы/BUFR", "0|Константы BUFR", "2|Высота (007007), м:", dotFloat, "130071"},
    {"buf.61616_val", "Форматы/BUFR", "2|Выгрузка 2-05-011", "2|Данные группы", dotStr, "10101"},
    {".info.kn04typeid", "Форматы/FM 35-38", "1|Параметры формирования",
     "10|Тип формируемой телеграммы:", dotIntU, "0"},
    {".info.IspMSle", "Форматы/FM 35-38", "1|Параметры формирования",
     "17|Используемый метод слежения (к.т.3872):", dotStr, "08"},
    {"kn.use61616", "Форматы/FM 35-38", "2|Раздел 61616 (часть В)",
     "1|Записывать добавлять кодовую группу 61616 в раздел В", dotBoolean, "-1"},
    {"kn.ahdr.sect3", "Форматы/FM 35-38", "3|Дополнительные заголовки разделов КН",
     "24|Заголовок 2 раздела BB", dotStr, ""},
    {"kn.nv.maxp_n100", "Форматы/FM 35-38", "4|Ограничения по выводу точек МВ и НВ",
     "12|Макс. кол-во точек наибольшего ветра ниже 100гПа:", dotIntU, "50"},
    {"layer.word", "Форматы/Слой", "3|Дополнительные заголовки телеграммы Слой", nullptr, dotStr, "СЛОЙ"},
    {"layer.useslash", "Форматы/Слой", "3|Дополнительные заголовки телеграммы Слой", nullptr, dotBoolean,
     "-1"},
    {"glayer.ahdr.zczctxt", "Форматы/Приземный слой", "3|Дополнительные заголовки телеграммы Приземный слой",
     nullptr, dotStr, "ZCZC"},
    {"izoj.srcf", "Форматы/Журнал Изобар", "2|Формирование Excel", nullptr, dotStr,
     ".\\qmetsysdata\\IzobarJournal.xlsx"},
    {"rkns.rkns_data_select_type", "Форматы/Союз", "1|Формирование", nullptr, dotIntU, "0"},
    {"rkns.excel.srcf", "Форматы/Союз", "2|Формирование Excel", nullptr, dotStr,
     ".\\qmetsysdata\\bulletins_data\\meteo_soyuz.xlsx"},
    {"telegram.msgheight", "Система/Полет", "4|Формирование предварительной телеграммы", nullptr, dotFloat,
     "100"},
    {"storm.prefix", "Форматы/STORM", "Формирование телеграммы ШТОРМ", nullptr, dotStr, "ШТОРМ"},
    {"storm.topheight", "Форматы/STORM", "Формирование телеграммы ШТОРМ", nullptr, dotFloat, "16000"},
    {"meteo11.complexnum", "Форматы/METEO", "2|Параметры телеграмм МЕТЕО", nullptr, dotIntU, "55"},
    {"meteo11d.statpressure", "Форматы/METEO", "4|Параметры телеграммы \"Метеодействительный\"", nullptr,
     dotFloat, "1000"},
    {"button", "Форматы/METEO", "", "Заполнить таблицы из справочника...", dotButton, ""},
    {"qmdf.compress", "Форматы/QMDF", "Формирование файла данных QMDF", "0|Сжимать данные файла", dotBoolean,
     "-1"},
    {"maxwind_levela_maxcount", "Форматы/TAE03", "0|Формирование таблицы Т3",
     "2|Максимальное число уровней макс. ветра", dotIntU, "3"},
    {"tae3.acc.p", "Форматы/TAE03", "1|Точность данных таблицы Т3", nullptr, dotIntU, "1"},
    {"tae16.output_nv", "Форматы/TAE16", "Опции формирования", nullptr, dotBoolean, "0"},
    {"qmsl.spectr.decstep", "Форматы/QMSL", "0|Формирование файла-протокола QMSL", nullptr, dotIntU, "2000"},
    {"qmsl.rotation.days", "Форматы/QMSL", "1|Системное протоколирование", nullptr, dotFloat, "365"},
    {"nw.offline", "Сеть/Интернет", "", "Оффлайн режим", dotBoolean, "0"},
    {"nw.port", "Сеть/Интернет", "1|Подключение к сети", nullptr, dotIntU, "0"},
    {"tlga.interval", "Система/Автоформирование", "10|Автоформирование телеграмм",
     "02|Интервал формирования (сек):", dotIntU, "40"},
    {"recovery.timeinterval", "Система/Восстановление", "1|Авто-восстановление", nullptr, dotIntU, "4"},
    {"fly.type", "Система/Полет", "0|Параметры зондирования", nullptr, dotIntU, "0"},
    {"stu.correctheight", "Система/Полет", "1|Коррекция начала полета", nullptr, dotFloat, "700"},
    {"prefly.lock_psinput", "Система/Полет", "2|Предполетные данные", nullptr, dotBoolean, "-1"},
    {"fly.reset_on_allow", "Система/Полет", "3|Начало полета", nullptr, dotBoolean, "-1"},
    {"flyend.height", "Система/Полет", "4|Завершение полета", nullptr, dotFloat, "10000"},
    {"flyBaloonEnd.tf", "Система/Полет", "5|Завершение полета \"утечка газа или \"парящий шар\"", nullptr,
     dotFloat, "30"},
    {"arch.ffmt_dirs", "Система/Архив", "1|Архивация файлов", nullptr, dotBoolean, "0"},
    {"arfnmsk$CLIMAT", "Система/Архив", "2|Шаблоны имен архивных файлов", "99|CLIMAT-TEMP файлы", dotStr,
     "CLIMATTEMP_%mm%-%yyyy%.CLIMAT"},
    {"gui.height.info", "Система/Интерфейс", "1|Выбор типа высоты", nullptr, dotBoolean, "0"},
    {"gui.theme.colors", "Система/Интерфейс", "2|Параметры интерфейса", nullptr, dotIntU, "0"},
    {"ntp.port", "Система/Системные часы", "01|Синхронизация с NTP сервером", nullptr, dotIntU, "123"},
    {"ntp.ACI", "Система/Системные часы", "01|Синхронизация с NTP сервером", nullptr, dotIntU, "120"},
    {"button", "Система/Системные часы", "01|Синхронизация с NTP сервером", "Начать синхронизацию", dotButton,
     ""},
    {"sys.secure.showadminalert", "Система/Безопасность", "02|Оповещения безопасности", nullptr, dotBoolean,
     "-1"},
    {"sys.allow_devreports", "Система/Безопасность", "03|Отладочные данные",
     "1|Разрешить авто-отправку отладочной информации разработчикам", dotBoolean, "-1"},
    {"upd.testsdebug", "Сеть/Обновления", "Онлайн обновления", nullptr, dotBoolean, "0"},
    {"button", "Сеть/Обновления", "Онлайн обновления", "Проверить сейчас", dotButton, ""},
    {"math.telem.dewp", "Математика/Телеметрия", "0|Точка росы", "0|Формула точки росы", dotIntU, "1"},
    {"math.miwind_type", "Математика/Телеметрия", "3|Вычисление среднего ветра", nullptr, dotIntS, "0"},
    {"limits.temp.min", "Математика/Телеметрия", "Фильтр данных", nullptr, dotFloat, "-90"},
    {"grad.step#3", "Математика/Градиенты", "1|Шаг вычисления градиентов скорости ветра", nullptr, dotIntU,
     "1000"},
    {"rcorr.k2", "Математика/Радиационная поправка", "1|Параметры формулы exp( k1*(h/1000-1/(k2*angle+k3)) )",
     nullptr, dotFloat, "0,0014"},
    // The last letter is the Cyrillic es.
    {"rcorr.h\u0441", "Математика/Радиационная поправка", "2|Высота ввода поправки", nullptr, dotFloat,
     "1000"},
    {"SpecPoints.fm", "Математика/Особые точки", "0|Автоматический поиск", nullptr, dotIntU, "1"},
    {"SpecPointes.TempErr", "Математика/Особые точки", "3|Критерии автоматического поиска ниже тропопаузы",
     nullptr, dotFloat, "0,9"},
    {"SpecPointes.isomhatp", "Математика/Особые точки", "4|Критерии автоматического поиска выше тропопаузы",
     nullptr, dotFloat, "150"},
    {"station.synindex", "Система/Константы", "0|Параметры станции", "0|Синоптический индекс:", dotStr,
     "12346"},
    {"bufr.h0-01-002", "Система/Константы", "1|Параметры станции для телеграмм",
     "5|Номер станции ВМО (0-01-002)", dotIntU, "1023"},
    {"station.ecef_x", "Система/Константы", "2|Координаты станции", nullptr, dotFloat, "10000,00"},
};

TEST_F(BuiltinOptions, DeclaredOptionsMatchTheSettingsTables) {
    make();
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.key);
        TDynOptionRecord* d = dor(e.key, e.page);
        // ASSERT_NE ends the whole test at the first row whose descriptor is not found.
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->PositionKey, e.page);
        EXPECT_EQ(d->GroupName, e.group);
        if (e.caption != nullptr) {
            EXPECT_EQ(d->caption, e.caption);
        }
        // Types are compared by short name so a mismatch prints readable names.
        EXPECT_EQ(DynOptTypeShortName(d->ValueType), DynOptTypeShortName(e.kind));
        EXPECT_EQ(d->ValueAsString(nullptr, false), e.value);
    }
}

// Counts descriptors per page. Adding or removing any built-in option changes a count here.
TEST_F(BuiltinOptions, EveryPageHoldsItsOptions) {
    make();
    const std::map<std::string, int> expected = {
        {"Форматы/BUFR", 19},
        {"Форматы/FM 35-38", 28},
        {"Форматы/Слой", 12},
        {"Форматы/Приземный слой", 6},
        {"Форматы/Журнал Изобар", 1},
        {"Форматы/Союз", 3},
        {"Система/Полет", 24},
        {"Форматы/STORM", 4},
        {"Форматы/METEO", 11},
        {"Форматы/QMDF", 1},
        {"Форматы/TAE03", 5},
        {"Форматы/TAE16", 1},
        {"Форматы/QMSL", 7},
        {"Сеть/Интернет", 6},
        // Three common options and a flag and a name for each of the nine product types.
        {"Система/Автоформирование", 21},
        {"Система/Восстановление", 2},
        // Until the format registry declares its masks: "arch.ffmt_dirs" and "arfnmsk$CLIMAT".
        {"Система/Архив", 2},
        {"Система/Интерфейс", 5},
        {"Система/Системные часы", 5},
        {"Система/Безопасность", 3},
        {"Сеть/Обновления", 4},
        {"Математика/Телеметрия", 7},
        {"Математика/Градиенты", 4},
        {"Математика/Радиационная поправка", 6},
        {"Математика/Особые точки", 13},
        {"Система/Константы", 21},
    };
    std::map<std::string, int> counted;
    // A page missing from either map makes the two maps unequal, so extra pages fail too.
    for (const auto& d : records_->Descriptors()) ++counted[d->PositionKey];
    EXPECT_EQ(counted, expected);
    // All of them are in the store's list.
    EXPECT_EQ(opt().DorCount(), static_cast<int32_t>(records_->Descriptors().size()));
}

// Checks selector lists in declared order, export flags, escape support, edit masks, float digits,
// extra buttons and declared value widths. It also checks that defaults reach the typed fields.
TEST_F(BuiltinOptions, SelectorsFlagsMasksAndFieldWidths) {
    TOptionsRecords& r = make();
    struct SelCase {
        const char* key;
        std::vector<std::pair<int32_t, std::string>> sel;
    };
    const SelCase sels[] = {
        {"bufr.002015",
         {{1, "1 Радиозонд с барометром"},
          {2, "2 Радиозонд с барометром и ответчик"},
          {3, "3 Радиозонд с барометром и отражателем"},
          {4, "4 Радиозонд без барометра и ответчик"},
          {5, "5 Радиозонд без барометра и отражатель"},
          {15, "15 Код пропуска"}}},
        {"bufr.hum_correction",
         {{0, "Нет поправок"},
          {1, "Time lag correction provided by the manufacturer"},
          {2, "Solar radiation correction provided by the manufacturer"},
          {3, "Solar radiation and time lag correction provided by the manufacturer"},
          {7, "GRUAN solar radiation and time lag correction"},
          {31, "<<ПРОПУСК>>"}}},
        {"math.1kmwindtype",
         {{0, "Абсолютные значения границ слоя (0..1км)"},
          {1, "Границы слоя 1км над \"высотой наземных данных\""},
          {2, "Границы слоя 1км над поверхностью (первый отсчет)"}}},
        // Both first words begin with a Latin capital C.
        {".info.kn04typeid", {{0, "Cтационарная система"}, {1, "Мобильная система"}, {2, "Судовая станция"}}},
    };
    for (const SelCase& c : sels) {
        SCOPED_TRACE(c.key);
        std::vector<std::pair<int32_t, std::string>> got;
        // Both the numbers and the texts must match pairwise and in order.
        for (const TIntSelector& s : dor(c.key)->IntSelectors) got.emplace_back(s.Int, s.str);
        EXPECT_EQ(got, c.sel);
    }
    // The selector list holds nine entries. Entry 7 carries 62, the option's default from the
    // table above.
    const std::vector<TIntSelector>& ground = dor("bufr.grndsystem")->IntSelectors;
    ASSERT_EQ(ground.size(), 9u);
    EXPECT_EQ(ground[5].str, "MARL-A radar");
    EXPECT_EQ(ground[7].Int, 62);
    EXPECT_EQ(ground[8].str, "<<ПРОПУСК>>");
    // Fourteen zones, numbered 0 to 13, with entry 13 shown as "GMT+13".
    const std::vector<TIntSelector>& zones = dor("kn.timegmt_index")->IntSelectors;
    ASSERT_EQ(zones.size(), 14u);
    EXPECT_EQ(zones[13].Int, 13);
    EXPECT_EQ(zones[13].str, "GMT+13");

    for (const char* key : {"bufr.hdr.prehdr", "kn.timegmt_index", "station.lat2", "station.heightcorr",
                            "fly.type", "layer.ahdr.zczc", "bufr.grndsystem"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(dor(key)->FExportable);
    }
    for (const char* key : {"bufr.tabletype", "glayer.ahdr.text", "storm.speed", "nw.pwd", "izoj.srcf"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(dor(key)->FExportable);
    }
    for (const char* key : {"kn.ahdr.zczctxt3", "layer.word", "glayer.ahdr.text", "kn.ehdr.sect4"})
        EXPECT_TRUE(dor(key)->escapesSupportflg) << key;
    EXPECT_FALSE(dor("buf.61616_val")->escapesSupportflg);
    // This flag keeps "fly.type" out of the settings export checked at the end of the file.
    EXPECT_TRUE(dor("fly.type")->SkipXmlExport);
    // Edit masks are compared as literal strings.
    EXPECT_EQ(dor("station.lat2")->EditMask, "!90/00'00''>l;1;");
    EXPECT_EQ(dor("station.lon2")->EditMask, "!990/00'00''>l;1;");
    EXPECT_EQ(dor("station.ecef_z")->FloatDigits, 2u);
    EXPECT_EQ(dor("station.lon")->FloatDigits, 8u);
    ASSERT_EQ(dor("tlga.path")->AdditionalButtons.size(), 1u);
    EXPECT_EQ(dor("tlga.path")->AdditionalButtons[0].Captions, "Выбрать...");
    EXPECT_EQ(dor("arfnmsk$CLIMAT")->AdditionalButtons.at(0).Captions, "Конструктор...");

    // Declared widths: "fly.type" one byte, the ports two, "math.miwind_type" signed.
    EXPECT_EQ(dor("fly.type")->ssValueSize, 1);
    EXPECT_EQ(dor("nw.port")->ssValueSize, 2);
    EXPECT_EQ(dor("ntp.port")->ssValueSize, 2);
    // Value widths in bytes, as the descriptor declares them.
    EXPECT_EQ(dor("flyend.type")->ssValueSize, 4);
    EXPECT_EQ(dor("stu.minuph")->ssValueSize, 8);
    EXPECT_EQ(dor("kn.use61616")->ssValueSize, 1);
    // The typed fields already hold the defaults when make() returns.
    EXPECT_EQ(r.ntp_Port.load(), 123);
    EXPECT_TRUE(r.kn_use61616.load());
    EXPECT_DOUBLE_EQ(r.rcorr_k1.load(), 0.0815);
    EXPECT_EQ(r.ntp_Host->ValueAsString(nullptr, false), kDefaultNtpHost);
}

// Values written to the store before make() take precedence over the declared defaults. This holds
// for unsigned, Boolean, float, signed and string options.
TEST_F(BuiltinOptions, StoredValuesWinOverDefaultsAndReachTheFields) {
    opt().setint("flyend.type", 2);
    opt().setBoolean("kn.use61616", false);
    opt().setflo("storm.speed", 33.5);
    opt().setint("math.miwind_type", -1);
    opt().setstr("station.synindex", "27612");
    TOptionsRecords& r = make();
    EXPECT_EQ(r.flyend_type.load(), 2u);
    EXPECT_FALSE(r.kn_use61616.load());
    EXPECT_DOUBLE_EQ(r.storm_speed.load(), 33.5);
    EXPECT_EQ(r.math_miwind_type.load(), -1);
    EXPECT_EQ(r.station_synoptindex->ValueAsString(nullptr, false), "27612");
    // An edit reaches the field at once.
    dor("flyend.type")->ChooseSelector(3);
    // A selector choice updates the typed field and the store in the same step.
    EXPECT_EQ(r.flyend_type.load(), 3u);
    EXPECT_EQ(opt().getint("flyend.type"), 3);
}

TEST_F(BuiltinOptions, PasswordIsASecretOfTheStore) {
    make();
    TDynOptionRecord* pwd = dor("nw.pwd");
    EXPECT_EQ(pwd->PWDChar, u'*');
    EXPECT_TRUE(opt().IsSecretKey("nw.pwd"));
    // The store receives the plain text, and only the shown form is masked.
    pwd->SetValueAsString("s3cret", false, false);
    EXPECT_EQ(opt().getstr("nw.pwd"), "s3cret");
    // One '*' per character: "s3cret" has six.
    EXPECT_EQ(pwd->ValueAsStringAll(), "******");
}

// t indexes autotlg_out by product type: 0 TAE-3, 3 ground layer, 6 raw data, 8 storm. The group
// and flag numbers are 11 + 3t, for example t = 8 gives 35, and each name caption is one higher.
TEST_F(BuiltinOptions, AutomaticExportFamilyHasAFlagAndANamePerProductType) {
    TOptionsRecords& r = make();
    struct Case {
        size_t t;
        const char* flagKey;
        const char* group;
        const char* flagCaption;
        const char* nameKey;
        const char* nameCaption;
        const char* name;
    };
    const Case cases[] = {
        {0, "tlga.TAE03.autoout", "11|Автоформирование ТАЭ-3", "11|Формировать телеграмму ТАЭ-3",
         "tlga.TAE03.name", "12|Имя/шаблон имени для \"ТАЭ-3\":", "Autosave.TAE03"},
        {3, "tlga.GROUND.autoout", "20|Автоформирование Приземный слой",
         "20|Формировать телеграмму Приземный слой", "tlga.GROUND.name",
         "21|Имя/шаблон имени для \"Приземный слой\":", "Autosave.GROUND"},
        {6, "tlga.RAW.TXT.autoout", "29|Автоформирование Сырые данные",
         "29|Формировать телеграмму Сырые данные", "tlga.RAW.TXT.name",
         "30|Имя/шаблон имени для \"Сырые данные\":", "Autosave.RAW.TXT"},
        {8, "tlga.STORM.autoout", "35|Автоформирование Шторм", "35|Формировать телеграмму Шторм",
         "tlga.STORM.name", "36|Имя/шаблон имени для \"Шторм\":", "Autosave.STORM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flagKey);
        TDynOptionRecord* flag = dor(c.flagKey);
        TDynOptionRecord* name = dor(c.nameKey);
        ASSERT_NE(flag, nullptr);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(flag->PositionKey, "Система/Автоформирование");
        EXPECT_EQ(flag->GroupName, c.group);
        EXPECT_EQ(name->GroupName, c.group);
        EXPECT_EQ(flag->caption, c.flagCaption);
        EXPECT_EQ(name->caption, c.nameCaption);
        EXPECT_EQ(name->ValueAsString(nullptr, false), c.name);
        EXPECT_FALSE(r.autotlg_out[c.t].load());
        // Switching a flag on with its handler sets the matching field at once.
        flag->SetValueAsBool(true, true);
        EXPECT_TRUE(r.autotlg_out[c.t].load());
    }
    // The flag's handler also asks the host to re-apply network settings.
    EXPECT_TRUE(host_.has("proxy"));
}

// DeclareArchiveFileMasks adds one "arfnmsk$" option per registry entry whose first field is true,
// and skips the others. Captions are numbered from 11 in registry order. An entry with an empty
// mask gets the default date pattern followed by its extension.
TEST_F(BuiltinOptions, ArchiveMasksFollowTheRegistryOrder) {
    TOptionsRecords& r = make();
    const size_t before = r.Descriptors().size();
    std::vector<TArchiveMaskFormat> registry = {
        {false, "", "Не архивный", "", ".x"},
        {true, "TAE03", "Таблица ТАЭ-3", "", ".TAE03"},
        {true, "QMDF", "Файл данных", "%yyyy%%mm%%dd%.qmdf", ".qmdf"},
    };
    r.DeclareArchiveFileMasks(registry);
    // Three registry entries, one of them not archived, give two new descriptors.
    ASSERT_EQ(r.Descriptors().size(), before + 2);
    TDynOptionRecord* tae = dor("arfnmsk$TAE03");
    ASSERT_NE(tae, nullptr);
    EXPECT_EQ(tae->caption, "11|Таблица ТАЭ-3");
    EXPECT_EQ(tae->GroupName, "2|Шаблоны имен архивных файлов");
    EXPECT_EQ(tae->ValueAsString(nullptr, false), "%dd%.%mm%.%yyyy%_%hh%-%nn%.TAE03");
    EXPECT_EQ(dor("arfnmsk$QMDF")->caption, "12|Файл данных");
    EXPECT_EQ(dor("arfnmsk$QMDF")->ValueAsString(nullptr, false), "%yyyy%%mm%%dd%.qmdf");

    // The constructor button edits the mask named after the "$".
    host_.newMask = "%yyyy%.TAE03";
    // The constructor button passes the name after "$" and the current mask to EditFileMask, then
    // stores the returned mask.
    tae->AdditionalButtons.at(0).Evtn(*tae);
    EXPECT_TRUE(host_.has("mask:TAE03:%dd%.%mm%.%yyyy%_%hh%-%nn%.TAE03"));
    EXPECT_EQ(opt().getstr("arfnmsk$TAE03"), "%yyyy%.TAE03");

    // A second declaration replaces the family and keeps the fixed member.
    registry.pop_back();
    // Redeclaring removes the previous family first, so QMDF disappears while the fixed CLIMAT
    // option stays.
    r.DeclareArchiveFileMasks(registry);
    EXPECT_EQ(r.Descriptors().size(), before + 1);
    EXPECT_EQ(dor("arfnmsk$QMDF"), nullptr);
    EXPECT_NE(dor("arfnmsk$CLIMAT"), nullptr);
    // The store's own list shrinks along with the descriptors, so removed masks are not left
    // registered there.
    EXPECT_EQ(opt().DorCount(), static_cast<int32_t>(r.Descriptors().size()));
}

// ---- start-up steps ----

TEST_F(BuiltinOptions, TelegramTimeZoneFollowsTheStoredOffset) {
    // A whole-hour offset in "tlg.gmt" picks the zone index at start-up: 3.0 gives index 3, shown
    // as "GMT+3".
    opt().setflo("tlg.gmt", 3.0);
    TOptionsRecords& r = make();
    EXPECT_EQ(r.kn_timegmt_index.load(), 3u);
    EXPECT_EQ(r.KnTelegrammsGMT_DOR->SelectorIndex(), 3);
    EXPECT_EQ(r.KnTelegrammsGMT_DOR->ValueAsStringAll(), "GMT+3");

    // Choosing a zone stores its offset.
    r.KnTelegrammsGMT_DOR->ChooseSelector(7);
    // Choosing a zone writes its whole-hour offset back to "tlg.gmt".
    EXPECT_DOUBLE_EQ(opt().getflo("tlg.gmt"), 7.0);
}

TEST_F(BuiltinOptions, AnOffsetOutsideTheZonesIsResetToGmt0) {
    // The stored offset decides the zone, not the stored index. 3.5 matches no zone, so both are
    // reset to 0 even though index 5 was stored.
    opt().setflo("tlg.gmt", 3.5);
    opt().setint("kn.timegmt_index", 5);
    TOptionsRecords& r = make();
    EXPECT_DOUBLE_EQ(opt().getflo("tlg.gmt"), 0.0);
    EXPECT_EQ(r.kn_timegmt_index.load(), 0u);
    EXPECT_EQ(r.KnTelegrammsGMT_DOR->SelectorIndex(), 0);
}

TEST_F(BuiltinOptions, AnOlderOptionsFileHasItsCoordinatesRecomputedFromEcef) {
    // Moscow, as an older version left it: only the ECEF position is right.
    const TEcefPoint p = GeodeticToEcef(150.0, 37.6, 55.75);
    // Without "opt.rewritever", start-up recomputes latitude, longitude and height from the stored
    // ECEF position. The lat/lon values 1.0 and 2.0 are overwritten.
    opt().setflo("station.ecef_x", p.X);
    opt().setflo("station.ecef_y", p.Y);
    opt().setflo("station.ecef_z", p.Z);
    opt().setflo("station.lat", 1.0);
    opt().setflo("station.lon", 2.0);
    TOptionsRecords& r = make();
    EXPECT_NEAR(r.stat_lat.load(), 55.75, 1e-6);
    EXPECT_NEAR(r.stat_lon.load(), 37.6, 1e-6);
    // The height is taken against the collector's semi-major axis, half a metre above WGS-84's.
    EXPECT_NEAR(r.stat_height.load(), 150.0 + 0.51, 0.05);
    EXPECT_NEAR(opt().getflo("station.lat"), 55.75, 1e-6);
    // After the recomputation the store is marked as version 13.
    EXPECT_EQ(opt().getint("opt.rewritever"), 13);
    // The degree texts are rewritten from the new values. 0.75° is 45 minutes, so 55.75 becomes
    // "55.45'00''С". 37.6 has 36 minutes, zero-padded to three degree digits: "037.36'00''В".
    EXPECT_EQ(opt().getstr("station.lat2"), "55.45'00''С");
    EXPECT_EQ(opt().getstr("station.lon2"), "037.36'00''В");
}

// Regression: a fresh store ran the migration on the default ECEF position near the earth's centre.
TEST_F(BuiltinOptions, AFreshStoreKeepsTheDefaultStationCoordinates) {
    // A fresh store's default ECEF point lies near the earth's centre. It must not be converted,
    // so the defaults stay, and each is written to the store as a float record.
    TOptionsRecords& r = make();
    // A reference, because an atomic cannot be copied into the case.
    struct Case {
        const char* key;
        const std::atomic<double>& field;
        double expected;
    };
    for (const Case c : {Case{"station.lat", r.stat_lat, 0.0},
                         {"station.lon", r.stat_lon, 0.0},
                         {"station.height", r.stat_height, -1000000.0},
                         {"station.ecef_x", r.stat_ecef_x, 10000.0}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.field.load(), c.expected);
        const std::optional<TCOptionsRecord> rec = opt().FindRecord(c.key);
        ASSERT_TRUE(rec.has_value());
        EXPECT_EQ(rec->type, ortFloat);
        EXPECT_EQ(opt().getflo(c.key), c.expected);
    }
    // At 0°, latitude pads its two degree digits with a space and longitude pads its three with
    // zeros.
    EXPECT_EQ(opt().getstr("station.lat2"), " 0.00'00''С");
    EXPECT_EQ(opt().getstr("station.lon2"), "000.00'00''В");
    // The store is current from now on: a later start does not migrate either.
    EXPECT_EQ(opt().getint("opt.rewritever"), 13);
}

// Only a store that holds all three ECEF coordinates carries an older version's position.
TEST_F(BuiltinOptions, APartialEcefPositionIsNotMigrated) {
    // Only x is set, so no conversion runs. The latitude keeps 12.5 and the height keeps its
    // default, but the store is still marked as version 13.
    opt().setflo("station.ecef_x", 2846000.0);
    opt().setflo("station.lat", 12.5);
    TOptionsRecords& r = make();
    EXPECT_EQ(r.stat_lat.load(), 12.5);
    EXPECT_EQ(r.stat_height.load(), -1000000.0);
    EXPECT_EQ(opt().getint("opt.rewritever"), 13);
}

TEST_F(BuiltinOptions, ACurrentOptionsFileKeepsItsCoordinates) {
    // At version 13 no conversion runs. The ECEF x keeps its default of 10000 rather than being
    // derived from the latitude and longitude.
    opt().setint("opt.rewritever", 13);
    opt().setflo("station.lat", -45.5);
    opt().setflo("station.lon", 37.25);
    TOptionsRecords& r = make();
    EXPECT_DOUBLE_EQ(r.stat_lat.load(), -45.5);
    EXPECT_DOUBLE_EQ(r.stat_lon.load(), 37.25);
    EXPECT_DOUBLE_EQ(r.stat_ecef_x.load(), 10000.0);
    // -45.5 is 45°30' south, shown with the southern letter and no sign.
    EXPECT_EQ(r.stat_lat2_dor->ValueAsString(nullptr, false), "45.30'00''Ю");
    EXPECT_EQ(r.stat_lon2_dor->ValueAsString(nullptr, false), "037.15'00''В");
}

// Checks that even the default point near the centre converts to finite numbers.
TEST_F(BuiltinOptions, DefaultEcefNearTheEarthsCentreGivesFiniteCoordinates) {
    TOptionsRecords& r = make();
    for (const double v :
         {r.stat_lat.load(), r.stat_lon.load(), r.stat_height.load(), r.stat_HeightCorr.load()})
        EXPECT_TRUE(std::isfinite(v));
    // Counted in UTF-16 units: the hemisphere letter is one unit, so latitude is 11 long and
    // longitude 12. In UTF-8 bytes they would be 12 and 13.
    EXPECT_EQ(Utf8ToUtf16(opt().getstr("station.lat2")).size(), 11u);
    EXPECT_EQ(Utf8ToUtf16(opt().getstr("station.lon2")).size(), 12u);

    // The very centre, and a position that is not a number, change nothing into NaN.
    for (const double v : {0.0, std::nan("")}) {
        SCOPED_TRACE(v);
        const double latBefore = r.stat_lat.load();
        // Only the z edit passes true, as in the round trip further down, so the checks follow a
        // complete position.
        r.stat_ecef_x_dor->SetValueFloat(false, v);
        r.stat_ecef_y_dor->SetValueFloat(false, v);
        r.stat_ecef_z_dor->SetValueFloat(true, v);
        EXPECT_TRUE(std::isfinite(r.stat_lat.load()));
        EXPECT_TRUE(std::isfinite(r.stat_height.load()));
        // For NaN the latitude must be exactly what it was before.
        if (std::isnan(v)) {
            EXPECT_EQ(r.stat_lat.load(), latBefore);
        }
    }
}

TEST_F(BuiltinOptions, PreflightValuesAreClearedOnlyWhenAsked) {
    opt().setflo("groundpressure", 1001.5);
    opt().setstr("Probe.const_S", "A1234");
    // With the auto-reset option off, start-up leaves the preflight values as stored.
    make();
    EXPECT_DOUBLE_EQ(opt().getflo("groundpressure"), 1001.5);
    EXPECT_EQ(opt().getstr("Probe.const_S"), "A1234");

    // The reset is taken at the next construction, so the records are rebuilt after switching it
    // on.
    dor("prefly.autoreset")->SetValueAsBool(true, true);
    records_.reset();
    // Written between the two builds, so its being zero shows the reset runs during construction.
    opt().setflo("Probe.const_B", 2.5);
    make();
    // Every listed key exists after the reset and reads 0, including keys never written before.
    for (const char* key : {"groundpressure", "groundWindSpeed", "groundWindDirection", "station.hym",
                            "station.tmp", "Probe.const_A", "Probe.const_B", "Probe.const_C"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(opt().FindRecord(key).has_value());
        EXPECT_DOUBLE_EQ(opt().getflo(key), 0.0);
    }
    // The C literal is a zero followed by four backslashes.
    EXPECT_EQ(opt().getstr("fly.overcast"), "0\\\\\\\\");
    EXPECT_EQ(opt().getstr("Probe.const_S"), "-----");
    EXPECT_EQ(opt().getstr("Probe.const_L"), "-----");
    EXPECT_EQ(opt().getstr("Probe.const_J"), "00.00.0000");
}

// ---- degree texts ----

TEST(DegreeTexts, FormatByHemisphereAndCarryRoundedSeconds) {
    // Latitude uses two degree digits padded with a space and the letters С/Ю. Longitude uses
    // three zero-padded digits and В/З. A sign never appears in the text. 45.508333 is 30.49998
    // minutes, whose 29.9999 seconds round to 30. Rounding can carry upward, so 179.9999999 shows
    // 180.00'00''. NaN shows the zero text.
    struct Case {
        double v;
        const char* lat;
        const char* lon;
    };
    const Case cases[] = {
        {-45.5, "45.30'00''Ю", "045.30'00''З"},
        {37.25, "37.15'00''С", "037.15'00''В"},
        {5.5, " 5.30'00''С", "005.30'00''В"},
        {0.0, " 0.00'00''С", "000.00'00''В"},
        // Rounds to -0: still the northern (eastern) letter.
        {-0.000001, " 0.00'00''С", "000.00'00''В"},
        // 10°59'59.99999": the seconds carry into minutes and degrees.
        {10.99999999, "11.00'00''С", "011.00'00''В"},
        {10.9999, "11.00'00''С", "011.00'00''В"},
        {-59.999999, "60.00'00''Ю", "060.00'00''З"},
        {45.508333, "45.30'30''С", "045.30'30''В"},
        {179.9999999, "180.00'00''С", "180.00'00''В"},
        {std::nan(""), " 0.00'00''С", "000.00'00''В"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(SpecialFmt_1_lat(c.v), c.lat);
        EXPECT_EQ(SpecialFmt_1_lon(c.v), c.lon);
    }
    // No rounding ever shows 60 minutes or seconds.
    for (int i = 0; i < 100000; ++i) {
        // The steps run from -90 up to about 89.99. Each text must parse back within the rounding
        // tolerance.
        const double v = -90.0 + i * 0.0017999;
        const std::string t = SpecialFmt_1_lat(v);
        // Neither minutes nor seconds may ever show 60 after carrying.
        EXPECT_EQ(t.find("'60"), std::string::npos) << v;
        EXPECT_EQ(t.find(".60"), std::string::npos) << v;
        const std::optional<double> back = ParseSpecialFmt_1_lat(t);
        ASSERT_TRUE(back.has_value()) << t;
        // Half a second, plus half the 1e-5 degree the value is rounded to first.
        EXPECT_NEAR(*back, v, 0.5 / 3600 + 0.5e-5 + 1e-12) << t;
    }
}

TEST(DegreeTexts, ParseOnlyWellFormedTexts) {
    EXPECT_DOUBLE_EQ(*ParseSpecialFmt_1_lat("45.30'00''Ю"), -45.5);
    // 5 + 30/60 + 36/3600 = 5.51.
    EXPECT_DOUBLE_EQ(*ParseSpecialFmt_1_lat(" 5.30'36''С"), 5.51);
    EXPECT_DOUBLE_EQ(*ParseSpecialFmt_1_lon("037.15'00''В"), 37.25);
    // The western letter gives the sign: 120 + 36/3600 = 120.01, taken as -120.01.
    EXPECT_DOUBLE_EQ(*ParseSpecialFmt_1_lon("120.00'36''З"), -120.01);
    // Rejected: no letter, a space before the letter, an empty text, and a letter in place of a
    // digit.
    for (const char* bad : {"45.30'00''", "45.30'00'' Ю", "", "4a.30'00''С", "45.3x'00''С"})
        EXPECT_FALSE(ParseSpecialFmt_1_lat(bad).has_value()) << bad;
    // Longitude needs exactly three degree digits, so two ("37") and four ("0037") are both
    // rejected.
    for (const char* bad : {"37.15'00''В", "0037.15'00''В", "037.15'0x''В"})
        EXPECT_FALSE(ParseSpecialFmt_1_lon(bad).has_value()) << bad;
}

// ---- station coordinates ----

TEST_F(BuiltinOptions, LatitudeEditsRecomputeEcefTextsAndGeoidHeight) {
    // Marking the store as version 13 skips the start-up conversion, so the edits below start from
    // the stored values.
    opt().setint("opt.rewritever", 13);
    TOptionsRecords& r = make();
    // The geoid lies 14 m above the ellipsoid here: heights above it are 14 m smaller.
    r.SetHeightCorrectionSource([](double, double) { return -14.0; });
    // Height and longitude are stored without the recompute. The latitude edit with true then
    // recomputes ECEF from all three. The comma in "37,25" is accepted as the decimal separator.
    r.stat_height_dor->SetValueAsString("200", false, false);
    r.stat_lon_dor->SetValueAsString("37,25", false, false);
    r.stat_lat_dor->SetValueAsString("-45.5", true, false);

    const TEcefPoint expected = latlontoXYZ(200.0, 37.25, -45.5);
    EXPECT_NEAR(r.stat_ecef_x.load(), expected.X, 1e-6);
    EXPECT_NEAR(r.stat_ecef_y.load(), expected.Y, 1e-6);
    EXPECT_NEAR(r.stat_ecef_z.load(), expected.Z, 1e-6);
    EXPECT_NEAR(opt().getflo("station.ecef_z"), expected.Z, 1e-6);
    // The height above the geoid is the ellipsoid height plus the correction: 200 + (-14) = 186.
    EXPECT_DOUBLE_EQ(r.stat_HeightCorr.load(), 186.0);
    EXPECT_EQ(opt().getstr("station.lat2"), "45.30'00''Ю");
    EXPECT_EQ(opt().getstr("station.lon2"), "037.15'00''В");
    EXPECT_TRUE(host_.has("refresh"));

    // The height above the geoid edited: the ellipsoid height follows.
    r.stat_HeightCorr_dor->SetValueAsString("300", true, false);
    // The reverse: 300 - (-14) = 314.
    EXPECT_DOUBLE_EQ(r.stat_height.load(), 314.0);
    EXPECT_NEAR(r.stat_ecef_z.load(), latlontoXYZ(314.0, 37.25, -45.5).Z, 1e-6);

    // Back from the ECEF position to the same place.
    r.stat_ecef_x_dor->SetValueFloat(false, expected.X);
    r.stat_ecef_y_dor->SetValueFloat(false, expected.Y);
    r.stat_ecef_z_dor->SetValueFloat(true, expected.Z);
    // The ECEF round trip gives back the same place to 1e-5 degrees.
    EXPECT_NEAR(r.stat_lat.load(), -45.5, 1e-5);
    EXPECT_NEAR(r.stat_lon.load(), 37.25, 1e-5);
    EXPECT_NEAR(r.stat_HeightCorr.load(), r.stat_height.load() - 14.0, 1e-9);
}

TEST_F(BuiltinOptions, DegreeTextEditsSetLatitudeAndLongitude) {
    opt().setint("opt.rewritever", 13);
    TOptionsRecords& r = make();
    // The latitude is first moved to 10 so that the text edit is seen to replace it.
    r.stat_lat_dor->SetValueAsString("10", true, false);
    r.stat_lat2_dor->SetValueAsString("45.30'00''Ю", true, false);
    EXPECT_DOUBLE_EQ(r.stat_lat.load(), -45.5);
    EXPECT_NEAR(r.stat_ecef_z.load(), latlontoXYZ(r.stat_height.load(), r.stat_lon.load(), -45.5).Z, 1e-6);

    r.stat_lon2_dor->SetValueAsString("120.00'36''З", true, false);
    EXPECT_DOUBLE_EQ(r.stat_lon.load(), -120.01);
    // The edited text itself is kept in the store as typed.
    EXPECT_EQ(opt().getstr("station.lon2"), "120.00'36''З");

    // A text of the wrong length is ignored and the latitude stays.
    r.stat_lat2_dor->SetValueAsString("45.30'00''", true, false);
    // Both the field and the stored latitude keep -45.5.
    EXPECT_DOUBLE_EQ(r.stat_lat.load(), -45.5);
    EXPECT_DOUBLE_EQ(opt().getflo("station.lat"), -45.5);
}

// Regression: a good latitude text was taken while the longitude text beside it did not parse.
TEST_F(BuiltinOptions, DegreeTextsChangeNothingUnlessBothParse) {
    opt().setint("opt.rewritever", 13);
    opt().setflo("station.lat", 10.0);
    opt().setflo("station.lon", 20.0);
    TOptionsRecords& r = make();
    // Taken before the cases so it can be checked that none of them moves the ECEF position.
    const double ecefZ = r.stat_ecef_z.load();
    struct Case {
        const char* what;
        const char* lat;
        const char* lon;
    };
    const Case cases[] = {
        {"longitude one character short", "45.30'00''Ю", "37.15'00''В"},
        {"latitude one character short", "45.30'00''", "037.15'00''В"},
        {"longitude with a letter for a digit", "45.30'00''Ю", "037.1x'00''В"},
        {"neither", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stored without their handler, as a half-typed pair would stand, then the handler runs once.
        opt().setstr("station.lat2", c.lat);
        opt().setstr("station.lon2", c.lon);
        // The handler reads both texts from the store. It takes neither unless both parse, even
        // though the latitude text is well formed in the first and third cases.
        r.OnLatLon2Change(*r.stat_lat2_dor);
        EXPECT_EQ(r.stat_lat.load(), 10.0);
        EXPECT_EQ(r.stat_lon.load(), 20.0);
        EXPECT_EQ(opt().getflo("station.lat"), 10.0);
        EXPECT_EQ(opt().getflo("station.lon"), 20.0);
        EXPECT_EQ(r.stat_ecef_z.load(), ecefZ);
    }
    // Both well formed: both are taken.
    opt().setstr("station.lat2", "45.30'00''Ю");
    opt().setstr("station.lon2", "037.15'00''В");
    r.OnLatLon2Change(*r.stat_lat2_dor);
    EXPECT_DOUBLE_EQ(r.stat_lat.load(), -45.5);
    EXPECT_DOUBLE_EQ(r.stat_lon.load(), 37.25);
}

TEST_F(BuiltinOptions, FlightCoordinatesApplyAsOverrides) {
    opt().setint("opt.rewritever", 13);
    TOptionsRecords& r = make();
    const double latBefore = r.stat_lat.load();
    const TEcefPoint p = GeodeticToEcef(100.0, 30.0, 60.0);
    // Eight bytes, one double, go to each ECEF descriptor as a flight override.
    r.stat_ecef_x_dor->OverrideSetData(&p.X, 8);
    r.stat_ecef_y_dor->OverrideSetData(&p.Y, 8);
    r.stat_ecef_z_dor->OverrideSetData(&p.Z, 8);
    // With true, the derived coordinates and their texts are set as overrides as well, instead of
    // being written to the store.
    r.SetStationCoordsFromECEF(true);
    EXPECT_TRUE(r.stat_lat_dor->isOverriden());
    EXPECT_NEAR(r.stat_lat.load(), 60.0, 1e-6);
    EXPECT_EQ(r.stat_lat2_dor->ValueAsString(nullptr, false), "60.00'00''С");
    EXPECT_EQ(r.stat_lon2_dor->ValueAsString(nullptr, false), "030.00'00''В");
    // The store keeps the station's own values.
    EXPECT_DOUBLE_EQ(opt().getflo("station.lat"), latBefore);
    EXPECT_EQ(opt().getstr("station.lat2"), SpecialFmt_1_lat(latBefore));

    // Clearing the store's overrides returns every field to the store's own value.
    opt().DorExtensionsOverrideSet(nullptr);
    EXPECT_FALSE(r.stat_lat2_dor->isOverriden());
    EXPECT_DOUBLE_EQ(r.stat_lat.load(), opt().getflo("station.lat"));
}

// ---- options check ----

TEST_F(BuiltinOptions, SynopticIndexHintOffersToFixTheBufrCodes) {
    // "27612" splits into block 27 and station 612, which match both stored codes, so the check
    // adds no note.
    opt().setstr("station.synindex", "27612");
    opt().setint("bufr.h0-01-001", 27);
    opt().setint("bufr.h0-01-002", 612);
    TOptionsRecords& r = make();
    r.CheckOptionsAndShowNotifyes();
    EXPECT_TRUE(sink_.notes.empty());

    dor("bufr.h0-01-001")->SetValueAsString("127", false, false);
    r.CheckOptionsAndShowNotifyes();
    ASSERT_EQ(sink_.notes.size(), 1u);
    const FakeSink::Note& n = sink_.notes[0];
    EXPECT_EQ(n.caption, "Подсказка");
    EXPECT_EQ(n.text,
              "Коды 0-01-001 и 0-02-002 не соответствуют синоптическому индексу станции. Исправить их?");
    EXPECT_EQ(n.icon, "info.png");
    EXPECT_EQ(sink_.captionsOf(1), (std::vector<std::string>{"Да", "Позже", "Никогда"}));
    // The records keep the hint's UID, 1 here, as returned by the sink.
    EXPECT_EQ(r.nid_synoptbufr.load(), 1u);

    // "Да" writes block 27 and station 612 to the fields and the store, then closes the note after
    // 100 ms.
    sink_.press(1, "Да");
    EXPECT_EQ(r.bufr_0_01_001.load(), 27u);
    EXPECT_EQ(r.bufr_0_01_002.load(), 612u);
    EXPECT_EQ(opt().getint("bufr.h0-01-001"), 27);
    EXPECT_EQ(sink_.closes[1], 100);
}

TEST_F(BuiltinOptions, SynopticIndexHintCanBeSilencedForThatIndex) {
    // A three-digit index is taken as "00612": block 0 and station 612, which do not match the
    // default codes.
    opt().setstr("station.synindex", "612");
    TOptionsRecords& r = make();
    r.CheckOptionsAndShowNotifyes();
    ASSERT_EQ(sink_.notes.size(), 1u);
    // "Позже" only closes the note. The code keeps its default of 127, and the next check asks
    // again.
    sink_.press(1, "Позже");
    EXPECT_EQ(sink_.closes[1], 100);
    EXPECT_EQ(r.bufr_0_01_001.load(), 127u);

    r.CheckOptionsAndShowNotifyes();
    ASSERT_EQ(sink_.notes.size(), 2u);
    // "Никогда" stores the padded index together with the block and station it would set. Later
    // checks stay silent while the index is the same.
    sink_.press(2, "Никогда");
    // Short indexes are padded with leading zeros.
    EXPECT_EQ(opt().getstr("#UCN:BufrSynID"), "00612.0.612");
    r.CheckOptionsAndShowNotifyes();
    EXPECT_EQ(sink_.notes.size(), 2u);

    // Another index asks again; a block that is no number reads 127.
    r.station_synoptindex->SetValueAsString("ab612", false, false);
    // The new index no longer matches the stored answer, so the hint returns. Pressing "Да" sets
    // block 127 from the non-numeric "ab" and station 612.
    r.CheckOptionsAndShowNotifyes();
    ASSERT_EQ(sink_.notes.size(), 3u);
    sink_.press(3, "Да");
    EXPECT_EQ(r.bufr_0_01_001.load(), 127u);
    EXPECT_EQ(r.bufr_0_01_002.load(), 612u);
}

TEST_F(BuiltinOptions, MissingRecoveryShortcutIsOfferedUntilRefused) {
    // Codes matching the index keep the synoptic hint away, so only the shortcut check can add
    // notes here.
    opt().setstr("station.synindex", "12346");
    opt().setint("bufr.h0-01-001", 12);
    opt().setint("bufr.h0-01-002", 346);
    TOptionsRecords& r = make();
    r.CheckOptionsAndShowNotifyes();
    EXPECT_TRUE(sink_.notes.empty());

    host_.shortcutExists = false;
    // With no shortcut the check adds one note with three buttons, and "Создать" asks the host to
    // create the shortcut.
    r.CheckOptionsAndShowNotifyes();
    ASSERT_EQ(sink_.notes.size(), 1u);
    EXPECT_EQ(sink_.notes[0].text,
              "Не найден ярлык автозапуска приложения в режиме восстановления. Рекомендуется создать его.");
    EXPECT_EQ(sink_.captionsOf(1), (std::vector<std::string>{"Создать", "Позже", "Не создавать"}));
    sink_.press(1, "Создать");
    EXPECT_TRUE(host_.has("shortcut"));

    // The host still reports no shortcut, so the next check offers it again as note 2.
    r.CheckOptionsAndShowNotifyes();
    sink_.press(2, "Не создавать");
    // "Не создавать" stores the executable path, and later checks add no note while that answer is
    // stored.
    EXPECT_EQ(opt().getstr("#UCN:ShellLink"), "/opt/qmeteo/qmeteo");
    r.CheckOptionsAndShowNotifyes();
    EXPECT_EQ(sink_.notes.size(), 2u);
}

// Answers are kept per id and value: refusing ("X", "a") leaves ("X", "b") allowed, and true
// allows it again.
TEST_F(BuiltinOptions, SuppressionStoreHoldsOneAnswerPerId) {
    TOptionsRecords& r = make();
    EXPECT_TRUE(r.isCanNotifyUser("X", "a"));
    r.SetCanNotifyUser("X", "a", false);
    EXPECT_FALSE(r.isCanNotifyUser("X", "a"));
    EXPECT_TRUE(r.isCanNotifyUser("X", "b"));
    r.SetCanNotifyUser("X", "a", true);
    EXPECT_TRUE(r.isCanNotifyUser("X", "a"));
}

// ---- METEO tables ----

TEST_F(BuiltinOptions, MeteoTablesShowHeightsAndAcceptBothSeparators) {
    // Both tables use row 0 for headings and column 0 for heights. GetTablevalue and SetTablevalue
    // take the column first, then the row.
    TOptionsRecords& r = make();
    EXPECT_EQ(r.meteos_table->TableRowsCount, 20);
    EXPECT_EQ(r.meteos_table->TableColumnsCount, 3);
    EXPECT_EQ(r.meteod_table->TableRowsCount, 25);
    EXPECT_EQ(r.meteod_table->TableFixedRowsCount, 1);
    EXPECT_EQ(r.meteod_table->TableFixedColumnsCount, 1);

    EXPECT_EQ(r.meteos_table->GetTablevalue(1, 0), "Плотность");
    EXPECT_EQ(r.meteos_table->GetTablevalue(2, 0), "Температура");
    EXPECT_EQ(r.meteos_table->GetTablevalue(0, 0), "");
    // Heights are shown in km with a decimal comma. Row 1 of the first table is 200 m and row 19
    // is 30 km.
    EXPECT_EQ(r.meteos_table->GetTablevalue(0, 1), "0,2 км");
    EXPECT_EQ(r.meteos_table->GetTablevalue(0, 19), "30 км");
    EXPECT_EQ(r.meteod_table->GetTablevalue(0, 1), "0,004 км");
    EXPECT_EQ(r.meteod_table->GetTablevalue(0, 24), "28 км");

    // A cell maps to a store key of the form table.column.height-in-metres, where column 1 is "p"
    // and column 2 is "t". Both separators are accepted, and values are shown back with a comma.
    r.meteos_table->SetTablevalue(1, 1, "1,25");
    r.meteos_table->SetTablevalue(2, 1, "-3.5");
    r.meteod_table->SetTablevalue(2, 24, "12.75");
    EXPECT_DOUBLE_EQ(opt().getflo("meteo11s.p.200"), 1.25);
    EXPECT_DOUBLE_EQ(opt().getflo("meteo11s.t.200"), -3.5);
    EXPECT_DOUBLE_EQ(opt().getflo("meteo11d.t.28000"), 12.75);
    EXPECT_EQ(r.meteos_table->GetTablevalue(1, 1), "1,25");
    EXPECT_EQ(r.meteos_table->GetTablevalue(2, 1), "-3,5");

    // Text that is no number, headings and cells outside the table store nothing.
    r.meteos_table->SetTablevalue(1, 1, "abc");
    // Column 0 is the height column, row 20 lies past the 20 rows (0 to 19), and row 0 holds
    // headings. None of these store anything.
    r.meteos_table->SetTablevalue(0, 2, "7");
    r.meteos_table->SetTablevalue(1, 20, "7");
    r.meteos_table->SetTablevalue(1, 0, "7");
    EXPECT_DOUBLE_EQ(opt().getflo("meteo11s.p.200"), 1.25);
    EXPECT_FALSE(opt().FindRecord("meteo11s.p.400").has_value());
    EXPECT_EQ(r.meteos_table->GetTablevalue(1, 20), "");
    // Meteo11Key builds the same key form; here the second table, column "p", 4 m.
    EXPECT_EQ(Meteo11Key(true, false, 4), "meteo11d.p.4");
}

TEST_F(BuiltinOptions, MeteoTablesFillFromTheReferenceTable) {
    TOptionsRecords& r = make();
    TReferenceNumericTable t;
    // The columns are looked up by header name, so their order in the table does not matter.
    t.Header = {"HO", "PrMM", "Tv", "Ja"};
    // Rows at 0, 1000 and 40000 m. Values between them are interpolated linearly by height.
    t.Rows = {{0, 760, 15, 0}, {1000, 674, 8.5, -5}, {40000, 2, -20, -90}};
    host_.table = t;
    dor("button", "Форматы/METEO")->Changed();
    EXPECT_TRUE(host_.has("table:StdAtmoM11"));
    // Column "Ja" fills "p": at 200 m, 0.2 × (-5) = -1.0.
    EXPECT_DOUBLE_EQ(opt().getflo("meteo11s.p.200"), -1.0);
    // Column "Tv" fills "t": 15 + 0.2 × (8.5 - 15) = 13.7.
    EXPECT_DOUBLE_EQ(opt().getflo("meteo11s.t.200"), 13.7);
    EXPECT_NEAR(opt().getflo("meteo11d.t.900"), 15.0 + 0.9 * (8.5 - 15.0), 1e-12);
    // 4 m is 0.004 of the way from 0 to 1000 m.
    EXPECT_NEAR(opt().getflo("meteo11d.p.4"), 0.004 * -5.0, 1e-12);
    EXPECT_NEAR(opt().getflo("meteo11s.t.30000"), 8.5 + (30000.0 - 1000.0) / 39000.0 * (-28.5), 1e-9);
    // 760 mm Hg is 1013.3 hPa to a tenth.
    EXPECT_DOUBLE_EQ(r.meteo11_davlenies.load(), 1013.3);
    EXPECT_DOUBLE_EQ(r.meteo11_davlenied.load(), 1013.3);
    EXPECT_DOUBLE_EQ(r.meteo11_tempd.load(), 15.0);
    // The ground pressure and temperature come from the 0 m row: 760 mm Hg converted to hPa, and
    // 15°.
    EXPECT_DOUBLE_EQ(opt().getflo("meteo11s.stattemp"), 15.0);
    EXPECT_TRUE(host_.has("refresh"));

    // A table without the density column is refused and nothing is stored.
    t.Header = {"HO", "PrMM", "Tv", "X"};
    host_.table = t;
    // Written before the second fill so it can be checked that the refused table stores nothing.
    opt().setflo("meteo11s.p.200", 9.0);
    dor("button", "Форматы/METEO")->Changed();
    EXPECT_DOUBLE_EQ(opt().getflo("meteo11s.p.200"), 9.0);
    // The refusal is shown through the fixture's prompt.
    ASSERT_FALSE(prompt_.messages.empty());
    EXPECT_EQ(prompt_.messages.back(), "Данный справочник не содержи необходимой информации!");
}

// ---- handlers ----

TEST_F(BuiltinOptions, ChangeHandlersReachTheProgram) {
    make();
    struct Case {
        const char* key;
        const char* page;
        const char* call;
    };
    // Each entry must make exactly one host call, compared as a one-element list.
    const Case cases[] = {
        {"nw.offline", "", "proxy"},
        {"nw.port", "", "proxy"},
        {"tlgauto.en", "", "proxy"},
        {"gui.theme.colors", "", "theme"},
        {"gui.font.size", "", "font"},
        {"math.miwind_type", "", "midwind"},
        {"math.1kmwindtype", "", "midwind"},
        {"math.agp_hdata", "", "hdata"},
        {"button", "Система/Системные часы", "ntp"},
        {"button", "Сеть/Обновления", "update"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        host_.calls.clear();
        dor(c.key, c.page)->Changed();
        EXPECT_EQ(host_.calls, std::vector<std::string>{c.call});
    }
    // Options without a handler call nothing.
    host_.calls.clear();
    // Storing with the handler flag set still calls nothing, because this option has no handler.
    dor("storm.speed")->SetValueAsString("41", true, false);
    EXPECT_TRUE(host_.calls.empty());
}

TEST_F(BuiltinOptions, FolderAndFileButtonsStoreTheChoice) {
    make();
    TDynOptionRecord* path = dor("tlga.path");
    // The folder dialog opens at the current stored path.
    EXPECT_EQ(path->ValueAsString(nullptr, false), kDefaultAutoExportPath);
    host_.folder = "/srv/tlg";
    path->AdditionalButtons.at(0).Evtn(*path);
    EXPECT_TRUE(host_.has("folder:Выбор каталога формирования телеграмм:.\\TlgAutoUpdPath\\"));
    // The chosen folder is stored with the backslash that validation appended.
    EXPECT_EQ(opt().getstr("tlga.path"), "/srv/tlg\\");
    host_.folder = "/nowhere";
    // The folder check fails, so the stored path stays the previous one.
    host_.folderUsable = false;
    path->AdditionalButtons.at(0).Evtn(*path);
    EXPECT_EQ(opt().getstr("tlga.path"), "/srv/tlg\\");

    TDynOptionRecord* excel = dor("rkns.excel.srcf");
    host_.file = "/srv/templates/soyuz.xlsx";
    excel->AdditionalButtons.at(0).Evtn(*excel);
    // The file dialog gets the XLSX filter and the current stored file.
    EXPECT_TRUE(host_.has("file:Excel XLSX|*.xlsx:.\\qmetsysdata\\bulletins_data\\meteo_soyuz.xlsx"));
    EXPECT_EQ(opt().getstr("rkns.excel.srcf"), "/srv/templates/soyuz.xlsx");
    // A cancelled file dialog keeps the stored file.
    host_.file.reset();
    excel->AdditionalButtons.at(0).Evtn(*excel);
    EXPECT_EQ(opt().getstr("rkns.excel.srcf"), "/srv/templates/soyuz.xlsx");
}

TEST_F(BuiltinOptions, DebugBuildsAreRefusedOnTheFirstSwitchOn) {
    // Switching the option on is refused the first time with a warning, and the field and store
    // stay off. The second attempt is accepted silently. Switching it off resets UpdDebugEnCounter
    // to 0, so the next switch-on is refused again with a second warning.
    TOptionsRecords& r = make();
    TDynOptionRecord* dbg = dor("upd.testsdebug");
    const std::string warning = "Данная опция только для разработчиков, пожалуйста не активируйте её!";
    dbg->SetValueAsBool(true, true);
    EXPECT_FALSE(r.upd_testsdebug.load());
    EXPECT_FALSE(opt().getBoolean("upd.testsdebug"));
    ASSERT_EQ(prompt_.messages.size(), 1u);
    EXPECT_EQ(prompt_.messages[0], warning);

    dbg->SetValueAsBool(true, true);
    EXPECT_TRUE(r.upd_testsdebug.load());
    EXPECT_EQ(prompt_.messages.size(), 1u);

    dbg->SetValueAsBool(false, true);
    EXPECT_EQ(r.UpdDebugEnCounter.load(), 0);
    dbg->SetValueAsBool(true, true);
    EXPECT_FALSE(r.upd_testsdebug.load());
    EXPECT_EQ(prompt_.messages.size(), 2u);
}

// ---- settings export ----

bool HaveXmllint() {
    // The shell exits with 0 only when xmllint is found, so the well-formedness check below runs
    // only where it can.
    return std::system("command -v xmllint >/dev/null 2>&1") == 0;
}

// Exports every descriptor to XML, then reads the file back with pugixml and checks the element
// ids and the password's masking.
TEST_F(BuiltinOptions, ExportHoldsEveryDescriptorAndMasksThePassword) {
    TOptionsRecords& r = make();
    dor("nw.pwd")->SetValueAsString("Pr0xyPass", false, false);
    const fs::path file = dir_.path() / "settings.xml";
    std::string error;
    ASSERT_TRUE(ExportSettingsToFile(opt(), file, error)) << error;

    if (HaveXmllint()) {
        // The path is quoted in single quotes for the shell.
        const std::string cmd = "xmllint --noout '" + file.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(file.c_str()));
    size_t elements = 0;
    std::map<std::string, int> ids;
    for (pugi::xml_node el : doc.child("root").child("dor-list").children("dor-element")) {
        ++elements;
        ++ids[el.child_value("id")];
    }
    // Every descriptor but "fly.type", which stays out of the export.
    EXPECT_EQ(elements, r.Descriptors().size() - 1);
    EXPECT_EQ(ids.count("fly.type"), 0u);
    // "button" is declared on three pages, and each appears once.
    EXPECT_EQ(ids["button"], 3);
    // The key ending in the Cyrillic letter is written and read back intact.
    EXPECT_EQ(ids["rcorr.h\u0441"], 1);

    pugi::xml_node pwd;
    for (pugi::xml_node el : doc.child("root").child("dor-list").children("dor-element"))
        if (std::string(el.child_value("id")) == "nw.pwd") pwd = el;
    ASSERT_TRUE(pwd);
    // Nine '*' for the nine characters of "Pr0xyPass".
    EXPECT_STREQ(pwd.child_value("data"), "*********");
    // The plain password appears nowhere in the file's raw bytes, not only in its data element.
    const std::vector<uint8_t> bytes = test::ReadBytes(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("Pr0xyPass"), std::string::npos);
}

}  // namespace
}  // namespace qm
