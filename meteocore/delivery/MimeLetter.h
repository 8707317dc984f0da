// The message the mail transfer program sends: a multipart letter with the text in the chosen
// character set, encoded subject, names and file names, Date and Message-ID.
#pragma once

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A header value with CR or LF, an address that is not one, an unknown character set.
class MimeLetterError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct TMimeAttachment {
    std::string FileName;  // UTF-8
    std::string Bytes;
};

struct TMimeLetter {
    std::string Charset = "utf-8";  // "utf-8", "windows-1251" or "koi8-r"
    std::string FromName;           // UTF-8
    std::string FromAddress;
    std::vector<std::string> To;  // addresses
    std::string Subject;          // UTF-8
    std::string Text;             // UTF-8, lines ending in CR LF
    std::vector<TMimeAttachment> Attachments;
    std::time_t Date = 0;
    std::string MessageIdDomain = "qmeteo.localhost";
    std::string Boundary;  // empty: made from the contents
};

// Splits "a@b, c@d;e@f" into addresses, refusing anything with CR, LF, blanks inside or no "@".
std::vector<std::string> SplitMailAddresses(std::string_view list);
// The text in the character set (UTF-8 passes unchanged).
std::string EncodeCharset(std::string_view utf8, std::string_view charset);
// "=?charset?B?...?=" words, each at most 75 characters; plain ASCII without specials passes as it is.
std::string EncodeHeaderWords(std::string_view utf8, std::string_view charset);
// The whole message with CR LF line ends. Throws MimeLetterError.
std::string BuildMimeLetter(const TMimeLetter& letter);

}  // namespace qm
