// The multipart message of a letter.
#include "meteocore/delivery/MimeLetter.h"

#include <array>
#include <cstdio>

#include "meteocore/base/Base64.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/base/Koi8r.h"
#include "meteocore/base/Md5.h"
#include "meteocore/base/Utf16.h"

namespace qm {

namespace {

// Header values must not hold CR or LF, so no value can end its header line and begin another.
void RefuseLineBreaks(std::string_view what, std::string_view v) {
    if (v.find_first_of("\r\n") != std::string_view::npos)
        throw MimeLetterError(std::string(what) + " holds a line break");
}

// Printable ASCII except the quote, equals sign, question mark and backslash, which would break a
// quoted string or look like an encoded word; an empty string counts as plain.
bool PlainHeaderText(std::string_view s) {
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F || c == '"' || c == '=' || c == '?' || c == '\\') return false;
    }
    return true;
}

// Percent-encoding of RFC 2231 parameter values.
std::string PercentEncode(std::string_view bytes) {
    // Letters, digits and ".-_" pass; every other byte becomes %XX in upper-case hex, so a space
    // gives "%20". buf holds three characters and the NUL.
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '.' ||
            c == '-' || c == '_')
            out += c;
        else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", b);
            out += buf;
        }
    }
    return out;
}

// Always UTC with a "+0000" zone: t = 0 gives "Thu, 01 Jan 1970 00:00:00 +0000".
std::string RfcDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000",
                  kDays[static_cast<size_t>(tm.tm_wday)], tm.tm_mday, kMonths[static_cast<size_t>(tm.tm_mon)],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// The file-name parameter: plain when it can be, else RFC 2231 in the letter's character set.
std::string FileNameParam(std::string_view name, std::string_view utf8, std::string_view charset) {
    // A semicolon also forces the encoded form: "a;b" in utf-8 becomes name*=utf-8''a%3Bb, while
    // "report 1.txt" stays name="report 1.txt".
    if (PlainHeaderText(utf8) && utf8.find(';') == std::string_view::npos)
        return std::string(name) + "=\"" + std::string(utf8) + "\"";
    return std::string(name) + "*=" + std::string(charset) + "''" +
           PercentEncode(EncodeCharset(utf8, charset));
}

}  // namespace

std::vector<std::string> SplitMailAddresses(std::string_view list) {
    RefuseLineBreaks("recipients", list);
    std::vector<std::string> out;
    size_t start = 0;
    // Commas and semicolons both separate and empty pieces are skipped, so "a@b, ,c@d;" gives two
    // addresses and an empty list gives none without error.
    while (start <= list.size()) {
        size_t end = list.find_first_of(",;", start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view a = list.substr(start, end - start);
        while (!a.empty() && (a.front() == ' ' || a.front() == '\t')) a.remove_prefix(1);
        while (!a.empty() && (a.back() == ' ' || a.back() == '\t')) a.remove_suffix(1);
        if (!a.empty()) {
            // An address must hold an "@" and neither start nor end with one.
            if (a.find_first_of(" \t<>\"()") != std::string_view::npos ||
                a.find('@') == std::string_view::npos || a.front() == '@' || a.back() == '@')
                throw MimeLetterError("not an e-mail address: " + std::string(a));
            out.emplace_back(a);
        }
        start = end + 1;
    }
    return out;
}

std::string EncodeCharset(std::string_view utf8, std::string_view charset) {
    if (charset == "utf-8") return std::string(utf8);
    if (charset == "windows-1251") return Utf8ToCp1251(utf8);
    if (charset == "koi8-r") return Utf8ToKoi8r(utf8);
    throw MimeLetterError("unknown character set " + std::string(charset));
}

std::string EncodeHeaderWords(std::string_view utf8, std::string_view charset) {
    if (PlainHeaderText(utf8)) return std::string(utf8);
    // Whole characters per word, so no word ends inside a UTF-8 sequence.
    const std::string prefix = "=?" + std::string(charset) + "?B?";
    // Bytes per word keep it within 75 characters: with "=?utf-8?B?" (10 characters), (75 − 10 −
    // 2) / 4 × 3 = 45 bytes, whose Base64 takes 60, 72 in all; for windows-1251 the limit is 42.
    const size_t maxBytes = (75 - prefix.size() - 2) / 4 * 3;
    std::string out;
    std::string chunk;
    auto flush = [&] {
        if (chunk.empty()) return;
        // Later words go on continuation lines, CR LF and a space folding the header.
        if (!out.empty()) out += "\r\n ";
        out += prefix + Base64Encode(EncodeCharset(chunk, charset)) + "?=";
        chunk.clear();
    };
    size_t pos = 0;
    while (pos < utf8.size()) {
        const size_t from = pos;
        NextUtf8CodePoint(utf8, pos);
        const std::string_view ch = utf8.substr(from, pos - from);
        // In single-byte sets each character counts one byte and the chunk is re-encoded to
        // measure it; in UTF-8 raw bytes are counted.
        const size_t encodedLen = charset == "utf-8" ? ch.size() : 1;
        const size_t chunkLen = charset == "utf-8" ? chunk.size() : EncodeCharset(chunk, charset).size();
        if (chunkLen + encodedLen > maxBytes) flush();
        chunk.append(ch);
    }
    flush();
    return out;
}

std::string BuildMimeLetter(const TMimeLetter& l) {
    RefuseLineBreaks("subject", l.Subject);
    RefuseLineBreaks("sender name", l.FromName);
    RefuseLineBreaks("sender address", l.FromAddress);
    RefuseLineBreaks("character set", l.Charset);
    RefuseLineBreaks("message id domain", l.MessageIdDomain);
    for (const std::string& a : l.To) RefuseLineBreaks("recipient", a);
    for (const TMimeAttachment& a : l.Attachments) RefuseLineBreaks("file name", a.FileName);
    if (l.To.empty()) throw MimeLetterError("no recipients");
    EncodeCharset("", l.Charset);  // refuses an unknown set early

    // Subject, text, each attachment's name and MD5, and the date feed the digest, so the same
    // letter always gets the same boundary and Message-ID.
    std::string digestInput = l.Subject + l.Text;
    for (const auto& a : l.Attachments)
        digestInput += a.FileName + Md5HexUpper(std::span(reinterpret_cast<const uint8_t*>(a.Bytes.data()),
                                                          a.Bytes.size()));
    digestInput += std::to_string(l.Date);
    const std::string digest =
        Md5HexUpper(std::span(reinterpret_cast<const uint8_t*>(digestInput.data()), digestInput.size()));
    // The boundary holds "_", which is not in the Base64 alphabet, and every part body is Base64,
    // so no body line can match it.
    const std::string boundary = l.Boundary.empty() ? "=_qmeteo_" + digest : l.Boundary;

    std::string m;
    m += "Date: " + RfcDate(l.Date) + "\r\n";
    m += "From: ";
    if (!l.FromName.empty()) {
        const std::string name = EncodeHeaderWords(l.FromName, l.Charset);
        // Only the plain name is quoted; encoded words stay unquoted because inside quotes they
        // would not be decoded.
        m += PlainHeaderText(l.FromName) ? "\"" + name + "\"" : name;
        m += " ";
    }
    m += "<" + l.FromAddress + ">\r\n";
    m += "To: ";
    for (size_t i = 0; i < l.To.size(); ++i) m += (i ? ", " : "") + l.To[i];
    m += "\r\n";
    m += "Subject: " + EncodeHeaderWords(l.Subject, l.Charset) + "\r\n";
    // The first 24 of the 32 hex digits, then the date in seconds and the domain.
    m += "Message-ID: <" + digest.substr(0, 24) + "." + std::to_string(l.Date) + "@" + l.MessageIdDomain +
         ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "This is a multi-part message in MIME format.\r\n";
    m += "--" + boundary + "\r\n";
    m += "Content-Type: text/plain; charset=" + l.Charset + "\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += Base64Encode(EncodeCharset(l.Text, l.Charset), 76) + "\r\n";
    for (const TMimeAttachment& a : l.Attachments) {
        m += "--" + boundary + "\r\n";
        m += "Content-Type: application/octet-stream; " + FileNameParam("name", a.FileName, l.Charset) +
             "\r\n";
        m += "Content-Transfer-Encoding: base64\r\n";
        m += "Content-Disposition: attachment; " + FileNameParam("filename", a.FileName, l.Charset) +
             "\r\n\r\n";
        m += Base64Encode(a.Bytes, 76) + "\r\n";
    }
    m += "--" + boundary + "--\r\n";
    return m;
}

}  // namespace qm
