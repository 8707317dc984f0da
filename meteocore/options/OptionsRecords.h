// The built-in options `TOptionsRecords`: the application-wide settings with their pages, defaults and
// handlers, the station coordinates kept in three notations, and the start-up consistency checks.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/NotifySink.h"
#include "meteocore/config/Options.h"
#include "meteocore/options/OptionsRecordsHost.h"

namespace qm {

// One product type of the automatic export, in the order of the export's type enumeration: its default
// extension (the key "tlga." + DefaultExt + ".autoout"/".name") and its display name.
struct TAutoExportProduct {
    std::string_view DefaultExt;
    std::string_view Name;
};
inline constexpr std::array<TAutoExportProduct, 9> kAutoExportProducts = {{
    {"TAE03", "ТАЭ-3"},
    {"TAE16", "ТАЭ-16"},
    {"KN-04", "КН-04"},
    {"GROUND", "Приземный слой"},
    {"LAYER", "Слой"},
    {"TXT", "Текстовый формат"},
    {"RAW.TXT", "Сырые данные"},
    {"BUFR", "Bufr"},
    {"STORM", "Шторм"},
}};

// The automatic export folder when none is chosen: a folder in the data root (the stored "\" reads as "/").
inline constexpr std::string_view kDefaultAutoExportPath = ".\\TlgAutoUpdPath\\";
// The NTP server used until the operator names another.
inline constexpr std::string_view kDefaultNtpHost = "pool.ntp.org";
// The archive file-name mask of a format that gives none: this, then the format's extension.
inline constexpr std::string_view kDefaultArchiveMaskStem = "%dd%.%mm%.%yyyy%_%hh%-%nn%";

// A format of the registry, in its display order, as the archive file-name masks need it.
struct TArchiveMaskFormat {
    bool isPutToArchive = false;
    std::string ArchMaskOptionName;         // the key is "arfnmsk$" + this
    std::string FormatName;                 // the caption after the ordering label
    std::string ArchDefaultMask;            // empty: kDefaultArchiveMaskStem + FormatDefaultExtWithPoint
    std::string FormatDefaultExtWithPoint;  // ".TAE03"
};

// Heights (m) of the METEO tables: "meteo11s.p."/"meteo11s.t." + height for the averaged message,
// "meteo11d.p."/"meteo11d.t." + height for the actual one (density and virtual temperature).
inline constexpr std::array<int32_t, 19> kMeteo11sHeights = {200,   400,   800,   1200,  1600, 2000,  2400,
                                                             3000,  4000,  5000,  6000,  8000, 10000, 12000,
                                                             14000, 18000, 22000, 26000, 30000};
inline constexpr std::array<int32_t, 24> kMeteo11dHeights = {
    4,    25,   75,   150,  300,  500,  700,   900,   1100,  1400,  1800,  2200,
    2700, 3500, 4500, 5500, 7000, 9000, 11000, 13000, 16000, 20000, 24000, 28000};
// The density (or temperature) key of a height: "meteo11s.p.200".
std::string Meteo11Key(bool actualMessage, bool temperature, int32_t height);

// The degree-minute-second texts of the station coordinates (masks "!90/00'00''>l;1;" and
// "!990/00'00''>l;1;"): latitude " 5.30'00''С" / "45.30'00''Ю" (11 characters), longitude "037.15'00''В"
// (12 characters). The value is rounded to whole seconds before it is split, so seconds and minutes
// never read 60.
std::string SpecialFmt_1_lat(double val);
std::string SpecialFmt_1_lon(double val);
// The reverse: nullopt unless the text has exactly 11 (12) characters with digits where the fields are.
std::optional<double> ParseSpecialFmt_1_lat(std::string_view text);
std::optional<double> ParseSpecialFmt_1_lon(std::string_view text);

// The options check's suppression entries: "#UCN:" + id holds the answer "never" was given for.
inline constexpr std::string_view kUcnPrefix = "#UCN:";
inline constexpr std::string_view kUcnBufrSynID = "BufrSynID";
inline constexpr std::string_view kUcnShellLink = "ShellLink";

// Declares every application-wide option (one descriptor each, bound to the field of the same name or to
// the store alone) in its constructor, then runs the start-up steps: telegram time zone, coordinate
// migration, degree texts, pre-flight reset. Fields are atomics of the declared width, so worker threads
// read them while the settings page stores into them; string options are read from their descriptor
// (ValueAsString) or from the store by key.
//
// The descriptors live as long as this object (they are bound to its fields). Handlers run on the main
// thread; the descriptors' own locks protect the values.
class TOptionsRecords {
  public:
    // Declares the options with `store` (the process-wide store unless another is given; must not be
    // null) and runs the start-up steps. `host` may be null or set later.
    explicit TOptionsRecords(TOptions* store, IOptionsRecordsHost* host = nullptr);
    ~TOptionsRecords();
    TOptionsRecords(const TOptionsRecords&) = delete;
    TOptionsRecords& operator=(const TOptionsRecords&) = delete;

    // Not owned; null restores the defaults (nothing refreshed, no dialogs, no reference data).
    void SetHost(IOptionsRecordsHost* host);
    // Not owned; without one CheckOptionsAndShowNotifyes shows nothing.
    void SetNotifySink(INotifySink* sink);
    // The geoid correction (m, to add to an ellipsoid height) at a position in degrees; 0 until set.
    void SetHeightCorrectionSource(std::function<double(double lon, double lat)> source);

    TOptions& Store() const { return *opt_; }
    // Every descriptor declared here, in declaration order.
    const std::vector<std::unique_ptr<TDynOptionRecord>>& Descriptors() const { return dors_; }

    // One "arfnmsk$" + mask name descriptor per archived format (label: registry position + 10), replacing
    // those of an earlier call; "arfnmsk$CLIMAT" is always there. Called on the main thread once the
    // registry is in order, before a settings page shows the family.
    void DeclareArchiveFileMasks(const std::vector<TArchiveMaskFormat>& registryInDisplayOrder);

    // ---- consistency notifications ----
    // The synoptic-index and recovery-shortcut hints; the main window calls it once it is shown.
    void CheckOptionsAndShowNotifyes();
    // The action handler of those notifications: param = notification * 16 + action.
    void CheckOptions_Callback(int64_t param, int32_t NotifyUID);
    static constexpr int64_t kCheckSynopt = 1;
    static constexpr int64_t kCheckShellLink = 2;
    static constexpr int64_t kActionYes = 0;    // "Да" / "Создать"
    static constexpr int64_t kActionLater = 1;  // "Позже"
    static constexpr int64_t kActionNever = 2;  // "Никогда" / "Не создавать"
    // True when "#UCN:" + id does not hold `key`.
    bool isCanNotifyUser(std::string_view id, std::string_view key);
    // can: clears "#UCN:" + id; otherwise stores `key` in it.
    void SetCanNotifyUser(std::string_view id, std::string_view key, bool can);

    // ---- station coordinates ----
    // Latitude, longitude and heights from the ECEF position; SetAsOverride applies them (and the degree
    // texts) as flight overrides instead of storing them. Non-finite results change nothing.
    void SetStationCoordsFromECEF(bool SetAsOverride);
    // The degree texts from latitude and longitude.
    void SetStationCoordsLatLon2fromLatLon();
    // The ECEF position from latitude, longitude and ellipsoidal height (the collector's conversion).
    void SetStationCoordsXYZfromLatLon();

    // ---- change and button handlers ----
    void kt_timeindex_xhange(TDynOptionRecord& d);
    void ProxyParamsChange(TDynOptionRecord& d);
    void SelectAutoTlgExportPath(TDynOptionRecord& d);
    void SelectRKNSExcellFmt(TDynOptionRecord& d);
    void FmtDynFileMask(TDynOptionRecord& d);
    void Meteo11SelectFromDefs(TDynOptionRecord& d);
    void OnLatLonChange(TDynOptionRecord& d);
    void OnLatLon2Change(TDynOptionRecord& d);
    void OnLatLonChangeECEF(TDynOptionRecord& d);
    void OnHeightCorrChange(TDynOptionRecord& d);
    void UpdateColorTheme(TDynOptionRecord& d);
    void UpdateFontSizeChange(TDynOptionRecord& d);
    void UpdateMidWindCalculationMath(TDynOptionRecord& d);
    void UpdateNtp(TDynOptionRecord& d);
    void UpdatesChecknow(TDynOptionRecord& d);
    void UpdatesdEBUGeN(TDynOptionRecord& d);
    void UpdatesdHdataHeight(TDynOptionRecord& d);

    // ---- METEO tables: row 0 headings, then one row per height ----
    std::string Meteo11TableCell(bool actualMessage, int32_t col, int32_t row);
    void SetMeteo11TableCell(bool actualMessage, int32_t col, int32_t row, const std::string& text);

    // ---- bound fields (defaults assigned by the constructor) ----
    std::atomic<uint32_t> bufr_type{};                         // "bufr.tabletype"
    std::atomic<double> bufr_skipinterval{};                   // "bufr.skiptimestep"
    std::atomic<bool> bufr_out_mobile_id{};                    // "bufr.expmobileid"
    std::atomic<bool> bufr_prehdr_use{};                       // "bufr.hdr.prehdruse"
    std::atomic<uint32_t> bufr_centre{};                       // "bufr.centre"
    std::atomic<uint32_t> bufr_subcentre{};                    // "bufr.subcentre"
    std::atomic<uint32_t> bufr_humcorr{};                      // "bufr.hum_correction"
    std::atomic<uint32_t> bufr_grndsystem{};                   // "bufr.grndsystem"
    std::atomic<double> bufr_height007007{};                   // "bufr.007007"
    std::atomic<double> bufr_antenna_height002102{};           // "bufr.002102"
    std::atomic<uint32_t> bufr_radome002103{};                 // "bufr.002103"
    std::atomic<uint32_t> bufr_radiosondecfg002015{};          // "bufr.002015"
    std::atomic<bool> buf_use61616{};                          // "buf.use61616"
    std::atomic<uint32_t> kn_telegtype{};                      // ".info.kn04typeid"
    std::atomic<uint32_t> kn_timegmt_index{};                  // "kn.timegmt_index"
    std::atomic<bool> kn_use_knots{};                          // "kn04knots"
    std::atomic<bool> kn_use61616{};                           // "kn.use61616"
    std::atomic<bool> kn_ahdr_zczc{};                          // "kn.ahdr.zczc"
    std::atomic<bool> kn_ahdr_2{};                             // "kn.ahdr.ahdr_2"
    std::atomic<bool> kn_ehdr{};                               // "kn.ahdr.ahdr_3"
    std::atomic<uint32_t> kn_maxpoints_mv_near100{};           // "kn.mv.maxp_n100"
    std::atomic<uint32_t> kn_maxpoints_mv_above100{};          // "kn.mv.maxp_a100"
    std::atomic<uint32_t> kn_maxpoints_nv_near100{};           // "kn.nv.maxp_n100"
    std::atomic<uint32_t> kn_maxpoints_nv_above100{};          // "kn.nv.maxp_a100"
    std::atomic<bool> layer_ahdr_zczc{};                       // "layer.ahdr.zczc"
    std::atomic<bool> layer_ahdr_2{};                          // "layer.ahdr.ahdr_2"
    std::atomic<bool> layer_ehdr{};                            // "layer.ehdr.use"
    std::atomic<bool> layer_str1{};                            // "layer.str1"
    std::atomic<bool> layer_str2{};                            // "layer.str2"
    std::atomic<bool> add_height_and_reason{};                 // "layer.endmher"
    std::atomic<bool> layer_data_on_newline{};                 // "layer.donl"
    std::atomic<bool> layer_use_slashes{};                     // "layer.useslash"
    std::atomic<bool> glayer_ahdr_zczc{};                      // "glayer.ahdr.zczc"
    std::atomic<bool> glayer_ahdr_2{};                         // "glayer.ahdr.ahdr_2"
    std::atomic<bool> glayer_ehdr{};                           // "glayer.ehdr.use"
    std::atomic<bool> rkns_UsePreexport{};                     // "rkns.UsePreExport"
    std::atomic<uint32_t> rkns_data_select_type{};             // "rkns.rkns_data_select_type"
    std::atomic<double> FirstHalfCompleteHeight{};             // "telegram.msgheight"
    std::atomic<bool> research_windspeedpoints_at_100hPa{};    // "telegram.windsp_research_100hp"
    std::atomic<bool> FirstHalfmake_arch_msg{};                // "telegram.make_arch_msg"
    std::atomic<bool> storm_enabled{};                         // "storm.enabled"
    std::atomic<double> storm_speed{};                         // "storm.speed"
    std::atomic<double> storm_topheight{};                     // "storm.topheight"
    std::atomic<bool> meteosred_en{};                          // "meteo11.meteosred"
    std::atomic<bool> meteodeyst_en{};                         // "meteo11.meteodeyst"
    std::atomic<uint32_t> meteo11_complexnum{};                // "meteo11.complexnum"
    std::atomic<uint32_t> meteo11_linesymbols{};               // "meteo11.linesyms"
    std::atomic<double> meteo11_davlenies{};                   // "meteo11s.statpressure"
    std::atomic<double> meteo11_temps{};                       // "meteo11s.stattemp"
    std::atomic<double> meteo11_davlenied{};                   // "meteo11d.statpressure"
    std::atomic<double> meteo11_tempd{};                       // "meteo11d.stattemp"
    std::atomic<bool> qmdf_compress_data{};                    // "qmdf.compress"
    std::atomic<uint32_t> tae3_format{};                       // "tae3.fmt"
    std::atomic<bool> tae03_Additiional_100hpa_line{};         // "tae.additional100hl"
    std::atomic<uint32_t> maxwind_levela_maxcount{};           // "maxwind_levela_maxcount"
    std::atomic<bool> tae3_usegrad{};                          // "tae.tae3_usegrad"
    std::atomic<uint32_t> t3_accuracy_p{};                     // "tae3.acc.p"
    std::atomic<bool> tae16_Additiional_nv{};                  // "tae16.output_nv"
    std::atomic<bool> qmsl_telemetry_compress_stream{};        // "qmsl.telem.compress"
    std::atomic<bool> qmsl_fft_decim{};                        // "qmsl.spectr.decim"
    std::atomic<uint32_t> qmsl_fft_decim_step{};               // "qmsl.spectr.decstep"
    std::atomic<bool> qmsl_rotation_en{};                      // "qmsl.rotation.en"
    std::atomic<uint32_t> qmsl_rotation_size_Mb{};             // "qmsl.rotation.size"
    std::atomic<double> qmsl_rotation_days{};                  // "qmsl.rotation.days"
    std::atomic<bool> qmsl_delete_if_no_ly{};                  // "WorkLog.DeleteIfnoStart"
    std::atomic<bool> network_offlinemode{};                   // "nw.offline"
    std::atomic<bool> network_proxyuse{};                      // "nw.proxy"
    std::atomic<uint16_t> network_proxyport{};                 // "nw.port"
    std::atomic<bool> autotlg_en{};                            // "tlgauto.en"
    std::atomic<uint32_t> autotlg_interval{};                  // "tlga.interval"
    std::atomic<uint32_t> recovery_interval{};                 // "recovery.timeinterval"
    std::atomic<bool> recovery_compress{};                     // "recovery.compress"
    std::atomic<uint8_t> fly_type{};                           // "fly.type"
    std::atomic<double> startup_minupheight{};                 // "stu.minuph"
    std::atomic<bool> startup_correcthen{};                    // "stu.correcten"
    std::atomic<double> startup_correcth{};                    // "stu.correctheight"
    std::atomic<bool> prefly_autoclear{};                      // "prefly.autoreset"
    std::atomic<bool> prefly_autoformwwhow{};                  // "prefly.showform"
    std::atomic<bool> panel_station_coords{};                  // "prefly.panel_station_coords"
    std::atomic<bool> prefly_lock_psinput{};                   // "prefly.lock_psinput"
    std::atomic<bool> prefly_afc_off{};                        // "prefly.prefly_afc_off"
    std::atomic<bool> prefly_afc_offmsg{};                     // "prefly.prefly_afc_offmsg"
    std::atomic<bool> reset_data_on_start_premit{};            // "fly.reset_on_allow"
    std::atomic<uint32_t> flyend_type{};                       // "flyend.type"
    std::atomic<double> flyend_height{};                       // "flyend.height"
    std::atomic<uint32_t> flyend_time{};                       // "flyend.time"
    std::atomic<bool> flycomplete_showmessage{};               // "fly.completemsgshow"
    std::atomic<bool> canCompleteBySondeDecision{};            // "fly.compl.by.sonde.dec"
    std::atomic<double> sondeCompleteDecisionRegPeriod{};      // "fly.compl.by.sonde.tim"
    std::atomic<bool> flyBaloonEnd_en{};                       // "flyBaloonEnd.en"
    std::atomic<double> flyBaloonEnd_UpHeight{};               // "flyBaloonEnd.uh"
    std::atomic<double> flyBaloonEnd_TimeSec{};                // "flyBaloonEnd.ts"
    std::atomic<double> flyBaloonEnd_SlowFallTimeSec{};        // "flyBaloonEnd.tf"
    std::atomic<bool> arch_fileformats_dirs{};                 // "arch.ffmt_dirs"
    std::atomic<bool> gui_height_teleggraphics{};              // "gui.height.teleg"
    std::atomic<bool> gui_height_info{};                       // "gui.height.info"
    std::atomic<bool> gui_guikeyboard{};                       // "gui.ShowOnscreenKeypad"
    std::atomic<uint32_t> gui_fontsize{};                      // "gui.font.size"
    std::atomic<uint32_t> gui_colortheme{};                    // "gui.theme.colors"
    std::atomic<bool> ntp_use_sync{};                          // "ntp.use_sync"
    std::atomic<uint16_t> ntp_Port{};                          // "ntp.port"
    std::atomic<uint32_t> ntp_AutoCorrectInterval{};           // "ntp.ACI"
    std::atomic<bool> sys_secure_ask_eval_on_options{};        // "sys.secure.eval_on_opt"
    std::atomic<bool> sys_secure_show_admin_alert{};           // "sys.secure.showadminalert"
    std::atomic<bool> sys_allow_devreports{};                  // "sys.allow_devreports"
    std::atomic<bool> upd_autocheck{};                         // "upd.autocheck"
    std::atomic<bool> upd_testsbuilds{};                       // "upd.testsbuild"
    std::atomic<bool> upd_testsdebug{};                        // "upd.testsdebug"
    std::atomic<uint32_t> math_tlg_dewptype{};                 // "math.telem.dewp"
    std::atomic<bool> adp_chengedir{};                         // "adp.chengedir"
    std::atomic<bool> math_gpm_for_hdata{};                    // "math.agp_hdata"
    std::atomic<int32_t> math_miwind_type{};                   // "math.miwind_type"
    std::atomic<uint32_t> math_1kmwindtype{};                  // "math.1kmwindtype"
    std::atomic<double> telefilterTempMin{};                   // "limits.temp.min"
    std::atomic<double> telefilterTempMax{};                   // "limits.temp.max"
    std::atomic<uint32_t> math_grad_500{};                     // "grad.step#1"
    std::atomic<uint32_t> math_grad_1000{};                    // "grad.step#2"
    std::atomic<uint32_t> math_grad_2000{};                    // "grad.step#3"
    std::atomic<uint32_t> math_grad_3000{};                    // "grad.step#4"
    std::atomic<double> rcorr_k1{};                            // "rcorr.k1"
    std::atomic<double> rcorr_k2{};                            // "rcorr.k2"
    std::atomic<double> rcorr_k3{};                            // "rcorr.k3"
    std::atomic<uint32_t> rcorr_ht{};                          // "rcorr.ht"
    std::atomic<double> rcorr_height_start{};                  // "rcorr.hs"
    std::atomic<double> rcorr_height_complete{};               // "rcorr.hс"
    std::atomic<uint32_t> Specpoints_fmid{};                   // "SpecPoints.fm"
    std::atomic<double> SpecPointTempMaxError{};               // "SpecPointes.TempErr"
    std::atomic<double> SpecPointHymiMaxError{};               // "SpecPointes.HymiErr"
    std::atomic<double> SpecPointWindSpeedMaxError{};          // "SpecPointes.SpeedErr"
    std::atomic<double> SpecPointWindDirectionMaxError{};      // "SpecPointes.DirErr"
    std::atomic<double> SpecPointIsotermCriteria{};            // "SpecPointes.Isoterm"
    std::atomic<double> SpecPointIsotermMinHeight{};           // "SpecPointes.isomh"
    std::atomic<double> SpecPointTempMaxError_atp{};           // "SpecPointes.TempErr_atp"
    std::atomic<double> SpecPointHymiMaxError_atp{};           // "SpecPointes.HymiErr_atp"
    std::atomic<double> SpecPointWindSpeedMaxError_atp{};      // "SpecPointes.SpeedErr_atp"
    std::atomic<double> SpecPointWindDirectionMaxError_atp{};  // "SpecPointes.DirErr_atp"
    std::atomic<double> SpecPointIsotermCriteria_atp{};        // "SpecPointes.Isoterm_atp"
    std::atomic<double> SpecPointIsotermMinHeight_atp{};       // "SpecPointes.isomhatp"
    std::atomic<double> bufr_height_0_07_030{};                // "bufr.h0-07-030"
    std::atomic<double> bufr_height_0_07_031{};                // "bufr.h0-07-031"
    std::atomic<double> bufr_height_0_07_007{};                // "bufr.h0-07-007"
    std::atomic<uint32_t> bufr_0_01_001{};                     // "bufr.h0-01-001"
    std::atomic<uint32_t> bufr_0_01_002{};                     // "bufr.h0-01-002"
    std::atomic<uint32_t> bufr_0_02_003{};                     // "bufr.h0-02-003"
    std::atomic<double> stat_ecef_x{};                         // "station.ecef_x"
    std::atomic<double> stat_ecef_y{};                         // "station.ecef_y"
    std::atomic<double> stat_ecef_z{};                         // "station.ecef_z"
    std::atomic<double> stat_lat{};                            // "station.lat"
    std::atomic<double> stat_lon{};                            // "station.lon"
    std::atomic<double> stat_height{};                         // "station.height"
    std::atomic<double> stat_HeightCorr{};                     // "station.heightcorr"
    // The automatic export enable flag of each product type ("tlga." + extension + ".autoout").
    std::array<std::atomic<bool>, kAutoExportProducts.size()> autotlg_out{};

    // ---- descriptors other code reads ----
    TDynOptionRecord* rkns_excel_source = nullptr;
    TDynOptionRecord* izojrnal_excel_source = nullptr;
    TDynOptionRecord* storm_prefix = nullptr;
    TDynOptionRecord* meteos_table = nullptr;
    TDynOptionRecord* meteod_table = nullptr;
    TDynOptionRecord* bufr_hdr_PREHEADER_MESSAGE = nullptr;
    TDynOptionRecord* bufr_hdr_T1T2A1A2ii_100hpa = nullptr;
    TDynOptionRecord* bufr_hdr_T1T2A1A2ii_full = nullptr;
    TDynOptionRecord* bufr_hdr_T1T2A1A2ii_cccc = nullptr;
    TDynOptionRecord* bufr_height_0_07_031_dor = nullptr;
    TDynOptionRecord* bufr_hum_correction = nullptr;
    TDynOptionRecord* bufr_grndsystem_DOR = nullptr;
    TDynOptionRecord* bufr_radome002103_DOR = nullptr;
    TDynOptionRecord* bufr_radiosondecfg002015_DOR = nullptr;
    TDynOptionRecord* KnTelegrammsGMT_DOR = nullptr;
    TDynOptionRecord* kn_groupcontent = nullptr;
    TDynOptionRecord* buf_groupcontent = nullptr;
    TDynOptionRecord* kn_ahdr_hdr0txtA = nullptr;
    TDynOptionRecord* kn_ahdr_hdr0txtB = nullptr;
    TDynOptionRecord* kn_ahdr_hdr0txtC = nullptr;
    TDynOptionRecord* kn_ahdr_hdr0txtD = nullptr;
    TDynOptionRecord* kn_ahdr_addhdr1 = nullptr;
    TDynOptionRecord* kn_ahdr_addhdr2 = nullptr;
    TDynOptionRecord* kn_ahdr_addhdr3 = nullptr;
    TDynOptionRecord* kn_ahdr_addhdr4 = nullptr;
    TDynOptionRecord* kn_ehdr_addhdr1 = nullptr;
    TDynOptionRecord* kn_ehdr_addhdr2 = nullptr;
    TDynOptionRecord* kn_ehdr_addhdr3 = nullptr;
    TDynOptionRecord* kn_ehdr_addhdr4 = nullptr;
    TDynOptionRecord* layer_ahdr1_str = nullptr;
    TDynOptionRecord* layer_ahdr2_str = nullptr;
    TDynOptionRecord* layer_ahdr3_str = nullptr;
    TDynOptionRecord* layer_word = nullptr;
    TDynOptionRecord* glayer_ahdr1_str = nullptr;
    TDynOptionRecord* glayer_ahdr2_str = nullptr;
    TDynOptionRecord* glayer_ahdr3_str = nullptr;
    TDynOptionRecord* station_spps = nullptr;
    TDynOptionRecord* station_msuid = nullptr;
    TDynOptionRecord* station_vpoint = nullptr;
    TDynOptionRecord* station_district = nullptr;
    TDynOptionRecord* station_synoptindex = nullptr;
    TDynOptionRecord* station_description = nullptr;
    TDynOptionRecord* stat_ecef_x_dor = nullptr;
    TDynOptionRecord* stat_ecef_y_dor = nullptr;
    TDynOptionRecord* stat_ecef_z_dor = nullptr;
    TDynOptionRecord* stat_lat_dor = nullptr;
    TDynOptionRecord* stat_lon_dor = nullptr;
    TDynOptionRecord* stat_height_dor = nullptr;
    TDynOptionRecord* stat_HeightCorr_dor = nullptr;
    TDynOptionRecord* stat_lat2_dor = nullptr;
    TDynOptionRecord* stat_lon2_dor = nullptr;
    TDynOptionRecord* bufr_0_01_001_dor = nullptr;
    TDynOptionRecord* bufr_0_01_002_dor = nullptr;
    TDynOptionRecord* ntp_Host = nullptr;

    // Notifications of the options check (0 = none shown).
    std::atomic<uint32_t> nid_synoptbufr{0};
    std::atomic<uint32_t> nid_shelllinkrecoverys{0};
    // Switch-ons of "upd.testsdebug" since it was last seen off.
    std::atomic<int32_t> UpdDebugEnCounter{0};

  private:
    struct TSynoptCodes;
    TDynOptionRecord& declare(std::string_view page, std::string_view group, TDynOptType kind,
                              TDorBinding var, std::string_view key, std::string_view caption);
    void declareTables();
    void declareAutoExport();
    void declareMeteoTables();
    // storeHeldEcef: the store held all three ECEF coordinates before the descriptors were declared.
    void runStartupSteps(bool storeHeldEcef);
    void resetPreflightValues();
    TDorEvent handler(void (TOptionsRecords::*h)(TDynOptionRecord&));
    IOptionsRecordsHost& host() const;
    double heightCorrection(double lon, double lat) const;
    TSynoptCodes synoptCodes();
    void closeSoon(int32_t uid);

    TOptions* opt_;
    std::atomic<IOptionsRecordsHost*> host_{nullptr};
    std::atomic<INotifySink*> notify_{nullptr};
    std::function<double(double lon, double lat)> heightCorrection_;
    std::vector<TDynOptionRecord*> archiveMasks_;  // the "arfnmsk$" family but "arfnmsk$CLIMAT"
    // Declared last, so the descriptors are freed before the fields they are bound to.
    std::vector<std::unique_ptr<TDynOptionRecord>> dors_;
};

}  // namespace qm
