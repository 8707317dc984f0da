// Option descriptors: bound variables, value texts, edits, escapes and flight snapshot overrides.
#include "meteocore/config/DynOptionRecord.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <type_traits>

#include "meteocore/base/Numbers.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"

namespace qm {

namespace {

// Bool is excluded, so an atomic<bool> binding counts as a boolean and not as an integer.
template <typename T>
constexpr bool kIsIntAtomic = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Only the atomic-pointer specialization is defined, so each visitor must filter out the
// monostate, string and binary alternatives before naming ::type.
template <typename T>
struct AtomicValue;
template <typename T>
struct AtomicValue<std::atomic<T>*> {
    using type = T;
};

uint64_t LowBitsMask(size_t bytes) {
    // Eight or more bytes returns all ones, because shifting a 64-bit value by 64 is undefined.
    // Example: 2 bytes gives 0xFFFF.
    return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
}

// Little-endian bytes to a 64-bit value, zero-extended (dotIntU) or sign-extended (dotIntS).
int64_t ExtendBytes(const uint8_t* data, size_t n, bool isSigned) {
    uint64_t u = 0;
    for (size_t i = 0; i < n; ++i) u |= static_cast<uint64_t>(data[i]) << (8 * i);
    // Example: FF FF with n=2 is 0xFFFF; when signed, the top bit is set, so ~0xFFFF is ORed in
    // and the result is -1.
    if (isSigned && n > 0 && n < 8 && (data[n - 1] & 0x80) != 0) u |= ~LowBitsMask(n);
    return static_cast<int64_t>(u);
}

// These are the only widths the integer paths read; other lengths give empty text, 0.0 or no
// value.
bool IsIntegerLength(size_t n) {
    return n == 1 || n == 2 || n == 4 || n == 8;
}

// Gives the low n bytes of v, low byte first; ExtendBytes reverses this.
std::vector<uint8_t> LeBytes(uint64_t v, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

// Eight bytes are read as a double and four as a float, in host byte order; any other length gives
// no value.
std::optional<double> FloatFromBytes(const std::vector<uint8_t>& data) {
    if (data.size() == 8) {
        double d = 0;
        std::memcpy(&d, data.data(), 8);
        return d;
    }
    if (data.size() == 4) {
        float f = 0;
        std::memcpy(&f, data.data(), 4);
        return static_cast<double>(f);
    }
    return std::nullopt;
}

bool AnyNonZero(const std::vector<uint8_t>& data) {
    return std::any_of(data.begin(), data.end(), [](uint8_t b) { return b != 0; });
}

// UTF-16LE bytes up to the first zero unit, as a heap block with its terminator would read.
std::string TextOfUtf16Block(const std::vector<uint8_t>& data) {
    // An odd trailing byte is dropped, and with no zero unit every whole unit is text.
    size_t units = data.size() / 2;
    for (size_t i = 0; i < units; ++i)
        if (data[2 * i] == 0 && data[2 * i + 1] == 0) {
            units = i;
            break;
        }
    return Utf16LeBytesToUtf8(std::span(data.data(), 2 * units));
}

// The shortest text of a single: the digits that read back to the same float, written as the double
// they name, so 0.1f shows "0,1" and not the digits of its double expansion.
std::string ShortestSingleText(float f) {
    // NaN and infinities skip the to_chars round trip.
    if (!std::isfinite(f)) return FloatToText(static_cast<double>(f));
    char buf[48];
    // to_chars without a format writes the shortest digits that read back to the same float.
    // Reading those digits as a double gives 0.1 rather than 0.100000001490116.
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0;
    std::from_chars(buf, res.ptr, d);
    return FloatToText(d);
}

std::string FixedText(double v, uint32_t digits) {
    if (!std::isfinite(v)) return FloatToText(v);
    // Enough for the 309 integer digits of the largest double and the asked fraction.
    std::string buf(340 + std::min<uint32_t>(digits, 1000), '\0');
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed,
                                   static_cast<int>(std::min<uint32_t>(digits, 1000)));
    buf.resize(static_cast<size_t>(res.ptr - buf.data()));
    // to_chars always writes '.', so it is swapped for DecimalSeparator(). Example: 2.5 with 2
    // digits gives "2.50", then "2,50" when the separator is a comma.
    std::replace(buf.begin(), buf.end(), '.', DecimalSeparator());
    return buf;
}

void ReportSwallowed(const TDynOptionRecord& d, const char* what, const char* error) {
    // Handler exceptions are logged here instead of being passed on to the caller.
    WorkLog("Work::Option [" + d.OptionName + "] " + what + " failed: " + error);
}

}  // namespace

// ---- TDynOptType, escapes, labels ----

std::string_view DynOptTypeShortName(TDynOptType t) {
    // The array is indexed by the enumerator value, so its order is tied to TDynOptType's order.
    // Values past dotButton give an empty view.
    static constexpr std::string_view kNames[] = {"intu",  "ints", "str",   "bin",
                                                  "float", "bool", "table", "btn"};
    return t <= dotButton ? kNames[t] : std::string_view();
}

// The backslash is doubled so UnescapeOptionText restores the text exactly. Example: a TAB and a
// backslash become "\t" and "\\".
std::string EscapeOptionText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string UnescapeOptionText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A single backslash at the very end is kept as it is.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        // Upper-case escape letters are accepted too, though EscapeOptionText only writes lower
        // case.
        switch (s[i + 1]) {
            case 'r':
            case 'R':
                out += '\r';
                ++i;
                break;
            case 'n':
            case 'N':
                out += '\n';
                ++i;
                break;
            case 't':
            case 'T':
                out += '\t';
                ++i;
                break;
            case '\\':
                out += '\\';
                ++i;
                break;
            default:
                // For an unknown escape the backslash is kept and the next character is copied on
                // the next pass, so "\x" stays "\x".
                out += '\\';
        }
    }
    return out;
}

std::string_view WithoutOrderingLabel(std::string_view s) {
    const size_t bar = s.find('|');
    // A bar at position 0 is not treated as a label separator. Example: "3|Name" gives "Name".
    if (bar == std::string_view::npos || bar == 0) return s;
    return s.substr(bar + 1);
}

std::string DorExtensionName(std::string_view optionName) {
    std::u16string units = Utf8ToUtf16(optionName);
    if (units.size() > kDorExtensionNameUnits) {
        size_t keep = kDorExtensionNameUnits;
        // If the cut would leave a high surrogate at the end, that half is dropped too, so the
        // result is one unit shorter.
        if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
        units.resize(keep);
    }
    return Utf16ToUtf8(units);
}

// ---- TDORExtension ----

std::string TDORExtension::AsString() const {
    // Data of an unusable length gives empty text rather than an error.
    switch (optType) {
        case dotIntU:
        case dotIntS: {
            if (!IsIntegerLength(optData.size())) return {};
            const int64_t v = ExtendBytes(optData.data(), optData.size(), optType == dotIntS);
            // The same bits read differently by kind. Example: FF FF is "65535" for dotIntU and
            // "-1" for dotIntS.
            return optType == dotIntU ? std::to_string(static_cast<uint64_t>(v)) : std::to_string(v);
        }
        case dotStr:
            return TextOfUtf16Block(optData);
        case dotFloat: {
            // A 4-byte float uses the shortest single text, an 8-byte one uses FloatToText, and
            // any other length gives empty text.
            if (optData.size() == 4) {
                float f = 0;
                std::memcpy(&f, optData.data(), 4);
                return ShortestSingleText(f);
            }
            const std::optional<double> d = FloatFromBytes(optData);
            return d ? FloatToText(*d) : std::string();
        }
        case dotBoolean:
            // Empty data gives empty text rather than "0"; any non-zero byte means "1".
            return optData.empty() ? std::string() : AnyNonZero(optData) ? "1" : "0";
        default:
            return {};
    }
}

double TDORExtension::AsDouble() const {
    // Any data that cannot be read gives 0.0.
    switch (optType) {
        case dotIntU:
            return IsIntegerLength(optData.size()) ? static_cast<double>(static_cast<uint64_t>(
                                                         ExtendBytes(optData.data(), optData.size(), false)))
                                                   : 0.0;
        case dotIntS:
            return IsIntegerLength(optData.size())
                       ? static_cast<double>(ExtendBytes(optData.data(), optData.size(), true))
                       : 0.0;
        case dotFloat:
            return FloatFromBytes(optData).value_or(0.0);
        case dotBoolean:
            return AnyNonZero(optData) ? 1.0 : 0.0;
        case dotStr: {
            double v = 0;
            return TryParseDouble(TextOfUtf16Block(optData), v) ? v : 0.0;
        }
        default:
            return 0.0;
    }
}

// ---- TDorBinding ----

int32_t TDorBinding::Size() const {
    // Gives 0 when unbound, the pointer size for string and binary holders, and sizeof(T) for an
    // atomic of T. ssValueSize is set from this value.
    return std::visit(
        [](auto p) -> int32_t {
            using P = decltype(p);
            if constexpr (std::is_same_v<P, std::monostate>) {
                return 0;
            } else if constexpr (std::is_same_v<P, TBoundString*> || std::is_same_v<P, TBoundBinary*>) {
                return static_cast<int32_t>(sizeof(void*));
            } else {
                return static_cast<int32_t>(sizeof(typename AtomicValue<P>::type));
            }
        },
        p_);
}

bool TDorBinding::IsInteger() const {
    return std::visit(
        [](auto p) {
            using P = decltype(p);
            if constexpr (std::is_pointer_v<P> && !std::is_same_v<P, TBoundString*> &&
                          !std::is_same_v<P, TBoundBinary*>)
                return kIsIntAtomic<typename AtomicValue<P>::type>;
            else
                return false;
        },
        p_);
}

bool TDorBinding::IsFloat() const {
    return std::holds_alternative<std::atomic<float>*>(p_) ||
           std::holds_alternative<std::atomic<double>*>(p_);
}

bool TDorBinding::IsBool() const {
    return std::holds_alternative<std::atomic<bool>*>(p_);
}

// Integers are masked to their width, so an int16 holding -1 reads 0xFFFF. variableInt then
// re-applies the sign by the record's kind. Bools read 0 or 1; floats, strings and binaries read
// 0.
uint64_t TDorBinding::LoadBits() const {
    return std::visit(
        [](auto p) -> uint64_t {
            using P = decltype(p);
            if constexpr (std::is_same_v<P, std::atomic<bool>*>) {
                return p->load() ? 1 : 0;
            } else if constexpr (std::is_pointer_v<P> && !std::is_same_v<P, TBoundString*> &&
                                 !std::is_same_v<P, TBoundBinary*>) {
                using T = typename AtomicValue<P>::type;
                if constexpr (kIsIntAtomic<T>)
                    return static_cast<uint64_t>(p->load()) & LowBitsMask(sizeof(T));
                else
                    return 0;
            } else {
                return 0;
            }
        },
        p_);
}

// The value is cut to the variable's width through its unsigned type. Example: 0x100000005 stored
// into an int32 becomes 5. Float, string and binary bindings ignore this call.
void TDorBinding::StoreBits(uint64_t bits) const {
    std::visit(
        [bits](auto p) {
            using P = decltype(p);
            if constexpr (std::is_same_v<P, std::atomic<bool>*>) {
                p->store(bits != 0);
            } else if constexpr (std::is_pointer_v<P> && !std::is_same_v<P, TBoundString*> &&
                                 !std::is_same_v<P, TBoundBinary*>) {
                using T = typename AtomicValue<P>::type;
                if constexpr (kIsIntAtomic<T>) {
                    using U = std::make_unsigned_t<T>;
                    p->store(static_cast<T>(static_cast<U>(bits)));
                }
            }
        },
        p_);
}

double TDorBinding::LoadFloat() const {
    if (auto* f = std::get_if<std::atomic<float>*>(&p_)) return static_cast<double>((*f)->load());
    if (auto* d = std::get_if<std::atomic<double>*>(&p_)) return (*d)->load();
    return 0.0;
}

void TDorBinding::StoreFloat(double v) const {
    // A float variable takes the value narrowed to float precision.
    if (auto* f = std::get_if<std::atomic<float>*>(&p_)) (*f)->store(static_cast<float>(v));
    if (auto* d = std::get_if<std::atomic<double>*>(&p_)) (*d)->store(v);
}

std::string TDorBinding::LoadString() const {
    auto* s = std::get_if<TBoundString*>(&p_);
    return s ? (*s)->get() : std::string();
}

void TDorBinding::StoreString(std::string v) const {
    if (auto* s = std::get_if<TBoundString*>(&p_)) (*s)->set(std::move(v));
}

std::vector<uint8_t> TDorBinding::LoadBinary() const {
    auto* b = std::get_if<TBoundBinary*>(&p_);
    return b ? (*b)->get() : std::vector<uint8_t>();
}

void TDorBinding::StoreBinary(std::vector<uint8_t> v) const {
    if (auto* b = std::get_if<TBoundBinary*>(&p_)) (*b)->set(std::move(v));
}

// ---- TDynOptionRecord: construction and configuration ----

TDynOptionRecord::TDynOptionRecord(std::string PositionKey_, TDynOptType ValueType_, TDorBinding ssValuePtr_,
                                   void* Owner_, std::string OptionName_, std::string caption_,
                                   std::string GroupName_, TOptions* store)
    : PositionKey(std::move(PositionKey_)),
      GroupName(std::move(GroupName_)),
      OptionName(std::move(OptionName_)),
      Owner(Owner_),
      ValueType(ValueType_),
      caption(std::move(caption_)),
      binding_(ssValuePtr_) {
    // An unbound record suits every kind. A boolean may also bind a 1- or 4-byte integer. Tables
    // and buttons accept only an unbound record, since their case leaves suits unchanged.
    bool suits = !binding_.Bound();
    switch (ValueType) {
        case dotIntU:
        case dotIntS:
            suits = suits || binding_.IsInteger();
            break;
        case dotStr:
            suits = suits || binding_.IsString();
            break;
        case dotBin:
            suits = suits || binding_.IsBinary();
            break;
        case dotFloat:
            suits = suits || binding_.IsFloat();
            break;
        case dotBoolean:
            suits = suits || binding_.IsBool() ||
                    (binding_.IsInteger() && (binding_.Size() == 1 || binding_.Size() == 4));
            break;
        case dotTable:
        case dotButton:
            break;
        default:
            throw std::invalid_argument("option [" + OptionName + "]: unknown kind");
    }
    if (!suits)
        throw std::invalid_argument("option [" + OptionName + "]: the bound variable does not suit its kind");
    // ssValueSize is cached here and later picks the float text form in formatFloat.
    ssValueSize = binding_.Size();
    SetToOptions(store);
    // The store is seeded from the variable only when it holds no value, so saved settings win
    // over code defaults. String and binary kinds are not seeded.
    if (opt_ != nullptr && binding_.Bound() && !storeHasValue()) writeDefaultFromVariable();
}

std::unique_ptr<TDynOptionRecord> TDynOptionRecord::Create(std::string PositionKey, TDynOptType ValueType,
                                                           TDorBinding ssValuePtr, void* Owner,
                                                           std::string OptionName, std::string caption,
                                                           std::string GroupName, TOptions* store) {
    // The arguments are forwarded unchanged; the constructor may throw std::invalid_argument for
    // an unsuitable binding.
    return std::make_unique<TDynOptionRecord>(std::move(PositionKey), ValueType, ssValuePtr, Owner,
                                              std::move(OptionName), std::move(caption), std::move(GroupName),
                                              store);
}

TDynOptionRecord::~TDynOptionRecord() {
    // Unregistered first, so no new handler call can start; one running on another thread still uses it.
    SetToOptions(nullptr);
    // The wait accepts entries from this very thread, so a handler that destroys its own record
    // does not wait on itself.
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(handlerGate_->m);
    handlerGate_->done.wait(lock, [&] {
        return std::all_of(handlerGate_->running.begin(), handlerGate_->running.end(),
                           [self](std::thread::id t) { return t == self; });
    });
}

void TDynOptionRecord::SetToOptions(TOptions* store) {
    // Removal from the old store happens before adding to the new one, so a record is registered
    // in at most one store through this path.
    if (store == opt_) return;
    if (opt_ != nullptr) opt_->RemoveDor(this);
    opt_ = store;
    if (store == nullptr) return;
    store->AddDor(this);
    // The secret flag set earlier with SetPwdChar is carried over to the new store.
    if (PWDChar != 0) store->RegisterSecretKey(OptionName);
}

bool TDynOptionRecord::storeHasValue() const {
    // A record counts only if it has a type and non-empty data.
    if (opt_ == nullptr) return false;
    const std::optional<TCOptionsRecord> rec = opt_->FindRecord(OptionName);
    return rec && rec->type != ortNone && !rec->Data.empty();
}

// Only integers, floats and booleans are seeded; other kinds fall through.
void TDynOptionRecord::writeDefaultFromVariable() {
    switch (ValueType) {
        case dotIntU:
        case dotIntS:
            opt_->setint(OptionName, variableInt());
            break;
        case dotFloat:
            opt_->setflo(OptionName, binding_.LoadFloat());
            break;
        case dotBoolean:
            opt_->setBoolean(OptionName, binding_.LoadBits() != 0);
            break;
        default:
            break;
    }
}

TDynOptionRecord& TDynOptionRecord::DefaultStrVal(std::string_view s) {
    // Like the seeding in the constructor, this writes only when the store has no value yet.
    if (opt_ != nullptr && !storeHasValue()) opt_->setstr(OptionName, s);
    return *this;
}

TDynOptionRecord& TDynOptionRecord::AddIntSelector(int32_t val, std::string text) {
    // The builder methods return *this so that configuration calls can chain after Create.
    IntSelectors.push_back({val, std::move(text)});
    return *this;
}

TDynOptionRecord& TDynOptionRecord::AddButton(std::string captionText, TDorEvent handler) {
    AdditionalButtons.push_back({std::move(captionText), std::move(handler)});
    return *this;
}

TDynOptionRecord& TDynOptionRecord::SetOnChange(TDorEvent handler) {
    FOnChangeEvent = std::move(handler);
    return *this;
}

TDynOptionRecord& TDynOptionRecord::SetOnGetValue(TDorGetProc proc) {
    OnGetProc = std::move(proc);
    return *this;
}

TDynOptionRecord& TDynOptionRecord::SetOnSetValue(TDorSetProc proc) {
    OnSetProc = std::move(proc);
    return *this;
}

TDynOptionRecord& TDynOptionRecord::SetPwdChar(char16_t ch) {
    PWDChar = ch;
    // With no store yet, the key is registered later when SetToOptions attaches one.
    if (ch != 0 && opt_ != nullptr) opt_->RegisterSecretKey(OptionName);
    return *this;
}

TDynOptionRecord& TDynOptionRecord::EditFlags(uint32_t flags) {
    EFlags = flags;
    return *this;
}

TDynOptionRecord& TDynOptionRecord::EditMemoSize(uint32_t px) {
    MemoSize = px;
    return *this;
}

TDynOptionRecord& TDynOptionRecord::EscapesSupport(bool flag) {
    escapesSupportflg = flag;
    return *this;
}

TDynOptionRecord& TDynOptionRecord::SetEditMask(std::string mask) {
    EditMask = std::move(mask);
    return *this;
}

TDynOptionRecord& TDynOptionRecord::SetExportableInDataSet(bool flag) {
    FExportable = flag;
    return *this;
}

TDynOptionRecord& TDynOptionRecord::SetXmlExportable(bool flag) {
    // The flag is stored inverted, as a skip flag.
    SkipXmlExport = !flag;
    return *this;
}

TDynOptionRecord& TDynOptionRecord::SetFloatDigitsAfterPoint(uint32_t n) {
    FloatDigits = n;
    return *this;
}

TDynOptionRecord& TDynOptionRecord::SetTableSizes(int32_t rows, int32_t cols) {
    TableRowsCount = rows;
    TableColumnsCount = cols;
    return *this;
}

TDynOptionRecord& TDynOptionRecord::SetTableFixes(int32_t fixedRows, int32_t fixedCols) {
    TableFixedRowsCount = fixedRows;
    TableFixedColumnsCount = fixedCols;
    return *this;
}

TDynOptionRecord& TDynOptionRecord::SetTableGetDataProc(TDorTableGetDataProc proc) {
    TableGetDataProc = std::move(proc);
    return *this;
}

TDynOptionRecord& TDynOptionRecord::SetTableSetDataProc(TDorTableSetDataProc proc) {
    TableSetDataProc = std::move(proc);
    return *this;
}

bool TDynOptionRecord::IsSecret() const {
    // A key marked secret in the store counts even without a mask character.
    return PWDChar != 0 || (opt_ != nullptr && opt_->IsSecretKey(OptionName));
}

char16_t TDynOptionRecord::MaskChar() const {
    // An explicit mask character wins; a key the store marks secret falls back to '*'.
    if (PWDChar != 0) return PWDChar;
    return opt_ != nullptr && opt_->IsSecretKey(OptionName) ? u'*' : char16_t{0};
}

// ---- values ----

int64_t TDynOptionRecord::variableInt() const {
    // The value goes through bytes so that the record's kind decides the sign, not the variable's
    // C++ type. Example: an int8 holding -1 reads 255 in a dotIntU record and -1 in a dotIntS one.
    const auto width = static_cast<size_t>(binding_.Size());
    const uint64_t bits = binding_.LoadBits();
    const std::vector<uint8_t> bytes = LeBytes(bits, width);
    return ExtendBytes(bytes.data(), bytes.size(), ValueType == dotIntS);
}

int64_t TDynOptionRecord::overrideInt() const {
    // The width is the override's length; callers check IsIntegerLength first.
    return ExtendBytes(overrideData_.data(), overrideData_.size(), ValueType == dotIntS);
}

// Callers hold overrideLock_; this copies the override into the bound variable by kind.
void TDynOptionRecord::updateFromOverride() {
    const size_t len = overrideData_.size();
    switch (ValueType) {
        case dotIntU:
        case dotIntS:
            // An integer override of an unreadable length is ignored; otherwise StoreBits cuts it
            // to the variable's width.
            if (binding_.IsInteger() && IsIntegerLength(len))
                binding_.StoreBits(static_cast<uint64_t>(overrideInt()));
            break;
        case dotFloat:
            if (const std::optional<double> d = FloatFromBytes(overrideData_)) binding_.StoreFloat(*d);
            break;
        case dotBoolean:
            // Same width copies; otherwise a 1-byte variable takes 0/1 and a 4-byte one 0/-1.
            if (binding_.Size() == 4 && len == 4)
                binding_.StoreBits(static_cast<uint64_t>(ExtendBytes(overrideData_.data(), 4, false)));
            else if (binding_.Size() == 4)
                binding_.StoreBits(AnyNonZero(overrideData_) ? ~uint64_t{0} : 0);
            else
                binding_.StoreBits(AnyNonZero(overrideData_) ? 1 : 0);
            break;
        case dotStr:
            // A string override is read up to its first zero unit, or to the end when it has none.
            binding_.StoreString(TextOfUtf16Block(overrideData_));
            break;
        case dotBin:
            binding_.StoreBinary(overrideData_);
            break;
        default:
            break;
    }
}

// Each read uses the variable's current value as the default, so a missing key leaves the variable
// as it is.
void TDynOptionRecord::updateFromStore() {
    if (opt_ == nullptr) return;
    switch (ValueType) {
        case dotIntU:
        case dotIntS:
            if (binding_.IsInteger())
                binding_.StoreBits(static_cast<uint64_t>(opt_->Getinteger(OptionName, variableInt())));
            break;
        case dotFloat:
            if (binding_.IsFloat()) binding_.StoreFloat(opt_->getflodef(OptionName, binding_.LoadFloat()));
            break;
        case dotBoolean:
            // Booleans are written only when stored; true becomes all ones (-1) in a 4-byte
            // variable and 1 otherwise.
            if (binding_.Bound() && storeHasValue()) {
                const bool v = opt_->getBoolean(OptionName);
                binding_.StoreBits(v ? (binding_.Size() == 4 ? ~uint64_t{0} : 1) : 0);
            }
            break;
        case dotStr:
            if (binding_.IsString()) binding_.StoreString(opt_->GetString(OptionName, binding_.LoadString()));
            break;
        case dotBin:
            if (binding_.IsBinary() && storeHasValue()) binding_.StoreBinary(opt_->getbinary(OptionName));
            break;
        default:
            break;
    }
}

// Pushes the override if one is in force, otherwise the stored value, into the bound variable; an
// unbound record has nothing to update.
void TDynOptionRecord::UpdatePtrValue() {
    if (!binding_.Bound()) return;
    std::lock_guard lock(overrideLock_);
    if (isOverriden())
        updateFromOverride();
    else
        updateFromStore();
}

std::string TDynOptionRecord::formatFloat(double v) const {
    // A fixed digit count wins; otherwise a 4-byte variable gets the shortest single text, so 0.1f
    // does not show its double expansion.
    if (FloatDigits != 0) return FixedText(v, FloatDigits);
    if (ssValueSize == 4) return ShortestSingleText(static_cast<float>(v));
    return FloatToText(v);
}

// Callers hold overrideLock_.
std::string TDynOptionRecord::textOfOverride(bool escaped) const {
    switch (ValueType) {
        case dotIntU:
        case dotIntS: {
            if (!IsIntegerLength(overrideData_.size())) return {};
            const int64_t v = overrideInt();
            return ValueType == dotIntU ? std::to_string(static_cast<uint64_t>(v)) : std::to_string(v);
        }
        case dotStr: {
            // Fewer than 2 bytes is not a whole UTF-16 unit, so the text is empty.
            if (overrideData_.size() < 2) return {};
            const std::string text = TextOfUtf16Block(overrideData_);
            return EscapeIfFlag(text, escaped);
        }
        case dotFloat: {
            if (overrideData_.size() == 4) {
                float f = 0;
                std::memcpy(&f, overrideData_.data(), 4);
                // A 4-byte override is formatted as a single whatever the width of the variable.
                return FloatDigits != 0 ? FixedText(static_cast<double>(f), FloatDigits)
                                        : ShortestSingleText(f);
            }
            const std::optional<double> d = FloatFromBytes(overrideData_);
            return d ? formatFloat(*d) : std::string();
        }
        case dotBoolean:
            // Shown like the stored text, so an overridden "false" does not read as checked.
            return AnyNonZero(overrideData_) ? "-1" : "0";
        default:
            return {};
    }
}

std::string TDynOptionRecord::ValueAsString(TDorEdit edit, bool useEscapes) {
    {
        std::lock_guard lock(overrideLock_);
        // The override is checked before OnGetProc runs, and again after the lock is taken back,
        // since one may be set in between.
        if (isOverriden()) return textOfOverride(useEscapes);
    }
    // User code runs outside the override lock.
    if (OnGetProc) return OnGetProc(edit, *this);
    if (opt_ == nullptr) return {};

    std::lock_guard lock(overrideLock_);
    if (isOverriden()) return textOfOverride(useEscapes);
    switch (ValueType) {
        case dotIntU:
        case dotIntS:
            if (binding_.IsInteger()) {
                // The variable is refreshed first, so the text is the stored value as the variable
                // holds it. Example: 300 stored for a 1-byte dotIntU variable reads "44".
                updateFromStore();
                const int64_t v = variableInt();
                return ValueType == dotIntU ? std::to_string(static_cast<uint64_t>(v)) : std::to_string(v);
            }
            break;
        case dotFloat:
            if (binding_.IsFloat()) {
                updateFromStore();
                return formatFloat(binding_.LoadFloat());
            }
            // An unbound float reads the store only when it holds a value; otherwise the text is
            // empty.
            if (storeHasValue()) return formatFloat(opt_->getflo(OptionName));
            return {};
        case dotBoolean:
            updateFromStore();
            // Booleans show as "-1" or "0", the same form as overridden booleans.
            return opt_->getBoolean(OptionName) ? "-1" : "0";
        default:
            break;
    }
    // Strings, binaries and the other kinds show the stored string text, escaped when asked.
    return EscapeIfFlag(opt_->GetString(OptionName, ""), useEscapes);
}

std::string TDynOptionRecord::ValueAsStringAll() {
    // Produces display text: a selector's label replaces a matching number, then the checkbox
    // symbol, then the mask.
    std::string text = ValueAsString(nullptr, false);
    for (const TIntSelector& sel : IntSelectors)
        if (std::to_string(sel.Int) == text) {
            text = sel.str;
            break;
        }
    // Only "0" shows as unchecked; "-1" or any other text shows as checked.
    if (ValueType == dotBoolean) text = text == "0" ? "☐" : "☑";
    if (const char16_t mask = MaskChar(); mask != 0)
        text = Utf16ToUtf8(std::u16string(Utf8ToUtf16(text).size(), mask));
    return text;
}

bool TDynOptionRecord::ValueAsBool() {
    {
        std::lock_guard lock(overrideLock_);
        // An override gives true when any of its bytes is non-zero.
        if (isOverriden()) return AnyNonZero(overrideData_);
    }
    return opt_ != nullptr && opt_->getBoolean(OptionName);
}

bool TDynOptionRecord::SetValueAsString(std::string_view s, bool DoSignalOnChange, bool useEscapes,
                                        TDorEdit edit) {
    // Returns false when there is no store, when an override is in force, or when OnSetProc took
    // the text; true only after the store was written.
    if (opt_ == nullptr) return false;
    {
        std::unique_lock lock(overrideLock_);
        if (isOverriden()) return false;
        if (!OnSetProc) {
            switch (ValueType) {
                case dotIntU:
                case dotIntS: {
                    int64_t v = 0;
                    if (!TryParseInt64(s, v))
                        v = opt_->Getinteger(OptionName, binding_.IsInteger() ? variableInt() : 0);
                    opt_->setint(OptionName, v);
                    break;
                }
                case dotStr:
                    opt_->setstr(OptionName, UnescapeIfFlag(s, useEscapes));
                    break;
                case dotFloat: {
                    double v = 0;
                    if (!TryParseDouble(s, v)) v = opt_->getflodef(OptionName, binding_.LoadFloat());
                    opt_->setflo(OptionName, v);
                    break;
                }
                case dotBoolean: {
                    int64_t v = 0;
                    // Any parsed non-zero number means true, so "1" and "-1" both set the flag.
                    if (!TryParseInt64(s, v)) v = opt_->getBoolean(OptionName) ? 1 : 0;
                    opt_->setBoolean(OptionName, v != 0);
                    break;
                }
                default:
                    break;
            }
            // The bound variable is refreshed while the lock is still held, so it never lags
            // behind the store.
            updateFromStore();
        }
    }
    // OnSetProc runs outside the lock, is reached only when no override is in force, and does not
    // fire the change handler.
    if (OnSetProc) {
        OnSetProc(edit, *this, std::string(s));
        return false;
    }
    if (DoSignalOnChange) Changed();
    return true;
}

void TDynOptionRecord::SetValueFloat(bool DoSignalOnChange, double val) {
    // Nothing is written while an override is in force, and the change handler does not fire in
    // that case.
    if (opt_ == nullptr) return;
    {
        std::lock_guard lock(overrideLock_);
        if (isOverriden()) return;
        opt_->setflo(OptionName, val);
        updateFromStore();
    }
    if (DoSignalOnChange) Changed();
}

void TDynOptionRecord::SetValueAsBool(bool val, bool DoSignalOnChange) {
    if (opt_ == nullptr) return;
    {
        std::lock_guard lock(overrideLock_);
        if (isOverriden()) return;
        opt_->setBoolean(OptionName, val);
        updateFromStore();
    }
    if (DoSignalOnChange) Changed();
}

int32_t TDynOptionRecord::SelectorIndex() {
    // Non-integer kinds have no selectors.
    if (ValueType != dotIntU && ValueType != dotIntS) return -1;
    std::optional<int64_t> value;
    {
        std::lock_guard lock(overrideLock_);
        // The value comes from the override, then the bound variable after a store refresh, then
        // the store; with none, the result is -1.
        if (isOverriden()) {
            if (IsIntegerLength(overrideData_.size())) value = overrideInt();
        } else if (binding_.IsInteger()) {
            updateFromStore();
            value = variableInt();
        } else if (storeHasValue()) {
            value = opt_->getint(OptionName);
        }
    }
    if (!value) return -1;
    // A linear search where the first matching selector wins when values repeat.
    for (size_t i = 0; i < IntSelectors.size(); ++i)
        if (IntSelectors[i].Int == *value) return static_cast<int32_t>(i);
    return -1;
}

void TDynOptionRecord::ChooseSelector(int32_t index, bool DoSignalOnChange) {
    // An index out of range writes nothing, yet the change handler still fires when asked.
    if (opt_ != nullptr && index >= 0 && static_cast<size_t>(index) < IntSelectors.size()) {
        std::lock_guard lock(overrideLock_);
        if (!isOverriden()) {
            opt_->setint(OptionName, IntSelectors[static_cast<size_t>(index)].Int);
            updateFromStore();
        }
    }
    if (DoSignalOnChange) Changed();
}

std::string TDynOptionRecord::GetTablevalue(int32_t col, int32_t row) {
    // Exceptions from the table procs are logged and swallowed; a failed read gives empty text.
    if (!TableGetDataProc) return {};
    try {
        return TableGetDataProc(*this, col, row);
    } catch (const std::exception& e) {
        ReportSwallowed(*this, "table cell reader", e.what());
    } catch (...) {
        ReportSwallowed(*this, "table cell reader", "unknown exception");
    }
    return {};
}

void TDynOptionRecord::SetTablevalue(int32_t col, int32_t row, const std::string& text) {
    if (!TableSetDataProc) return;
    try {
        TableSetDataProc(*this, col, row, text);
    } catch (const std::exception& e) {
        ReportSwallowed(*this, "table cell writer", e.what());
    } catch (...) {
        ReportSwallowed(*this, "table cell writer", "unknown exception");
    }
}

void TDynOptionRecord::Changed() {
    // Exceptions from the handler are logged and not passed on.
    if (!FOnChangeEvent) return;
    try {
        FOnChangeEvent(*this);
    } catch (const std::exception& e) {
        ReportSwallowed(*this, "change handler", e.what());
    } catch (...) {
        ReportSwallowed(*this, "change handler", "unknown exception");
    }
}

void TDynOptionRecord::PressButton(size_t index) {
    // An index out of range or an empty handler does nothing.
    if (index >= AdditionalButtons.size() || !AdditionalButtons[index].Evtn) return;
    try {
        AdditionalButtons[index].Evtn(*this);
    } catch (const std::exception& e) {
        ReportSwallowed(*this, "button handler", e.what());
    } catch (...) {
        ReportSwallowed(*this, "button handler", "unknown exception");
    }
}

// ---- overrides ----

void TDynOptionRecord::OverrideSetData(const void* data, int32_t size) {
    std::lock_guard lock(overrideLock_);
    // The flag is dropped while the data is replaced and raised again only for non-empty data. A
    // null pointer or a size of zero or less clears the override.
    const bool was = isOverriden();
    overriden_.store(false, std::memory_order_release);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes != nullptr && size > 0)
        overrideData_.assign(bytes, bytes + size);
    else
        overrideData_.clear();
    if (!overrideData_.empty()) overriden_.store(true, std::memory_order_release);
    // An empty override ends one in force; the variable then goes back to the live value.
    if (was || isOverriden()) UpdatePtrValue();
}

void TDynOptionRecord::OverrideSet(const TDORExtension& rec) {
    OverrideSetData(rec.optData.data(),
                    static_cast<int32_t>(std::min<size_t>(rec.optData.size(), INT32_MAX)));
}

void TDynOptionRecord::OverrideSetStr(std::string_view s) {
    // Only string records take this; the text is stored as UTF-16LE without a terminator, so
    // readers take it up to the end.
    if (ValueType != dotStr) return;
    const std::vector<uint8_t> bytes = Utf8ToUtf16LeBytes(s);
    OverrideSetData(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TDynOptionRecord::Override_reset() {
    std::lock_guard lock(overrideLock_);
    if (!isOverriden()) return;
    overriden_.store(false, std::memory_order_release);
    overrideData_.clear();
    // The buffer is released and not just emptied.
    overrideData_.shrink_to_fit();
    UpdatePtrValue();
}

std::vector<uint8_t> TDynOptionRecord::OverrideData() const {
    std::lock_guard lock(overrideLock_);
    // A copy is returned under the lock; it is empty when no override is in force.
    return isOverriden() ? overrideData_ : std::vector<uint8_t>();
}

std::string TDynOptionRecord::EscapeIfFlag(std::string_view s, bool flag) const {
    // Escaping needs both the caller's flag and the record's own support flag.
    return flag && escapesSupportflg ? EscapeOptionText(s) : std::string(s);
}

std::string TDynOptionRecord::UnescapeIfFlag(std::string_view s, bool flag) const {
    return flag && escapesSupportflg ? UnescapeOptionText(s) : std::string(s);
}

}  // namespace qm
