// The built-in options: the option tables, the start-up steps, the station coordinate conversions, the
// options check and the handlers.
#include "meteocore/options/OptionsRecords.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

#include "meteocore/base/Numbers.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/sounding/math/Mathematics.h"

namespace qm {

namespace {

using R = TOptionsRecords;

// A named value of an integer option.
struct Sel {
    // Stored integer that a selector maps to a name. Values in one list need not be contiguous;
    // the humidity-correction list jumps from 3 to 7 to 31.
    int32_t value;
    // Name handed to AddIntSelector for that value, copied into a std::string there.
    std::string_view text;
};

// Row flags.
constexpr uint32_t kExp = 1;     // in a flight's snapshot
// Each row gets an explicit EscapesSupport call in declareTables: true with this flag, false
// without it.
constexpr uint32_t kEsc = 2;     // escapes in editors
// Only this flag calls SetXmlExportable, and only with false. Rows without it keep whatever
// setting the descriptor was created with.
constexpr uint32_t kNoXml = 4;   // left out of the XML export
constexpr uint32_t kPwd = 8;     // password, shown as '*'
// A row with this flag must also set .ref and .onChange. runStartupSteps attaches the handler
// through the stored descriptor pointer, and skips rows missing either one.
constexpr uint32_t kCoord = 16;  // change handler attached once the degree texts are computed

// Assigns the default to a bound field and hands the field to the descriptor.
using FieldBinder = TDorBinding (*)(R&, double);
// Instantiated once per bound member. The member must have value_type and store(), as std::atomic
// does. The double default is cast to that type, so 1 becomes true for a boolean and 62 becomes
// the integer 62.
template <auto Member>
TDorBinding Bind(R& r, double def) {
    // Reaches the member of this particular records object through the pointer-to-member given as
    // the template argument.
    auto& var = r.*Member;
    using T = typename std::remove_reference_t<decltype(var)>::value_type;
    // The default is stored before the descriptor exists, so the field already holds it when the
    // binding is built from it.
    var.store(static_cast<T>(def));
    // The binding refers to the field inside the records object, so the object must outlive every
    // descriptor made from it.
    return TDorBinding(var);
}

using Handler = void (R::*)(TDynOptionRecord&);
using DorRef = TDynOptionRecord* R::*;

// One option: key, kind and caption; the bound field with its default, or a string default; flags;
// selectors; change handler; an editor button; the field that keeps the descriptor; digits; edit mask.
struct Row {
    // Name the value is stored under. Button rows all use "button", so that key repeats across
    // groups.
    std::string_view key;
    // Decides how the descriptor stores and edits the value: boolean, signed or unsigned integer,
    // float, string, table or button.
    TDynOptType kind;
    // Text shown to the operator, led by a label and "|" like the labels that declareAutoExport
    // builds.
    std::string_view caption;
    // Null for string, table and button rows. These get an empty TDorBinding, so their value lives
    // only in the store or is reached through .ref.
    FieldBinder field = nullptr;
    // Default for the bound field. It is read only when field is set.
    double num = 0;
    // Default string. declareTables applies it only to dotStr rows, and only when it is non-empty.
    std::string_view text = {};
    // Bitwise OR of the k* row flags above.
    uint32_t flags = 0;
    // Named values added in array order with AddIntSelector. Empty for rows without a list.
    std::span<const Sel> sel = {};
    // Handler attached with SetOnChange. For dotButton rows it is the action the button runs, such
    // as starting NTP synchronisation.
    Handler onChange = nullptr;
    // Caption of an extra editor button. The button is added only when this is non-empty.
    std::string_view button = {};
    // Wrapped by handler() without a null check, so it must be set whenever .button is.
    Handler onButton = nullptr;
    // Member that receives the descriptor's address. Start-up steps and handlers use these
    // pointers directly instead of looking the key up.
    DorRef ref = nullptr;
    // Zero leaves the descriptor's own number of decimals. The coordinate rows ask for 2 or 8.
    uint32_t digits = 0;
    // Edit mask passed to SetEditMask when it is non-empty. Only the two degree-text rows set one.
    std::string_view mask = {};
};

// The options of one group box of one settings page, in declaration order.
struct Group {
    // Settings page path. The same page may appear in groups that are not next to each other in
    // kGroups.
    std::string_view page;
    // Group label with its "N|" prefix. An empty name is allowed, as for the weather-table button
    // and the offline switch.
    std::string_view name;
    // Rows declared in array order, right after the previous group's rows.
    std::span<const Row> rows;
};

// The WMO code table 0 02 066 (radiosonde ground receiving system), entries 0 to 6 as the table names them.
constexpr Sel kSelGroundSystem[] = {
    {0, "InterMet IMS 2000"}, {1, "InterMet IMS 1500C"}, {2, "Shanghai GTC1"},  {3, "Nanjing GTC2"},
    {4, "Nanjing GFE(L)1"},   {5, "MARL-A radar"},       {6, "VEKTOR-M radar"}, {62, "Другое"},
    {63, "<<ПРОПУСК>>"}};
// Telegram time zones: entry i is i hours east of Greenwich.
constexpr Sel kSelTimeZone[] = {{0, "GMT+0"},   {1, "GMT+1"},   {2, "GMT+2"},   {3, "GMT+3"},  {4, "GMT+4"},
                                {5, "GMT+5"},   {6, "GMT+6"},   {7, "GMT+7"},   {8, "GMT+8"},  {9, "GMT+9"},
                                {10, "GMT+10"}, {11, "GMT+11"}, {12, "GMT+12"}, {13, "GMT+13"}};
// Values of bufr.tabletype. That row's default 2 is the last entry here.
constexpr Sel kSelBufrTabletype[] = {{0, "Выгрузка всех данных"},
                                     {1, "Выгрузка всех данных с децимацией по времени"},
                                     {2, "Выгрузка данных выборки ТАЭ"}};
// Values of bufr.hum_correction. The row sets no .num, so Bind stores 0, the first entry.
constexpr Sel kSelBufrHumCorrection[] = {
    {0, "Нет поправок"},
    {1, "Time lag correction provided by the manufacturer"},
    {2, "Solar radiation correction provided by the manufacturer"},
    {3, "Solar radiation and time lag correction provided by the manufacturer"},
    {7, "GRUAN solar radiation and time lag correction"},
    {31, "<<ПРОПУСК>>"}};
// Values of bufr.002103. The list has no entry 2, and the row's default 0 is the first entry.
constexpr Sel kSelBufr002103[] = {{0, "0 Не используется"}, {1, "1 Использется"}, {3, "3 Выгружать пропуск"}};
// Values of bufr.002015, numbered from 1. The row's default 4 is present; the default 0 from an
// unset .num would not be.
constexpr Sel kSelBufr002015[] = {{1, "1 Радиозонд с барометром"},
                                  {2, "2 Радиозонд с барометром и ответчик"},
                                  {3, "3 Радиозонд с барометром и отражателем"},
                                  {4, "4 Радиозонд без барометра и ответчик"},
                                  {5, "5 Радиозонд без барометра и отражатель"},
                                  {15, "15 Код пропуска"}};
// Values of .info.kn04typeid. The row leaves its default at 0.
constexpr Sel kSelInfoKn04Typeid[] = {
    {0, "Cтационарная система"}, {1, "Мобильная система"}, {2, "Судовая станция"}};
// Values of rkns.rkns_data_select_type.
constexpr Sel kSelRknsRknsDataSelectType[] = {{0, "Интерполяция отсчетов"}, {1, "Подсчет в слое"}};
// Values of tae3.fmt.
constexpr Sel kSelTae3Fmt[] = {{0, "Текстовые флаги"}, {1, "Цифровые флаги"}};
// Values of tae3.acc.p, numbered from 1, which is why that row sets .num = 1.
constexpr Sel kSelTae3AccP[] = {
    {1, "1 знак после запятой"}, {2, "2 знака после запятой"}, {3, "3 знака после запятой"}};
// Values of fly.type. That row is also kept out of the XML export by kNoXml.
constexpr Sel kSelFlyType[] = {{0, "Прямое зондирование (ШАР)"}, {1, "Обратное зондирование (Парашют)"}};
// Values of flyend.type. The row's default 0 selects the first entry.
constexpr Sel kSelFlyendType[] = {{0, "При начале падения"},
                                  {1, "При падении на определенную высоту"},
                                  {2, "При потере сигнала телеметрии на определенное время"},
                                  {3, "Спросить оператора при начале падения"}};
// Values of gui.font.size. A change runs UpdateFontSizeChange, which forwards to the host.
constexpr Sel kSelGuiFontSize[] = {{0, "Нормальный"}, {1, "Крупный"}, {2, "Очень крупный"}, {3, "Огромный"}};
// Values of gui.theme.colors. A change runs UpdateColorTheme on the host.
constexpr Sel kSelGuiThemeColors[] = {{0, "Стандарт (Светлая)"}, {1, "Серые тона"}, {2, "Рандомная"}};
// Values of math.telem.dewp. That row defaults to 1, the second entry.
constexpr Sel kSelMathTelemDewp[] = {{0, "Формула УРФУ"},
                                     {1, "Формула 18.17 с. 269 наставления по радиозондированию"}};
// Values of math.miwind_type. It is the one selector row declared as dotIntS, a signed integer.
constexpr Sel kSelMathMiwindType[] = {{0, "Проекция вектора между конечными точками"},
                                      {1, "Усредненное векторное значение каждой точки"}};
// Values of math.1kmwindtype. It shares the UpdateMidWindCalculationMath handler with the
// mean-wind method.
constexpr Sel kSelMath1Kmwindtype[] = {{0, "Абсолютные значения границ слоя (0..1км)"},
                                       {1, "Границы слоя 1км над \"высотой наземных данных\""},
                                       {2, "Границы слоя 1км над поверхностью (первый отсчет)"}};
// Values of rcorr.ht. That row defaults to 1.
constexpr Sel kSelRcorrHt[] = {{0, "Геопотенциальные метры"}, {1, "Стандартные метры"}};
// Values of SpecPoints.fm. That row defaults to 1, the middle entry.
constexpr Sel kSelSpecpointsFm[] = {{0, "Поиск по изменению градиента и критериям восстановления"},
                                    {1, "Поиск по экстремумам и критериям восстановления"},
                                    {2, "Минимальное количество спецточек (только критерии восстановления)"}};
// One line per option, as the settings pages list them.
// clang-format off
constexpr Row kG01[] = {
    {.key = "bufr.tabletype", .kind = dotIntU, .caption = "0|Тип таблицы", .field = Bind<&R::bufr_type>, .num = 2, .sel = kSelBufrTabletype},
    {.key = "bufr.skiptimestep", .kind = dotFloat, .caption = "1|Интервал децимации по времени (сек)", .field = Bind<&R::bufr_skipinterval>, .num = 10},
    {.key = "bufr.expmobileid", .kind = dotBoolean, .caption = "2|Экспортировать позывной передвижной станции", .field = Bind<&R::bufr_out_mobile_id>}};
// BUFR header strings. They have no bound field and are reached only through their .ref pointers.
constexpr Row kG02[] = {
    {.key = "bufr.hdr.prehdruse", .kind = dotBoolean, .caption = "3|Экспортировать дополнительные символы в начале заголовка", .field = Bind<&R::bufr_prehdr_use>, .num = 1},
    {.key = "bufr.hdr.prehdr", .kind = dotStr, .caption = "4|Дополнительные символы:", .text = "ZCZC", .flags = kExp, .ref = &R::bufr_hdr_PREHEADER_MESSAGE},
    {.key = "bufr.hdr.T1T2A1A2ii.1", .kind = dotStr, .caption = "6|T1T2A1A2ii 100 гПа", .text = "TUS*90", .flags = kExp, .ref = &R::bufr_hdr_T1T2A1A2ii_100hpa},
    {.key = "bufr.hdr.T1T2A1A2ii.2", .kind = dotStr, .caption = "7|T1T2A1A2ii весь выпуск", .text = "TUS*90", .flags = kExp, .ref = &R::bufr_hdr_T1T2A1A2ii_full},
    {.key = "bufr.hdr.cccc", .kind = dotStr, .caption = "8|CCCC параметр", .text = "RU**", .flags = kExp, .ref = &R::bufr_hdr_T1T2A1A2ii_cccc}};
// kExp puts these numeric codes into a flight's snapshot, so a loaded flight can override them.
constexpr Row kG03[] = {
    {.key = "bufr.centre", .kind = dotIntU, .caption = "3|Центр-поставщик", .field = Bind<&R::bufr_centre>, .num = 4, .flags = kExp},
    {.key = "bufr.subcentre", .kind = dotIntU, .caption = "3|Подцентр-поставщика", .field = Bind<&R::bufr_subcentre>, .flags = kExp}};
// Several selector rows here also keep a descriptor pointer. The last row has no .ref and is read
// only by its key.
constexpr Row kG04[] = {
    {.key = "bufr.hum_correction", .kind = dotIntU, .caption = "0|Алгоритм поправок для измерений влажности", .field = Bind<&R::bufr_humcorr>, .flags = kExp, .sel = kSelBufrHumCorrection, .ref = &R::bufr_hum_correction},
    {.key = "bufr.grndsystem", .kind = dotIntU, .caption = "1|Наземная система приема сигналов радиозондов", .field = Bind<&R::bufr_grndsystem>, .num = 62, .flags = kExp, .sel = kSelGroundSystem, .ref = &R::bufr_grndsystem_DOR},
    {.key = "bufr.007007", .kind = dotFloat, .caption = "2|Высота (007007), м:", .field = Bind<&R::bufr_height007007>, .num = 130071, .flags = kExp},
    {.key = "bufr.002102", .kind = dotFloat, .caption = "3|Высота антенны над опорой (002102), м:", .field = Bind<&R::bufr_antenna_height002102>, .num = 255, .flags = kExp},
    {.key = "bufr.002103", .kind = dotIntU, .caption = "4|Радиопрозрачное укрытие антенны (002103):", .field = Bind<&R::bufr_radome002103>, .flags = kExp, .sel = kSelBufr002103, .ref = &R::bufr_radome002103_DOR},
    {.key = "bufr.002015", .kind = dotIntU, .caption = "5|Конфигурация радиозонда (002015):", .field = Bind<&R::bufr_radiosondecfg002015>, .num = 4, .flags = kExp, .sel = kSelBufr002015, .ref = &R::bufr_radiosondecfg002015_DOR},
    {.key = ".info.RadioZondType.b", .kind = dotStr, .caption = "4|Тип системы зондирования (0-2-011):", .text = "119", .flags = kExp}};
// The group-content string is exported with a flight. The enable switch is not.
constexpr Row kG05[] = {
    {.key = "buf.use61616", .kind = dotBoolean, .caption = "1|Записывать дескриптор 2-05-011", .field = Bind<&R::buf_use61616>},
    {.key = "buf.61616_val", .kind = dotStr, .caption = "2|Данные группы", .text = "10101", .flags = kExp, .ref = &R::buf_groupcontent}};
// The time-zone row carries both a handler and a .ref. Start-up step 1 writes this option straight
// into the store and then refreshes it through KnTelegrammsGMT_DOR.
constexpr Row kG06[] = {
    {.key = ".info.kn04typeid", .kind = dotIntU, .caption = "10|Тип формируемой телеграммы:", .field = Bind<&R::kn_telegtype>, .flags = kExp, .sel = kSelInfoKn04Typeid},
    {.key = "kn.timegmt_index", .kind = dotIntU, .caption = "09|Часовой пояс телеграмм:", .field = Bind<&R::kn_timegmt_index>, .flags = kExp, .sel = kSelTimeZone, .onChange = &R::kt_timeindex_xhange, .ref = &R::KnTelegrammsGMT_DOR},
    {.key = "kn04knots", .kind = dotBoolean, .caption = "11|Выгружать скорость в узлах вместо метров", .field = Bind<&R::kn_use_knots>, .flags = kExp},
    {.key = ".info.a4", .kind = dotStr, .caption = "11|Тип измерительного оборудования (к.т.0265):", .text = "8", .flags = kExp},
    {.key = ".info.RadioZondType", .kind = dotStr, .caption = "13|Тип зонда/система зондирования (к.т.3685):", .text = "19", .flags = kExp},
    {.key = ".info.ORP", .kind = dotStr, .caption = "15|Cведения о радиационных поправках (к.т.3849):", .text = "5", .flags = kExp},
    {.key = ".info.IspMSle", .kind = dotStr, .caption = "17|Используемый метод слежения (к.т.3872):", .text = "08", .flags = kExp}};
// Same shape as the BUFR 2-05-011 group, except that the switch here defaults to on.
constexpr Row kG07[] = {
    {.key = "kn.use61616", .kind = dotBoolean, .caption = "1|Записывать добавлять кодовую группу 61616 в раздел В", .field = Bind<&R::kn_use61616>, .num = 1},
    {.key = "kn.61616_val", .kind = dotStr, .caption = "2|Данные группы", .text = "10101", .flags = kExp, .ref = &R::kn_groupcontent}};
// Header and trailer texts are flagged kEsc so their editors accept escapes. Their empty default
// text means DefaultStrVal is never called for them.
constexpr Row kG08[] = {
    {.key = "kn.ahdr.zczc", .kind = dotBoolean, .caption = "10|Добавлять заголовок 1 в начало каждого раздела", .field = Bind<&R::kn_ahdr_zczc>, .flags = kExp},
    {.key = "kn.ahdr.zczctxt", .kind = dotStr, .caption = "11|Текст заголовка 1 раздела AA", .text = "ZCZC", .flags = kExp | kEsc, .ref = &R::kn_ahdr_hdr0txtA},
    {.key = "kn.ahdr.zczctxt2", .kind = dotStr, .caption = "12|Текст заголовка 1 раздела BB", .text = "ZCZC", .flags = kExp | kEsc, .ref = &R::kn_ahdr_hdr0txtB},
    {.key = "kn.ahdr.zczctxt3", .kind = dotStr, .caption = "13|Текст заголовка 1 раздела CC", .text = "ZCZC", .flags = kExp | kEsc, .ref = &R::kn_ahdr_hdr0txtC},
    {.key = "kn.ahdr.zczctxt4", .kind = dotStr, .caption = "14|Текст заголовка 1 раздела DD", .text = "ZCZC", .flags = kExp | kEsc, .ref = &R::kn_ahdr_hdr0txtD},
    {.key = "kn.ahdr.ahdr_2", .kind = dotBoolean, .caption = "20|Добавлять заголовок 2 (Строка + синопт. срок) в начало каждого раздела", .field = Bind<&R::kn_ahdr_2>, .flags = kExp},
    {.key = "kn.ahdr.sect1", .kind = dotStr, .caption = "23|Заголовок 2 раздела AA", .flags = kExp | kEsc, .ref = &R::kn_ahdr_addhdr1},
    {.key = "kn.ahdr.sect3", .kind = dotStr, .caption = "24|Заголовок 2 раздела BB", .flags = kExp | kEsc, .ref = &R::kn_ahdr_addhdr3},
    {.key = "kn.ahdr.sect2", .kind = dotStr, .caption = "25|Заголовок 2 раздела CC", .flags = kExp | kEsc, .ref = &R::kn_ahdr_addhdr2},
    {.key = "kn.ahdr.sect4", .kind = dotStr, .caption = "26|Заголовок 2 раздела DD", .flags = kExp | kEsc, .ref = &R::kn_ahdr_addhdr4},
    {.key = "kn.ahdr.ahdr_3", .kind = dotBoolean, .caption = "30|Добавлять строку в конец каждой части", .field = Bind<&R::kn_ehdr>, .flags = kExp},
    {.key = "kn.ehdr.sect1", .kind = dotStr, .caption = "33|Строка добавляемая в конец части AA", .flags = kExp | kEsc, .ref = &R::kn_ehdr_addhdr1},
    {.key = "kn.ehdr.sect3", .kind = dotStr, .caption = "34|Строка добавляемая в конец части BB", .flags = kExp | kEsc, .ref = &R::kn_ehdr_addhdr3},
    {.key = "kn.ehdr.sect2", .kind = dotStr, .caption = "35|Строка добавляемая в конец части CC", .flags = kExp | kEsc, .ref = &R::kn_ehdr_addhdr2},
    {.key = "kn.ehdr.sect4", .kind = dotStr, .caption = "36|Строка добавляемая в конец части DD", .flags = kExp | kEsc, .ref = &R::kn_ehdr_addhdr4}};
// Caps on how many maximum-wind and strongest-wind points are output below and above 100 hPa.
constexpr Row kG09[] = {
    {.key = "kn.mv.maxp_n100", .kind = dotIntU, .caption = "10|Макс. кол-во точек максимального ветра ниже 100гПа:", .field = Bind<&R::kn_maxpoints_mv_near100>, .num = 2},
    {.key = "kn.mv.maxp_a100", .kind = dotIntU, .caption = "11|Макс. кол-во точек максимального ветра выше 100гПа", .field = Bind<&R::kn_maxpoints_mv_above100>, .num = 1},
    {.key = "kn.nv.maxp_n100", .kind = dotIntU, .caption = "12|Макс. кол-во точек наибольшего ветра ниже 100гПа:", .field = Bind<&R::kn_maxpoints_nv_near100>, .num = 50},
    {.key = "kn.nv.maxp_a100", .kind = dotIntU, .caption = "13|Макс. кол-во точек наибольшего ветра выше 100гПа", .field = Bind<&R::kn_maxpoints_nv_above100>, .num = 50}};
// Rows are declared in array order, so the "31|" trailer text comes after the "41|" wind-line
// switch.
constexpr Row kG10[] = {
    {.key = "layer.word", .kind = dotStr, .caption = "00|Слово-идентификатор телеграммы:", .text = "СЛОЙ", .flags = kExp | kEsc, .ref = &R::layer_word},
    {.key = "layer.ahdr.zczc", .kind = dotBoolean, .caption = "10|Добавлять заголовок 1 в начало телеграммы", .field = Bind<&R::layer_ahdr_zczc>, .flags = kExp | kEsc},
    {.key = "layer.ahdr.zczctxt", .kind = dotStr, .caption = "11|Текст заголовка 1:", .text = "ZCZC", .flags = kExp | kEsc, .ref = &R::layer_ahdr1_str},
    {.key = "layer.ahdr.ahdr_2", .kind = dotBoolean, .caption = "20|Добавлять заголовок 2 (Строка + синопт. срок) в начало телеграммы", .field = Bind<&R::layer_ahdr_2>, .flags = kExp},
    {.key = "layer.ahdr.text", .kind = dotStr, .caption = "21|Текст заголовка 2:", .flags = kExp | kEsc, .ref = &R::layer_ahdr2_str},
    {.key = "layer.ehdr.use", .kind = dotBoolean, .caption = "30|Добавлять строку в конец телеграммы", .field = Bind<&R::layer_ehdr>, .flags = kExp},
    {.key = "layer.str1", .kind = dotBoolean, .caption = "40|Формировать строку со скоростью ветра в м/с", .field = Bind<&R::layer_str1>, .num = 1, .flags = kExp},
    {.key = "layer.str2", .kind = dotBoolean, .caption = "41|Формировать строку со скоростью ветра в км/ч", .field = Bind<&R::layer_str2>, .num = 1, .flags = kExp},
    {.key = "layer.ehdr.txt", .kind = dotStr, .caption = "31|Строка, добавляемая в конец телеграммы:", .flags = kExp | kEsc, .ref = &R::layer_ahdr3_str},
    {.key = "layer.endmher", .kind = dotBoolean, .caption = "50|Добавлять максимальную высоту и причину прекращения зондирования", .field = Bind<&R::add_height_and_reason>, .flags = kExp},
    {.key = "layer.donl", .kind = dotBoolean, .caption = "51|Выводить данные с новой строки", .field = Bind<&R::layer_data_on_newline>, .flags = kExp},
    {.key = "layer.useslash", .kind = dotBoolean, .caption = "52|Заполнять знаками \"/\" слои без данных", .field = Bind<&R::layer_use_slashes>, .num = 1, .flags = kExp}};
// Header and trailer options of the surface-layer telegram. Their rows are not in caption-label
// order.
constexpr Row kG11[] = {
    {.key = "glayer.ahdr.zczc", .kind = dotBoolean, .caption = "10|Добавлять заголовок 1 в начало телеграммы", .field = Bind<&R::glayer_ahdr_zczc>, .flags = kExp},
    {.key = "glayer.ahdr.ahdr_2", .kind = dotBoolean, .caption = "20|Добавлять заголовок 2 (Строка + синопт. срок) в начало телеграммы", .field = Bind<&R::glayer_ahdr_2>, .flags = kExp},
    {.key = "glayer.ahdr.text", .kind = dotStr, .caption = "21|Текст заголовка 2:", .flags = kEsc, .ref = &R::glayer_ahdr2_str},
    {.key = "glayer.ahdr.zczctxt", .kind = dotStr, .caption = "11|Текст заголовка 1:", .text = "ZCZC", .flags = kExp | kEsc, .ref = &R::glayer_ahdr1_str},
    {.key = "glayer.ehdr.use", .kind = dotBoolean, .caption = "30|Добавлять строку в конец телеграммы", .field = Bind<&R::glayer_ehdr>, .flags = kExp},
    {.key = "glayer.ehdr.txt", .kind = dotStr, .caption = "31|Строка, добавляемая в конец телеграммы:", .flags = kExp | kEsc, .ref = &R::glayer_ahdr3_str}};
// Shares the Excel-template picker with the RKNS template row. The chosen path is stored without
// further checks.
constexpr Row kG12[] = {
    {.key = "izoj.srcf", .kind = dotStr, .caption = "0|Шаблон документа Excel:", .text = ".\\qmetsysdata\\IzobarJournal.xlsx", .button = "Выбрать...", .onButton = &R::SelectRKNSExcellFmt, .ref = &R::izojrnal_excel_source}};
// Switch and sampling method of RKNS data. Only the method is exported with a flight.
constexpr Row kG13[] = {
    {.key = "rkns.UsePreExport", .kind = dotBoolean, .caption = "0|Разрешить формирование данных РКНС", .field = Bind<&R::rkns_UsePreexport>},
    {.key = "rkns.rkns_data_select_type", .kind = dotIntU, .caption = "1|Способ выборки данных:", .field = Bind<&R::rkns_data_select_type>, .flags = kExp, .sel = kSelRknsRknsDataSelectType}};
// Same file-picker button and handler as the isobar journal template.
constexpr Row kG14[] = {
    {.key = "rkns.excel.srcf", .kind = dotStr, .caption = "0|Шаблон документа Excel:", .text = ".\\qmetsysdata\\bulletins_data\\meteo_soyuz.xlsx", .button = "Выбрать...", .onButton = &R::SelectRKNSExcellFmt, .ref = &R::rkns_excel_source}};
// Preliminary telegram options. Their group appears on the flight page, away from the other flight
// groups in kGroups.
constexpr Row kG15[] = {
    {.key = "telegram.msgheight", .kind = dotFloat, .caption = "0|Давление завершения первой части телеграмм (гПа):", .field = Bind<&R::FirstHalfCompleteHeight>, .num = 100},
    {.key = "telegram.windsp_research_100hp", .kind = dotBoolean, .caption = "1|Повторный поиск особых точек ветра после 100 гПа", .field = Bind<&R::research_windspeedpoints_at_100hPa>, .num = 1},
    {.key = "telegram.make_arch_msg", .kind = dotBoolean, .caption = "2|Сохранять предварительные телеграммы в архив", .field = Bind<&R::FirstHalfmake_arch_msg>, .num = 1}};
// The storm prefix is exported with a flight. The thresholds and the switch stay global.
constexpr Row kG16[] = {
    {.key = "storm.enabled", .kind = dotBoolean, .caption = "0|Формировать телеграмму ШТОРМ", .field = Bind<&R::storm_enabled>, .num = 1},
    {.key = "storm.prefix", .kind = dotStr, .caption = "1|Слово-идентификатор телеграммы:", .text = "ШТОРМ", .flags = kExp, .ref = &R::storm_prefix},
    {.key = "storm.speed", .kind = dotFloat, .caption = "2|Пороговая скорость ветра (м/с):", .field = Bind<&R::storm_speed>, .num = 40},
    {.key = "storm.topheight", .kind = dotFloat, .caption = "3|Верхняя граница поиска (м):", .field = Bind<&R::storm_topheight>, .num = 16000}};
// Switches of the two weather telegrams whose tables are declared further down.
constexpr Row kG17[] = {
    {.key = "meteo11.meteosred", .kind = dotBoolean, .caption = "0|Формировать телеграмму \"Метеосредний\"", .field = Bind<&R::meteosred_en>},
    {.key = "meteo11.meteodeyst", .kind = dotBoolean, .caption = "1|Формировать телеграмму \"Метеодействительный\"", .field = Bind<&R::meteodeyst_en>}};
// Complex number and line width shared by both weather telegrams.
constexpr Row kG18[] = {
    {.key = "meteo11.complexnum", .kind = dotIntU, .caption = "0|Номер комплекса:", .field = Bind<&R::meteo11_complexnum>, .num = 55},
    {.key = "meteo11.linesyms", .kind = dotIntU, .caption = "1|Число символов в строке:", .field = Bind<&R::meteo11_linesymbols>, .num = 60}};
// The dotTable row has no field. declareMeteoTables sizes it and attaches its cell handlers
// through meteos_table.
constexpr Row kG19[] = {
    {.key = "meteo11s.statpressure", .kind = dotFloat, .caption = "0|Давление на уровне станции (гПа):", .field = Bind<&R::meteo11_davlenies>, .num = 1000},
    {.key = "meteo11s.stattemp", .kind = dotFloat, .caption = "1|Виртуальная температура на уровне станции (°C):", .field = Bind<&R::meteo11_temps>},
    {.key = "meteo11.tables", .kind = dotTable, .caption = "2|Плотность и виртуальная температура по высотам:", .ref = &R::meteos_table}};
// Same layout as the previous group, using the "meteo11d." keys and meteod_table.
constexpr Row kG20[] = {
    {.key = "meteo11d.statpressure", .kind = dotFloat, .caption = "0|Давление на уровне станции (гПа):", .field = Bind<&R::meteo11_davlenied>, .num = 1000},
    {.key = "meteo11d.stattemp", .kind = dotFloat, .caption = "1|Виртуальная температура на уровне станции (°C):", .field = Bind<&R::meteo11_tempd>},
    {.key = "meteo11.tabled", .kind = dotTable, .caption = "2|Плотность и виртуальная температура по высотам:", .ref = &R::meteod_table}};
// A button row whose onChange fills both tables and both ground values from the host's reference
// table.
constexpr Row kG21[] = {
    {.key = "button", .kind = dotButton, .caption = "Заполнить таблицы из справочника...", .onChange = &R::Meteo11SelectFromDefs}};
// One switch for compressing data files.
constexpr Row kG22[] = {
    {.key = "qmdf.compress", .kind = dotBoolean, .caption = "0|Сжимать данные файла", .field = Bind<&R::qmdf_compress_data>, .num = 1}};
// Options of table T3, each stored under its own key.
constexpr Row kG23[] = {
    {.key = "tae3.fmt", .kind = dotIntU, .caption = "0|Формат флагов:", .field = Bind<&R::tae3_format>, .sel = kSelTae3Fmt},
    {.key = "tae.additional100hl", .kind = dotBoolean, .caption = "1|Дополнительная строка на уровне 100 гПа", .field = Bind<&R::tae03_Additiional_100hpa_line>},
    {.key = "maxwind_levela_maxcount", .kind = dotIntU, .caption = "2|Максимальное число уровней макс. ветра", .field = Bind<&R::maxwind_levela_maxcount>, .num = 3},
    {.key = "tae.tae3_usegrad", .kind = dotBoolean, .caption = "3|Выводить столбец градиентов", .field = Bind<&R::tae3_usegrad>, .num = 1}};
// Its default 1 matches the first selector value, since that list starts at 1.
constexpr Row kG24[] = {
    {.key = "tae3.acc.p", .kind = dotIntU, .caption = "0|Точность давления:", .field = Bind<&R::t3_accuracy_p>, .num = 1, .sel = kSelTae3AccP}};
// One switch for outputting strongest-wind points in table 16.
constexpr Row kG25[] = {
    {.key = "tae16.output_nv", .kind = dotBoolean, .caption = "0|Выводить точки наибольшего ветра", .field = Bind<&R::tae16_Additiional_nv>}};
// The decimation step is in milliseconds, with a default of 2000.
constexpr Row kG26[] = {
    {.key = "qmsl.telem.compress", .kind = dotBoolean, .caption = "0|Сжимать поток телеметрии", .field = Bind<&R::qmsl_telemetry_compress_stream>},
    {.key = "qmsl.spectr.decim", .kind = dotBoolean, .caption = "1|Прореживать спектр", .field = Bind<&R::qmsl_fft_decim>},
    {.key = "qmsl.spectr.decstep", .kind = dotIntU, .caption = "2|Шаг прореживания спектра (мс):", .field = Bind<&R::qmsl_fft_decim_step>, .num = 2000}};
// Protocol rotation limits: size in megabytes, age in days, and whether a run without a release is
// kept.
constexpr Row kG27[] = {
    {.key = "qmsl.rotation.en", .kind = dotBoolean, .caption = "0|Удалять устаревшие протоколы", .field = Bind<&R::qmsl_rotation_en>, .num = 1},
    {.key = "qmsl.rotation.size", .kind = dotIntU, .caption = "1|Максимальный объем протоколов (Мб):", .field = Bind<&R::qmsl_rotation_size_Mb>, .num = 5000},
    {.key = "qmsl.rotation.days", .kind = dotFloat, .caption = "2|Максимальный срок хранения протоколов (дней):", .field = Bind<&R::qmsl_rotation_days>, .num = 365},
    {.key = "WorkLog.DeleteIfnoStart", .kind = dotBoolean, .caption = "3|Не сохранять протокол работы без выпуска зонда", .field = Bind<&R::qmsl_delete_if_no_ly>, .num = 1}};
// Forwards to the host through ProxyParamsChange, the same path as the proxy settings.
constexpr Row kG28[] = {
    {.key = "nw.offline", .kind = dotBoolean, .caption = "Оффлайн режим", .field = Bind<&R::network_offlinemode>, .onChange = &R::ProxyParamsChange}};
// Only the switch and the port are bound. Server, user and password live in the store, and the
// password is masked by kPwd.
constexpr Row kG29[] = {
    {.key = "nw.proxy", .kind = dotBoolean, .caption = "0|Использовать прокси-сервер", .field = Bind<&R::network_proxyuse>, .onChange = &R::ProxyParamsChange},
    {.key = "nw.server", .kind = dotStr, .caption = "1|Адрес прокси-сервера:", .onChange = &R::ProxyParamsChange},
    {.key = "nw.port", .kind = dotIntU, .caption = "2|Порт прокси-сервера:", .field = Bind<&R::network_proxyport>, .onChange = &R::ProxyParamsChange},
    {.key = "nw.user", .kind = dotStr, .caption = "3|Имя пользователя:", .onChange = &R::ProxyParamsChange},
    {.key = "nw.pwd", .kind = dotStr, .caption = "4|Пароль:", .flags = kPwd, .onChange = &R::ProxyParamsChange}};
// This group is matched by kAutoExportGroup, so declareAutoExport adds the per-product groups
// right after it.
constexpr Row kG30[] = {
    {.key = "tlgauto.en", .kind = dotBoolean, .caption = "01|Формировать список телеграмм с указанным интервалом времени", .field = Bind<&R::autotlg_en>, .onChange = &R::ProxyParamsChange},
    {.key = "tlga.interval", .kind = dotIntU, .caption = "02|Интервал формирования (сек):", .field = Bind<&R::autotlg_interval>, .num = 40},
    {.key = "tlga.path", .kind = dotStr, .caption = "03|Каталог формирования:", .text = kDefaultAutoExportPath, .button = "Выбрать...", .onButton = &R::SelectAutoTlgExportPath}};
// Interval and compression of recovery data.
constexpr Row kG31[] = {
    {.key = "recovery.timeinterval", .kind = dotIntU, .caption = "0|Интервал записи данных восстановления:", .field = Bind<&R::recovery_interval>, .num = 4},
    {.key = "recovery.compress", .kind = dotBoolean, .caption = "1|Сжимать данные восстановления", .field = Bind<&R::recovery_compress>}};
// Exported with a flight but left out of the XML export.
constexpr Row kG32[] = {
    {.key = "fly.type", .kind = dotIntU, .caption = "0|Тип зондирования:", .field = Bind<&R::fly_type>, .flags = kExp | kNoXml, .sel = kSelFlyType}};
// Heights in metres for detecting descent and for correcting the flight start.
constexpr Row kG33[] = {
    {.key = "stu.minuph", .kind = dotFloat, .caption = "0|Минимальная высота определения падения (м):", .field = Bind<&R::startup_minupheight>, .num = 1500},
    {.key = "stu.correcten", .kind = dotBoolean, .caption = "1|Корректировать начало полета", .field = Bind<&R::startup_correcthen>, .num = 1},
    {.key = "stu.correctheight", .kind = dotFloat, .caption = "2|Высота коррекции начала полета (м):", .field = Bind<&R::startup_correcth>, .num = 700}};
// prefly.autoreset is read at the end of start-up. When it is set, resetPreflightValues runs.
constexpr Row kG34[] = {
    {.key = "prefly.autoreset", .kind = dotBoolean, .caption = "0|Сбрасывать предполетные данные при запуске программы", .field = Bind<&R::prefly_autoclear>},
    {.key = "prefly.showform", .kind = dotBoolean, .caption = "1|Открывать окно ввода предполетных данных при запуске", .field = Bind<&R::prefly_autoformwwhow>},
    {.key = "prefly.panel_station_coords", .kind = dotBoolean, .caption = "2|Показывать панель координат мобильной станции", .field = Bind<&R::panel_station_coords>},
    {.key = "prefly.lock_psinput", .kind = dotBoolean, .caption = "3|Запретить ввод данных до заполнения окна предполетных данных", .field = Bind<&R::prefly_lock_psinput>, .num = 1},
    {.key = "prefly.prefly_afc_off", .kind = dotBoolean, .caption = "4|Переключать приемник в режим РПЧ при старте зонда", .field = Bind<&R::prefly_afc_off>},
    {.key = "prefly.prefly_afc_offmsg", .kind = dotBoolean, .caption = "5|Уведомлять о переключении приемника в режим РПЧ", .field = Bind<&R::prefly_afc_offmsg>, .num = 1}};
// One switch for clearing telemetry when launch is permitted.
constexpr Row kG35[] = {
    {.key = "fly.reset_on_allow", .kind = dotBoolean, .caption = "0|Сбрасывать данные телеметрии при разрешении пуска", .field = Bind<&R::reset_data_on_start_premit>, .num = 1}};
// Which of the end conditions applies is chosen by flyend.type. The height and time rows serve its
// second and third entries.
constexpr Row kG36[] = {
    {.key = "flyend.type", .kind = dotIntU, .caption = "0|Условие завершения полета:", .field = Bind<&R::flyend_type>, .sel = kSelFlyendType},
    {.key = "flyend.height", .kind = dotFloat, .caption = "1|Высота завершения полета при падении (м):", .field = Bind<&R::flyend_height>, .num = 10000},
    {.key = "flyend.time", .kind = dotIntU, .caption = "2|Время отсутствия сигнала телеметрии (мин):", .field = Bind<&R::flyend_time>, .num = 60},
    {.key = "fly.completemsgshow", .kind = dotBoolean, .caption = "3|Показывать сообщение о завершении полета", .field = Bind<&R::flycomplete_showmessage>},
    {.key = "fly.compl.by.sonde.dec", .kind = dotBoolean, .caption = "4|Завершать полет по решению зонда", .field = Bind<&R::canCompleteBySondeDecision>, .num = 1},
    {.key = "fly.compl.by.sonde.tim", .kind = dotFloat, .caption = "5|Время подтверждения решения зонда (сек):", .field = Bind<&R::sondeCompleteDecisionRegPeriod>, .num = 120}};
// Thresholds for detecting a leaking or floating balloon.
constexpr Row kG37[] = {
    {.key = "flyBaloonEnd.en", .kind = dotBoolean, .caption = "0|Определять утечку газа и парящий шар", .field = Bind<&R::flyBaloonEnd_en>, .num = 1},
    {.key = "flyBaloonEnd.uh", .kind = dotFloat, .caption = "1|Минимальный подъем за время контроля (м):", .field = Bind<&R::flyBaloonEnd_UpHeight>, .num = 50},
    {.key = "flyBaloonEnd.ts", .kind = dotFloat, .caption = "2|Время контроля парящего шара (сек):", .field = Bind<&R::flyBaloonEnd_TimeSec>, .num = 60},
    {.key = "flyBaloonEnd.tf", .kind = dotFloat, .caption = "3|Время контроля медленного падения (сек):", .field = Bind<&R::flyBaloonEnd_SlowFallTimeSec>, .num = 30}};
// One switch for putting file formats into separate folders.
constexpr Row kG38[] = {
    {.key = "arch.ffmt_dirs", .kind = dotBoolean, .caption = "0|Размещать файлы форматов в отдельных каталогах", .field = Bind<&R::arch_fileformats_dirs>}};
// DeclareArchiveFileMasks adds further "arfnmsk$" rows to this same group, with the same designer
// button.
constexpr Row kG39[] = {
    {.key = "arfnmsk$CLIMAT", .kind = dotStr, .caption = "99|CLIMAT-TEMP файлы", .text = "CLIMATTEMP_%mm%-%yyyy%.CLIMAT", .button = "Конструктор...", .onButton = &R::FmtDynFileMask}};
// Two switches choosing sea-level height over geopotential height, one for graphics and one for
// the info panel.
constexpr Row kG40[] = {
    {.key = "gui.height.teleg", .kind = dotBoolean, .caption = "0|Высота над уровнем моря на графиках (иначе геопотенциальная)", .field = Bind<&R::gui_height_teleggraphics>},
    {.key = "gui.height.info", .kind = dotBoolean, .caption = "1|Высота над уровнем моря на панели текущих данных (иначе геопотенциальная)", .field = Bind<&R::gui_height_info>}};
// The font and theme selectors forward their changes to the host.
constexpr Row kG41[] = {
    {.key = "gui.ShowOnscreenKeypad", .kind = dotBoolean, .caption = "0|Показывать экранную клавиатуру", .field = Bind<&R::gui_guikeyboard>},
    {.key = "gui.font.size", .kind = dotIntU, .caption = "1|Размер шрифта:", .field = Bind<&R::gui_fontsize>, .sel = kSelGuiFontSize, .onChange = &R::UpdateFontSizeChange},
    {.key = "gui.theme.colors", .kind = dotIntU, .caption = "2|Цветовая тема:", .field = Bind<&R::gui_colortheme>, .sel = kSelGuiThemeColors, .onChange = &R::UpdateColorTheme}};
// The "button" row starts synchronisation through UpdateNtp. The host name default comes from
// kDefaultNtpHost.
constexpr Row kG42[] = {
    {.key = "ntp.use_sync", .kind = dotBoolean, .caption = "0|Синхронизировать системное время", .field = Bind<&R::ntp_use_sync>, .num = 1},
    {.key = "ntp.port", .kind = dotIntU, .caption = "2|Порт NTP сервера:", .field = Bind<&R::ntp_Port>, .num = 123},
    {.key = "ntp.host", .kind = dotStr, .caption = "1|Адрес NTP сервера:", .text = kDefaultNtpHost, .ref = &R::ntp_Host},
    {.key = "ntp.ACI", .kind = dotIntU, .caption = "3|Автоматически исправлять расхождение до (сек):", .field = Bind<&R::ntp_AutoCorrectInterval>, .num = 120},
    {.key = "button", .kind = dotButton, .caption = "Начать синхронизацию", .onChange = &R::UpdateNtp}};
// One switch for asking for rights confirmation when options change.
constexpr Row kG43[] = {
    {.key = "sys.secure.eval_on_opt", .kind = dotBoolean, .caption = "0|Запрашивать подтверждение прав при изменении настроек", .field = Bind<&R::sys_secure_ask_eval_on_options>, .num = 1}};
// One switch for warning about running with administrator rights.
constexpr Row kG44[] = {
    {.key = "sys.secure.showadminalert", .kind = dotBoolean, .caption = "0|Предупреждать о запуске с правами администратора", .field = Bind<&R::sys_secure_show_admin_alert>, .num = 1}};
// One switch allowing debug information to be sent automatically.
constexpr Row kG45[] = {
    {.key = "sys.allow_devreports", .kind = dotBoolean, .caption = "1|Разрешить авто-отправку отладочной информации разработчикам", .field = Bind<&R::sys_allow_devreports>, .num = 1}};
// The debug-builds switch is guarded by UpdatesdEBUGeN. The button runs an update check at once.
constexpr Row kG46[] = {
    {.key = "upd.autocheck", .kind = dotBoolean, .caption = "0|Проверять обновления при запуске", .field = Bind<&R::upd_autocheck>},
    {.key = "upd.testsbuild", .kind = dotBoolean, .caption = "1|Предлагать тестовые сборки", .field = Bind<&R::upd_testsbuilds>},
    {.key = "upd.testsdebug", .kind = dotBoolean, .caption = "2|Предлагать отладочные сборки", .field = Bind<&R::upd_testsdebug>, .onChange = &R::UpdatesdEBUGeN},
    {.key = "button", .kind = dotButton, .caption = "Проверить сейчас", .onChange = &R::UpdatesChecknow}};
// Dew-point formula selector. Its default is the second entry.
constexpr Row kG47[] = {
    {.key = "math.telem.dewp", .kind = dotIntU, .caption = "0|Формула точки росы", .field = Bind<&R::math_tlg_dewptype>, .num = 1, .sel = kSelMathTelemDewp}};
// One switch for the wind-direction convention on the diagram.
constexpr Row kG48[] = {
    {.key = "adp.chengedir", .kind = dotBoolean, .caption = "0|Направление ветра \"откуда дует\"", .field = Bind<&R::adp_chengedir>, .num = 1}};
// A change calls the host's UpdatesdHdataHeight.
constexpr Row kG49[] = {
    {.key = "math.agp_hdata", .kind = dotBoolean, .caption = "0|Использовать геопотенциальную высоту", .field = Bind<&R::math_gpm_for_hdata>, .num = 1, .onChange = &R::UpdatesdHdataHeight}};
// A change calls the host's UpdateMidWindCalculationMath.
constexpr Row kG50[] = {
    {.key = "math.miwind_type", .kind = dotIntS, .caption = "0|Метод вычисления:", .field = Bind<&R::math_miwind_type>, .sel = kSelMathMiwindType, .onChange = &R::UpdateMidWindCalculationMath}};
// Shares the mean-wind handler.
constexpr Row kG51[] = {
    {.key = "math.1kmwindtype", .kind = dotIntU, .caption = "0|Границы слоя:", .field = Bind<&R::math_1kmwindtype>, .sel = kSelMath1Kmwindtype, .onChange = &R::UpdateMidWindCalculationMath}};
// Temperature filter limits in °C, with defaults of -90 and 110.
constexpr Row kG52[] = {
    {.key = "limits.temp.min", .kind = dotFloat, .caption = "0|Минимальная температура (°C):", .field = Bind<&R::telefilterTempMin>, .num = -90},
    {.key = "limits.temp.max", .kind = dotFloat, .caption = "1|Максимальная температура (°C):", .field = Bind<&R::telefilterTempMax>, .num = 110}};
// Gradient steps per layer. The three larger layers all default to 1000.
constexpr Row kG53[] = {
    {.key = "grad.step#1", .kind = dotIntU, .caption = "1|Шаг для слоя 500 м (м):", .field = Bind<&R::math_grad_500>, .num = 500},
    {.key = "grad.step#2", .kind = dotIntU, .caption = "2|Шаг для слоя 1000 м (м):", .field = Bind<&R::math_grad_1000>, .num = 1000},
    {.key = "grad.step#3", .kind = dotIntU, .caption = "3|Шаг для слоя 2000 м (м):", .field = Bind<&R::math_grad_2000>, .num = 1000},
    {.key = "grad.step#4", .kind = dotIntU, .caption = "4|Шаг для слоя 3000 м (м):", .field = Bind<&R::math_grad_3000>, .num = 1000}};
// Coefficients k1, k2 and k3 of the formula written in the group name. rcorr.ht chooses which
// height h stands for.
constexpr Row kG54[] = {
    {.key = "rcorr.k1", .kind = dotFloat, .caption = "1|k1:", .field = Bind<&R::rcorr_k1>, .num = 0.0815},
    {.key = "rcorr.k2", .kind = dotFloat, .caption = "2|k2:", .field = Bind<&R::rcorr_k2>, .num = 0.0014},
    {.key = "rcorr.k3", .kind = dotFloat, .caption = "3|k3:", .field = Bind<&R::rcorr_k3>, .num = 0.038},
    {.key = "rcorr.ht", .kind = dotIntU, .caption = "4|Тип высоты h:", .field = Bind<&R::rcorr_ht>, .num = 1, .sel = kSelRcorrHt}};
// Heights where the correction starts and where it is fully applied.
constexpr Row kG55[] = {
    {.key = "rcorr.hs", .kind = dotFloat, .caption = "1|Высота начала ввода поправки (м):", .field = Bind<&R::rcorr_height_start>, .num = 800},
    {.key = "rcorr.hс", .kind = dotFloat, .caption = "2|Высота полного ввода поправки (м):", .field = Bind<&R::rcorr_height_complete>, .num = 1000}};
// Method of the automatic special-point search.
constexpr Row kG56[] = {
    {.key = "SpecPoints.fm", .kind = dotIntU, .caption = "0|Метод поиска:", .field = Bind<&R::Specpoints_fmid>, .num = 1, .sel = kSelSpecpointsFm}};
// Search thresholds below the tropopause.
constexpr Row kG57[] = {
    {.key = "SpecPointes.TempErr", .kind = dotFloat, .caption = "0|Температура (°C):", .field = Bind<&R::SpecPointTempMaxError>, .num = 0.9},
    {.key = "SpecPointes.HymiErr", .kind = dotFloat, .caption = "1|Влажность (%):", .field = Bind<&R::SpecPointHymiMaxError>, .num = 15},
    {.key = "SpecPointes.SpeedErr", .kind = dotFloat, .caption = "2|Скорость ветра (м/с):", .field = Bind<&R::SpecPointWindSpeedMaxError>, .num = 5},
    {.key = "SpecPointes.DirErr", .kind = dotFloat, .caption = "3|Направление ветра (град):", .field = Bind<&R::SpecPointWindDirectionMaxError>, .num = 10},
    {.key = "SpecPointes.Isoterm", .kind = dotFloat, .caption = "4|Критерий изотермии (°C):", .field = Bind<&R::SpecPointIsotermCriteria>, .num = 1},
    {.key = "SpecPointes.isomh", .kind = dotFloat, .caption = "5|Минимальная толщина изотермии (м):", .field = Bind<&R::SpecPointIsotermMinHeight>, .num = 150}};
// The same criteria above the tropopause. Only the temperature default is higher: 2 instead of
// 0.9.
constexpr Row kG58[] = {
    {.key = "SpecPointes.TempErr_atp", .kind = dotFloat, .caption = "0|Температура (°C):", .field = Bind<&R::SpecPointTempMaxError_atp>, .num = 2},
    {.key = "SpecPointes.HymiErr_atp", .kind = dotFloat, .caption = "1|Влажность (%):", .field = Bind<&R::SpecPointHymiMaxError_atp>, .num = 15},
    {.key = "SpecPointes.SpeedErr_atp", .kind = dotFloat, .caption = "2|Скорость ветра (м/с):", .field = Bind<&R::SpecPointWindSpeedMaxError_atp>, .num = 5},
    {.key = "SpecPointes.DirErr_atp", .kind = dotFloat, .caption = "3|Направление ветра (град):", .field = Bind<&R::SpecPointWindDirectionMaxError_atp>, .num = 10},
    {.key = "SpecPointes.Isoterm_atp", .kind = dotFloat, .caption = "4|Критерий изотермии (°C):", .field = Bind<&R::SpecPointIsotermCriteria_atp>, .num = 1},
    {.key = "SpecPointes.isomhatp", .kind = dotFloat, .caption = "5|Минимальная толщина изотермии (м):", .field = Bind<&R::SpecPointIsotermMinHeight_atp>, .num = 150}};
// Station identity strings, all exported with a flight. The synoptic index is read back by
// synoptCodes.
constexpr Row kG59[] = {
    {.key = "st:spps", .kind = dotStr, .caption = "5|Позывной передвижной станции:", .text = "-----", .flags = kExp, .ref = &R::station_spps},
    {.key = "st:msuid", .kind = dotStr, .caption = "1|Измерительная система (ИС):", .text = "-----", .flags = kExp, .ref = &R::station_msuid},
    {.key = "st:vpoint", .kind = dotStr, .caption = "2|Пункт наблюдений:", .text = "-----", .flags = kExp, .ref = &R::station_vpoint},
    {.key = "st:district", .kind = dotStr, .caption = "3|Район:", .text = "-----", .flags = kExp, .ref = &R::station_district},
    {.key = "station.synindex", .kind = dotStr, .caption = "0|Синоптический индекс:", .text = "12346", .flags = kExp, .ref = &R::station_synoptindex},
    {.key = "station.descript", .kind = dotStr, .caption = "4|Описание станции:", .text = "-----", .flags = kExp, .ref = &R::station_description}};
// Block and station defaults 127 and 1023 equal the missing values in TSynoptCodes. Their pointers
// feed the consistency check.
constexpr Row kG60[] = {
    {.key = "bufr.h0-07-030", .kind = dotFloat, .caption = "1|Высота станции (0-07-030)", .field = Bind<&R::bufr_height_0_07_030>, .num = 100, .flags = kExp},
    {.key = "bufr.h0-07-031", .kind = dotFloat, .caption = "2|Высота барометра (0-07-031)", .field = Bind<&R::bufr_height_0_07_031>, .num = 100, .flags = kExp, .ref = &R::bufr_height_0_07_031_dor},
    {.key = "bufr.h0-07-007", .kind = dotFloat, .caption = "3|Высота точки выпуска (0-07-007)", .field = Bind<&R::bufr_height_0_07_007>, .num = 100, .flags = kExp},
    {.key = "bufr.h0-01-001", .kind = dotIntU, .caption = "4|Номер блока ВМО (0-01-001)", .field = Bind<&R::bufr_0_01_001>, .num = 127, .flags = kExp, .ref = &R::bufr_0_01_001_dor},
    {.key = "bufr.h0-01-002", .kind = dotIntU, .caption = "5|Номер станции ВМО (0-01-002)", .field = Bind<&R::bufr_0_01_002>, .num = 1023, .flags = kExp, .ref = &R::bufr_0_01_002_dor},
    {.key = "bufr.h0-02-003", .kind = dotIntU, .caption = "6|Тип измерительного оборудования (0-02-003)", .field = Bind<&R::bufr_0_02_003>, .num = 7, .flags = kExp}};
// Three notations of one position, kept in step by the kCoord handlers. The ECEF rows lead to
// OnLatLonChangeECEF, the decimal rows to OnLatLonChange, the texts to OnLatLon2Change, and the
// sea-level height to OnHeightCorrChange.
constexpr Row kG61[] = {
    {.key = "station.ecef_x", .kind = dotFloat, .caption = "10|X (ECEF), м:", .field = Bind<&R::stat_ecef_x>, .num = 10000, .flags = kExp | kCoord, .onChange = &R::OnLatLonChangeECEF, .ref = &R::stat_ecef_x_dor, .digits = 2},
    {.key = "station.ecef_y", .kind = dotFloat, .caption = "11|Y (ECEF), м:", .field = Bind<&R::stat_ecef_y>, .num = 10000, .flags = kExp | kCoord, .onChange = &R::OnLatLonChangeECEF, .ref = &R::stat_ecef_y_dor, .digits = 2},
    {.key = "station.ecef_z", .kind = dotFloat, .caption = "12|Z (ECEF), м:", .field = Bind<&R::stat_ecef_z>, .num = 10000, .flags = kExp | kCoord, .onChange = &R::OnLatLonChangeECEF, .ref = &R::stat_ecef_z_dor, .digits = 2},
    {.key = "station.lat", .kind = dotFloat, .caption = "20|Широта (град):", .field = Bind<&R::stat_lat>, .flags = kExp | kCoord, .onChange = &R::OnLatLonChange, .ref = &R::stat_lat_dor, .digits = 8},
    {.key = "station.lon", .kind = dotFloat, .caption = "21|Долгота (град):", .field = Bind<&R::stat_lon>, .flags = kExp | kCoord, .onChange = &R::OnLatLonChange, .ref = &R::stat_lon_dor, .digits = 8},
    {.key = "station.lat2", .kind = dotStr, .caption = "22|Широта (гр.мм'сс''):", .flags = kExp | kCoord, .onChange = &R::OnLatLon2Change, .ref = &R::stat_lat2_dor, .mask = "!90/00'00''>l;1;"},
    {.key = "station.lon2", .kind = dotStr, .caption = "23|Долгота (гр.мм'сс''):", .flags = kExp | kCoord, .onChange = &R::OnLatLon2Change, .ref = &R::stat_lon2_dor, .mask = "!990/00'00''>l;1;"},
    {.key = "station.height", .kind = dotFloat, .caption = "24|Высота над эллипсоидом WGS-84 (м):", .field = Bind<&R::stat_height>, .num = -1000000.0, .flags = kExp | kCoord, .onChange = &R::OnLatLonChange, .ref = &R::stat_height_dor, .digits = 2},
    {.key = "station.heightcorr", .kind = dotFloat, .caption = "25|Высота над уровнем моря (м):", .field = Bind<&R::stat_HeightCorr>, .flags = kExp | kCoord, .onChange = &R::OnHeightCorrChange, .ref = &R::stat_HeightCorr_dor, .digits = 2}};
// Walked in order by declareTables, so the order of this list is the order in which every
// descriptor is created.
constexpr Group kGroups[] = {
    {"Форматы/BUFR", "0|Формирование телеграммы BUFR", kG01},
    {"Форматы/BUFR", "1|Заголовок телеграммы BUFR", kG02},
    {"Форматы/BUFR", "1|Раздел 1 сообщения BUFR", kG03},
    {"Форматы/BUFR", "0|Константы BUFR", kG04},
    {"Форматы/BUFR", "2|Выгрузка 2-05-011", kG05},
    {"Форматы/FM 35-38", "1|Параметры формирования", kG06},
    {"Форматы/FM 35-38", "2|Раздел 61616 (часть В)", kG07},
    {"Форматы/FM 35-38", "3|Дополнительные заголовки разделов КН", kG08},
    {"Форматы/FM 35-38", "4|Ограничения по выводу точек МВ и НВ", kG09},
    {"Форматы/Слой", "3|Дополнительные заголовки телеграммы Слой", kG10},
    {"Форматы/Приземный слой", "3|Дополнительные заголовки телеграммы Приземный слой", kG11},
    {"Форматы/Журнал Изобар", "2|Формирование Excel", kG12},
    {"Форматы/Союз", "1|Формирование", kG13},
    {"Форматы/Союз", "2|Формирование Excel", kG14},
    {"Система/Полет", "4|Формирование предварительной телеграммы", kG15},
    {"Форматы/STORM", "Формирование телеграммы ШТОРМ", kG16},
    {"Форматы/METEO", "1|Формирование телеграмм МЕТЕО", kG17},
    {"Форматы/METEO", "2|Параметры телеграмм МЕТЕО", kG18},
    {"Форматы/METEO", "3|Параметры телеграммы \"Метеосредний\"", kG19},
    {"Форматы/METEO", "4|Параметры телеграммы \"Метеодействительный\"", kG20},
    {"Форматы/METEO", "", kG21},
    {"Форматы/QMDF", "Формирование файла данных QMDF", kG22},
    {"Форматы/TAE03", "0|Формирование таблицы Т3", kG23},
    {"Форматы/TAE03", "1|Точность данных таблицы Т3", kG24},
    {"Форматы/TAE16", "Опции формирования", kG25},
    {"Форматы/QMSL", "0|Формирование файла-протокола QMSL", kG26},
    {"Форматы/QMSL", "1|Системное протоколирование", kG27},
    {"Сеть/Интернет", "", kG28},
    {"Сеть/Интернет", "1|Подключение к сети", kG29},
    {"Система/Автоформирование", "10|Автоформирование телеграмм", kG30},
    {"Система/Восстановление", "1|Авто-восстановление", kG31},
    {"Система/Полет", "0|Параметры зондирования", kG32},
    {"Система/Полет", "1|Коррекция начала полета", kG33},
    {"Система/Полет", "2|Предполетные данные", kG34},
    {"Система/Полет", "3|Начало полета", kG35},
    {"Система/Полет", "4|Завершение полета", kG36},
    {"Система/Полет", "5|Завершение полета \"утечка газа или \"парящий шар\"", kG37},
    {"Система/Архив", "1|Архивация файлов", kG38},
    {"Система/Архив", "2|Шаблоны имен архивных файлов", kG39},
    {"Система/Интерфейс", "1|Выбор типа высоты", kG40},
    {"Система/Интерфейс", "2|Параметры интерфейса", kG41},
    {"Система/Системные часы", "01|Синхронизация с NTP сервером", kG42},
    {"Система/Безопасность", "01|Ограничения доступа", kG43},
    {"Система/Безопасность", "02|Оповещения безопасности", kG44},
    {"Система/Безопасность", "03|Отладочные данные", kG45},
    {"Сеть/Обновления", "Онлайн обновления", kG46},
    {"Математика/Телеметрия", "0|Точка росы", kG47},
    {"Математика/Телеметрия", "1|Построение диаграммы ADP", kG48},
    {"Математика/Телеметрия", "2|Вычисление выборки данных", kG49},
    {"Математика/Телеметрия", "3|Вычисление среднего ветра", kG50},
    {"Математика/Телеметрия", "4|Ветер в слое 1км", kG51},
    {"Математика/Телеметрия", "Фильтр данных", kG52},
    {"Математика/Градиенты", "1|Шаг вычисления градиентов скорости ветра", kG53},
    {"Математика/Радиационная поправка", "1|Параметры формулы exp( k1*(h/1000-1/(k2*angle+k3)) )", kG54},
    {"Математика/Радиационная поправка", "2|Высота ввода поправки", kG55},
    {"Математика/Особые точки", "0|Автоматический поиск", kG56},
    {"Математика/Особые точки", "3|Критерии автоматического поиска ниже тропопаузы", kG57},
    {"Математика/Особые точки", "4|Критерии автоматического поиска выше тропопаузы", kG58},
    {"Система/Константы", "0|Параметры станции", kG59},
    {"Система/Константы", "1|Параметры станции для телеграмм", kG60},
    {"Система/Константы", "2|Координаты станции", kG61},
};
// clang-format on

// The group after which the automatic export family is declared.
constexpr std::string_view kAutoExportGroup = "10|Автоформирование телеграмм";
// Page and group that, when matched together, trigger declareAutoExport.
constexpr std::string_view kAutoExportPage = "Система/Автоформирование";
// Page and group under which archive file masks are declared.
constexpr std::string_view kArchivePage = "Система/Архив";
constexpr std::string_view kArchiveMaskGroup = "2|Шаблоны имен архивных файлов";

}  // namespace

// ---- degree texts ----

namespace {

// "С"/"Ю" for latitudes, "В"/"З" for longitudes; a value is formatted from whole seconds so that
// 59.9999" carries into the minutes (and the minutes into the degrees) instead of showing "60".
std::string DegreeText(double val, bool longitude) {
    // NaN and infinities are formatted as zero with the positive hemisphere letter, rather than
    // failing.
    if (!std::isfinite(val)) val = 0.0;
    // Far beyond any coordinate, and small enough that the seconds fit a 64-bit integer.
    val = std::clamp(val, -1.0e9, 1.0e9);
    // Rounded to 1e-5 degree first. For example, 55.999999 becomes 56.0 and prints as 56°00'00''
    // rather than 55°59'60''.
    const double rounded = std::round(val * 1e5) / 1e5;
    // The sign is taken after rounding. So -0.000001 rounds to -0.0, which is not below zero, and
    // gets the positive letter.
    const bool negative = rounded < 0.0;
    // Whole seconds of the magnitude. For example, 55.75 gives 200700.
    const int64_t total = std::llround(std::fabs(rounded) * 3600.0);
    // 200700 splits into 55 degrees, 3345 % 60 = 45 minutes and 0 seconds.
    const int64_t deg = total / 3600;
    const int64_t min = total / 60 % 60;
    const int64_t sec = total % 60;
    // Pads minutes and seconds to two digits: 5 becomes "05".
    auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    std::string out;
    // Longitude degrees are padded to three digits with zeros (7 becomes "007"). Latitude degrees
    // are padded to two with a blank (5 becomes " 5"). These widths give the 12 and 11 characters
    // the parser expects.
    if (longitude)
        out = (deg < 10 ? "00" : deg < 100 ? "0" : "") + std::to_string(deg);
    else
        out = (deg < 10 ? " " : "") + std::to_string(deg);
    // Adds "." before the minutes, "'" after them, and "''" after the seconds. For example, 55.75
    // becomes "55.45'00''".
    out += "." + two(min) + "'" + two(sec) + "''";
    out += longitude ? (negative ? "З" : "В") : (negative ? "Ю" : "С");
    return out;
}

// Digits of a fixed field, blanks allowed around them (the latitude pads degrees below 10 with one).
std::optional<int32_t> FieldNumber(std::u16string_view field) {
    while (!field.empty() && field.front() == u' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == u' ') field.remove_suffix(1);
    // A field that is empty or all blanks is refused. A blank-padded degree such as " 5" still
    // reads as 5.
    if (field.empty()) return std::nullopt;
    int32_t v = 0;
    for (const char16_t c : field) {
        // Any non-digit, including a sign, refuses the whole field.
        if (c < u'0' || c > u'9') return std::nullopt;
        // Fields here are two or three characters wide, so v stays far from overflow.
        v = v * 10 + (c - u'0');
    }
    return v;
}

// Degrees at 0 (degreeDigits wide), minutes after the next character, seconds three characters on,
// the hemisphere letter last.
std::optional<double> ParseDegreeText(std::string_view text, size_t length, size_t degreeDigits,
                                      char16_t negativeLetter) {
    // Lengths are counted in UTF-16 units. A Cyrillic hemisphere letter is one unit but two UTF-8
    // bytes.
    const std::u16string u = Utf8ToUtf16(text);
    // The fixed widths that DegreeText writes are required exactly. Texts of any other length are
    // refused.
    if (u.size() != length) return std::nullopt;
    const std::u16string_view v(u);
    // For a latitude the degrees are characters 0-1, the minutes 3-4 and the seconds 6-7. So
    // "55.45'00''С" yields 55, 45 and 00.
    const std::optional<int32_t> deg = FieldNumber(v.substr(0, degreeDigits));
    const std::optional<int32_t> min = FieldNumber(v.substr(degreeDigits + 1, 2));
    const std::optional<int32_t> sec = FieldNumber(v.substr(degreeDigits + 4, 2));
    // If any field fails, the whole text is refused rather than partly used.
    if (!deg || !min || !sec) return std::nullopt;
    // 55 + 45/60 + 0/3600 = 55.75.
    const double value = *deg + *min / 60.0 + *sec / 3600.0;
    // Any last character other than the negative letter gives a positive value.
    return v[length - 1] == negativeLetter ? -value : value;
}

// True for an empty list. Used to reject NaN and infinities before and after each coordinate
// conversion.
bool AllFinite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// One row of a numeric table interpolated linearly in column x at value `at`, between the first pair of
// consecutive rows that brackets it; nullopt when no pair does.
std::optional<std::vector<double>> InterpolateAt(const TReferenceNumericTable& t, size_t x, double at) {
    // Pairs are scanned from the top, and the first pair that brackets the value wins.
    for (size_t i = 0; i + 1 < t.Rows.size(); ++i) {
        const std::vector<double>& a = t.Rows[i];
        const std::vector<double>& b = t.Rows[i + 1];
        // A row too short to hold column x is skipped. It does not end the search.
        if (a.size() <= x || b.size() <= x) continue;
        // With lo and hi, ascending and descending columns both work. Both ends are inclusive.
        const double lo = std::min(a[x], b[x]);
        const double hi = std::max(a[x], b[x]);
        if (at < lo || at > hi) continue;
        const double span = b[x] - a[x];
        // Example: x of 0 and 1000 with at = 250 gives k = 0.25. A flat pair (span 0) can only
        // bracket its own value, and then row a is returned.
        const double k = span == 0.0 ? 0.0 : (at - a[x]) / span;
        // The result has only as many columns as the shorter of the two rows.
        std::vector<double> row(std::min(a.size(), b.size()));
        for (size_t c = 0; c < row.size(); ++c) row[c] = a[c] + k * (b[c] - a[c]);
        return row;
    }
    return std::nullopt;
}

// The host used while none is set: every operation keeps its default.
IOptionsRecordsHost& NullHost() {
    // Function-local static: built on first use and shared by every records object whose host is
    // unset.
    static IOptionsRecordsHost host;
    return host;
}

// Body of the synoptic-code hint raised by CheckOptionsAndShowNotifyes.
constexpr std::string_view kSynoptHintText =
    "Коды 0-01-001 и 0-02-002 не соответствуют синоптическому индексу станции. Исправить их?";
// Body of the hint about the missing recovery start-up shortcut.
constexpr std::string_view kShellLinkHintText =
    "Не найден ярлык автозапуска приложения в режиме восстановления. Рекомендуется создать его.";
constexpr std::string_view kHintCaption = "Подсказка";
// Above routine notices, below alarms.
constexpr int32_t kHintPriority = 50;
// The operator may close a hint without answering it.
constexpr uint32_t kHintFlags = 1;
// Delay passed to SetCloseTimeout once the operator answers, so the hint goes away almost at once.
constexpr int64_t kHintCloseMs = 100;

}  // namespace

// Latitude as a fixed-width text. For example, 55.75 becomes "55.45'00''С".
std::string SpecialFmt_1_lat(double val) {
    return DegreeText(val, false);
}

// Longitude as a fixed-width text. For example, 37.5 becomes "037.30'00''В".
std::string SpecialFmt_1_lon(double val) {
    return DegreeText(val, true);
}

// Inverse of SpecialFmt_1_lat: 11 characters, two degree digits, "Ю" for south.
std::optional<double> ParseSpecialFmt_1_lat(std::string_view text) {
    return ParseDegreeText(text, 11, 2, u'Ю');
}

// Inverse of SpecialFmt_1_lon: 12 characters, three degree digits, "З" for west.
std::optional<double> ParseSpecialFmt_1_lon(std::string_view text) {
    return ParseDegreeText(text, 12, 3, u'З');
}

// Store key of one weather-table cell. For example, (true, true, 500) gives "meteo11d.t.500";
// false, false gives a "meteo11s.p." key.
std::string Meteo11Key(bool actualMessage, bool temperature, int32_t height) {
    return std::string(actualMessage ? "meteo11d." : "meteo11s.") + (temperature ? "t." : "p.") +
           std::to_string(height);
}

std::string IOptionsRecordsHost::ExecutablePath() {
    std::error_code ec;
    // /proc/self/exe is the Linux procfs link to the running binary.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // On any error the result is an empty path rather than an exception.
    return ec ? std::string() : exe.string();
}

// ---- construction ----

TOptionsRecords::TOptionsRecords(TOptions* store, IOptionsRecordsHost* host) : opt_(store), host_(host) {
    // Checked first, because the ECEF probe and every descriptor use the store.
    if (opt_ == nullptr) throw std::invalid_argument("TOptionsRecords needs an options store");
    // Until start-up hands over the geoid corrector (made after the options), heights are uncorrected.
    heightCorrection_ = [](double, double) { return 0.0; };
    // Asked before the descriptors store their defaults, which would make every store look like one
    // that holds a position.
    bool heldEcef = true;
    // heldEcef turns false as soon as any one of the three keys is absent.
    for (const char* key : {"station.ecef_x", "station.ecef_y", "station.ecef_z"})
        heldEcef = heldEcef && opt_->FindRecord(key).has_value();
    // Tables first: the start-up steps dereference descriptor pointers, such as
    // KnTelegrammsGMT_DOR and stat_lat2_dor, that only declareTables fills.
    declareTables();
    runStartupSteps(heldEcef);
}

// The non-owning mask pointers are dropped before dors_, which owns the descriptors they point to.
TOptionsRecords::~TOptionsRecords() {
    archiveMasks_.clear();
    dors_.clear();
}

void TOptionsRecords::SetHost(IOptionsRecordsHost* host) {
    // host_ is atomic. host() reads it with a single load and falls back to NullHost when it is
    // null.
    host_.store(host);
}

void TOptionsRecords::SetNotifySink(INotifySink* sink) {
    // A null sink makes CheckOptionsAndShowNotifyes return at once and makes closeSoon do nothing.
    notify_.store(sink);
}

void TOptionsRecords::SetHeightCorrectionSource(std::function<double(double lon, double lat)> source) {
    // An empty function makes heightCorrection return 0, the same as the constructor's
    // placeholder.
    heightCorrection_ = std::move(source);
}

IOptionsRecordsHost& TOptionsRecords::host() const {
    IOptionsRecordsHost* h = host_.load();
    // Never null, so every handler can call the host without a check.
    return h != nullptr ? *h : NullHost();
}

double TOptionsRecords::heightCorrection(double lon, double lat) const {
    // Non-finite coordinates are never passed to the source. A missing source counts as no
    // correction.
    if (!heightCorrection_ || !AllFinite({lon, lat})) return 0.0;
    const double c = heightCorrection_(lon, lat);
    // A non-finite correction also counts as zero, so a failing geoid lookup cannot turn the
    // stored heights into NaN.
    return std::isfinite(c) ? c : 0.0;
}

TDorEvent TOptionsRecords::handler(void (TOptionsRecords::*h)(TDynOptionRecord&)) {
    // The event captures this as a raw pointer, so a descriptor must not fire after its records
    // object is gone.
    return [this, h](TDynOptionRecord& d) { (this->*h)(d); };
}

TDynOptionRecord& TOptionsRecords::declare(std::string_view page, std::string_view group, TDynOptType kind,
                                           TDorBinding var, std::string_view key, std::string_view caption) {
    // Each new descriptor is told its page, group and store, and is appended to dors_, which keeps
    // creation order.
    dors_.push_back(TDynOptionRecord::Create(std::string(page), kind, var, this, std::string(key),
                                             std::string(caption), std::string(group), opt_));
    // Reference to the element just appended. It stays valid across later push_backs only if dors_
    // holds pointers, as its use of get() shows.
    return *dors_.back();
}

void TOptionsRecords::declareTables() {
    for (const Group& g : kGroups) {
        for (const Row& row : g.rows) {
            // Binding a field also stores its default. Rows without a field get an empty binding.
            const TDorBinding var = row.field != nullptr ? row.field(*this, row.num) : TDorBinding();
            TDynOptionRecord& d = declare(g.page, g.name, row.kind, var, row.key, row.caption);
            // The password character first: it makes the key a secret before any value is stored.
            if ((row.flags & kPwd) != 0) d.SetPwdChar(u'*');
            // Only string rows with a non-empty default call DefaultStrVal.
            if (row.kind == dotStr && !row.text.empty()) d.DefaultStrVal(row.text);
            for (const Sel& s : row.sel) d.AddIntSelector(s.value, std::string(s.text));
            // Set for every row, true or false, so the flight snapshot holds exactly the kExp
            // rows.
            d.SetExportableInDataSet((row.flags & kExp) != 0);
            d.EscapesSupport((row.flags & kEsc) != 0);
            if ((row.flags & kNoXml) != 0) d.SetXmlExportable(false);
            if (row.digits != 0) d.SetFloatDigitsAfterPoint(row.digits);
            if (!row.mask.empty()) d.SetEditMask(std::string(row.mask));
            // Coordinate rows are skipped here. Their handlers are attached later, in start-up
            // step 3.
            if (row.onChange != nullptr && (row.flags & kCoord) == 0) d.SetOnChange(handler(row.onChange));
            if (!row.button.empty()) d.AddButton(std::string(row.button), handler(row.onButton));
            // Called last, after the default, selectors and handlers are in place.
            d.UpdatePtrValue();
            // Publishes the descriptor to its member, which start-up steps and handlers
            // dereference later.
            if (row.ref != nullptr) this->*row.ref = &d;
        }
        // Puts the per-product groups right after the automatic export group, before any later
        // group's rows.
        if (g.page == kAutoExportPage && g.name == kAutoExportGroup) declareAutoExport();
    }
    // Runs after every row, because it needs meteos_table and meteod_table already set.
    declareMeteoTables();
}

// One group per product type t, labelled 11 + 3t: the enable flag and the file name (or mask).
void TOptionsRecords::declareAutoExport() {
    for (size_t t = 0; t < kAutoExportProducts.size(); ++t) {
        const TAutoExportProduct& p = kAutoExportProducts[t];
        // Product t gets labels 11 + 3t for the group and the switch, and 12 + 3t for the name. So
        // t = 0 uses 11 and 12, and t = 1 uses 14 and 15.
        const std::string label = std::to_string(11 + 3 * t);
        const std::string group = label + "|Автоформирование " + std::string(p.Name);
        const std::string ext(p.DefaultExt);

        // Every per-product switch starts off before its descriptor binds the field.
        autotlg_out[t].store(false);
        TDynOptionRecord& on =
            declare(kAutoExportPage, group, dotBoolean, autotlg_out[t], "tlga." + ext + ".autoout",
                    label + "|Формировать телеграмму " + std::string(p.Name));
        // A change of any product switch goes to the host through the same proxy/network handler.
        on.SetOnChange(handler(&R::ProxyParamsChange));
        on.UpdatePtrValue();

        TDynOptionRecord& name =
            declare(kAutoExportPage, group, dotStr, {}, "tlga." + ext + ".name",
                    std::to_string(12 + 3 * t) + "|Имя/шаблон имени для \"" + std::string(p.Name) + "\":");
        // The default file name is "Autosave." plus the extension.
        name.DefaultStrVal("Autosave." + ext);
    }
}

void TOptionsRecords::declareMeteoTables() {
    auto setUp = [this](TDynOptionRecord* d, bool actual, size_t heights) {
        // Quietly skips a table whose row was not declared.
        if (d == nullptr) return;
        // One header row plus one row per height, and three columns: height, density and
        // temperature.
        d->SetTableSizes(static_cast<int32_t>(heights + 1), 3);
        // One fixed row and one fixed column, matching the header row and height column that
        // Meteo11TableCell returns.
        d->SetTableFixes(1, 1);
        d->SetTableGetDataProc([this, actual](TDynOptionRecord&, int32_t col, int32_t row) {
            // actual chooses the "meteo11d." keys and heights; otherwise the "meteo11s." ones are
            // used.
            return Meteo11TableCell(actual, col, row);
        });
        d->SetTableSetDataProc(
            [this, actual](TDynOptionRecord&, int32_t col, int32_t row, const std::string& text) {
                SetMeteo11TableCell(actual, col, row, text);
            });
    };
    setUp(meteos_table, false, kMeteo11sHeights.size());
    setUp(meteod_table, true, kMeteo11dHeights.size());
}

void TOptionsRecords::DeclareArchiveFileMasks(const std::vector<TArchiveMaskFormat>& registryInDisplayOrder) {
    // Removing the earlier mask descriptors from dors_ destroys them, so the method can be called
    // again with a new registry without duplicate keys.
    for (TDynOptionRecord* old : archiveMasks_) {
        const auto it =
            std::find_if(dors_.begin(), dors_.end(), [old](const auto& d) { return d.get() == old; });
        if (it != dors_.end()) dors_.erase(it);
    }
    archiveMasks_.clear();
    for (size_t i = 0; i < registryInDisplayOrder.size(); ++i) {
        const TArchiveMaskFormat& f = registryInDisplayOrder[i];
        // Formats that are not archived, or that have no mask option name, are skipped.
        if (!f.isPutToArchive || f.ArchMaskOptionName.empty()) continue;
        TDynOptionRecord& d =
            declare(kArchivePage, kArchiveMaskGroup, dotStr, {}, "arfnmsk$" + f.ArchMaskOptionName,
                    std::to_string(i + 10) + "|" + f.FormatName);
        // The format's own default mask if it has one, otherwise the common stem plus the format's
        // extension with its dot.
        d.DefaultStrVal(!f.ArchDefaultMask.empty()
                            ? f.ArchDefaultMask
                            : std::string(kDefaultArchiveMaskStem) + f.FormatDefaultExtWithPoint);
        d.AddButton("Конструктор...", handler(&R::FmtDynFileMask));
        // Remembered so that the next call and the destructor know which descriptors are masks.
        archiveMasks_.push_back(&d);
    }
}

// ---- start-up steps ----

void TOptionsRecords::runStartupSteps(bool storeHeldEcef) {
    // 1. The telegram time zone follows "tlg.gmt"; an offset outside the list is reset to GMT+0.
    const double gmt = opt_->getflo("tlg.gmt");
    // -1 marks "not found". The search needs an exact match: 3.0 picks GMT+3, while 3.5 or -2 are
    // reset.
    int32_t zone = -1;
    for (const Sel& s : kSelTimeZone)
        if (gmt == static_cast<double>(s.value)) {
            zone = s.value;
            break;
        }
    if (zone < 0) {
        // An offset outside the list is also written back to the store, so tlg.gmt and the index
        // agree afterwards.
        opt_->setflo("tlg.gmt", 0.0);
        zone = 0;
    }
    // Written straight into the store, so the descriptor is then refreshed for the bound field to
    // match.
    opt_->setint("kn.timegmt_index", zone);
    KnTelegrammsGMT_DOR->UpdatePtrValue();

    // 2. Files of versions before 13 kept only the ECEF position up to date; a store without one keeps
    // the default position instead of one computed from the default ECEF point near the earth's centre.
    if (opt_->getint("opt.rewritever") < 13) {
        // Only stores that held all three ECEF keys get lat, lon and heights derived from them.
        if (storeHeldEcef) SetStationCoordsFromECEF(false);
        // Bumped to 13, so this conversion runs only once per store.
        opt_->setint("opt.rewritever", 13);
    }

    // 3. The degree texts, then the handlers that keep the three notations together.
    SetStationCoordsLatLon2fromLatLon();
    // Attached only now, after the degree texts are written, and only for rows that also set .ref
    // and .onChange.
    for (const Group& g : kGroups)
        for (const Row& row : g.rows)
            if ((row.flags & kCoord) != 0 && row.ref != nullptr && row.onChange != nullptr)
                (this->*row.ref)->SetOnChange(handler(row.onChange));

    // 4. A fresh preparation every start when asked.
    if (prefly_autoclear.load()) resetPreflightValues();
}

// Zeroes the ground measurements and puts placeholder texts into the probe constants. Only
// start-up step 4 calls this, when prefly_autoclear is set.
void TOptionsRecords::resetPreflightValues() {
    for (const char* key :
         {"groundpressure", "groundWindSpeed", "groundWindDirection", "station.hym", "station.tmp"})
        opt_->setflo(key, 0.0);
    // After C++ escape processing this stores "0" followed by four backslashes.
    opt_->setstr("fly.overcast", "0\\\\\\\\");
    opt_->setstr("Probe.const_S", "-----");
    opt_->setstr("Probe.const_L", "-----");
    opt_->setstr("Probe.const_J", "00.00.0000");
    // The probe constants A, B and C go back to 0.0 as floats.
    for (const char* key : {"Probe.const_A", "Probe.const_B", "Probe.const_C"}) opt_->setflo(key, 0.0);
}

// ---- station coordinates ----

void TOptionsRecords::SetStationCoordsFromECEF(bool SetAsOverride) {
    // Reads each bound ECEF field once.
    const double x = stat_ecef_x.load();
    const double y = stat_ecef_y.load();
    const double z = stat_ecef_z.load();
    // Non-finite input or output leaves every derived coordinate as it was.
    if (!AllFinite({x, y, z})) return;
    const TGeodeticPoint g = EcefToGeodetic(x, y, z);
    if (!AllFinite({g.lat, g.lon, g.h})) return;
    // Sea-level height = ellipsoid height plus the geoid correction. For example, 150 + 12 = 162.
    const double heightCorr = g.h + heightCorrection(g.lon, g.lat);
    // The override path is used by TStoreFlightOptionOverrides::StationEcefChanged, which passes
    // true. The stored path is used at start-up and by OnLatLonChangeECEF.
    if (SetAsOverride) {
        auto overrideDouble = [](TDynOptionRecord* d, double v) {
            // The raw bytes of the local double are handed over together with their size.
            d->OverrideSetData(&v, static_cast<int32_t>(sizeof v));
        };
        overrideDouble(stat_lat_dor, g.lat);
        overrideDouble(stat_lon_dor, g.lon);
        overrideDouble(stat_height_dor, g.h);
        overrideDouble(stat_HeightCorr_dor, heightCorr);
        // Formatted from g directly, instead of through SetStationCoordsLatLon2fromLatLon, which
        // reads the bound stat_lat and stat_lon fields.
        stat_lat2_dor->OverrideSetStr(SpecialFmt_1_lat(g.lat));
        stat_lon2_dor->OverrideSetStr(SpecialFmt_1_lon(g.lon));
        return;
    }
    // Writes the four numbers first, then derives the degree texts from the updated fields.
    stat_lat_dor->SetValueFloat(false, g.lat);
    stat_lon_dor->SetValueFloat(false, g.lon);
    stat_height_dor->SetValueFloat(false, g.h);
    stat_HeightCorr_dor->SetValueFloat(false, heightCorr);
    SetStationCoordsLatLon2fromLatLon();
}

void TOptionsRecords::SetStationCoordsLatLon2fromLatLon() {
    // Runs at start-up before the kCoord handlers are attached, and again from the coordinate
    // handlers.
    stat_lat2_dor->SetValueAsString(SpecialFmt_1_lat(stat_lat.load()), false, false);
    stat_lon2_dor->SetValueAsString(SpecialFmt_1_lon(stat_lon.load()), false, false);
}

void TOptionsRecords::SetStationCoordsXYZfromLatLon() {
    const double lat = stat_lat.load();
    const double lon = stat_lon.load();
    // The ellipsoid height, not the sea-level one, is converted. latlontoXYZ takes height,
    // longitude and latitude in that order.
    const double h = stat_height.load();
    // Nothing is written when any input or any result is non-finite.
    if (!AllFinite({lat, lon, h})) return;
    const TEcefPoint p = latlontoXYZ(h, lon, lat);
    if (!AllFinite({p.X, p.Y, p.Z})) return;
    stat_ecef_x_dor->SetValueFloat(false, p.X);
    stat_ecef_y_dor->SetValueFloat(false, p.Y);
    stat_ecef_z_dor->SetValueFloat(false, p.Z);
}

// The correction is what the geoid corrector adds to an ellipsoid height, so the height above the
// geoid is the ellipsoid height plus it (the same rule the collector applies to every sample).
void TOptionsRecords::OnLatLonChange(TDynOptionRecord&) {
    // Texts first, then ECEF, then the sea-level height, so every notation follows the edited
    // decimal value.
    SetStationCoordsLatLon2fromLatLon();
    SetStationCoordsXYZfromLatLon();
    const double h = stat_height.load();
    // A non-finite height leaves the sea-level height untouched.
    if (std::isfinite(h))
        stat_HeightCorr_dor->SetValueFloat(false, h + heightCorrection(stat_lon.load(), stat_lat.load()));
    // Redraws the page so the edits made by the other notations show up.
    host().RefreshOptionsPage();
}

void TOptionsRecords::OnHeightCorrChange(TDynOptionRecord& d) {
    const double hc = stat_HeightCorr.load();
    // Inverse of the rule above. A sea-level height of 162 with a correction of 12 gives an
    // ellipsoid height of 150.
    if (std::isfinite(hc))
        stat_height_dor->SetValueFloat(false, hc - heightCorrection(stat_lon.load(), stat_lat.load()));
    // Chained so the texts, ECEF and sea-level height are all rebuilt from the new ellipsoid
    // height.
    OnLatLonChange(d);
}

void TOptionsRecords::OnLatLon2Change(TDynOptionRecord&) {
    // Both texts are parsed, including the one that was not edited.
    const std::optional<double> lat = ParseSpecialFmt_1_lat(stat_lat2_dor->ValueAsString(nullptr, false));
    const std::optional<double> lon = ParseSpecialFmt_1_lon(stat_lon2_dor->ValueAsString(nullptr, false));
    // A pair still being typed changes nothing: one good text alone would move the station.
    if (!lat || !lon) return;
    // The parsed values are stored, then the texts are rewritten from them, normalising blanks and
    // the hemisphere letter.
    stat_lat_dor->SetValueFloat(false, *lat);
    stat_lon_dor->SetValueFloat(false, *lon);
    SetStationCoordsLatLon2fromLatLon();
    // ECEF follows the new latitude and longitude. Height is not recomputed here.
    SetStationCoordsXYZfromLatLon();
    host().RefreshOptionsPage();
}

void TOptionsRecords::OnLatLonChangeECEF(TDynOptionRecord&) {
    // Stored path: lat, lon, both heights and the texts follow the edited ECEF point.
    SetStationCoordsFromECEF(false);
    host().RefreshOptionsPage();
}

// ---- consistency notifications ----

struct TOptionsRecords::TSynoptCodes {
    // Zero-padded synoptic index, also used as part of the "never" key.
    std::string index;  // padded to five characters
    // Kept when characters 1-2 of the index are not a number.
    int64_t block = 127;
    // Kept when characters 3-5 of the index are not a number.
    int64_t station = 1023;
    // Key stored when the operator says "never". For example, index "12346" gives "12346.12.346".
    std::string answer() const { return index + "." + std::to_string(block) + "." + std::to_string(station); }
};

// Block and station number from the synoptic index: characters 1-2 and 3-5 of the index padded with
// leading zeros to five characters; 127 and 1023 (the BUFR missing values) when not numbers.
TOptionsRecords::TSynoptCodes TOptionsRecords::synoptCodes() {
    TSynoptCodes c;
    // Taken from the descriptor as text, in UTF-16 so that padding counts characters.
    std::u16string index = Utf8ToUtf16(station_synoptindex->ValueAsString(nullptr, false));
    // Shorter indexes are padded with leading zeros: "2346" becomes "02346", giving block 2 and
    // station 346.
    if (index.size() < 5) index.insert(0, 5 - index.size(), u'0');
    c.index = Utf16ToUtf8(index);
    int64_t v = 0;
    // Only the first five characters feed the codes. A longer index still goes into answer() in
    // full.
    if (TryParseInt64(Utf16ToUtf8(std::u16string_view(index).substr(0, 2)), v)) c.block = v;
    if (TryParseInt64(Utf16ToUtf8(std::u16string_view(index).substr(2, 3)), v)) c.station = v;
    return c;
}

bool TOptionsRecords::isCanNotifyUser(std::string_view id, std::string_view key) {
    // A hint is muted only while the stored answer equals the current key. For example, a new
    // synoptic index brings the hint back after "never".
    return opt_->getstr(std::string(kUcnPrefix) + std::string(id)) != key;
}

void TOptionsRecords::SetCanNotifyUser(std::string_view id, std::string_view key, bool can) {
    // "never" stores the key to mute the hint, and allowing it again clears the stored key.
    opt_->setstr(std::string(kUcnPrefix) + std::string(id), can ? std::string_view() : key);
}

void TOptionsRecords::closeSoon(int32_t uid) {
    // Does nothing without a sink.
    if (INotifySink* sink = notify_.load()) sink->SetCloseTimeout(uid, kHintCloseMs, true);
}

void TOptionsRecords::CheckOptionsAndShowNotifyes() {
    INotifySink* sink = notify_.load();
    // Without a sink no hints are raised, and the checks below are skipped.
    if (sink == nullptr) return;
    auto actions = [this](int64_t check, std::initializer_list<std::string_view> captions) {
        TNotifySinkActions list;
        int64_t action = 0;
        for (const std::string_view caption : captions) {
            TNotifySinkAction a;
            a.Caption = std::string(caption);
            // Encodes the check and the button in one number: check c with the third caption gives
            // c*16 + 2. Buttons are numbered in caption order, so each check has room for 16 of
            // them.
            a.param = check * 16 + action++;
            // Every button of every hint goes to the same callback, which decodes param.
            a.CallBack = [this](int64_t param, int32_t uid) { CheckOptions_Callback(param, uid); };
            list.push_back(std::move(a));
        }
        return list;
    };

    // Both code descriptors are refreshed before their bound fields are compared.
    bufr_0_01_001_dor->UpdatePtrValue();
    bufr_0_01_002_dor->UpdatePtrValue();
    const TSynoptCodes codes = synoptCodes();
    // The hint is raised when either code differs from what the index implies.
    const bool differ = codes.block != static_cast<int64_t>(bufr_0_01_001.load()) ||
                        codes.station != static_cast<int64_t>(bufr_0_01_002.load());
    if (differ && isCanNotifyUser(kUcnBufrSynID, codes.answer())) {
        const int32_t uid = sink->AddNotify(std::string(kHintCaption), std::string(kSynoptHintText),
                                            "info.png", kHintPriority, kHintFlags);
        // The hint's id is kept in nid_synoptbufr.
        nid_synoptbufr.store(static_cast<uint32_t>(uid));
        const TNotifySinkActions list = actions(kCheckSynopt, {"Да", "Позже", "Никогда"});
        sink->ModifyNotifyActions(uid, &list);
    }

    const std::string exe = host().ExecutablePath();
    // Asked only while the shortcut is missing. "never" is tied to the executable path, so a moved
    // binary raises the hint again.
    if (!host().RecoveryShortcutExists() && isCanNotifyUser(kUcnShellLink, exe)) {
        const int32_t uid = sink->AddNotify(std::string(kHintCaption), std::string(kShellLinkHintText),
                                            "info.png", kHintPriority, kHintFlags);
        nid_shelllinkrecoverys.store(static_cast<uint32_t>(uid));
        const TNotifySinkActions list = actions(kCheckShellLink, {"Создать", "Позже", "Не создавать"});
        sink->ModifyNotifyActions(uid, &list);
    }
}

void TOptionsRecords::CheckOptions_Callback(int64_t param, int32_t NotifyUID) {
    // Decodes the value built in CheckOptionsAndShowNotifyes: the check is param / 16 and the
    // button is param % 16.
    const int64_t check = param / 16;
    const int64_t action = param % 16;
    if (check == kCheckSynopt) {
        // The index is read again: the operator may have changed it since the hint appeared.
        const TSynoptCodes codes = synoptCodes();
        if (action == kActionYes) {
            // "Yes" writes the codes as text through the descriptors, so they go through the
            // descriptors' own parsing.
            bufr_0_01_001_dor->SetValueAsString(std::to_string(codes.block), true, false);
            bufr_0_01_002_dor->SetValueAsString(std::to_string(codes.station), true, false);
        } else if (action == kActionNever) {
            // "never" stores the current answer, which mutes the hint until the index changes.
            SetCanNotifyUser(kUcnBufrSynID, codes.answer(), false);
        }
    } else if (check == kCheckShellLink) {
        if (action == kActionYes) {
            // A failed creation is only written to the work log. The hint still closes.
            if (!host().CreateRecoveryShortcut()) WorkLog("Recovery start-up shortcut was not created");
        } else if (action == kActionNever) {
            SetCanNotifyUser(kUcnShellLink, host().ExecutablePath(), false);
        }
    }
    // Every answer, including "later", closes the hint shortly afterwards.
    closeSoon(NotifyUID);
}

// ---- other handlers ----

void TOptionsRecords::kt_timeindex_xhange(TDynOptionRecord&) {
    // The reverse of start-up step 1. Index i is written back as an offset of i hours, because
    // list entries equal their offsets.
    opt_->setflo("tlg.gmt", static_cast<double>(kn_timegmt_index.load()));
}

void TOptionsRecords::ProxyParamsChange(TDynOptionRecord&) {
    // Shared by the offline switch, the proxy rows and the automatic export switches.
    host().ProxyParamsChange();
}

void TOptionsRecords::SelectAutoTlgExportPath(TDynOptionRecord& d) {
    const std::optional<std::string> chosen =
        host().SelectFolder("Выбор каталога формирования телеграмм", d.ValueAsString(nullptr, false));
    // Cancelling the dialog leaves the value as it was and does not refresh.
    if (!chosen) return;
    std::string folder = *chosen;
    // Stored only when the host accepts the folder. The call may rewrite folder, which is passed
    // by reference. The page is refreshed either way.
    if (host().ValidateDirWithSlash(folder)) d.SetValueAsString(folder, false, false);
    host().RefreshOptionsPage();
}

void TOptionsRecords::SelectRKNSExcellFmt(TDynOptionRecord& d) {
    const std::optional<std::string> chosen =
        host().SelectFile("Excel XLSX|*.xlsx", d.ValueAsString(nullptr, false));
    // Cancelling leaves the value and skips the refresh. A chosen file is stored as returned.
    if (!chosen) return;
    d.SetValueAsString(*chosen, false, false);
    host().RefreshOptionsPage();
}

void TOptionsRecords::FmtDynFileMask(TDynOptionRecord& d) {
    // The mask name is the part after '$': "arfnmsk$CLIMAT" gives "CLIMAT". Without '$' the name
    // is empty.
    const size_t dollar = d.OptionName.find('$');
    const std::string maskName =
        dollar == std::string::npos ? std::string() : d.OptionName.substr(dollar + 1);
    const std::optional<std::string> mask = host().EditFileMask(maskName, d.ValueAsString(nullptr, false));
    // The descriptor is only touched when the editor returns a mask.
    if (!mask) return;
    d.SetValueAsString(*mask, false, false);
    host().RefreshOptionsPage();
}

std::string TOptionsRecords::Meteo11TableCell(bool actualMessage, int32_t col, int32_t row) {
    const std::span<const int32_t> heights = actualMessage ? std::span<const int32_t>(kMeteo11dHeights)
                                                           : std::span<const int32_t>(kMeteo11sHeights);
    // Anything outside the header row plus one row per height, or outside the three columns, reads
    // as an empty cell.
    if (col < 0 || col > 2 || row < 0 || static_cast<size_t>(row) > heights.size()) return {};
    // Row 0 holds the column headers, and column 0 has none.
    if (row == 0) return col == 1 ? "Плотность" : col == 2 ? "Температура" : "";
    // Rows are offset by the header: row 1 is the first height.
    const int32_t h = heights[static_cast<size_t>(row - 1)];
    // The height column shows kilometres: 500 m becomes 0.5 followed by " км".
    if (col == 0) return FloatToText(h / 1000.0) + " км";
    // Column 1 reads the density key and column 2 the temperature key.
    return FloatToText(opt_->getflo(Meteo11Key(actualMessage, col == 2, h)));
}

void TOptionsRecords::SetMeteo11TableCell(bool actualMessage, int32_t col, int32_t row,
                                          const std::string& text) {
    const std::span<const int32_t> heights = actualMessage ? std::span<const int32_t>(kMeteo11dHeights)
                                                           : std::span<const int32_t>(kMeteo11sHeights);
    // The header row and the height column cannot be edited.
    if (col < 1 || col > 2 || row < 1 || static_cast<size_t>(row) > heights.size()) return;
    double v = 0;
    // Text that does not parse is ignored, and the store keeps its old value.
    if (!TryParseDouble(text, v)) return;
    opt_->setflo(Meteo11Key(actualMessage, col == 2, heights[static_cast<size_t>(row - 1)]), v);
}

void TOptionsRecords::Meteo11SelectFromDefs(TDynOptionRecord&) {
    // Needs the columns HO, Tv and Ja. A missing table counts the same as missing columns.
    const std::optional<TReferenceNumericTable> table = host().ReferenceTable("StdAtmoM11");
    const int32_t ho = table ? table->Index("HO") : -1;
    const int32_t tv = table ? table->Index("Tv") : -1;
    const int32_t ja = table ? table->Index("Ja") : -1;
    if (ho < 0 || tv < 0 || ja < 0) {
        // Nothing is written when any of them is absent.
        Prompt().ShowMessage("Данный справочник не содержи необходимой информации!", "QMeteo",
                             PromptIcon::Warning);
        return;
    }
    const auto x = static_cast<size_t>(ho);
    const auto t = static_cast<size_t>(tv);
    const auto p = static_cast<size_t>(ja);
    // Each height is interpolated in column HO. Ja goes to the density key and Tv to the
    // temperature key.
    auto fill = [&](bool actual, std::span<const int32_t> heights) {
        for (const int32_t h : heights) {
            const std::optional<std::vector<double>> row = InterpolateAt(*table, x, h);
            // Heights the table does not bracket, or rows too short for both columns, are skipped.
            if (!row || row->size() <= std::max(t, p)) continue;
            opt_->setflo(Meteo11Key(actual, false, h), (*row)[p]);
            opt_->setflo(Meteo11Key(actual, true, h), (*row)[t]);
        }
    };
    fill(false, kMeteo11sHeights);
    fill(true, kMeteo11dHeights);

    // Ground values come from the row interpolated at height 0, when the table reaches that low.
    if (const std::optional<std::vector<double>> ground = InterpolateAt(*table, x, 0.0)) {
        const int32_t prmm = table->Index("PrMM");
        if (prmm >= 0 && static_cast<size_t>(prmm) < ground->size()) {
            // Millimetres of mercury to hectopascals, to a tenth.
            const double hpa = std::round((*ground)[static_cast<size_t>(prmm)] * 10000.0 / 750.0) / 10.0;
            for (const char* key : {"meteo11s.statpressure", "meteo11d.statpressure"}) opt_->setflo(key, hpa);
        }
        // Tv at the ground goes into both station temperatures.
        if (t < ground->size())
            for (const char* key : {"meteo11s.stattemp", "meteo11d.stattemp"})
                opt_->setflo(key, (*ground)[t]);
        // These keys were written straight into the store, so their descriptors are refreshed to
        // match.
        for (const auto& d : dors_)
            if (d->OptionName.starts_with("meteo11s.stat") || d->OptionName.starts_with("meteo11d.stat"))
                d->UpdatePtrValue();
    }
    host().RefreshOptionsPage();
}

void TOptionsRecords::UpdateColorTheme(TDynOptionRecord&) {
    // Forwarders below pass each change or button straight to the host. With no host set,
    // NullHost's defaults apply.
    host().UpdateColorTheme();
}

void TOptionsRecords::UpdateFontSizeChange(TDynOptionRecord&) {
    host().UpdateFontSizeChange();
}

void TOptionsRecords::UpdateMidWindCalculationMath(TDynOptionRecord&) {
    host().UpdateMidWindCalculationMath();
}

void TOptionsRecords::UpdateNtp(TDynOptionRecord&) {
    host().UpdateNtp();
}

void TOptionsRecords::UpdatesChecknow(TDynOptionRecord&) {
    host().UpdatesChecknow();
}

void TOptionsRecords::UpdatesdHdataHeight(TDynOptionRecord&) {
    host().UpdatesdHdataHeight();
}

// The first switch-on after the option was last seen off is refused once; a second one is taken as meant.
void TOptionsRecords::UpdatesdEBUGeN(TDynOptionRecord& d) {
    // Switching off resets the counter, so the next switch-on is refused again.
    if (!upd_testsdebug.load()) {
        UpdDebugEnCounter.store(0);
        return;
    }
    // Only the call that moves the counter from 0 to 1 warns and switches the option back off.
    // Later switch-ons pass unchanged.
    if (UpdDebugEnCounter.fetch_add(1) + 1 != 1) return;
    Prompt().ShowMessage("Данная опция только для разработчиков, пожалуйста не активируйте её!", "QMeteo",
                         PromptIcon::Warning);
    // The option is turned back off and the page is redrawn to show it.
    d.SetValueAsBool(false, false);
    host().RefreshOptionsPage();
}

}  // namespace qm
