// The mail transfer program as the sender sees it: its arguments, its progress lines, and one run of it
// with the letter in a private folder and the secrets on its standard input.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/delivery/MailToSend.h"

namespace qm {

enum TMailSendingStatus : int32_t {
    mssIdle = 0,
    mssConnecting = 1,
    mssAttaching = 2,
    mssSending = 3,
    mssSended = 4,
    mssError = 5,
};

// The account and connection a letter goes out through.
struct TMailAccount {
    std::string host;
    uint16_t port = 465;
    std::string login;
    std::string password;
    bool proxy = false;  // "nw.proxy"
    std::string proxyServer;
    uint16_t proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
    bool checkCertificates = true;
    std::string caFile;  // extra trusted certificates; empty: the system's
};

// B64(x): x in Windows-1251, Base64 with a line break after every 76 characters.
std::string MailArgB64(std::string_view utf8);
// "utf-8", "windows-1251" or "koi8-r".
std::string_view MailCharsetName(TMailSendCharsetVariant v);

// The program's arguments for a letter whose text and attachments are already written. Passwords are
// never among them: MailSecretsInput gives them for the standard input.
std::vector<std::string> MailProgramArguments(const TMailToSend& mail, const TMailAccount& account,
                                              const std::string& textFile,
                                              const std::vector<std::string>& attachFiles);
// The lines the program reads on its standard input: "PWD " + B64(password), and "PPWD " + B64(proxy
// password) when a proxy user is passed.
std::string MailSecretsInput(const TMailAccount& account);

// The progress lines of the program, gathered across reads.
class TMailProgramOutput {
  public:
    // Appends text and acts on every complete line; returns true when the status changed.
    bool Feed(std::string_view text);
    // Acts on a last line that had no line break.
    bool Flush();
    TMailSendingStatus Status() const { return status_; }
    int32_t SendProgress() const { return progress_; }
    const std::string& ErrorMessage() const { return error_; }
    bool SawResult() const { return status_ == mssSended || status_ == mssError; }
    void Reset();

  private:
    bool line(std::string_view l);
    std::string buffer_;
    TMailSendingStatus status_ = mssIdle;
    int32_t progress_ = 0;
    std::string error_;
};

// The letter's files in a private folder (0700, files 0600) that goes away with the object.
class TMailLetterFiles {
  public:
    // Writes the text file and one file per attachment (each in a folder of its own, so two
    // attachments of one name keep their contents). Throws std::runtime_error on failure.
    TMailLetterFiles(const TMailToSend& mail, const std::filesystem::path& tempRoot);
    ~TMailLetterFiles();
    TMailLetterFiles(const TMailLetterFiles&) = delete;
    TMailLetterFiles& operator=(const TMailLetterFiles&) = delete;

    const std::filesystem::path& Folder() const { return dir_; }
    const std::string& TextFile() const { return textFile_; }
    const std::vector<std::string>& AttachFiles() const { return attachFiles_; }

  private:
    std::filesystem::path dir_;
    std::string textFile_;
    std::vector<std::string> attachFiles_;
};

// The body text file's contents: lines ending in CR LF; the placeholder sentence when the text is empty.
std::string MailBodyFileText(const std::string& body);

struct TMailRunResult {
    bool started = false;
    bool exited = false;  // the program ended by itself (not cut short)
    int exitStatus = -1;  // its exit code, or 128 + signal
    std::string startError;
};

// Runs the program with an argument vector (no shell), writes `input` to its standard input and closes
// it, hands its output (standard error too) to onOutput as it comes, and ends it when `stop` returns
// true (checked every 100 ms).
TMailRunResult RunMailProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const std::string& input, const std::function<void(std::string_view)>& onOutput,
                              const std::function<bool()>& stop);

}  // namespace qm
