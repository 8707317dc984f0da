// What qmeteo-flightgen writes and prints, and its command line.
#include "tools/flightgen/FlightGenTool.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <string_view>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Numbers.h"

namespace qm {

namespace {

// Printed after the error line for any bad command line (to err) and alone for --help (to out).
constexpr const char* kUsage =
    "usage: qmeteo-flightgen [options]\n"
    "Generates a seeded synthetic radiosonde (or dropsonde) flight: the samples a decoder would deliver and\n"
    "the true profile behind them. Prints the true launch, burst, landing and end-of-recording times.\n"
    "  --seed N            random seed (default 1); the same seed gives the same flight byte for byte\n"
    "  --hours H           stop the recording after H hours (default: at landing)\n"
    "  --burst M           burst height above the geoid, m (default 30000)\n"
    "  --ascent V          ascent rate near the ground, m/s (default 5)\n"
    "  --tropopause M      tropopause height, gpm (default 11000)\n"
    "  --lat DEG --lon DEG station position, degrees north and east (default 55.75 37.62)\n"
    "  --height M          station height above the geoid, m (default 150)\n"
    "  --geoid M           geoid height above the ellipsoid at the station, m (default 14)\n"
    "  --launch DATETIME   release time, UTC, as YYYY-MM-DDTHH:MM:SS (default 2024-03-20T11:15:00)\n"
    "  --across-midnight   release at 23:55:00 UTC of the launch date, so the flight crosses midnight\n"
    "  --ground S          seconds on the ground before the release (default 90)\n"
    "  --dropsonde         a dropsonde released at --drop-height M (default 10000)\n"
    "  --clean             no noise, gaps, spikes, turbulence or swing\n"
    "  --truth FILE.csv    write the true profile, one row a second\n"
    "  --packets FILE.bin  write the packets, 904-byte records back to back\n"
    "  --out FILE.qmdf     run the flight through the data collector and save its sounding as an archive\n"
    "                      file (marked unfinished when the collector did not complete the flight)\n";

// FormatDateTime renders the date-time with the given pattern; the zone is only appended as text,
// with no conversion.
std::string FormatUtc(TDateTime t) {
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", t) + " UTC";
}

// Parses "YYYY-MM-DDTHH:MM:SS" (a space in place of the T is accepted).
bool ParseUtc(std::string_view text, TDateTime& out) {
    // sscanf must fill exactly seven fields. A trailing character fills the eighth %c and gives 8,
    // so "2024-03-20T11:15:00Z" is refused, and a shorter text gives fewer than 7.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    char tail = 0;
    // sscanf needs a null-terminated string, which a string_view does not promise.
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &y, &mo, &d, &sep, &h, &mi, &s, &tail) != 7) {
        return false;
    }
    // %c takes any character, so the separator is checked here. Both 'T' and ' ' are accepted.
    if (sep != 'T' && sep != ' ') return false;
    // EncodeDate and EncodeTime do the range checks on the fields. Any std::exception they throw
    // becomes a false return instead of ending the program.
    try {
        out = EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The parsed command line. params start at TFlightGenParams defaults and each option overrides one
// field; empty file names mean that the file was not asked for.
struct TCommand {
    TFlightGenParams params;
    std::string truthFile;
    std::string packetFile;
    bool acrossMidnight = false;
    bool help = false;
};

// Fills the command from args; an error message when they do not make one.
std::optional<std::string> ParseArgs(const std::vector<std::string>& args, TCommand& cmd) {
    // The options whose value is a plain number. Their ranges are not checked here:
    // TSyntheticFlight's validation throws FlightParamsError for them later, which RunFlightGen
    // also turns into exit code 2.
    TFlightGenParams& p = cmd.params;
    const std::map<std::string, double*, std::less<>> numbers = {
        {"--burst", &p.burstHeight},
        {"--ascent", &p.ascentRate},
        {"--tropopause", &p.atmosphere.tropopauseHeight},
        {"--lat", &p.stationLatitude},
        {"--lon", &p.stationLongitude},
        {"--height", &p.stationHeight},
        {"--geoid", &p.geoidUndulation},
        {"--ground", &p.groundSeconds},
        {"--drop-height", &p.dropHeight},
    };
    // i can also be advanced inside value(), which consumes the next argument, so the loop never
    // reads a value as an option.
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // "--name=value" is split only for arguments starting with "--". "--seed=7" becomes name
        // "--seed" with value "7", while "-h=x" stays whole and ends as an unknown option.
        if (const size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        // The option's value. It is the inline "=value" if given, otherwise the next argument,
        // consumed by ++i. It is empty when the option is the last argument.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            if (i + 1 < args.size()) return args[++i];
            return std::nullopt;
        };
        // For options that take no value: the error to return when one was given with "=", else
        // nothing.
        auto flag = [&]() -> std::optional<std::string> {
            if (inlineValue) return fmt::format("{} takes no value", name);
            return std::nullopt;
        };
        // --help does not stop parsing, so a later bad option still produces the error and exit
        // code 2 rather than the usage on out.
        if (name == "--help" || name == "-h") {
            cmd.help = true;
        } else if (name == "--clean") {
            if (auto e = flag()) return e;
            // Replaces the whole noise set, so it turns off every noise level, gap and spike rate
            // at once.
            p.noise = TFlightNoise::None();
        } else if (name == "--dropsonde") {
            if (auto e = flag()) return e;
            p.dropsonde = true;
        } else if (name == "--across-midnight") {
            if (auto e = flag()) return e;
            cmd.acrossMidnight = true;
        } else if (name == "--seed") {
            const auto v = value();
            int64_t seed = 0;
            // A negative seed is refused before the cast to unsigned, so no negative value wraps
            // around.
            if (!v || !TryParseInt64(*v, seed) || seed < 0) return "--seed needs a whole number of 0 or more";
            p.seed = static_cast<uint64_t>(seed);
        } else if (name == "--hours") {
            const auto v = value();
            double hours = 0;
            // Written as !(hours > 0) so that a NaN value fails as well. Zero is refused because a
            // maxDurationSeconds of 0 means recording until landing.
            if (!v || !TryParseDouble(*v, hours) || !(hours > 0) || hours > 24) {
                return "--hours needs a number of hours above 0 and at most 24";
            }
            // Example: --hours 1.5 gives 5400 s. MakePackets ends the packets at the earlier of
            // this and the landing.
            p.maxDurationSeconds = hours * 3600.0;
        } else if (name == "--launch") {
            const auto v = value();
            // ParseUtc writes straight into the parameters. On failure the field's contents are
            // not relied on, because parsing stops with an error.
            if (!v || !ParseUtc(*v, p.launchTimeUtc)) return "--launch needs a date-time YYYY-MM-DDTHH:MM:SS";
        } else if (name == "--truth" || name == "--packets") {
            const auto v = value();
            // An empty name is refused because RunFlightGen treats an empty name as "do not write
            // this file".
            if (!v || v->empty()) return fmt::format("{} needs a file name", name);
            (name == "--truth" ? cmd.truthFile : cmd.packetFile) = *v;
        } else if (const auto it = numbers.find(name); it != numbers.end()) {
            const auto v = value();
            double d = 0;
            if (!v || !TryParseDouble(*v, d)) return fmt::format("{} needs a number", name);
            *it->second = d;
        } else {
            // Reports the argument as typed, including any "=value" part.
            return fmt::format("unknown option {}", args[i]);
        }
    }
    // Applied after the loop, so it uses the date of --launch whichever order the two options came
    // in. floor keeps the day part of the date-time: 2024-03-20 11:15:00 becomes 2024-03-20
    // 23:55:00.
    if (cmd.acrossMidnight) p.launchTimeUtc = std::floor(p.launchTimeUtc) + EncodeTime(23, 55, 0, 0);
    return std::nullopt;
}

}  // namespace

// One row per TruthPerSecond state with fixed decimals. fmt formats without the locale, so the
// decimal separator is always a point.
std::string TruthCsv(const TSyntheticFlight& flight) {
    std::string out = kTruthCsvHeader;
    out += '\n';
    for (const TFlightTruthState& s : flight.TruthPerSecond()) {
        out += fmt::format("{:.0f},{:.2f},{:.4f},{:.2f},{:.2f},{:.2f},{:.1f}\n", s.time, s.heightAboveGeoid,
                           s.pressure, s.temperature, s.humidity, s.windSpeed, s.windDirection);
    }
    return out;
}

std::vector<uint8_t> PacketDump(const TSyntheticFlight& flight) {
    ByteWriter w;
    // Each packet is serialised by WriteUniPacket in packet order, with no header or separator
    // between the records.
    for (const zpUniPacket& p : flight.Packets()) WriteUniPacket(w, p);
    return w.take();
}

// A fixed-width table with a header line and one line per event. The detected columns appear only
// when a processor returned events.
std::string EventReport(const TSyntheticFlight& flight, const std::optional<TFlightEvents>& detected) {
    const TFlightEvents truth = flight.TrueEvents();
    // Pointers to members let the same loop read each event both from the true events and from the
    // detected ones.
    struct TRow {
        const char* name;
        double TFlightEvents::*field;
    };
    const TRow rows[] = {{"launch", &TFlightEvents::launch},
                         {"burst", &TFlightEvents::burst},
                         {"landing", &TFlightEvents::landing},
                         {"end", &TFlightEvents::end}};
    std::string out = fmt::format("{:<8} {:<24} {:>10} {:>10}", "event", "true time", "t (s)", "height (m)");
    if (detected) out += fmt::format("   {:<24} {:>10}", "detected time", "t (s)");
    out += '\n';
    for (const TRow& r : rows) {
        // The event's time in seconds since the first sample. DateTimeAt turns it into UTC and
        // TruthAt gives the true height at that moment.
        const double t = truth.*r.field;
        out += fmt::format("{:<8} {:<24} {:>10.1f} {:>10.1f}", r.name, FormatUtc(flight.DateTimeAt(t)), t,
                           flight.TruthAt(t).heightAboveGeoid);
        if (detected) {
            // Detected times are taken as seconds since the first sample as well, so DateTimeAt
            // converts them on the same time base.
            const double d = (*detected).*r.field;
            out += fmt::format("   {:<24} {:>10.1f}", FormatUtc(flight.DateTimeAt(d)), d);
        }
        out += '\n';
    }
    return out;
}

int RunFlightGen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const TFlightProcessor& processor) {
    TCommand cmd;
    if (const auto problem = ParseArgs(args, cmd)) {
        // Every command-line error ends with exit code 2 and nothing is generated.
        err << "qmeteo-flightgen: " << *problem << '\n' << kUsage;
        return 2;
    }
    // Checked only after parsing succeeded, so help is printed only for a command line that is
    // otherwise valid.
    if (cmd.help) {
        out << kUsage;
        return 0;
    }
    try {
        // Constructing the flight validates the parameters and generates the whole flight.
        // FlightParamsError gives exit code 2; any other std::exception, from generation or the
        // file writes, gives 1.
        const TSyntheticFlight flight(cmd.params);
        // The validated parameters, not cmd.params: the longitude is normalised there, so --lon
        // 200 is reported as -160.
        const TFlightGenParams& p = flight.Params();
        // Seconds 0..end would give end+1 packets; the rest fell into dropouts. Example: end 5400
        // with 5380 packets means 5401 − 5380 = 21 seconds missing.
        const size_t missing = static_cast<size_t>(flight.TrueEvents().end) + 1 - flight.Packets().size();
        out << fmt::format("qmeteo-flightgen: seed {}, {} from {:.4f} {:.4f}, {:.0f} m\n", p.seed,
                           p.dropsonde ? "dropsonde" : "radiosonde", p.stationLatitude, p.stationLongitude,
                           p.stationHeight);
        out << fmt::format(
            "{} packets over {:.0f} s ({} s missing in {} dropouts), true highest point {:.1f} m\n",
            flight.Packets().size(), flight.TrueEvents().end, missing, flight.Dropouts().size(),
            flight.TrueBurstHeight());
        // The files are written only when their names were given, each through WriteFileAtomic.
        if (!cmd.truthFile.empty()) {
            WriteFileAtomic(cmd.truthFile, TruthCsv(flight));
            out << "true profile written to " << cmd.truthFile << '\n';
        }
        if (!cmd.packetFile.empty()) {
            const std::vector<uint8_t> dump = PacketDump(flight);
            WriteFileAtomic(cmd.packetFile, dump);
            out << "packets written to " << cmd.packetFile << '\n';
        }
        // A default-constructed processor is empty, so the report then shows only the true events.
        const std::optional<TFlightEvents> detected = processor ? processor(flight) : std::nullopt;
        out << EventReport(flight, detected);
        return 0;
    } catch (const FlightParamsError& e) {
        err << "qmeteo-flightgen: " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        err << "qmeteo-flightgen: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace qm
