// The options store: typed access with conversions, the root token, secrets, load and atomic save.
#include "meteocore/config/Options.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/OptionDescriptorList.h"
#include "meteocore/runtime/Log.h"

namespace qm {

namespace {

// Step by which store raises the record table's capacity when it is full. A full table of 100
// slots is reserved to at least 200, then 300, so growth is linear rather than left to the
// vector's own policy.
constexpr size_t kTableGrowth = 100;
// Name prefixes that make an option secret without registration. isSecretName checks these
// prefixes before it checks the registered exact names.
constexpr std::u16string_view kSecretFamilies[] = {u"Eth.SK.", u"Eth.CPK."};
// Current layout version of the stored options. CheckAndSetDefaultOptions drops the obsolete
// families when the stored OptionsVersion is lower, then writes this value.
constexpr int32_t kOptionsVersion = 5;

// Produces the eight bytes of the two's-complement value, least significant first: 258 gives 02 01
// 00 00 00 00 00 00, and -1 gives eight FF bytes.
std::vector<uint8_t> OrdinalBytes(int64_t v) {
    std::vector<uint8_t> out(8);
    const auto u = static_cast<uint64_t>(v);
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
    return out;
}

// Stores the double's bit pattern as an ordinal, so 1.0 (0x3FF0000000000000) is written as 00 00
// 00 00 00 00 F0 3F. FloatOf reverses this.
std::vector<uint8_t> FloatBytes(double v) {
    uint64_t u = 0;
    std::memcpy(&u, &v, sizeof u);
    return OrdinalBytes(static_cast<int64_t>(u));
}

// Reads the first eight bytes little-endian. Callers only pass data that Fits has accepted as
// exactly eight bytes.
uint64_t Le64(const std::vector<uint8_t>& data) {
    uint64_t u = 0;
    for (size_t i = 0; i < 8; ++i) u |= static_cast<uint64_t>(data[i]) << (8 * i);
    return u;
}

// A value whose length does not fit its type code reads as absent.
bool Fits(uint8_t type, const std::vector<uint8_t>& data) {
    // Strings must hold whole UTF-16LE code units, ordinals and floats exactly eight bytes, and
    // flags at least one byte (only the first is read). Every other type code, ortBinary included,
    // fails, so the typed conversions fall back to their default (false for booleans).
    switch (type) {
        case ortString:
            return data.size() % 2 == 0;
        case ortOrdinal:
        case ortFloat:
            return data.size() == 8;
        case ortFlag:
            return !data.empty();
        default:
            return false;
    }
}

int64_t OrdinalOf(const std::vector<uint8_t>& data) {
    return static_cast<int64_t>(Le64(data));
}

double FloatOf(const std::vector<uint8_t>& data) {
    const uint64_t u = Le64(data);
    double v = 0;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Round to nearest, ties to even, saturating at the int64 range; NaN reads 0.
int64_t RoundHalfEven(double v) {
    // NaN has no integer value, so it maps to 0 rather than to any caller default.
    if (std::isnan(v)) return 0;
    // 9223372036854775808.0 is 2 to the 63rd, the first double above the int64 range. It and
    // anything larger saturate at the maximum.
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    // -2 to the 63rd is exactly the int64 minimum and still converts; only values below it
    // saturate.
    if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    const double floor = std::floor(v);
    auto result = static_cast<int64_t>(floor);
    const double fraction = v - floor;
    // Rounds up when past one half, and at exactly one half only when the floor is odd: 2.5 stays
    // 2, 3.5 becomes 4, and -2.5 (floor -3, odd) becomes -2.
    if (fraction > 0.5 || (fraction == 0.5 && result % 2 != 0)) ++result;
    return result;
}

bool StartsWithProtectedMarker(const std::vector<uint8_t>& utf16le) {
    // Data shorter than the marker in UTF-16 cannot carry it. Each marker character must match a
    // low byte whose high byte is zero.
    if (utf16le.size() < 2 * kProtectedMarker.size()) return false;
    for (size_t i = 0; i < kProtectedMarker.size(); ++i)
        if (utf16le[2 * i] != static_cast<uint8_t>(kProtectedMarker[i]) || utf16le[2 * i + 1] != 0)
            return false;
    return true;
}

// Replaces non-overlapping occurrences from left to right: ReplaceAll("a/b/c", "/", "::") gives
// "a::b::c". Text with no hit comes back unchanged.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// Orders records by the UTF-16 code units of their names. std::sort is not stable, so records with
// equal names end up in no set order, and find returns whichever comes first.
void SortByName(std::vector<TCOptionsRecord>& records) {
    std::sort(records.begin(), records.end(),
              [](const TCOptionsRecord& a, const TCOptionsRecord& b) { return a.name < b.name; });
}

// Loops because write may store fewer bytes than asked. An interrupted call is retried, while an
// error or a zero-byte write stops with false.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void FsyncDir(const std::filesystem::path& dir) {
    // Flushes the directory entry so the renames done by Resaveoptions reach the disk. Failures to
    // open or sync the directory are ignored.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// Converts any stored type to text: a true flag reads "-1" and false reads "0", ordinals print in
// decimal, and floats use the locale's DecimalSeparator. Data that fails Fits yields the default.
std::string AsString(uint8_t type, const std::vector<uint8_t>& data, std::string_view def) {
    if (!Fits(type, data)) return std::string(def);
    switch (type) {
        case ortString:
            return Utf16LeBytesToUtf8(data);
        case ortOrdinal:
            return std::to_string(OrdinalOf(data));
        case ortFlag:
            return data[0] != 0 ? "-1" : "0";
        case ortFloat:
            return FloatToText(FloatOf(data), DecimalSeparator());
        default:
            return std::string(def);
    }
}

// A string that does not parse as int32 gives 0, not the default. A float is rounded half to even,
// so a stored 2.5 reads 2; a flag reads 1 or 0.
int64_t AsInteger(uint8_t type, const std::vector<uint8_t>& data, int64_t def) {
    if (!Fits(type, data)) return def;
    switch (type) {
        case ortString: {
            int32_t v = 0;
            return TryParseInt32(Utf16LeBytesToUtf8(data), v) ? v : 0;
        }
        case ortOrdinal:
            return OrdinalOf(data);
        case ortFlag:
            return data[0] != 0 ? 1 : 0;
        case ortFloat:
            return RoundHalfEven(FloatOf(data));
        default:
            return def;
    }
}

// An unparsable string gives 0.0 rather than the default. Ordinals convert to the nearest double,
// so values beyond 2 to the 53rd may lose low digits.
double AsDouble(uint8_t type, const std::vector<uint8_t>& data, double def) {
    if (!Fits(type, data)) return def;
    switch (type) {
        case ortString: {
            double v = 0;
            return TryParseDouble(Utf16LeBytesToUtf8(data), v) ? v : 0.0;
        }
        case ortOrdinal:
            return static_cast<double>(OrdinalOf(data));
        case ortFlag:
            return data[0] != 0 ? 1.0 : 0.0;
        case ortFloat:
            return FloatOf(data);
        default:
            return def;
    }
}

// Only values above zero count as true. A negative ordinal, a string such as "0" or one that does
// not parse, and a float of 0.0 or NaN all read false.
bool AsBoolean(uint8_t type, const std::vector<uint8_t>& data) {
    if (!Fits(type, data)) return false;
    switch (type) {
        case ortString: {
            double v = 0;
            return TryParseDouble(Utf16LeBytesToUtf8(data), v) && v > 0;
        }
        case ortOrdinal:
            return OrdinalOf(data) > 0;
        case ortFlag:
            return data[0] != 0;
        case ortFloat:
            return FloatOf(data) > 0.0;
        default:
            return false;
    }
}

}  // namespace

// Loads the file, applies defaults, then protects any secret still stored in plain. appRoot / ""
// gives AppPathStr a trailing separator. An empty appRoot leaves AppPathStr empty, which turns off
// root expansion and folding and makes the file path relative.
TOptions::TOptions(std::string okey, std::filesystem::path appRoot, std::shared_ptr<ISecretBox> secrets)
    : key(std::move(okey)), secrets_(std::move(secrets)), DOR(std::make_unique<TOptionDescriptorList>()) {
    if (!appRoot.empty()) AppPathStr = (appRoot / "").string();
    FFileName = appRoot / "qmetsysdata" / "config.dat";
    load();
    CheckAndSetDefaultOptions();
    // protectPlainSecrets walks and rewrites the table without locking, so the caller must hold
    // Records.cs around it.
    TrackedLock lock(Records.cs, kLockOptionsSecrets);
    protectPlainSecrets();
}

TOptions::~TOptions() {
    // The descriptor list is destroyed first, while the rest of the store is still alive, so its
    // destructor can detach the descriptors still registered.
    DOR.reset();
}

// ---- look-up and storage ----

TCOptionsRecord* TOptions::find(const std::u16string& name) {
    // Linear scan that returns the first record with the exact name. The caller holds Records.cs,
    // and the returned pointer stays valid only until the next insertion or erase in Records.
    for (TCOptionsRecord& rec : Records.Records)
        if (rec.name == name) return &rec;
    return nullptr;
}

// Prefix families match by their starting text; registered keys match only by whole name.
bool TOptions::isSecretName(const std::u16string& name) const {
    for (const std::u16string_view family : kSecretFamilies)
        if (name.starts_with(family)) return true;
    return secretKeys_.contains(name);
}

// Returns false only when no record has the name. A protected string is opened through the secret
// box: its plaintext starts with the original type code, followed by the original bytes, as
// protectInPlace built it.
bool TOptions::readPlain(const std::u16string& name, uint8_t& type, std::vector<uint8_t>& data) {
    const TCOptionsRecord* rec = find(name);
    if (rec == nullptr) return false;
    type = rec->type;
    data = rec->Data;
    if (type != ortString || !StartsWithProtectedMarker(data)) return true;

    std::optional<std::vector<uint8_t>> plain;
    if (secrets_) plain = secrets_->unprotect(Utf16LeBytesToUtf8(data));
    // An empty plaintext, or one whose first byte is above ortFloat, is handled the same as a
    // failed opening.
    if (plain && !plain->empty() && (*plain)[0] <= ortFloat) {
        type = (*plain)[0];
        data.assign(plain->begin() + 1, plain->end());
        // The copy in `data` is handed to the caller. GetString and the buffer form of getbinary
        // zero it after use.
        sodium_memzero(plain->data(), plain->size());
        return true;
    }
    // Damaged, or made under another user's key: the value reads empty and is reported once.
    if (reportedUnreadable_.insert(name).second)
        QM_REPORT("Options: the protected value of [" + Utf16ToUtf8(name) +
                  "] cannot be opened (damaged or protected under another key); it reads empty");
    // Returning true with an empty string keeps the record looking present, so GetString returns
    // an empty text rather than its Default.
    type = ortString;
    data.clear();
    return true;
}

bool TOptions::protectInPlace(TCOptionsRecord& rec) {
    // An empty value has nothing to protect, and a string already starting with the marker is
    // taken as protected, so it is not wrapped a second time. Both cases count as success.
    if (rec.Data.empty() || (rec.type == ortString && StartsWithProtectedMarker(rec.Data))) return true;
    // Without a secret box the record is left in plain and false is returned. Each caller decides
    // whether that is fatal.
    if (!secrets_) return false;
    std::vector<uint8_t> payload;
    payload.reserve(rec.Data.size() + 1);
    // The type code travels inside the protected payload so readPlain can restore ordinals, floats
    // and flags, not just strings.
    payload.push_back(rec.type);
    payload.insert(payload.end(), rec.Data.begin(), rec.Data.end());
    const std::optional<std::string> text = secrets_->protect(payload);
    sodium_memzero(payload.data(), payload.size());
    if (!text) return false;
    // The plain bytes are wiped before being replaced by the protected text. That text is stored
    // as UTF-16LE, so it reads like any ortString value.
    sodium_memzero(rec.Data.data(), rec.Data.size());
    rec.type = ortString;
    rec.Data = Utf8ToUtf16LeBytes(*text);
    return true;
}

void TOptions::protectPlainSecrets() {
    // Results are ignored: a secret that cannot be protected stays plain and still reads.
    for (TCOptionsRecord& rec : Records.Records)
        if (isSecretName(rec.name)) protectInPlace(rec);
}

void TOptions::store(const std::u16string& name, uint8_t type, std::vector<uint8_t> data) {
    // The value is prepared, and protected if secret, in a separate record before the table is
    // touched, so a failure leaves the stored value unchanged.
    TCOptionsRecord next;
    next.name = name;
    next.type = type;
    next.Data = std::move(data);
    // An empty value has nothing to hide and is not written; any other secret is kept protected.
    if (isSecretName(name) && !next.Data.empty() && !protectInPlace(next))
        throw std::runtime_error("secrets are unavailable");
    TCOptionsRecord* rec = find(name);
    if (rec == nullptr) {
        // New names go to the end, so after the first insertion the table is no longer in the name
        // order that load gave it. Look-up is linear and does not depend on that order.
        if (Records.Records.size() == Records.Records.capacity())
            Records.Records.reserve(Records.Records.capacity() + kTableGrowth);
        Records.Records.push_back(std::move(next));
        return;
    }
    // A new value may be readable again, so the one-time unreadable report is re-armed for this
    // name.
    reportedUnreadable_.erase(name);
    rec->type = next.type;
    rec->Data = std::move(next.Data);
}

std::string TOptions::expandRoot(std::string text) const {
    // Replaces every occurrence of kRootToken with the application root. With no root set, or no
    // token in the text, the text is returned as it is.
    if (AppPathStr.empty() || text.find(kRootToken) == std::string::npos) return text;
    return ReplaceAll(text, kRootToken, AppPathStr);
}

std::string TOptions::foldRoot(std::string_view text) const {
    // A root of "/" alone would turn every separator into the token.
    if (AppPathStr.size() <= 1) return std::string(text);
    // Each occurrence of the root, which ends with a separator, becomes kRootToken, so a value of
    // the root followed by "data/x" is stored as kRootToken followed by "data/x".
    return ReplaceAll(text, AppPathStr, kRootToken);
}

// ---- typed access ----

std::string TOptions::GetString(std::string_view ParamName, std::string_view Default) {
    // The name is converted before the lock is taken, so only the look-up and the conversion run
    // under it.
    const std::u16string name = OptionName(ParamName);
    TrackedLock lock(Records.cs, kLockOptionsRead);
    uint8_t type = ortNone;
    std::vector<uint8_t> data;
    // An absent record, or one of unfitting length, gives Default. For non-secret names, Default
    // also goes through root expansion below.
    std::string text = readPlain(name, type, data) ? AsString(type, data, Default) : std::string(Default);
    if (!data.empty()) sodium_memzero(data.data(), data.size());
    // A password is not a path: secrets are never folded nor expanded.
    return isSecretName(name) ? text : expandRoot(std::move(text));
}

void TOptions::setstr(std::string_view Index, std::string_view Value) {
    // Every failure, including store's "secrets are unavailable", is reported and swallowed. The
    // lock is released before the handler runs, so IsSecretKey can take it again to mask a secret
    // value in the report.
    try {
        const std::u16string name = OptionName(Index);
        TrackedLock lock(Records.cs, kLockOptionsWrite);
        const bool secret = isSecretName(name);
        // Non-secret text is folded, so the stored value follows the application root wherever it
        // is on the next read.
        store(name, ortString, Utf8ToUtf16LeBytes(secret ? std::string(Value) : foldRoot(Value)));
    } catch (const std::exception&) {
        QM_REPORT("Failed set str params: [" + std::string(Index) + "] value " +
                  (IsSecretKey(Index) ? std::string("******") : std::string(Value)));
    }
}

int64_t TOptions::Getinteger(std::string_view ParamName, int64_t Default) {
    const std::u16string name = OptionName(ParamName);
    TrackedLock lock(Records.cs, kLockOptionsRead);
    uint8_t type = ortNone;
    std::vector<uint8_t> data;
    // A string "7" reads 7, a true flag reads 1 and a float 2.5 reads 2. Absent names give
    // Default.
    return readPlain(name, type, data) ? AsInteger(type, data, Default) : Default;
}

void TOptions::setint(std::string_view Index, int64_t Value) {
    try {
        const std::u16string name = OptionName(Index);
        TrackedLock lock(Records.cs, kLockOptionsWrite);
        // Stores eight little-endian bytes as ortOrdinal, replacing whatever type the name had
        // before.
        store(name, ortOrdinal, OrdinalBytes(Value));
    } catch (const std::exception&) {
        QM_REPORT("Failed set int params: [" + std::string(Index) + "] value " +
                  (IsSecretKey(Index) ? std::string("******") : std::to_string(Value)));
    }
}

double TOptions::getflodef(std::string_view Index, double def) {
    const std::u16string name = OptionName(Index);
    TrackedLock lock(Records.cs, kLockOptionsRead);
    uint8_t type = ortNone;
    std::vector<uint8_t> data;
    return readPlain(name, type, data) ? AsDouble(type, data, def) : def;
}

void TOptions::setflo(std::string_view Index, double Value) {
    try {
        const std::u16string name = OptionName(Index);
        TrackedLock lock(Records.cs, kLockOptionsWrite);
        store(name, ortFloat, FloatBytes(Value));
    } catch (const std::exception&) {
        // The report formats the value with '.' whatever the locale's separator is.
        QM_REPORT("Failed set flo params: [" + std::string(Index) + "] value " +
                  (IsSecretKey(Index) ? std::string("******") : FloatToText(Value, '.')));
    }
}

bool TOptions::getBoolean(std::string_view Index) {
    const std::u16string name = OptionName(Index);
    TrackedLock lock(Records.cs, kLockOptionsRead);
    uint8_t type = ortNone;
    std::vector<uint8_t> data;
    // An absent name reads false here, while getBooleanDef returns its Default. A present record
    // of unfitting length reads false in both.
    return readPlain(name, type, data) && AsBoolean(type, data);
}

bool TOptions::getBooleanDef(std::string_view Index, bool Default) {
    const std::u16string name = OptionName(Index);
    TrackedLock lock(Records.cs, kLockOptionsRead);
    uint8_t type = ortNone;
    std::vector<uint8_t> data;
    if (!readPlain(name, type, data)) return Default;
    return AsBoolean(type, data);
}

void TOptions::setBoolean(std::string_view Index, bool Value) {
    try {
        const std::u16string name = OptionName(Index);
        TrackedLock lock(Records.cs, kLockOptionsWrite);
        // Stores one byte, 1 or 0; AsString later shows true as "-1".
        store(name, ortFlag, {static_cast<uint8_t>(Value ? 1 : 0)});
    } catch (const std::exception&) {
        QM_REPORT("Failed set bool params: [" + std::string(Index) + "] value " +
                  (IsSecretKey(Index) ? std::string("******") : std::string(Value ? "1" : "0")));
    }
}

std::vector<uint8_t> TOptions::getbinary(std::string_view name) {
    const std::u16string n = OptionName(name);
    TrackedLock lock(Records.cs, kLockOptionsRead);
    uint8_t type = ortNone;
    std::vector<uint8_t> data;
    // Returns the raw stored bytes whatever the type, with strings as UTF-16LE and secrets already
    // opened. Absent and empty values both give an empty vector.
    return readPlain(n, type, data) ? data : std::vector<uint8_t>{};
}

int32_t TOptions::getbinary(std::string_view name, void* bin, int32_t size) {
    // Copies at most `size` bytes and returns the count, so a 20-byte value read into a 16-byte
    // buffer returns 16 and drops the rest. The temporary copy is wiped afterwards.
    if (bin == nullptr || size <= 0) return 0;
    std::vector<uint8_t> data = getbinary(name);
    const size_t count = std::min(data.size(), static_cast<size_t>(size));
    if (count > 0) std::memcpy(bin, data.data(), count);
    if (!data.empty()) sodium_memzero(data.data(), data.size());
    return static_cast<int32_t>(count);
}

void TOptions::setbinary(std::string_view name, const void* bin, int32_t size) {
    try {
        const std::u16string n = OptionName(name);
        const auto* bytes = static_cast<const uint8_t*>(bin);
        std::vector<uint8_t> data;
        // A null pointer or a non-positive size stores an empty value. store keeps such a value
        // unprotected, even under a secret name.
        if (bytes != nullptr && size > 0) data.assign(bytes, bytes + size);
        TrackedLock lock(Records.cs, kLockOptionsWrite);
        store(n, ortBinary, std::move(data));
    } catch (const std::exception&) {
        QM_REPORT("Failed set bin params: [" + std::string(name) + "] size " + std::to_string(size));
    }
}

TOptRect TOptions::getrect(std::string_view Index) {
    // Parses "left,top,width,height": "10,20,300,200" gives those four, "10,20" gives 10,20,0,0,
    // and a part that does not parse becomes 0. Parts past the fourth are ignored.
    const std::string text = GetString(Index, "");
    std::array<int32_t, 4> parts{};
    size_t start = 0;
    // After the last comma, start passes the end of the text and stops the loop, so missing parts
    // keep their zero.
    for (size_t i = 0; i < parts.size() && start <= text.size(); ++i) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        int32_t v = 0;
        parts[i] = TryParseInt32(std::string_view(text).substr(start, end - start), v) ? v : 0;
        start = end + 1;
    }
    return TOptRect{parts[0], parts[1], parts[2], parts[3]};
}

void TOptions::setrect(std::string_view Index, const TOptRect& Value) {
    // Written through setstr, so the rectangle is stored as text and is subject to root folding
    // like any string.
    setstr(Index, std::to_string(Value.left) + "," + std::to_string(Value.top) + "," +
                      std::to_string(Value.width) + "," + std::to_string(Value.height));
}

// ---- table maintenance ----

void TOptions::DeleteOptionsContainKey(std::string_view Key) {
    const std::u16string fragment = Utf8ToUtf16(Key);
    // An empty fragment would match every name, so nothing is deleted in that case.
    if (fragment.empty()) return;
    TrackedLock lock(Records.cs, kLockOptionsDelete);
    // Matches the fragment anywhere in the name, not just as a prefix. The key is converted as it
    // stands, without OptionName.
    std::erase_if(Records.Records, [&](const TCOptionsRecord& rec) {
        return rec.name.find(fragment) != std::u16string::npos;
    });
}

void TOptions::DeleteOptRecord(int64_t index) {
    TrackedLock lock(Records.cs, kLockOptionsDelete);
    // Indexes the table's current order: sorted by name at load, with later additions at the end.
    // An index out of range is ignored.
    if (index < 0 || static_cast<uint64_t>(index) >= Records.Records.size()) return;
    Records.Records.erase(Records.Records.begin() + static_cast<std::ptrdiff_t>(index));
}

void TOptions::RegisterSecretKey(std::string_view k) {
    const std::u16string name = OptionName(k);
    TrackedLock lock(Records.cs, kLockOptionsSecrets);
    secretKeys_.insert(name);
    // A value an older file kept in plain is taken over into protected form; without a usable key
    // it stays as it is and is still read.
    if (TCOptionsRecord* rec = find(name)) protectInPlace(*rec);
}

bool TOptions::IsSecretKey(std::string_view k) {
    const std::u16string name = OptionName(k);
    TrackedLock lock(Records.cs, kLockOptionsSecrets);
    return isSecretName(name);
}

// Returns the opened value and original type of a secret. An unreadable secret comes back as an
// empty ortString record, not as nullopt.
std::optional<TCOptionsRecord> TOptions::FindRecord(std::string_view k) {
    TCOptionsRecord rec;
    rec.name = OptionName(k);
    TrackedLock lock(Records.cs, kLockOptionsRead);
    if (!readPlain(rec.name, rec.type, rec.Data)) return std::nullopt;
    return rec;
}

void TOptions::ForEachRecord(const std::function<void(const TCOptionsRecord&)>& visit) {
    // `visit` runs under the lock and sees the stored bytes, with protected secrets still
    // protected. Adding or erasing records from inside it would invalidate the loop.
    TrackedLock lock(Records.cs, kLockOptionsList);
    for (const TCOptionsRecord& rec : Records.Records) visit(rec);
}

size_t TOptions::RecordCount() {
    TrackedLock lock(Records.cs, kLockOptionsList);
    return Records.Count();
}

// ---- load and save ----

std::vector<TCOptionsRecord> TOptions::loadFile(const std::filesystem::path& file) {
    std::error_code ec;
    // A missing file, a parse failure and a file with no records all give an empty table, and load
    // treats them alike.
    if (!std::filesystem::exists(file, ec)) return {};
    try {
        std::vector<TCOptionsRecord> records = ParseOptionsFile(ReadFileBytes(file, kMaxOptionsFileBytes));
        // Sorts by name so the table starts in a known order; find does not rely on it.
        SortByName(records);
        return records;
    } catch (const std::exception& e) {
        QM_REPORT("Load from file error: " + std::string(e.what()));
        return {};
    }
}

void TOptions::load() {
    TrackedLock lock(Records.cs, kLockOptionsLoad);
    Records.Records = loadFile(FFileName);
    // A non-empty main file wins. An empty result, even from a valid file with no records, falls
    // back to the backup.
    if (!Records.Records.empty()) return;
    WorkLog("Options file corupt. Loading backup ...");
    std::filesystem::path backup = FFileName;
    // config.dat becomes config.bak, the name under which Resaveoptions keeps the previous file.
    backup.replace_extension(".bak");
    Records.Records = loadFile(backup);
    if (Records.Records.empty())
        WorkLog("Options not loaded!!!");
    else
        WorkLog("Options loaded, " + std::to_string(Records.Records.size()) + " records.");
}

bool TOptions::Resaveoptions() {
    // Builds the whole image first, under a lock held to the end, so no setter can change the
    // table between image and rename. A build failure leaves every file as it was.
    WorkLog("Saving options");
    TrackedLock lock(Records.cs, kLockOptionsSave);
    OptionsFileImage image;
    try {
        image = BuildOptionsFile(Records.Records);
    } catch (const std::exception& e) {
        QM_REPORT("Options save failed: " + std::string(e.what()));
        return false;
    }

    // The whole image goes to a temporary file that is flushed before the rotation.
    const std::filesystem::path dir = FFileName.parent_path();
    std::filesystem::path temp = FFileName;
    temp += ".tmp";
    std::filesystem::path backup = FFileName;
    backup.replace_extension(".bak");

    std::error_code ec;
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    // O_TRUNC clears a temp file left by an earlier failed save. O_NOFOLLOW makes open fail on a
    // symbolic link at the temp name instead of writing through it.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        QM_REPORT("Options save fail: cannot create " + temp.string() + ": " + ErrnoText(errno));
        return false;
    }
    struct stat previous {};
    // The new file takes the permission bits of the one it replaces; a first save uses 0644, less
    // the umask.
    if (::stat(FFileName.c_str(), &previous) == 0) ::fchmod(fd, previous.st_mode & 07777);
    bool written = WriteAll(fd, image.bytes.data(), image.bytes.size()) && ::fsync(fd) == 0;
    // errno is taken right after the failing write or fsync. A close error replaces it only when
    // nothing failed before.
    int err = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written) {
        ::unlink(temp.c_str());
        QM_REPORT("Options save failed: cannot write " + temp.string() + ": " + ErrnoText(err));
        return false;
    }

    // The backup is a second name of the current file, put in place by rename, so config.dat itself
    // is only ever replaced by rename: a crash at any moment leaves a complete config.dat.
    const bool hadFile = std::filesystem::exists(FFileName, ec);
    bool movedToBackup = false;
    if (hadFile) {
        std::filesystem::path backupTemp = backup;
        // A stale config.bak.tmp from an interrupted save would make link fail, so it is removed
        // first.
        backupTemp += ".tmp";
        ::unlink(backupTemp.c_str());
        bool kept = false;
        if (::link(FFileName.c_str(), backupTemp.c_str()) == 0) {
            // rename replaces the old backup in one step, so config.bak holds either the old
            // backup or the new one.
            kept = ::rename(backupTemp.c_str(), backup.c_str()) == 0;
            if (!kept) ::unlink(backupTemp.c_str());
        } else {
            // No hard links on this file system: the file itself becomes the backup.
            kept = ::rename(FFileName.c_str(), backup.c_str()) == 0;
            // Remembered so a failed final rename can put config.dat back.
            movedToBackup = kept;
        }
        if (!kept) {
            err = errno;
            ::unlink(temp.c_str());
            QM_REPORT("Options save failed: cannot keep " + backup.string() + ": " + ErrnoText(err));
            return false;
        }
    }
    // rename over config.dat swaps the new image in atomically.
    if (::rename(temp.c_str(), FFileName.c_str()) != 0) {
        err = errno;
        // Best effort only: the result is not checked, and the error reported is the one from the
        // failed rename.
        if (movedToBackup) ::rename(backup.c_str(), FFileName.c_str());
        ::unlink(temp.c_str());
        QM_REPORT("Options save failed: cannot rename " + temp.string() + ": " + ErrnoText(err));
        return false;
    }
    // A bare file name has no parent, so the current directory is synced instead.
    FsyncDir(dir.empty() ? std::filesystem::path(".") : dir);
    WorkLog("Saving options success.");
    return true;
}

// Repairs missing or out-of-range values and drops obsolete entries. Records.cs is held
// throughout, while the getters and setters called here take it again.
void TOptions::CheckAndSetDefaultOptions() {
    struct TextDefault {
        const char* key;
        const char* value;
    };
    struct FloatDefault {
        const char* key;
        double below;
        double value;
    };
    // A floor the value must reach; NaN does not, so "not at least" is not the same as "below".
    struct FloatFloor {
        const char* key;
        double atLeast;
        double value;
    };
    struct IntDefault {
        const char* key;
        int64_t below;
        int64_t value;
    };
    static constexpr TextDefault kTexts[] = {
        {".info.RadioZondType", "19"}, {".info.ORP", "5"}, {".info.a4", "8"}, {".info.IspMSle", "08"}};
    static constexpr FloatDefault kFloats[] = {
        {"smooth.humi.coef", 0.1, 1.9}, {"smooth.temp.coef", 0.1, 2.1}, {"smooth.coords.coef", 0.1, 3.4}};
    // Float options: compared and repaired as floats, so 999.5 m is not rounded up onto the floor.
    static constexpr FloatFloor kFloatFloors[] = {{"Tuner.AutoLNADistance", 1000, 40000},
                                                  {"Tuner.AutoLNAangle", 1, 30},
                                                  {"telegram.msgheight", 1, 100}};
    static constexpr IntDefault kInts[] = {{"smooth.count", 4, 54}};
    // Per-item file-mask families of older versions; dropping them brings back the current defaults.
    static constexpr const char* kObsoleteFamilies[] = {"file.mask$", "archmask$", "archfnmask$"};

    TrackedLock lock(Records.cs, kLockOptionsDefaults);
    for (const TextDefault& d : kTexts)
        if (GetString(d.key, "").empty()) setstr(d.key, d.value);
    for (const FloatDefault& d : kFloats)
        if (getflo(d.key) < d.below) setflo(d.key, d.value);
    for (const FloatFloor& d : kFloatFloors)
        if (!(getflo(d.key) >= d.atLeast)) setflo(d.key, d.value);
    for (const IntDefault& d : kInts)
        if (getint(d.key) < d.below) setint(d.key, d.value);
    // Only a store older than version 5 loses the obsolete families. The version is then written,
    // so the next start skips the deletion.
    if (getint("OptionsVersion") < kOptionsVersion)
        for (const char* family : kObsoleteFamilies) DeleteOptionsContainKey(family);
    setint("OptionsVersion", kOptionsVersion);
}

}  // namespace qm
