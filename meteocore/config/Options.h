// The options store `TOptions`: the persistent key/value table of every setting, with typed access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/config/OptionsFile.h"
#include "meteocore/config/SecretBox.h"
#include "meteocore/runtime/TrackedLock.h"

namespace qm {

// Lock ids passed to the table lock, so the lock trace tells which operation holds it.
inline constexpr int kLockOptionsRead = 60;      // typed getters, record look-ups
inline constexpr int kLockOptionsWrite = 61;     // setters
inline constexpr int kLockOptionsDelete = 62;    // DeleteOptionsContainKey, DeleteOptRecord
inline constexpr int kLockOptionsLoad = 63;      // loading config.dat or its backup
inline constexpr int kLockOptionsSave = 64;      // Resaveoptions (held while the file is written)
inline constexpr int kLockOptionsDefaults = 65;  // CheckAndSetDefaultOptions
inline constexpr int kLockOptionsSecrets = 66;   // RegisterSecretKey, IsSecretKey, protecting plain values
inline constexpr int kLockOptionsList = 67;      // ForEachRecord, RecordCount
// Lock ids of the descriptor list lock (its own lock, taken before the table lock).
inline constexpr int kLockDorList = 70;      // DorLock callers (settings window, editors)
inline constexpr int kLockDorRegister = 71;  // AddDor, RemoveDor, DorCount, DorGet, DorContains
inline constexpr int kLockDorSearch = 72;    // BeginSearchOption
inline constexpr int kLockDorSnapshot = 73;  // DorExtensionsOverrideMake, DorExtensionsOverrideSet
inline constexpr int kLockDorExport = 74;    // XMLExchange_Export
inline constexpr int kLockDorTree = 75;      // building and dropping the settings tree

// Stored path values name the data root through this token, so a file does not depend on where the
// program lives. The text keeps the backslash that existing files carry; it expands to the data root
// with a trailing "/".
inline constexpr std::string_view kRootToken = "%QMETROOT%\\";

// A window rectangle as the options keep it: "left,top,width,height".
struct TOptRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const TOptRect&) const = default;
};

// The record table: records in table order (sorted by key after a load, later keys appended) and the
// re-entrant lock every operation holds.
struct TCOptionsREcords {
    TTrackedSection cs;
    std::vector<TCOptionsRecord> Records;

    size_t Count() const { return Records.size(); }
};

class TDynOptionRecord;
class TOptionDescriptorList;
struct TDORExtensionS;
struct TDorTreeNode;

// Reads never add records: a key that was never set reads its default and is not written.
// A value that fits no reading (Binary, or a length that does not match its type code) reads the
// default. Secret values are neither folded into nor expanded from the root token.
class TOptions {
  public:
    // Loads appRoot/"qmetsysdata"/"config.dat" (or its ".bak"), then runs CheckAndSetDefaultOptions.
    // `secrets` may be null: secret values then cannot be set and protected ones read empty. A secret
    // setter that cannot protect its value stores nothing and logs the failure with the value masked.
    TOptions(std::string okey, std::filesystem::path appRoot, std::shared_ptr<ISecretBox> secrets);
    // Frees the descriptors and the records; does not save.
    ~TOptions();
    TOptions(const TOptions&) = delete;
    TOptions& operator=(const TOptions&) = delete;

    // Value as text (conversion table), Default when absent; the root token is expanded.
    std::string getstr(std::string_view Index) { return GetString(Index, ""); }
    std::string GetString(std::string_view ParamName, std::string_view Default);
    // Stores a String with every occurrence of the data root folded into the root token.
    void setstr(std::string_view Index, std::string_view Value);
    void SetString(std::string_view ParamName, std::string_view Value) { setstr(ParamName, Value); }

    int64_t getint(std::string_view Index) { return Getinteger(Index, 0); }
    int64_t Getinteger(std::string_view ParamName, int64_t Default);
    void setint(std::string_view Index, int64_t Value);
    void SetInteger(std::string_view ParamName, int64_t Value) { setint(ParamName, Value); }

    double getflo(std::string_view Index) { return getflodef(Index, 0.0); }
    double getflodef(std::string_view Index, double def);
    void setflo(std::string_view Index, double Value);

    bool getBoolean(std::string_view Index);
    // The Boolean value, Default when the key was never set.
    bool getBooleanDef(std::string_view Index, bool Default);
    void setBoolean(std::string_view Index, bool Value);

    // Copies min(size, data length) bytes of any stored value; returns the count, 0 when absent.
    int32_t getbinary(std::string_view name, void* bin, int32_t size);
    std::vector<uint8_t> getbinary(std::string_view name);
    void setbinary(std::string_view name, const void* bin, int32_t size);

    // The String value "left,top,width,height"; missing or non-numeric parts read 0.
    TOptRect getrect(std::string_view Index);
    void setrect(std::string_view Index, const TOptRect& Value);

    // Deletes every record whose name contains Key anywhere.
    void DeleteOptionsContainKey(std::string_view Key);
    // Deletes the record at a table position; out of range is ignored.
    void DeleteOptRecord(int64_t index);

    const std::filesystem::path& GetCfgPath() const { return FFileName; }
    const std::string& AppPath() const { return AppPathStr; }
    const std::string& Key() const { return key; }

    // Saves the table to GetCfgPath() atomically, the previous file becoming ".bak"; false (logged)
    // when the save failed, in which case the previous file stays in place.
    bool Resaveoptions();
    static std::string ortTypeToString(int id) { return qm::ortTypeToString(id); }
    // Repairs out-of-range values and drops obsolete option families; sets "OptionsVersion" to 5.
    void CheckAndSetDefaultOptions();

    // Secrets: the "Eth.SK." and "Eth.CPK." families and registered keys (password options).
    // Registering a key whose value is still plain protects it at once.
    void RegisterSecretKey(std::string_view key);
    bool IsSecretKey(std::string_view key);

    // The record of a key with its value in plain form (secrets opened), as readers by key see it.
    std::optional<TCOptionsRecord> FindRecord(std::string_view key);
    // Visits the records in table order with their stored bytes (a secret in its protected form),
    // under the table lock. The visitor must not change the store.
    void ForEachRecord(const std::function<void(const TCOptionsRecord&)>& visit);
    size_t RecordCount();

    // The table lock, for descriptor code that calls several operations as one step (re-entrant).
    TTrackedSection& TableLock() { return Records.cs; }

    // The data root folded into the root token, as setstr stores a path.
    std::string FoldRootPath(std::string_view text) const { return foldRoot(text); }

    // ---- the option descriptors (DynOptionRecord.h), kept in list order under their own lock ----
    // The list lock (re-entrant), for callers that walk the list or keep a descriptor across calls.
    void DorLock(int lockId = kLockDorList);
    void DorUnlock(int lockId = kLockDorList);
    int32_t DorCount();
    // The descriptor at a list position; null when out of range.
    TDynOptionRecord* DorGet(int32_t index);
    // True while the descriptor is registered here (editors check it under the list lock).
    bool DorContains(const TDynOptionRecord* d);
    // Registration, called by the descriptors themselves (SetToOptions).
    void AddDor(TDynOptionRecord* d);
    void RemoveDor(TDynOptionRecord* d);

    // Collects, in list order, the descriptors (buttons excepted) whose caption, group name or
    // ValueAsStringAll contains Text, all upper-cased (Latin and Cyrillic).
    void BeginSearchOption(std::string_view Text);
    // The last search's results; read them under the list lock.
    const std::vector<TDynOptionRecord*>& SearchResults() const;

    // Replaces the snapshot's items with the current values of the exportable descriptors. Passwords
    // and secret keys are never included, even when marked exportable: snapshots leave the machine.
    void DorExtensionsOverrideMake(TDORExtensionS& doe);
    // Null resets every override; otherwise each item overrides the first descriptor of its name
    // (items of no descriptor or of another kind are ignored, and so are passwords and secret keys).
    void DorExtensionsOverrideSet(const TDORExtensionS* doe);

    // Writes the settings export (SettingsXmlExport.h) of the descriptors on ParentNode and below
    // (all when null) and tells the operator "Saved." or "Error while saving file: …"; false on failure.
    bool XMLExchange_Export(const TDorTreeNode* ParentNode, const std::filesystem::path& FileName);

    // The list itself, for the settings tree and the export; hold the list lock while using it.
    TOptionDescriptorList& DorList() { return *DOR; }

  private:
    TCOptionsRecord* find(const std::u16string& name);
    // The plain (type, data) of a key; false when absent.
    bool readPlain(const std::u16string& name, uint8_t& type, std::vector<uint8_t>& data);
    // Replaces type and value (protecting a secret); throws when a secret cannot be protected.
    void store(const std::u16string& name, uint8_t type, std::vector<uint8_t> data);
    bool isSecretName(const std::u16string& name) const;
    // Protects a secret key's plain value in place; false when it stays plain.
    bool protectInPlace(TCOptionsRecord& rec);
    void protectPlainSecrets();
    std::vector<TCOptionsRecord> loadFile(const std::filesystem::path& file);
    void load();
    std::string expandRoot(std::string text) const;
    std::string foldRoot(std::string_view text) const;

    std::string key;
    std::string AppPathStr;
    std::filesystem::path FFileName;
    TCOptionsREcords Records;
    std::shared_ptr<ISecretBox> secrets_;
    std::set<std::u16string> secretKeys_;
    std::set<std::u16string> reportedUnreadable_;
    // Declared last so the descriptors go first: they refer to the records.
    std::unique_ptr<TOptionDescriptorList> DOR;
};

}  // namespace qm
