// The XML export of the settings (descriptor values and raw store entries), written with pugixml.
#include "meteocore/config/SettingsXmlExport.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <string_view>
#include <vector>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/OptionDescriptorList.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Prompt.h"

namespace qm {

namespace {

// Raw store entries written to opt-list on a whole export; their order here is their order in the
// file.
constexpr std::string_view kConnectionEntries[] = {"$rc.uid", "$rc.port", "$rc.addr", "$rc.aff", "$rc.uname"};
constexpr std::string_view kMailQueuePrefix = "smtp.queue";
// Written as the text of each raw entry whose key the store marks secret; the dlen attribute still
// gives the stored length.
constexpr const char* kSecretRawText = "******";

// Keeps the document well-formed whatever an option holds: invalid UTF-8 becomes U+FFFD and the
// characters XML 1.0 cannot carry are dropped.
std::string XmlSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    // pos moves forward only inside NextUtf8CodePoint, so a dropped character still advances the
    // loop.
    while (pos < text.size()) {
        const char32_t cp = NextUtf8CodePoint(text, pos);
        if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF) continue;
        AppendUtf8(out, cp);
    }
    return out;
}

// Both setters pass every value through XmlSafe, so no caller has to clean its text first.
void SetAttr(pugi::xml_node node, const char* name, std::string_view value) {
    node.append_attribute(name).set_value(XmlSafe(value).c_str());
}

void SetText(pugi::xml_node node, std::string_view value) {
    node.text().set(XmlSafe(value).c_str());
}

// Gives one mask character per UTF-16 unit of the text: with mask '*', "pä" becomes "**", and a
// single character outside the BMP also becomes "**" because it takes two units.
std::string Masked(std::string_view text, char16_t mask) {
    return Utf16ToUtf8(std::u16string(Utf8ToUtf16(text).size(), mask));
}

// Two upper-case digits and a blank per byte, trailing blank included: {0x0A, 0xFF} gives "0A FF
// ", and an empty vector gives "".
std::string HexBytes(const std::vector<uint8_t>& data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(3 * data.size());
    for (const uint8_t b : data) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
        out += ' ';
    }
    return out;
}

// The text of a raw record as the export shows it (the root token stays as stored).
std::string RawValueText(const TCOptionsRecord& rec) {
    const std::vector<uint8_t>& d = rec.Data;
    switch (rec.type) {
        case ortString:
            return Utf16LeBytesToUtf8(d);
        case ortOrdinal:
        case ortFloat: {
            // Numbers are read as 8 little-endian bytes whatever the host order; any other length
            // falls back to hex.
            if (d.size() != 8) return HexBytes(d);
            uint64_t u = 0;
            // Example: bytes 2A 00 00 00 00 00 00 00 give u = 42, and eight FF bytes give -1 as an
            // ordinal.
            for (size_t i = 0; i < 8; ++i) u |= static_cast<uint64_t>(d[i]) << (8 * i);
            if (rec.type == ortOrdinal) return std::to_string(static_cast<int64_t>(u));
            double v = 0;
            // The bits are copied, not converted, so the stored bit pattern is exactly the double
            // that is shown.
            std::memcpy(&v, &u, sizeof v);
            return FloatToText(v);
        }
        case ortFlag:
            // Only the first byte counts: nonzero gives "-1" and zero gives "0"; an empty flag
            // gives the empty hex text.
            return d.empty() ? HexBytes(d) : (d[0] != 0 ? "-1" : "0");
        default:
            return HexBytes(d);
    }
}

void AppendRawEntry(TOptions& opt, pugi::xml_node list, std::string_view key) {
    pugi::xml_node el = list.append_child("opt-element");
    SetAttr(el, "name", key);
    std::optional<TCOptionsRecord> rec = opt.FindRecord(key);
    // A missing key and an empty value are written alike except for dtype, which is ortNone's code
    // when the key is missing.
    if (!rec || rec->Data.empty()) {
        SetAttr(el, "dtype", std::to_string(rec ? rec->type : ortNone));
        SetAttr(el, "dlen", "0");
        SetText(el, "NULL DATA");
        return;
    }
    SetAttr(el, "dtype", std::to_string(rec->type));
    SetAttr(el, "dlen", std::to_string(rec->Data.size()));
    // The secret check goes by key, not by record type, and it comes before any decoding, so a
    // secret's bytes are never turned into text.
    if (opt.IsSecretKey(key))
        SetText(el, kSecretRawText);
    else
        SetText(el, RawValueText(*rec));
    // rec is a local copy returned by value; wiping it keeps the raw bytes, secret ones included,
    // from staying behind in freed memory.
    sodium_memzero(rec->Data.data(), rec->Data.size());
}

void AppendDescriptor(TOptions& opt, pugi::xml_node list, TDynOptionRecord& d) {
    pugi::xml_node el = list.append_child("dor-element");
    SetAttr(el, "dor-caption", d.captionWOL());
    SetAttr(el, "dor-grp", d.GroupNameWOL());
    SetAttr(el, "dor-path", d.PositionKey);
    SetText(el.append_child("id"), d.OptionName);
    pugi::xml_node data = el.append_child("data");
    SetAttr(data, "dor-dtype", DynOptTypeShortName(d.ValueType));

    // Types ordered before dotTable get their value as element text; types after it get only the
    // dor-dtype attribute.
    if (d.ValueType < dotTable) {
        const char16_t mask = d.MaskChar();
        // FoldRootPath runs before masking, so the number of mask characters follows the folded
        // text.
        const std::string value = opt.FoldRootPath(d.ValueAsString(nullptr, false));
        SetText(data, mask != 0 ? Masked(value, mask) : value);
        // raw-str is considered only for unmasked strings, so a masked value never gets a second
        // form.
        if (d.ValueType == dotStr && mask == 0) {
            const std::optional<TCOptionsRecord> rec = opt.FindRecord(d.OptionName);
            if (rec && rec->type == ortString) {
                const std::string raw = opt.FoldRootPath(Utf16LeBytesToUtf8(rec->Data));
                // Both sides are folded the same way, so a difference in the data root alone never
                // produces raw-str.
                if (raw != value) SetAttr(data, "raw-str", raw);
            }
        }
    } else if (d.ValueType == dotTable) {
        SetAttr(data, "rows", std::to_string(d.TableRowsCount));
        SetAttr(data, "columns", std::to_string(d.TableColumnsCount));
        // Columns run outermost: a 2x2 table writes (c0,r0), (c0,r1), (c1,r0), (c1,r1).
        for (int32_t col = 0; col < d.TableColumnsCount; ++col)
            for (int32_t row = 0; row < d.TableRowsCount; ++row) {
                pugi::xml_node cell = data.append_child("cell");
                SetAttr(cell, "col", std::to_string(col));
                SetAttr(cell, "row", std::to_string(row));
                SetText(cell, d.GetTablevalue(col, row));
            }
    }
}

}  // namespace

std::string BuildSettingsXml(TOptions& opt, const TDorTreeNode* ParentNode) {
    pugi::xml_document doc;
    // Parsing a skeleton with parse_declaration keeps the declaration as a node, so save writes it
    // at the top of the file.
    doc.load_string("<?xml version=\"1.0\" encoding=\"utf-8\" ?><root></root>",
                    pugi::parse_default | pugi::parse_declaration);
    pugi::xml_node root = doc.child("root");
    root.append_child("export-version").text().set("1.0");
    pugi::xml_node dorList = root.append_child("dor-list");

    bool mailHostExported = false;
    {
        // The lock covers only the walk over the descriptor list and is released before any raw
        // entry is read.
        TDorListLock lock(opt, kLockDorExport);
        for (TDynOptionRecord* d : opt.DorList().Items) {
            if (d->SkipXmlExport) continue;
            // Descriptors with no tree node pass this filter and are exported even for a subtree.
            if (ParentNode != nullptr && d->TN != nullptr && !d->TN->IsAtOrBelow(ParentNode)) continue;
            AppendDescriptor(opt, dorList, *d);
            // Queue keys are added only when the mail host descriptor itself got past the filters
            // above.
            if (d->OptionName == kMailSenderHostOption) mailHostExported = true;
        }
    }

    pugi::xml_node optList = root.append_child("opt-list");
    // Connection entries belong only to a whole export; a subtree export never writes them.
    if (ParentNode == nullptr)
        for (const std::string_view key : kConnectionEntries) AppendRawEntry(opt, optList, key);
    if (mailHostExported) {
        // Keys are gathered first and looked up after the walk, so FindRecord is never called from
        // inside the ForEachRecord callback.
        std::vector<std::string> queueKeys;
        opt.ForEachRecord([&](const TCOptionsRecord& rec) {
            std::string name = Utf16ToUtf8(rec.name);
            if (name.starts_with(kMailQueuePrefix)) queueKeys.push_back(std::move(name));
        });
        for (const std::string& key : queueKeys) AppendRawEntry(opt, optList, key);
    }

    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

std::filesystem::path SettingsExportFileName(const std::filesystem::path& FileName) {
    // "report" becomes "report.xml", while "report.txt" stays as given, since any existing
    // extension counts.
    if (FileName.has_extension()) return FileName;
    std::filesystem::path withXml = FileName;
    withXml += ".xml";
    return withXml;
}

bool WriteSettingsXml(TOptions& opt, const TDorTreeNode* ParentNode, const std::filesystem::path& FileName,
                      std::string& error) {
    error.clear();
    if (FileName.empty()) {
        error = "no file name";
        return false;
    }
    // Exceptions from building the document and from writing the file both end here as false, with
    // their message.
    try {
        WriteFileAtomic(SettingsExportFileName(FileName), BuildSettingsXml(opt, ParentNode));
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool TOptions::XMLExchange_Export(const TDorTreeNode* ParentNode, const std::filesystem::path& FileName) {
    std::string error;
    // Both outcomes are announced through Prompt; the caller gets only the boolean.
    if (!WriteSettingsXml(*this, ParentNode, FileName, error)) {
        Prompt().ShowMessage("Error while saving file: " + error, "QMeteo", PromptIcon::Error);
        return false;
    }
    Prompt().ShowMessage("Saved.", "QMeteo", PromptIcon::Information);
    return true;
}

bool ExportSettingsToFile(TOptions& opt, const std::filesystem::path& file, std::string& error) {
    // A null ParentNode makes this a whole export, connection entries included.
    return WriteSettingsXml(opt, nullptr, file, error);
}

}  // namespace qm
