// Option descriptors `TDynOptionRecord`: how a setting is shown, edited, bound to a program variable
// and overridden by a flight's snapshot (`TDORExtension`, `TDORExtensionS`).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "meteocore/config/Options.h"

namespace qm {

class TDynOptionRecord;
struct TDorTreeNode;

// Value kinds of a descriptor; the numbers are stored in flight snapshots.
enum TDynOptType : uint8_t {
    dotIntU = 0,
    dotIntS = 1,
    dotStr = 2,
    dotBin = 3,
    dotFloat = 4,
    dotBoolean = 5,
    dotTable = 6,
    dotButton = 7,
};

// "intu", "ints", "str", "bin", "float", "bool", "table", "btn"; "" for an unknown kind.
std::string_view DynOptTypeShortName(TDynOptType t);

// A string or byte value shared between the interface, which writes it, and worker threads, which
// copy it out. Readers never see a half-written value.
template <typename T>
class TLockedValue {
  public:
    TLockedValue() = default;
    explicit TLockedValue(T v) : value_(std::move(v)) {}
    TLockedValue(const TLockedValue&) = delete;
    TLockedValue& operator=(const TLockedValue&) = delete;

    T get() const {
        std::lock_guard lock(m_);
        return value_;
    }
    void set(T v) {
        std::lock_guard lock(m_);
        value_ = std::move(v);
    }

  private:
    mutable std::mutex m_;
    T value_{};
};

// The bound variable of a `dotStr` (UTF-8 text) and of a `dotBin` descriptor.
using TBoundString = TLockedValue<std::string>;
using TBoundBinary = TLockedValue<std::vector<uint8_t>>;

// The program variable a descriptor keeps up to date (`ssValuePtr`). Worker threads read the variable
// while the interface stores into it, so numbers are atomics of the declared width and texts/bytes
// are locked holders. The width is what `ssValueSize` reports:
//   dotIntU, dotIntS  any std::atomic integer of 1, 2, 4 or 8 bytes (the kind decides how a value is
//                     extended, not the signedness of the C++ type)
//   dotFloat          std::atomic<float> (4) or std::atomic<double> (8)
//   dotBoolean        std::atomic<bool> or std::atomic<uint8_t>/<int8_t> (1 byte, 0/1), or
//                     std::atomic<int32_t>/<uint32_t> (4 bytes, 0/-1)
//   dotStr, dotBin    TBoundString, TBoundBinary (reported as the size of a pointer)
//   dotTable, dotButton  none
// The variable must outlive the descriptor.
class TDorBinding {
  public:
    TDorBinding() = default;
    // Implicit, so a variable binds wherever a TDorBinding is expected.
    TDorBinding(std::atomic<int8_t>& v) : p_(&v) {}
    TDorBinding(std::atomic<uint8_t>& v) : p_(&v) {}
    TDorBinding(std::atomic<int16_t>& v) : p_(&v) {}
    TDorBinding(std::atomic<uint16_t>& v) : p_(&v) {}
    TDorBinding(std::atomic<int32_t>& v) : p_(&v) {}
    TDorBinding(std::atomic<uint32_t>& v) : p_(&v) {}
    TDorBinding(std::atomic<int64_t>& v) : p_(&v) {}
    TDorBinding(std::atomic<uint64_t>& v) : p_(&v) {}
    TDorBinding(std::atomic<float>& v) : p_(&v) {}
    TDorBinding(std::atomic<double>& v) : p_(&v) {}
    TDorBinding(std::atomic<bool>& v) : p_(&v) {}
    TDorBinding(TBoundString& v) : p_(&v) {}
    TDorBinding(TBoundBinary& v) : p_(&v) {}

    bool Bound() const { return p_.index() != 0; }
    // Width of the variable in bytes; 0 when none is bound.
    int32_t Size() const;
    bool IsInteger() const;  // any of the integer atomics (not bool)
    bool IsFloat() const;
    bool IsBool() const;
    bool IsString() const { return std::holds_alternative<TBoundString*>(p_); }
    bool IsBinary() const { return std::holds_alternative<TBoundBinary*>(p_); }

    // The low Size() bytes of an integer or Boolean variable, zero-extended.
    uint64_t LoadBits() const;
    // Stores the low Size() bytes of bits into an integer or Boolean variable.
    void StoreBits(uint64_t bits) const;
    double LoadFloat() const;
    void StoreFloat(double v) const;
    std::string LoadString() const;
    void StoreString(std::string v) const;
    std::vector<uint8_t> LoadBinary() const;
    void StoreBinary(std::vector<uint8_t> v) const;

  private:
    std::variant<std::monostate, std::atomic<int8_t>*, std::atomic<uint8_t>*, std::atomic<int16_t>*,
                 std::atomic<uint16_t>*, std::atomic<int32_t>*, std::atomic<uint32_t>*, std::atomic<int64_t>*,
                 std::atomic<uint64_t>*, std::atomic<float>*, std::atomic<double>*, std::atomic<bool>*,
                 TBoundString*, TBoundBinary*>
        p_;
};

// A flight snapshot names options by at most this many UTF-16 units (a 128-unit field with its zero).
inline constexpr size_t kDorExtensionNameUnits = 127;

// One option value carried by a flight: kind, value bytes and option name.
//   integers   little-endian, 1, 2, 4 or 8 bytes
//   dotStr     UTF-16LE text without terminator
//   dotBin     the bytes
//   dotFloat   IEEE single (4 bytes) or double (8 bytes)
//   dotBoolean 1 byte 0/1, or 4 bytes 0/-1
struct TDORExtension {
    TDynOptType optType = dotIntU;
    std::vector<uint8_t> optData;
    std::string Name;  // UTF-8 form of the option name, at most kDorExtensionNameUnits UTF-16 units

    uint32_t optDlen() const { return static_cast<uint32_t>(optData.size()); }
    // The value as text: integers by kind and length, a dotStr its text, floats by length 4 or 8 in the
    // shortest form, booleans "1"/"0"; "" for a length that fits no reading and for other kinds.
    std::string AsString() const;
    // The value as a number (booleans 1/0, a dotStr parsed, 0 when it is not a number).
    double AsDouble() const;
};

// The snapshot of a flight: one item per exportable option.
struct TDORExtensionS {
    std::vector<TDORExtension> Items;
    uint32_t Count() const { return static_cast<uint32_t>(Items.size()); }
};

// The name cut to kDorExtensionNameUnits UTF-16 units (never splitting a surrogate pair).
std::string DorExtensionName(std::string_view optionName);

// An integer option's named value.
struct TIntSelector {
    int32_t Int = 0;  // `int` is a keyword
    std::string str;
};

// The editor widget the interface passes through to OnGetProc/OnSetProc untouched (its QLineEdit);
// null when the call does not come from an editor.
using TDorEdit = void*;

using TDorEvent = std::function<void(TDynOptionRecord&)>;
struct TDorButton {
    std::string Captions;
    TDorEvent Evtn;
};
using TDorTableGetDataProc = std::function<std::string(TDynOptionRecord&, int32_t col, int32_t row)>;
using TDorTableSetDataProc =
    std::function<void(TDynOptionRecord&, int32_t col, int32_t row, const std::string& text)>;
using TDorGetProc = std::function<std::string(TDorEdit edit, TDynOptionRecord&)>;
using TDorSetProc = std::function<void(TDorEdit edit, TDynOptionRecord&, const std::string& text)>;

// `EFlags` bit 0: the value is edited in a multi-line memo.
inline constexpr uint32_t kDorEditMemo = 1;

// The handler calls of one descriptor that run outside the descriptor list lock (DorEditThenNotify,
// DorPressButton), by thread. Shared with those calls, so it outlives a descriptor its own handler frees.
struct TDorHandlerGate {
    std::mutex m;
    std::condition_variable done;
    std::vector<std::thread::id> running;
};

// Escaping for editors: CR "\r", LF "\n", tab "\t", backslash "\\".
std::string EscapeOptionText(std::string_view s);
// The reverse; a backslash before any other character, or at the end, stays a backslash.
std::string UnescapeOptionText(std::string_view s);
// The text after the first "|": what precedes it is an ordering label that only sorts. Without a "|",
// or with "|" as the first character, the whole text.
std::string_view WithoutOrderingLabel(std::string_view s);

// One setting as the rest of the system declares it. Build it with Create, then configure it with the
// fluent setters before other threads see it (the setters are not locked); after that, values are
// read and stored through the locked operations below. Registered with its store from Create until
// destruction (or SetToOptions(nullptr)); a store freed first detaches it.
//
// Lock order: the store's descriptor list lock, then a descriptor's override lock, then the store's
// table lock. Do not call descriptor operations while holding the table lock. Change and button
// handlers may take any lock and ask the operator, so they are never called under the list lock:
// editors go through DorEditThenNotify and DorPressButton (OptionDescriptorList.h).
//
// Password descriptors (SetPwdChar) make their key a secret of the store: the value is held
// protected, masked in ValueAsStringAll and in the XML export, and never put into a flight snapshot.
class TDynOptionRecord {
  public:
    // Fills the fields, sets fixed rows/columns to 1 and registers with `store`. When the store holds
    // no value for OptionName and a number or Boolean variable is bound, the variable's current value
    // becomes the stored default (dotIntU zero-extended, dotIntS sign-extended, floats by width,
    // Booleans as non-zero). Call UpdatePtrValue afterwards to load the stored value into the variable.
    // Throws std::invalid_argument when the variable does not suit the kind. The store is the
    // process-wide one unless another (or none) is given.
    TDynOptionRecord(std::string PositionKey, TDynOptType ValueType, TDorBinding ssValuePtr, void* Owner,
                     std::string OptionName, std::string caption, std::string GroupName, TOptions* store);
    static std::unique_ptr<TDynOptionRecord> Create(std::string PositionKey, TDynOptType ValueType,
                                                    TDorBinding ssValuePtr, void* Owner,
                                                    std::string OptionName, std::string caption,
                                                    std::string GroupName, TOptions* store);
    // Unregisters from the store, then waits for its handlers still running on other threads outside
    // the list lock (a handler may free its own descriptor).
    ~TDynOptionRecord();
    TDynOptionRecord(const TDynOptionRecord&) = delete;
    TDynOptionRecord& operator=(const TDynOptionRecord&) = delete;

    // ---- fluent configuration ----
    // Stores s as a String when the store has no value for the key.
    TDynOptionRecord& DefaultStrVal(std::string_view s);
    TDynOptionRecord& AddIntSelector(int32_t val, std::string text);
    TDynOptionRecord& AddButton(std::string caption, TDorEvent handler);
    TDynOptionRecord& SetOnChange(TDorEvent handler);
    TDynOptionRecord& SetOnGetValue(TDorGetProc proc);
    TDynOptionRecord& SetOnSetValue(TDorSetProc proc);
    // A non-zero character also registers OptionName as a secret key of the store.
    TDynOptionRecord& SetPwdChar(char16_t ch);
    TDynOptionRecord& EditFlags(uint32_t flags);
    TDynOptionRecord& EditMemoSize(uint32_t px);
    TDynOptionRecord& EscapesSupport(bool flag);
    TDynOptionRecord& SetEditMask(std::string mask);
    TDynOptionRecord& SetExportableInDataSet(bool flag);
    // false leaves the descriptor out of the XML export.
    TDynOptionRecord& SetXmlExportable(bool flag);
    TDynOptionRecord& SetFloatDigitsAfterPoint(uint32_t n);
    TDynOptionRecord& SetTableSizes(int32_t rows, int32_t cols);
    TDynOptionRecord& SetTableFixes(int32_t fixedRows, int32_t fixedCols);
    TDynOptionRecord& SetTableGetDataProc(TDorTableGetDataProc proc);
    TDynOptionRecord& SetTableSetDataProc(TDorTableSetDataProc proc);

    // Moves the registration to `store` (none when null).
    void SetToOptions(TOptions* store);

    // ---- values ----
    // Copies the effective value into the bound variable: the override when one is in force, else the
    // stored value with the variable's current value as the default.
    void UpdatePtrValue();
    // The value as text. Overridden: integers from the override bytes (lengths 1, 2, 4, 8), a dotStr
    // its text, a float formatted as below, a Boolean "-1"/"0", other kinds "". Else OnGetProc's text
    // when set. Else by kind: integers with a variable refresh it and give its value cut to its width;
    // floats give FloatDigits fixed digits (shortest text when 0) with the workstation's separator;
    // Booleans "-1"/"0"; everything else the stored text (root token expanded). useEscapes escapes a
    // text only where escapesSupportflg is set.
    std::string ValueAsString(TDorEdit edit, bool useEscapes);
    // The text of lists and search results: selector text for a matching value, "☑"/"☐" for
    // Booleans, every character masked for passwords and secrets.
    std::string ValueAsStringAll();
    bool ValueAsBool();
    // Stores edited text; ignored while overridden. Unparsable numbers keep the stored value. True when
    // the descriptor stored the value itself (not overridden, no OnSetProc): the change handler is due.
    bool SetValueAsString(std::string_view s, bool DoSignalOnChange, bool useEscapes,
                          TDorEdit edit = nullptr);
    void SetValueFloat(bool DoSignalOnChange, double val);
    // Position in IntSelectors of the current integer value, -1 when none matches.
    int32_t SelectorIndex();
    // The selector list's choice: stores the selector's integer (not while overridden or out of
    // range), refreshes the variable, then calls Changed when asked.
    void ChooseSelector(int32_t index, bool DoSignalOnChange = true);
    // The check box's click: stores the state (not while overridden), refreshes, Changed when asked.
    void SetValueAsBool(bool val, bool DoSignalOnChange);

    // Table cells through the table procedures; their exceptions are swallowed.
    std::string GetTablevalue(int32_t col, int32_t row);
    void SetTablevalue(int32_t col, int32_t row, const std::string& text);
    // Calls the change handler; its exceptions are swallowed.
    void Changed();
    // Calls the handler of AdditionalButtons[index] (none out of range); its exceptions are swallowed.
    void PressButton(size_t index);

    // ---- flight snapshot overrides ----
    void OverrideSet(const TDORExtension& rec);
    void OverrideSetData(const void* data, int32_t size);
    // Only for dotStr: the text as UTF-16LE override bytes.
    void OverrideSetStr(std::string_view s);
    void Override_reset();
    bool isOverriden() const { return overriden_.load(std::memory_order_acquire); }
    // The override bytes (empty when none is in force).
    std::vector<uint8_t> OverrideData() const;

    std::string EscapeIfFlag(std::string_view s, bool flag) const;
    std::string UnescapeIfFlag(std::string_view s, bool flag) const;

    // ---- read access ----
    std::string_view captionWOL() const { return WithoutOrderingLabel(caption); }
    std::string_view GroupNameWOL() const { return WithoutOrderingLabel(GroupName); }
    // True for a password descriptor or a key the store keeps secret.
    bool IsSecret() const;
    // The character that hides the value: PWDChar, '*' for another secret key, 0 for none.
    char16_t MaskChar() const;
    TOptions* opt() const { return opt_; }
    const TDorBinding& ssValuePtr() const { return binding_; }

    // ---- declared fields (read-only once configured) ----
    TDorEvent FOnChangeEvent;
    const TDorTreeNode* TN = nullptr;  // set by the settings tree builder
    std::string PositionKey;
    std::string GroupName;
    std::string OptionName;
    void* Owner = nullptr;
    TDynOptType ValueType = dotIntU;
    int32_t ssValueSize = 0;
    uint32_t FloatDigits = 0;
    std::string caption;
    char16_t PWDChar = 0;
    uint32_t EFlags = 0;
    uint32_t MemoSize = 0;
    bool FExportable = false;
    bool SkipXmlExport = false;
    bool escapesSupportflg = false;
    std::vector<TDorButton> AdditionalButtons;
    std::string EditMask;
    int32_t TableRowsCount = 0;
    int32_t TableColumnsCount = 0;
    int32_t TableFixedRowsCount = 1;
    int32_t TableFixedColumnsCount = 1;
    TDorTableGetDataProc TableGetDataProc;
    TDorTableSetDataProc TableSetDataProc;
    std::vector<TIntSelector> IntSelectors;
    TDorGetProc OnGetProc;
    TDorSetProc OnSetProc;

  private:
    friend class TOptionDescriptorList;

    std::string textOfOverride(bool escaped) const;
    std::string formatFloat(double v) const;
    bool storeHasValue() const;
    void writeDefaultFromVariable();
    // The variable's value as a 64-bit integer, extended by kind.
    int64_t variableInt() const;
    int64_t overrideInt() const;
    void updateFromOverride();
    void updateFromStore();

    TDorBinding binding_;
    TOptions* opt_ = nullptr;
    // The override lock, taken by override, refresh and store operations; UpdatePtrValue runs inside
    // OverrideSet, so it is re-entrant.
    mutable std::recursive_mutex overrideLock_;
    std::vector<uint8_t> overrideData_;
    std::atomic<bool> overriden_{false};
    std::shared_ptr<TDorHandlerGate> handlerGate_ = std::make_shared<TDorHandlerGate>();
};

}  // namespace qm
