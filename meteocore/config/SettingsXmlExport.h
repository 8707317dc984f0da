// The XML export of the settings: every option descriptor with its value, and a few raw store entries.
#pragma once

#include <filesystem>
#include <string>

namespace qm {

class TOptions;
struct TDorTreeNode;

// The document, UTF-8:
//   <?xml version="1.0" encoding="utf-8"?>
//   <root>
//     <export-version>1.0</export-version>
//     <dor-list>
//       <dor-element dor-caption="captionWOL" dor-grp="GroupNameWOL" dor-path="PositionKey">
//         <id>OptionName</id>
//         <data dor-dtype="intu|ints|str|bin|float|bool">value</data>        (raw-str="…" see below)
//         <data dor-dtype="table" rows="R" columns="C"><cell col="c" row="r">text</cell>…</data>
//         <data dor-dtype="btn"/>
//       </dor-element>…
//     </dor-list>
//     <opt-list>
//       <opt-element name="$rc.uid" dtype="3" dlen="8">42</opt-element>…
//     </opt-list>
//   </root>
// Descriptors marked SkipXmlExport are left out; with a ParentNode only those on it or below it (or on
// no node) are written. Values are ValueAsString(none, false) with the data root folded into the
// root token. A password's or secret key's value is masked, character by character, with its mask
// character and never written in any other form (no "raw-str"). A dotStr whose raw stored text differs
// from its value also gets the raw text as "raw-str". Table cells run columns outermost.
// "opt-list" holds, for a whole export (no ParentNode), the connection entries "$rc.uid", "$rc.port",
// "$rc.addr", "$rc.aff", "$rc.uname", and, when the mail sender's host option was exported, every key
// beginning with "smtp.queue": type code, data length and the value (String text, Ordinal decimal, Flag
// -1/0, Float decimal, other kinds as upper-case hex bytes each followed by a blank, "NULL DATA" when
// absent). A secret raw entry is written as "******": its plain bytes, and the protected form the
// store keeps, never appear in the file. Characters XML cannot carry (C0 controls other than tab, CR,
// LF; U+FFFE, U+FFFF) are left out.
std::string BuildSettingsXml(TOptions& opt, const TDorTreeNode* ParentNode);

// The file the export goes to: FileName with ".xml" appended when it has no extension.
std::filesystem::path SettingsExportFileName(const std::filesystem::path& FileName);

// Builds the export and writes it atomically to SettingsExportFileName(FileName). False with the
// reason in `error` when it could not be written. Shows nothing.
bool WriteSettingsXml(TOptions& opt, const TDorTreeNode* ParentNode, const std::filesystem::path& FileName,
                      std::string& error);

// The "-exportsettings FILE" switch: the whole export of the current settings to FILE (".xml" appended
// when it has no extension; a relative name is taken from the current folder). False with the reason
// in `error`; the caller prints it and exits non-zero.
bool ExportSettingsToFile(TOptions& opt, const std::filesystem::path& file, std::string& error);

}  // namespace qm
