// The registry table: every product format with its names, flags and option keys, in registration order;
// and the list of the format modules this build has.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/formats/BufrFormat.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/Kn04Format.h"
#include "meteocore/formats/LayerFormats.h"
#include "meteocore/formats/Meteo11Format.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/formats/ResultTables.h"
#include "meteocore/formats/SampleTables.h"

namespace qm {
namespace {

// The flags of a table row, in the order the registration log names them.
struct Flags {
    bool G = false;  // isGuiTextTab
    bool A = false;  // isPutToArchive
    bool E = false;  // isPutToEmail
    bool P = false;  // isPrintable
    bool B = false;  // HaveGuiBuilder
    bool T = false;  // isTextTelegramm
};

struct Variant {
    int32_t ID;
    std::string_view Name;
};

struct Row {
    std::string_view FormatID;
    Flags flags;
    std::string_view Ext;
    std::string_view ShortName;
    std::string_view GuiTabName;
    std::string_view FormatName;
    std::string_view GuiOrderString;
    std::string_view ArchMaskOptionName;
    std::string_view ArchDefaultMask;
    std::string_view ArchiveSubDir;
    std::string_view EmailSendOptionsID;
    std::string_view PrintingOptionName;
    std::string_view PrintEngineID;
    std::span<const Variant> Variants = {};
};

// The parts of an upper-air message that can be asked for on their own.
constexpr Variant kKn04Variants[] = {{1, "TTAA"},
                                     {2, "TTBB"},
                                     {3, "TTCC"},
                                     {4, "TTDD"},
                                     {5, "TTAA+TTBB"},
                                     {6, "TTCC+TTDD"},
                                     {7, "TTAA+TTBB+TTCC+TTDD"}};

constexpr Flags kGAEPT{.G = true, .A = true, .E = true, .P = true, .T = true};
constexpr Flags kAE{.A = true, .E = true};

// The BUFR bulletin file name; the letter between the underscores after the seconds is the Cyrillic Es.
constexpr std::string_view kBufrArchiveMask =
    "A_%T1T2A1A2ii%%CCCC%%mtime.hh%%mtime.mm%%mtime.ss%_\u0421_%CCCC%%yyyy%%dd%%mm%%hh%%nn%00%statid%.bin";

// The high-resolution bulletin: the same name with "HR" before the extension, so both can share a folder.
constexpr std::string_view kBufrHrArchiveMask =
    "A_%T1T2A1A2ii%%CCCC%%mtime.hh%%mtime.mm%%mtime.ss%_\u0421_%CCCC%%yyyy%%dd%%mm%%hh%%nn%00%statid%HR.bin";

// The long name of the layers message starts with a Latin "C", as operators know it from old files.
constexpr std::string_view kLayersFormatName = "C\u043b\u043e\u0439 (LAYERS) файлы";

// In the order in which the format modules register; SetOrder turns it into display order.
constexpr Row kRows[] = {
    {"kn04",
     {.G = true, .A = true, .E = true, .P = true, .B = true, .T = true},
     ".KN04",
     "FM-35-38",
     "",
     "FM-35-38 файлы",
     "EEEEFEAAA",
     "KN04",
     "",
     "КН04",
     "smtps.sendkn",
     "prntlg.kn",
     "kn",
     kKn04Variants},
    {"raw",
     {.A = true, .E = true, .T = true},
     ".RAW.TXT",
     "RAW Data",
     "",
     "RAW(TXT) файлы",
     "",
     "RAW.TXT",
     "",
     "RAW.TXT",
     "smtps.sendraw",
     "",
     ""},
    {"txt", {.T = true}, ".txt", "Текст", "", "Текстовый файл", "", "TXT", "", "", "", "", ""},
    {"t16", kGAEPT, ".TAE16", "ТАЭ-16", "", "TAE-16 файлы", "EEEEFBAAA", "TAE16", "", "ТАЭ16",
     "smtps.sendt16", "prntlg.16", "t16"},
    {"glay", kGAEPT, ".LAYERS", "Слой", "", kLayersFormatName, "EEEEFCAAA", "LAYERS", "", "Слой",
     "smtps.sendglay", "prntlg.gl", "gl"},
    {"lay", kGAEPT, ".GROUND", "Приземный слой", "", "Пр. слой (GROUND) файлы", "EEEEFDAAA", "GROUND", "",
     "Приземный слой", "smtps.sendlay", "prntlg.ly", "ly"},
    {"storm", kGAEPT, ".STORM", "Шторм", "", "Шторм (Storm) файлы", "EEEEFGAAA", "STORM", "", "STORM",
     "smtps.storm", "prntlg.storm", "storm"},
    {"t3", kGAEPT, ".TAE03", "ТАЭ-03", "ТАЭ-3", "TAE-3 файлы", "EEEEFAAAA", "TAE03", "", "ТАЭ3",
     "smtps.sendt3", "prntlg.t3", "t3"},
    {"bufr", kAE, ".b", "BUFR", "", "BUFR", "", "BUFR", kBufrArchiveMask, "BUFR", "smtps.sendbufr", "", ""},
    {"bufrhr", kAE, ".b", "BUFR HR", "", "BUFR высокого разрешения", "", "BUFRHR", kBufrHrArchiveMask, "BUFR",
     "smtps.sendbufrhr", "", ""},
    {"qmdf", kAE, ".qmdf", "QMDF", "", "QMDF файлы (формат QMeteo)", "", "qmdf", "", "Архивные файлы",
     "smtps.sendqmdf", "", ""},
    {"rkns",
     {.G = true, .T = true},
     ".rkns.txt",
     "Союз",
     "",
     "РКН Союз",
     "EEEFFEAAA",
     "RKNS",
     "",
     "",
     "",
     "",
     ""},
    {"xkns", {}, ".xlsx", "Союз Excel", "", "РКН Союз Excel", "EEEFFEAAB", "RKNSXLS", "", "", "", "", ""},
    {"kml", kAE, ".KML", "KML", "", "Файлы KML (Keyhole)", "", "KML", "", "KML", "smtps.kml", "", ""},
    {"mdey", kGAEPT, ".MD", "Метеодействительный", "", "Метеодействительный (MD) файлы", "EEEEFGAXB", "MD",
     "", "METEO-Д", "smtps.mdey", "prntlg.mdey", "mdey"},
    {"m11", kGAEPT, ".MS", "Метеосредний", "", "Метеосредний (m11) файлы", "EEEEFGAXA", "MS", "", "METEO11",
     "smtps.met11", "prntlg.met11", "met11"},
    {"adpemf", kAE, ".emf", "ТАЭ-03", "", "ADP (emf) файлы", "EEEEFAAAA", "ADPEMF", "", "ADP", "smtps.adpemf",
     "prntlg.adpemf", "adpemf"},
};

TFormatRegisterRecord FromRow(const Row& r) {
    TFormatRegisterRecord rec;
    rec.FormatID = r.FormatID;
    rec.isGuiTextTab = r.flags.G;
    rec.isPutToArchive = r.flags.A;
    rec.isPutToEmail = r.flags.E;
    rec.isPrintable = r.flags.P;
    rec.HaveGuiBuilder = r.flags.B;
    rec.isTextTelegramm = r.flags.T;
    rec.FormatDefaultExtWithPoint = r.Ext;
    rec.ShortName = r.ShortName;
    rec.ArchMaskOptionName = r.ArchMaskOptionName;
    rec.ArchDefaultMask = r.ArchDefaultMask;
    rec.FormatName = r.FormatName;
    rec.ArchiveSubDir = r.ArchiveSubDir;
    rec.EmailSendOptionsID = r.EmailSendOptionsID;
    rec.PrintingOptionName = r.PrintingOptionName;
    rec.PrintEngineID = r.PrintEngineID;
    rec.GuiTabName = r.GuiTabName;
    rec.GuiOrderString = r.GuiOrderString;
    for (const Variant& v : r.Variants) rec.SubstreamVariants.push_back({v.ID, std::string(v.Name)});
    return rec;
}

// One line per format module: its registration, which fills its formats' table entries with procedures.
using TFormatModuleRegistration = void (*)(TFormatController*);
constexpr TFormatModuleRegistration kFormatModules[] = {
    RegisterKn04Format,         RegisterLayerFormats,       RegisterQmdfFormat,  RegisterMeteo11Formats,
    RegisterResultTableFormats, RegisterSampleTableFormats, RegisterBufrFormats,
};

}  // namespace

void RegisterFormatModules(TFormatController& controller) {
    for (const TFormatModuleRegistration registerModule : kFormatModules) registerModule(&controller);
}

const std::vector<TFormatRegisterRecord>& FormatRegistryTable() {
    static const std::vector<TFormatRegisterRecord> table = [] {
        std::vector<TFormatRegisterRecord> t;
        for (const Row& r : kRows) t.push_back(FromRow(r));
        return t;
    }();
    return table;
}

TFormatRegisterRecord FormatTableRecord(std::string_view FormatID) {
    for (const TFormatRegisterRecord& r : FormatRegistryTable())
        if (r.FormatID == FormatID) return r;
    return {};
}

}  // namespace qm
