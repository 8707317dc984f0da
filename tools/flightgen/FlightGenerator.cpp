// The synthetic flight generator: the flight's motion second by second, then the decoder's samples of it.
#include "tools/flightgen/FlightGenerator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <string>

#include "meteocore/sounding/math/MathConstants.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "tools/flightgen/FlightRandom.h"

namespace qm {

namespace {

// Converts between seconds and the fractional days of TDateTime.
constexpr double kDaySeconds = 86400.0;

// The earth for moving the sonde over it: WGS-84.
constexpr double kEarthA = kWgs84SemiMajorAxis;
// The WGS-84 eccentricity squared. MoveNorthEast uses it for the meridian and prime-vertical radii
// of curvature.
constexpr double kEarthE2 = 0.00669437999014;

// The motion model's time step and constants.
constexpr int kSubsteps = 10;
// The motion step is 0.1 s. Every tenth step falls on a whole second and is recorded.
constexpr double kDt = 1.0 / kSubsteps;
constexpr double kLongestFlight = 24 * 3600.0;  // a guard only: valid parameters land long before
constexpr double kLaunchRamp = 1.5;             // s for the balloon to reach its ascent rate after release
constexpr double kFallRelaxation = 4.0;         // s for a falling sonde to settle to the parachute's speed
// In the Ornstein–Uhlenbeck update each 0.1 s step keeps exp(−0.1/20) ≈ 0.995 of the previous
// turbulence.
constexpr double kTurbulenceTime = 20.0;        // s, correlation time of the vertical turbulence
constexpr double kSeaLevelDensity = 1.225;      // kg/m³ of the standard atmosphere
constexpr double kPendulumLine = 30.0;          // m of line between balloon and sonde
constexpr double kPendulumFadeIn = 10.0;        // s for the swing to build up after release
constexpr double kSwingPlaneTurn = 240.0;       // s for the swing's plane to turn once

// The seconds counted as a kind of gap when spikes look for seconds to land on.
bool InGaps(const std::vector<TFlightGap>& gaps, double t) {
    for (const TFlightGap& g : gaps) {
        if (t >= g.start && t < g.start + g.length) return true;
    }
    return false;
}

// Moves a geodetic position by metres north and east (small steps), over the poles if it must.
void MoveNorthEast(double& lat, double& lon, double h, double north, double east) {
    const double phi = lat * kDegToRad;
    const double s2 = std::sin(phi) * std::sin(phi);
    const double w = std::sqrt(1.0 - kEarthE2 * s2);
    const double meridianRadius = kEarthA * (1.0 - kEarthE2) / (w * w * w);
    const double primeRadius = kEarthA / w;
    const double cosPhi = std::cos(phi);
    lat += north / (meridianRadius + h) * kRadToDeg;
    if (std::fabs(cosPhi) > 1e-9) lon += east / ((primeRadius + h) * cosPhi) * kRadToDeg;
    // Passing a pole reflects the latitude and moves the longitude half a turn: 90.0001 becomes
    // 89.9999 on the opposite meridian.
    if (lat > 90.0) {
        lat = 180.0 - lat;
        lon += 180.0;
    } else if (lat < -90.0) {
        lat = -180.0 - lat;
        lon += 180.0;
    }
    // remainder brings the longitude into [−180, 180]; −180 is then mapped to 180, so the result
    // lies in (−180, 180].
    lon = std::remainder(lon, 360.0);
    if (lon == -180.0) lon = 180.0;
}

// The local east, north and up unit vectors, expressed in ECEF axes.
struct TEnuBasis {
    TEcefPoint east, north, up;
};

TEnuBasis EnuBasis(double lat, double lon) {
    const double sp = std::sin(lat * kDegToRad), cp = std::cos(lat * kDegToRad);
    const double sl = std::sin(lon * kDegToRad), cl = std::cos(lon * kDegToRad);
    return {{-sl, cl, 0.0}, {-sp * cl, -sp * sl, cp}, {cp * cl, cp * sl, sp}};
}

// Rotates a local east/north/up vector into ECEF components without translating it, so it suits
// offsets and velocities that are added to an ECEF point.
TEcefPoint EnuToEcef(const TEnuBasis& b, double e, double n, double u) {
    return {e * b.east.X + n * b.north.X + u * b.up.X, e * b.east.Y + n * b.north.Y + u * b.up.Y,
            e * b.east.Z + n * b.north.Z + u * b.up.Z};
}

double Lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

// Poisson-spaced gaps of whole seconds in [from, to], each lasting minLength..maxLength seconds.
std::vector<TFlightGap> ScheduleGaps(TFlightRandom& rng, double perHour, int minLength, int maxLength,
                                     double from, double to) {
    std::vector<TFlightGap> gaps;
    // A zero rate, or lengths that cannot be met, gives no gaps. For example, maxDropoutSeconds 0
    // turns off dropouts.
    if (perHour <= 0 || maxLength < minLength || maxLength <= 0) return gaps;
    double t = from;
    for (;;) {
        t = std::ceil(t + rng.Exponential(perHour / 3600.0));
        const int length = rng.UniformInt(std::max(1, minLength), maxLength);
        // The first gap that would run past `to` ends the schedule, so every gap ends by `to`.
        if (t + length > to) break;
        gaps.push_back({t, static_cast<double>(length)});
        t += length;
    }
    return gaps;
}

}  // namespace

// Zeroes every level, rate and spike count. gpsCorrelationTime and maxDropoutSeconds keep their
// defaults, which matters because validation requires a positive correlation time.
TFlightNoise TFlightNoise::None() {
    TFlightNoise n;
    n.turbulence = 0;
    n.pendulumAmplitude = 0;
    n.gpsHorizontal = 0;
    n.gpsVertical = 0;
    n.gpsJitter = 0;
    n.velocityNoise = 0;
    n.satelliteVariation = false;
    n.satelliteDropsPerHour = 0;
    n.fixLossesPerHour = 0;
    n.dropoutsPerHour = 0;
    n.temperatureNoise = 0;
    n.humidityNoise = 0;
    n.pressureNoise = 0;
    n.temperatureSpikes = 0;
    n.humiditySpikes = 0;
    n.positionSpikes = 0;
    return n;
}

TDateTime TFlightGenParams::DefaultLaunchTime() {
    return EncodeDate(2024, 3, 20) + EncodeTime(11, 15, 0, 0);
}

// Checks every parameter and throws FlightParamsError with the first failing rule's message. It
// takes the parameters by value and returns the copy with the longitude normalised.
TFlightGenParams TSyntheticFlight::Validated(TFlightGenParams p) {
    auto require = [](bool ok, const std::string& what) {
        if (!ok) throw FlightParamsError(what);
    };
    // Rejects NaN and infinities, which would otherwise pass comparisons such as fabs(x) <= 90
    // vacuously false or silently.
    auto finite = [](double v) { return std::isfinite(v); };
    require(finite(p.stationLatitude) && std::fabs(p.stationLatitude) <= 90.0,
            "station latitude must lie within -90..90 degrees");
    require(finite(p.stationLongitude) && p.stationLongitude >= -360.0 && p.stationLongitude <= 360.0,
            "station longitude must lie within -360..360 degrees");
    // Example: 270 becomes −90, and −180 becomes 180, matching MoveNorthEast's range.
    p.stationLongitude = std::remainder(p.stationLongitude, 360.0);
    if (p.stationLongitude == -180.0) p.stationLongitude = 180.0;
    require(finite(p.stationHeight) && p.stationHeight >= -500.0 && p.stationHeight <= 6000.0,
            "station height must lie within -500..6000 m");
    require(finite(p.geoidUndulation) && std::fabs(p.geoidUndulation) <= 200.0,
            "geoid undulation must lie within -200..200 m");
    require(finite(p.launchTimeUtc) && p.launchTimeUtc > 0 && p.launchTimeUtc < 2958466.0,
            "launch date-time must lie within 1900..9999");
    require(finite(p.groundSeconds) && p.groundSeconds >= 0 && p.groundSeconds <= 6 * 3600.0,
            "ground time must lie within 0..21600 s");
    require(finite(p.maxDurationSeconds) && p.maxDurationSeconds >= 0,
            "recording length must not be negative");
    require(finite(p.workstationUtcOffsetHours) && std::fabs(p.workstationUtcOffsetHours) <= 14.0,
            "workstation UTC offset must lie within -14..14 h");
    require(finite(p.ascentRate) && p.ascentRate >= 1.5 && p.ascentRate <= 12.0,
            "ascent rate must lie within 1.5..12 m/s");
    require(finite(p.ascentRateGrowth) && p.ascentRateGrowth >= -0.2 && p.ascentRateGrowth <= 0.5,
            "ascent rate growth must lie within -0.2..0.5 per 10 km");
    require(finite(p.burstHeightSpread) && p.burstHeightSpread >= 0 && p.burstHeightSpread <= 2000.0,
            "burst height spread must lie within 0..2000 m");
    // Simulate clamps the burst draw to ±2.5 spreads, so the whole reachable range is checked. For
    // burst 30000 and spread 1000, 27500..32500 must lie between station+500 and 45000 m.
    require(finite(p.burstHeight) && p.burstHeight - 2.5 * p.burstHeightSpread >= p.stationHeight + 500.0 &&
                p.burstHeight + 2.5 * p.burstHeightSpread <= 45000.0,
            "burst height must lie 500 m above the station and below 45000 m, its spread included");
    require(finite(p.dropHeight) && p.dropHeight >= p.stationHeight + 100.0 && p.dropHeight <= 25000.0,
            "drop height must lie 100 m above the station and below 25000 m");
    require(finite(p.parachuteDescentRate) && p.parachuteDescentRate >= 1.0 && p.parachuteDescentRate <= 30.0,
            "parachute descent rate must lie within 1..30 m/s");
    require(finite(p.dropsondeDescentRate) && p.dropsondeDescentRate >= 1.0 && p.dropsondeDescentRate <= 30.0,
            "dropsonde descent rate must lie within 1..30 m/s");
    const TAtmosphereParams& a = p.atmosphere;
    require(a.tropopauseHeight >= 5000.0 && a.tropopauseHeight <= 20000.0,
            "tropopause height must lie within 5000..20000 gpm");
    require(a.lapseRate >= 0 && a.lapseRate <= 9.8, "lapse rate must lie within 0..9.8 K/km");
    require(a.seaLevelPressure >= 850.0 && a.seaLevelPressure <= 1100.0,
            "sea-level pressure must lie within 850..1100 hPa");
    require(a.seaLevelTemperature >= -60.0 && a.seaLevelTemperature <= 50.0,
            "sea-level temperature must lie within -60..50 °C");
    // Sea-level temperature minus the lapse rate over the tropopause height, in km. Example: 15 −
    // 6.5·11 = −56.5 °C.
    require(a.seaLevelTemperature - a.lapseRate * a.tropopauseHeight / 1000.0 > -120.0,
            "the tropopause would be colder than -120 °C");
    require(a.boundaryLayerTop > 0 && a.jetDepth > 0 && a.cloudTop >= a.cloudBase,
            "boundary layer top and jet depth must be positive, cloud top not below cloud base");
    const TFlightNoise& n = p.noise;
    require(n.turbulence >= 0 && n.pendulumAmplitude >= 0 && n.pendulumAmplitude <= 20.0 &&
                n.gpsHorizontal >= 0 && n.gpsVertical >= 0 && n.gpsCorrelationTime > 0 && n.gpsJitter >= 0 &&
                n.velocityNoise >= 0 && n.temperatureNoise >= 0 && n.humidityNoise >= 0 &&
                n.pressureNoise >= 0,
            "noise levels must not be negative (pendulum at most 20 m, GPS correlation time positive)");
    require(n.satelliteDropsPerHour >= 0 && n.fixLossesPerHour >= 0 && n.dropoutsPerHour >= 0 &&
                n.maxDropoutSeconds >= 0 && n.temperatureSpikes >= 0 && n.humiditySpikes >= 0 &&
                n.positionSpikes >= 0,
            "event rates, dropout lengths and spike counts must not be negative");
    return p;
}

// The later initializers read params_ and then groundGeopotential_, so those members must be
// declared before atmosphere_; members are initialised in declaration order.
TSyntheticFlight::TSyntheticFlight(TFlightGenParams params)
    : params_(Validated(std::move(params))),
      groundGeopotential_(GeopotentialHeight(params_.stationLatitude * kDegToRad, params_.stationHeight)),
      atmosphere_(params_.atmosphere, params_.seed, groundGeopotential_) {
    // The first sample's day and second of the day, to the millisecond as the day count carries it.
    const double launch = params_.dropsonde ? 0.0 : params_.groundSeconds;
    // A radiosonde's first sample comes groundSeconds before the release, while a dropsonde starts
    // at the release. Example: release 11:15:00 with 90 s on the ground gives a first sample at
    // 11:13:30.
    const TDateTime first = params_.launchTimeUtc - launch / kDaySeconds;
    firstDay_ = std::floor(first);
    // Rounded to the millisecond. If rounding reaches 86400 s, the second rolls into the next day
    // so the second of the day stays below 86400.
    firstSecondOfDay_ = std::round((first - firstDay_) * kDaySeconds * 1000.0) / 1000.0;
    if (firstSecondOfDay_ >= kDaySeconds) {
        firstDay_ += 1.0;
        firstSecondOfDay_ -= kDaySeconds;
    }
    events_.launch = launch;
    // Simulate must run first: MakePackets reads nodes_ and the event times it fills in.
    Simulate();
    MakePackets();
}

double TSyntheticFlight::GeoidUndulationAt(double lat, double lon) const {
    // A per-position geoid callback, when given, replaces the single undulation value.
    return params_.geoidUndulationAt ? params_.geoidUndulationAt(lat, lon) : params_.geoidUndulation;
}

// Converts seconds since the first sample into a UTC date-time. Every time in the flight uses this
// base.
TDateTime TSyntheticFlight::DateTimeAt(double time) const {
    return firstDay_ + (firstSecondOfDay_ + time) / kDaySeconds;
}

// Integrates the flight in 0.1 s steps. It stores one node per whole second in nodes_ and the
// exact burst and landing moments separately, then merges both into timeline_ sorted by time.
// Separate random streams for motion and burst keep one from shifting the other.
void TSyntheticFlight::Simulate() {
    const TFlightGenParams& p = params_;
    TFlightRandom motion = MakeFlightRandom(p.seed, TFlightStream::Motion);
    TFlightRandom burstRng = MakeFlightRandom(p.seed, TFlightStream::Burst);
    const double ground = p.stationHeight;
    const double blTop = p.atmosphere.boundaryLayerTop;

    // Normal draw clamped to ±2.5 spreads. A dropsonde starts from its drop height and never
    // bursts.
    burstHeight_ = p.dropsonde
                       ? p.dropHeight
                       : p.burstHeight + p.burstHeightSpread * std::clamp(burstRng.Normal(), -2.5, 2.5);
    // The swing: its period from the line length, a seeded phase and starting plane.
    const double swingPeriod = 2.0 * kPi * std::sqrt(kPendulumLine / 9.80665);
    const double swingPhase = motion.Uniform(0.0, 2.0 * kPi);
    const double swingPlane = motion.Uniform(0.0, 2.0 * kPi);
    const double launch = events_.launch;
    // The sonde's horizontal offset from the drift position. The amplitude builds up as 1 −
    // exp(−s/10) after the release, and the swing's plane turns once every 240 s.
    auto swing = [&](double t, double& north, double& east) {
        const double s = t - launch;
        const double a = p.noise.pendulumAmplitude * (1.0 - std::exp(-s / kPendulumFadeIn));
        const double d = a * std::sin(2.0 * kPi * s / swingPeriod + swingPhase);
        const double plane = swingPlane + 2.0 * kPi * s / kSwingPlaneTurn;
        north = d * std::cos(plane);
        east = d * std::sin(plane);
    };

    double lat = p.stationLatitude, lon = p.stationLongitude;  // the drift, without the swing
    double h = p.dropsonde ? p.dropHeight : ground;
    double w = 0;           // vertical speed without turbulence
    double turbulence = 0;  // its turbulent part
    TFlightPhase phase = p.dropsonde ? TFlightPhase::Descent : TFlightPhase::Ground;
    // −1 marks an event not reached. A dropsonde counts as burst at 0, so TruthAt reports it as
    // descending from the start.
    events_.burst = p.dropsonde ? 0.0 : -1.0;
    events_.landing = -1.0;

    auto geopotential = [&](double height, double latitude) {
        return GeopotentialHeight(latitude * kDegToRad, height);
    };
    std::vector<std::pair<double, TNode>> moments;  // burst and landing
    // Builds a node from the current state. While in flight, the swing offset moves the position
    // and its central-difference rate (±0.05 s) is added to the wind to give the horizontal
    // velocity. Burst and landing go to moments, not nodes_, so nodes_[k] stays second k.
    auto record = [&](double t, bool moment) {
        TNode node;
        node.phase = phase;
        node.lat = lat;
        node.lon = lon;
        node.h = h;
        node.vu = phase == TFlightPhase::Ascent || phase == TFlightPhase::Descent ? w + turbulence : 0.0;
        if (phase == TFlightPhase::Ascent || phase == TFlightPhase::Descent) {
            const TAirState air = atmosphere_.At(geopotential(h, lat));
            double n0, e0, n1, e1, n, e;
            constexpr double kDiff = 0.05;
            swing(t - kDiff, n0, e0);
            swing(t + kDiff, n1, e1);
            swing(t, n, e);
            node.vn = air.windNorth + (n1 - n0) / (2 * kDiff);
            node.ve = air.windEast + (e1 - e0) / (2 * kDiff);
            MoveNorthEast(node.lat, node.lon, h, n, e);
        }
        if (moment) {
            moments.emplace_back(t, node);
        } else {
            nodes_.push_back(node);
        }
    };

    // Node 0 is second 0, so each later whole-second record lands at its own index.
    record(0.0, false);
    for (long step = 1;; ++step) {
        const double t0 = static_cast<double>(step - 1) * kDt;
        const double t = static_cast<double>(step) * kDt;
        // The switch happens on the step that starts at or after the release. With a release at 90
        // s, that is the step from 90.0 to 90.1 s.
        if (phase == TFlightPhase::Ground && t0 >= launch) phase = TFlightPhase::Ascent;

        if (phase == TFlightPhase::Ascent || phase == TFlightPhase::Descent) {
            const double H = geopotential(h, lat);
            const double z = H - groundGeopotential_;
            // Vertical turbulence: an Ornstein–Uhlenbeck process, livelier in the boundary layer and
            // calmer under the parachute.
            double sigma = p.noise.turbulence * (z < blTop ? 2.0 : 1.0);
            if (phase == TFlightPhase::Descent) sigma *= 0.5;
            const double decay = std::exp(-kDt / kTurbulenceTime);
            // The mix of decay and √(1 − decay²) keeps the process's spread at sigma whatever the
            // step size.
            turbulence = turbulence * decay + sigma * std::sqrt(1.0 - decay * decay) * motion.Normal();
            if (phase == TFlightPhase::Ascent) {
                // The rate grows with height above the station: growth 0.1 at 20 km gives 1.2
                // times the base rate. The ramp reaches about 63% of it 1.5 s after the release.
                const double rate = p.ascentRate * (1.0 + p.ascentRateGrowth * (h - ground) / 10000.0);
                w = rate * (1.0 - std::exp(-(t - launch) / kLaunchRamp));
            } else {
                // A parachute's terminal speed grows as 1/sqrt(density).
                const double rate = p.dropsonde ? p.dropsondeDescentRate : p.parachuteDescentRate;
                // Thinner air raises the terminal speed. At a density of 0.3 kg/m³ it is
                // √(1.225/0.3) ≈ 2.0 times the sea-level rate.
                const double terminal = -rate * std::sqrt(kSeaLevelDensity / atmosphere_.At(H).density);
                // Relaxes w toward the terminal speed with a 4 s time constant, so after the burst
                // the fall starts from rest.
                w += (terminal - w) * kDt / kFallRelaxation;
            }
            const double vz = w + turbulence;
            // The drift follows the wind at the middle of the step.
            const TAirState air = atmosphere_.At(geopotential(h + 0.5 * vz * kDt, lat));
            const double hPrev = h;
            MoveNorthEast(lat, lon, h, air.windNorth * kDt, air.windEast * kDt);
            h += vz * kDt;
            // A downdraught right after the release cannot push the sonde into the ground.
            if (phase == TFlightPhase::Ascent) h = std::max(h, ground);
            if (phase == TFlightPhase::Ascent && h >= burstHeight_) {
                // Linear interpolation inside the step. With hPrev 29999.6, h 30000.1 and a burst
                // at 30000, the crossing is 0.4/0.5 = 0.8 of the step, at t0 + 0.08 s.
                events_.burst = t0 + kDt * (burstHeight_ - hPrev) / (h - hPrev);
                h = burstHeight_;
                phase = TFlightPhase::Descent;
                // The burst takes the lift away at once: the sonde starts its fall from rest.
                w = 0;
                turbulence = 0;
                record(events_.burst, true);
            } else if (phase == TFlightPhase::Descent && h <= ground) {
                // The landing time is found the same way, from where the ground height falls
                // between hPrev and h.
                events_.landing = t0 + kDt * (hPrev - ground) / (hPrev - h);
                h = ground;
                w = 0;
                turbulence = 0;
                phase = TFlightPhase::Landed;
                record(events_.landing, true);
            }
        }
        if (step % kSubsteps == 0) record(t, false);
        // The loop stops only on a whole second, so nodes_ holds every second up to the one after
        // the landing.
        if (phase == TFlightPhase::Landed && step % kSubsteps == 0) break;
        // The guard's cut-off is also recorded as the landing, so later code always has a finite
        // landing time.
        if (t >= kLongestFlight) {
            events_.landing = t;
            break;
        }
    }
    for (size_t k = 0; k < nodes_.size(); ++k) timeline_.emplace_back(static_cast<double>(k), nodes_[k]);
    for (const auto& m : moments) timeline_.push_back(m);
    // Stable sort: a moment that falls exactly on a whole second stays after that second's node.
    std::stable_sort(timeline_.begin(), timeline_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The air comes from the atmosphere at the node's geopotential height. The ellipsoid height adds
// the geoid undulation at the node's position.
TFlightTruthState TSyntheticFlight::StateFrom(double time, const TNode& node) const {
    TFlightTruthState s;
    s.time = time;
    s.utc = DateTimeAt(time);
    s.phase = node.phase;
    s.latitude = node.lat;
    s.longitude = node.lon;
    s.heightAboveGeoid = node.h;
    s.heightAboveEllipsoid = node.h + GeoidUndulationAt(node.lat, node.lon);
    s.geopotentialHeight = GeopotentialHeight(node.lat * kDegToRad, node.h);
    const TAirState air = atmosphere_.At(s.geopotentialHeight);
    s.pressure = air.pressure;
    s.temperature = air.temperature;
    s.humidity = air.humidity;
    s.windSpeed = air.windSpeed;
    s.windDirection = air.windDirection;
    s.windNorth = air.windNorth;
    s.windEast = air.windEast;
    s.velocityNorth = node.vn;
    s.velocityEast = node.ve;
    s.velocityUp = node.vu;
    return s;
}

TFlightTruthState TSyntheticFlight::TruthAt(double time) const {
    // A NaN time reads second 0, and times outside the recorded range clamp to its ends. The
    // returned state still carries the requested time.
    const double t = std::clamp(std::isnan(time) ? 0.0 : time, 0.0, timeline_.back().first);
    auto after = std::upper_bound(timeline_.begin(), timeline_.end(), t,
                                  [](double v, const auto& entry) { return v < entry.first; });
    // Reached only when t equals the last timeline time.
    if (after == timeline_.end()) return StateFrom(time, timeline_.back().second);
    const auto& [ta, a] = *(after - 1);
    const auto& [tb, b] = *after;
    if (t == ta) return StateFrom(time, a);
    const double f = (t - ta) / (tb - ta);
    TNode n;
    n.lat = Lerp(a.lat, b.lat, f);
    // Interpolates along the shorter way round: from 179 to −179, halfway gives 180, not 0.
    n.lon = std::remainder(a.lon + std::remainder(b.lon - a.lon, 360.0) * f, 360.0);
    n.h = Lerp(a.h, b.h, f);
    n.vn = Lerp(a.vn, b.vn, f);
    n.ve = Lerp(a.ve, b.ve, f);
    n.vu = Lerp(a.vu, b.vu, f);
    // The phase changes at the events, not at the next whole second.
    if (t < events_.launch) {
        n.phase = TFlightPhase::Ground;
    } else if (t < events_.burst) {
        n.phase = TFlightPhase::Ascent;
    } else if (t < events_.landing) {
        n.phase = TFlightPhase::Descent;
    } else {
        n.phase = TFlightPhase::Landed;
    }
    return StateFrom(time, n);
}

// The states for seconds 0..floor(landing), limited to the nodes that exist.
std::vector<TFlightTruthState> TSyntheticFlight::TruthPerSecond() const {
    std::vector<TFlightTruthState> out;
    const auto lastSecond = static_cast<size_t>(std::floor(events_.landing));
    out.reserve(lastSecond + 1);
    for (size_t k = 0; k <= lastSecond && k < nodes_.size(); ++k) {
        out.push_back(StateFrom(static_cast<double>(k), nodes_[k]));
    }
    return out;
}

void TSyntheticFlight::MakePackets() {
    const TFlightGenParams& p = params_;
    const TFlightNoise& noise = p.noise;
    // The packets end at the landing second, or at the recording limit if that comes earlier.
    double lastSecond = std::floor(events_.landing);
    if (p.maxDurationSeconds > 0) lastSecond = std::min(lastSecond, std::floor(p.maxDurationSeconds));
    // Gaps and spikes stay out of the first 10 s after the release.
    const double flightFrom = events_.launch + 10.0;

    TFlightRandom dropoutRng = MakeFlightRandom(p.seed, TFlightStream::Dropouts);
    TFlightRandom fixLossRng = MakeFlightRandom(p.seed, TFlightStream::FixLosses);
    TFlightRandom satDropRng = MakeFlightRandom(p.seed, TFlightStream::SatelliteDrops);
    // Dropouts end by lastSecond − 1, with the end exclusive, so the last two seconds always yield
    // packets and events_.end equals lastSecond.
    dropouts_ = ScheduleGaps(dropoutRng, noise.dropoutsPerHour, 1, noise.maxDropoutSeconds, flightFrom,
                             lastSecond - 1.0);
    // Fix losses last 2..8 s and satellite drops 5..40 s. Each kind has its own random stream.
    fixLosses_ = ScheduleGaps(fixLossRng, noise.fixLossesPerHour, 2, 8, flightFrom, lastSecond - 1.0);
    const std::vector<TFlightGap> satelliteDrops =
        ScheduleGaps(satDropRng, noise.satelliteDropsPerHour, 5, 40, flightFrom, lastSecond);

    // Spikes land on seconds that produce a packet (with a fix, for position spikes), well inside the
    // flight, one spike per second at most.
    TFlightRandom spikeRng = MakeFlightRandom(p.seed, TFlightStream::Spikes);
    struct TPlannedSpike {
        TFlightSpike::Kind kind;
        double size;                         // K or % (signed), or metres
        double east = 0, north = 0, up = 0;  // direction of a position jump
    };
    std::vector<std::pair<double, TPlannedSpike>> planned;
    std::set<double> taken;
    const int spikeFrom = static_cast<int>(events_.launch) + 30;
    const int spikeTo = static_cast<int>(lastSecond) - 30;
    // Draws the spike's size and direction first, then tries up to 100 random seconds. It takes
    // the first second not already used and not in a dropout; position spikes also avoid fix
    // losses. If every try fails, the spike is not placed and not reported.
    auto plan = [&](TFlightSpike::Kind kind, int count) {
        for (int i = 0; i < count; ++i) {
            TPlannedSpike s{kind, 0};
            const double sign = spikeRng.Uniform() < 0.5 ? -1.0 : 1.0;
            if (kind == TFlightSpike::Kind::Temperature) s.size = sign * spikeRng.Uniform(4.0, 12.0);
            if (kind == TFlightSpike::Kind::Humidity) s.size = sign * spikeRng.Uniform(15.0, 40.0);
            if (kind == TFlightSpike::Kind::Position) {
                s.size = spikeRng.Uniform(300.0, 3000.0);
                const double az = spikeRng.Uniform(0.0, 2.0 * kPi);
                const double el = spikeRng.Uniform(-0.5, 0.5);
                s.east = std::cos(el) * std::sin(az);
                s.north = std::cos(el) * std::cos(az);
                s.up = std::sin(el);
            }
            // A flight shorter than about 60 s after the release has no window, so no spike is
            // placed.
            for (int attempt = 0; attempt < 100 && spikeTo > spikeFrom; ++attempt) {
                const auto t = static_cast<double>(spikeRng.UniformInt(spikeFrom, spikeTo));
                if (taken.count(t) || InGaps(dropouts_, t)) continue;
                if (kind == TFlightSpike::Kind::Position && InGaps(fixLosses_, t)) continue;
                taken.insert(t);
                planned.emplace_back(t, s);
                break;
            }
        }
    };
    plan(TFlightSpike::Kind::Temperature, noise.temperatureSpikes);
    plan(TFlightSpike::Kind::Humidity, noise.humiditySpikes);
    plan(TFlightSpike::Kind::Position, noise.positionSpikes);
    // Sorted by time so the packet loop can walk through the plan with one index.
    std::sort(planned.begin(), planned.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [t, s] : planned) spikes_.push_back({t, s.kind});

    TFlightRandom gpsRng = MakeFlightRandom(p.seed, TFlightStream::Gps);
    TFlightRandom sensorRng = MakeFlightRandom(p.seed, TFlightStream::Sensors);
    TFlightRandom satRng = MakeFlightRandom(p.seed, TFlightStream::Satellites);
    TFlightRandom radioRng = MakeFlightRandom(p.seed, TFlightStream::Radio);

    // The wandering GPS error: first-order autoregressive per axis, started in its stationary spread.
    const double rho = std::exp(-1.0 / noise.gpsCorrelationTime);
    const double innovation = std::sqrt(1.0 - rho * rho);
    double errEast = noise.gpsHorizontal * gpsRng.Normal();
    double errNorth = noise.gpsHorizontal * gpsRng.Normal();
    double errUp = noise.gpsVertical * gpsRng.Normal();
    // The visible satellite count starts at 7..11 when it varies, or stays at 10 otherwise.
    int satellites = noise.satelliteVariation ? satRng.UniformInt(7, 11) : 10;

    // The station's ECEF point uses its ellipsoid height, the station height plus the geoid
    // undulation, and serves as the origin for the signal range.
    const TEcefPoint station =
        latlontoXYZ(p.stationHeight + GeoidUndulationAt(p.stationLatitude, p.stationLongitude),
                    p.stationLongitude, p.stationLatitude);
    constexpr uint32_t kTickBase = 1000000;  // the workstation's millisecond tick at the first sample
    const double zoneDays = p.workstationUtcOffsetHours / 24.0;

    size_t planIndex = 0;
    for (double k = 0; k <= lastSecond; k += 1.0) {
        // Every stream advances every second, whether or not the second yields a packet, so a gap or a
        // spike never shifts the noise of the seconds after it.
        errEast = errEast * rho + noise.gpsHorizontal * innovation * gpsRng.Normal();
        errNorth = errNorth * rho + noise.gpsHorizontal * innovation * gpsRng.Normal();
        errUp = errUp * rho + noise.gpsVertical * innovation * gpsRng.Normal();
        const double jitterEast = noise.gpsJitter * gpsRng.Normal();
        const double jitterNorth = noise.gpsJitter * gpsRng.Normal();
        const double jitterUp = noise.gpsJitter * gpsRng.Normal();
        const double dopplerEast = noise.velocityNoise * gpsRng.Normal();
        const double dopplerNorth = noise.velocityNoise * gpsRng.Normal();
        const double dopplerUp = noise.velocityNoise * gpsRng.Normal();
        const double tNoise = noise.temperatureNoise * sensorRng.Normal();
        const double uNoise = noise.humidityNoise * sensorRng.Normal();
        const double pNoise = noise.pressureNoise / 1000.0 * sensorRng.Normal();
        const double satStep = satRng.Uniform();
        const double satDirection = satRng.Uniform();
        const int fewSatellites = satRng.UniformInt(4, 5);
        const int noFixSatellites = satRng.UniformInt(0, 3);
        const double latencyMs = radioRng.Uniform(150.0, 450.0);
        const double rssiNoise = radioRng.Normal();
        // A random walk: with chance 1/30 each second, the count moves by one, kept within 6..12.
        if (noise.satelliteVariation && satStep < 1.0 / 30.0) {
            satellites = std::clamp(satellites + (satDirection < 0.5 ? -1 : 1), 6, 12);
        }

        // Placed after all the draws, so a skipped second still consumes its random numbers.
        if (InGaps(dropouts_, k)) continue;
        const TFlightTruthState truth = StateFrom(k, nodes_[static_cast<size_t>(k)]);
        const bool fix = !InGaps(fixLosses_, k);
        const bool fewSats = InGaps(satelliteDrops, k);
        const double errorScale = fewSats ? 2.0 : 1.0;
        TPlannedSpike spike{TFlightSpike::Kind::Temperature, 0};
        bool spiked = false;
        while (planIndex < planned.size() && planned[planIndex].first < k) ++planIndex;
        if (planIndex < planned.size() && planned[planIndex].first == k) {
            spike = planned[planIndex].second;
            spiked = true;
        }

        zpUniPacket pk = ZeroRecord<zpUniPacket>();
        TSrcUniData& src = pk.SRC;
        const TEnuBasis basis = EnuBasis(truth.latitude, truth.longitude);
        if (fix) {
            const TEcefPoint exact = latlontoXYZ(truth.heightAboveEllipsoid, truth.longitude, truth.latitude);
            // During a satellite drop the wandering error doubles; the white jitter is added
            // unscaled.
            double e = errorScale * errEast + jitterEast;
            double n = errorScale * errNorth + jitterNorth;
            double u = errorScale * errUp + jitterUp;
            if (spiked && spike.kind == TFlightSpike::Kind::Position) {
                e += spike.size * spike.east;
                n += spike.size * spike.north;
                u += spike.size * spike.up;
            }
            const TEcefPoint err = EnuToEcef(basis, e, n, u);
            src.srcECEF_X_m = exact.X + err.X;
            src.srcECEF_Y_m = exact.Y + err.Y;
            src.srcECEF_Z_m = exact.Z + err.Z;
            const TEcefPoint v = EnuToEcef(basis, truth.velocityEast + dopplerEast,
                                           truth.velocityNorth + dopplerNorth, truth.velocityUp + dopplerUp);
            src.srcspdECEF_X_m = v.X;
            src.srcspdECEF_Y_m = v.Y;
            src.srcspdECEF_Z_m = v.Z;
            src.srcspd_check_ranges();
        }

        // The sonde clock: UTC seconds of the day, from 0 again after midnight.
        const double secondOfDay = std::fmod(firstSecondOfDay_ + k, kDaySeconds);
        const auto whole = static_cast<int>(std::floor(secondOfDay));
        src.Time[0] = static_cast<uint16_t>(whole / 3600);
        src.Time[1] = static_cast<uint16_t>(whole / 60 % 60);
        src.Time[2] = static_cast<uint16_t>(whole % 60);
        src.Time[3] = 0;
        src.SpecTime = secondOfDay;
        src.dataquality = 100.0;
        src.ValidCRC = true;
        // Milliseconds since the first sample, counted per second of the flight.
        src.Ticks = static_cast<int64_t>(k) * 1000;
        src.flytime = k;

        double temperature = truth.temperature + tNoise;
        double humidity = truth.humidity + uNoise;
        if (spiked && spike.kind == TFlightSpike::Kind::Temperature) temperature += spike.size;
        if (spiked && spike.kind == TFlightSpike::Kind::Humidity) {
            // A jump that the 0..100 limits would swallow goes the other way.
            if (humidity + spike.size < 0.0 || humidity + spike.size > 100.0) spike.size = -spike.size;
            humidity += spike.size;
        }
        humidity = std::clamp(humidity, 0.0, 100.0);
        src.valTEMPgrad_src = temperature;
        src.valTEMPgrad_radc = temperature;
        src.valTEMPradcorr = 0;
        src.valHUMpers_src = humidity;
        pk.filtTEMPgrad_src = temperature;
        pk.filtTEMPgrad_radc = temperature;
        pk.filtHUMpers = humidity;
        if (p.pressureSensor) {
            // The noise is relative: pressureNoise 1 gives a spread of 0.1%, about 1 hPa at 1000
            // hPa and 0.01 hPa at 10 hPa.
            pk.valPressureMeasured = truth.pressure * (1.0 + pNoise);
            pk.valPressure = pk.valPressureMeasured;
        }

        // What the decoder knows of its own fix: the geodetic position and the Doppler wind.
        pk._hgp_cache_scrheight = -9999.0;
        if (fix) {
            pk.filtECEF_X_m = src.srcECEF_X_m;
            pk.filtECEF_Y_m = src.srcECEF_Y_m;
            pk.filtECEF_Z_m = src.srcECEF_Z_m;
            // These decoder fields come from the noisy ECEF fix, not from the truth, so they carry
            // the GPS errors and spikes.
            const TGeodeticPoint g = EcefToGeodetic(src.srcECEF_X_m, src.srcECEF_Y_m, src.srcECEF_Z_m);
            pk.Latitude = g.lat;
            pk.Longitude = g.lon;
            pk.HeightWgs84 = EcefToGeodeticHeight(src.srcECEF_X_m, src.srcECEF_Y_m, src.srcECEF_Z_m);
            pk.HeightCorrected = pk.HeightWgs84;
            pk.Vx = src.srcspdECEF_X_m;
            pk.Vy = src.srcspdECEF_Y_m;
            pk.Vz = src.srcspdECEF_Z_m;
            const TNorthEast ne = LocalNorthEast(pk.Vx, pk.Vy, pk.Vz, g.lon, g.lat);
            const TEnuBasis b = EnuBasis(g.lat, g.lon);
            pk.Vnorth = ne.north;
            pk.Veast = ne.east;
            // The up speed is the velocity's projection on the local up vector.
            pk.Vup = pk.Vx * b.up.X + pk.Vy * b.up.Y + pk.Vz * b.up.Z;
            pk.Vwind = std::hypot(ne.north, ne.east);
            double va = std::atan2(ne.east, ne.north) - kPi7;
            if (va < 0) va += 6.2831852;
            pk.VaSetRad(va);
        }

        pk.tunerFreq = p.frequencyHz;
        // Free-space loss with range: about −50 dBm at 100 m, −116 dBm at 200 km.
        const TEcefPoint trueEcef = latlontoXYZ(truth.heightAboveEllipsoid, truth.longitude, truth.latitude);
        const double trueRange =
            std::sqrt(std::pow(trueEcef.X - station.X, 2) + std::pow(trueEcef.Y - station.Y, 2) +
                      std::pow(trueEcef.Z - station.Z, 2));
        pk.tunerRSSIDBM = -50.0 - 20.0 * std::log10(std::max(trueRange, 100.0) / 100.0) + rssiNoise;
        // The receiver's raw level: 0 at −140 dBm, 400 counts per dB.
        const double raw = std::clamp((pk.tunerRSSIDBM + 140.0) * 400.0, 0.0, 65535.0);
        pk.tunerRSSI1 = static_cast<uint16_t>(std::lround(raw));
        pk.tunerRSSI2 = pk.tunerRSSI1;

        pk.isTimeValid = true;
        pk.SatCountGL = 0;
        // Without a fix the count is 0..3, during a satellite drop 4..5, otherwise the random
        // walk's count. With a fix it is at least 4, so the dilution below never divides by zero.
        const int sats = !fix ? noFixSatellites : (fewSats ? fewSatellites : satellites);
        pk.SatCount = static_cast<uint8_t>(sats);
        pk.gpsFix = fix ? 3 : 0;
        if (fix) {
            // Accuracy estimates in whole metres, worse with fewer satellites.
            const double dilution = 8.0 / sats;
            pk.PrecisionXZ = static_cast<uint8_t>(std::clamp(
                std::lround(std::max(1.0, errorScale * noise.gpsHorizontal * dilution)), 1L, 255L));
            pk.PrecisionY = static_cast<uint8_t>(
                std::clamp(std::lround(std::max(1.0, errorScale * noise.gpsVertical * dilution)), 1L, 255L));
        }

        const double latency = latencyMs / 1000.0;
        // The receive tick: the base plus the sample's millisecond plus the radio latency.
        // Example: k = 10 with 300 ms latency gives 1010300.
        pk.time2_SysTick = kTickBase + static_cast<uint32_t>(std::lround(k * 1000.0 + latencyMs));
        // The arrival time, shifted by the workstation's UTC offset into its local time.
        pk.time2_RcvdDTime = DateTimeAt(k + latency) + zoneDays;

        packets_.push_back(pk);
        // Ends as the second of the last packet, which RunFlightGen reads as the length of the
        // recording.
        events_.end = k;
    }
}

}  // namespace qm
