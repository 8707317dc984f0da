// Arguments, progress lines, private letter files and the run of the mail transfer program.
#include "meteocore/delivery/MailTransfer.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "meteocore/base/Base64.h"
#include "meteocore/base/Cp1251.h"

extern char** environ;

namespace qm {

// Converts to Windows-1251 before encoding, so Cyrillic reaches the program as single bytes; a
// value over 57 source bytes gives Base64 with line breaks inside the one argument string.
std::string MailArgB64(std::string_view utf8) {
    return Base64Encode(Utf8ToCp1251(utf8), 76);
}

std::string_view MailCharsetName(TMailSendCharsetVariant v) {
    switch (v) {
        case mscvWin1251:
            return "windows-1251";
        case mscvKOI8R:
            return "koi8-r";
        case mscvUTF8:
            break;
    }
    return "utf-8";
}

std::vector<std::string> MailProgramArguments(const TMailToSend& mail, const TMailAccount& a,
                                              const std::string& textFile,
                                              const std::vector<std::string>& attachFiles) {
    // Options and values alternate in pairs. Free-text values (mailer name, subject, login,
    // recipients) go Base64-encoded so spaces, commas and non-ASCII survive as one argument, while
    // host, port and file paths pass as they are.
    std::vector<std::string> v = {"-host",       a.host,
                                  "-port",       std::to_string(a.port),
                                  "-charset",    std::string(MailCharsetName(mail.CharsetVar)),
                                  "-secret",     mail.TLSVar == mstvNone ? "none" : "itls",
                                  "-mailername", MailArgB64(mail.MailerName),
                                  "-subj",       MailArgB64(mail.Subject),
                                  "-login",      MailArgB64(a.login),
                                  "-recepients", MailArgB64(mail.Recepients),
                                  "-textfile",   textFile};
    // The proxy is used only when switched on and named; "-pusr" is added under the same condition
    // as the PPWD line of MailSecretsInput, so the program gets a proxy user exactly when it also
    // gets a proxy password.
    if (a.proxy && !a.proxyServer.empty()) {
        v.insert(v.end(), {"-phost", a.proxyServer, "-pport", std::to_string(a.proxyPort)});
        if (!a.proxyPassword.empty()) v.insert(v.end(), {"-pusr", MailArgB64(a.proxyUser)});
    }
    if (!a.checkCertificates) v.emplace_back("-insecure");
    if (!a.caFile.empty()) v.insert(v.end(), {"-cacert", a.caFile});
    for (const std::string& f : attachFiles) v.insert(v.end(), {"-attach", f});
    return v;
}

std::string MailSecretsInput(const TMailAccount& a) {
    std::string s = "PWD " + Base64Encode(Utf8ToCp1251(a.password)) + "\n";
    if (a.proxy && !a.proxyServer.empty() && !a.proxyPassword.empty())
        s += "PPWD " + Base64Encode(Utf8ToCp1251(a.proxyPassword)) + "\n";
    return s;
}

// ---- progress lines ----

void TMailProgramOutput::Reset() {
    buffer_.clear();
    status_ = mssIdle;
    progress_ = 0;
    error_.clear();
}

// Partial lines stay in buffer_ across calls: Feed("SENDING\r\nSENDPROG") acts on "SENDING" and
// keeps "SENDPROG" until a later Feed brings "RESS 42\n". A CR before LF is dropped, so both line
// ends read the same.
bool TMailProgramOutput::Feed(std::string_view text) {
    buffer_ += text;
    bool changed = false;
    size_t start = 0;
    for (size_t nl; (nl = buffer_.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string_view l(buffer_.data() + start, nl - start);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        // line is called before the || so every complete line is parsed even after an earlier one
        // already reported a change.
        changed = line(l) || changed;
    }
    // Consumed lines are erased in one step after the loop, because the views above point into
    // buffer_ and must not move while it is scanned.
    buffer_.erase(0, start);
    return changed;
}

// For the end of output: the buffer is swapped out, so it is empty afterwards and a second call
// returns false.
bool TMailProgramOutput::Flush() {
    if (buffer_.empty()) return false;
    std::string last;
    last.swap(buffer_);
    if (!last.empty() && last.back() == '\r') last.pop_back();
    return line(last);
}

// Returns true only when status or progress changed, so a repeated identical line reports nothing;
// an ERROR line always returns true, and an unknown line changes nothing.
bool TMailProgramOutput::line(std::string_view l) {
    const TMailSendingStatus before = status_;
    const int32_t progressBefore = progress_;
    auto starts = [&](std::string_view w) { return l.substr(0, w.size()) == w; };
    // SENDPROGRESS and SENDED before SENDING-like prefixes: each word is tested on its own.
    if (starts("SENDPROGRESS")) {
        // The number starts after the 12-letter word and one separator: "SENDPROGRESS 42" gives
        // "42".
        const std::string_view n = l.size() > 13 ? l.substr(13) : std::string_view{};
        int32_t v = 0;
        const auto r = std::from_chars(n.data(), n.data() + n.size(), v);
        // Progress changes only for a whole non-empty decimal number; "SENDPROGRESS 4x" or a bare
        // "SENDPROGRESS" keeps the old value but still sets the sending status.
        if (r.ec == std::errc() && r.ptr == n.data() + n.size() && !n.empty()) progress_ = v;
        status_ = mssSending;
    } else if (starts("CONNECTING")) {
        status_ = mssConnecting;
    } else if (starts("SENDING")) {
        status_ = mssSending;
    } else if (starts("SENDED")) {
        status_ = mssSended;
    } else if (starts("ERROR")) {
        // "ERROR bad login" gives the message "bad login"; a bare "ERROR" leaves it empty.
        error_ = l.size() > 6 ? std::string(l.substr(6)) : std::string();
        status_ = mssError;
        return true;
    } else {
        return false;
    }
    return status_ != before || progress_ != progressBefore;
}

// ---- private letter files ----

namespace {

void WritePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
    // O_EXCL fails if the name already exists and O_NOFOLLOW refuses a symbolic link at the path,
    // so only a new file with owner-only access 0600 is written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried; a zero-byte write counts as failure so the loop cannot
        // spin without progress.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path.string());
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

// The file-name part of an attachment name; a name with nothing left gets a neutral one.
std::string LeafName(const std::string& name) {
    // Only the last path component is kept, so "../x.txt" becomes "x.txt" inside its numbered
    // folder; a name ending in "/" yields "attachment.bin".
    std::string leaf = std::filesystem::path(name).filename().string();
    if (leaf.empty() || leaf == "." || leaf == "..") leaf = "attachment.bin";
    // Control bytes are replaced, "a\tb" becoming "a_b"; bytes of 0x80 and above, as in UTF-8, are
    // kept.
    for (char& c : leaf)
        if (static_cast<unsigned char>(c) < 0x20) c = '_';
    return leaf;
}

}  // namespace

// A CR before LF is dropped first so it is not doubled: "a\nb\r\n" becomes "a\r\nb\r\n\r\n", the
// final break giving an empty last line.
std::string MailBodyFileText(const std::string& body) {
    const std::string text = body.empty() ? "Не заполнено поле \"Текст письма\"" : body;
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string_view l(text.data() + start, nl - start);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        out.append(l);
        out += "\r\n";
        if (nl == text.size()) break;
        start = nl + 1;
    }
    return out;
}

TMailLetterFiles::TMailLetterFiles(const TMailToSend& mail, const std::filesystem::path& tempRoot) {
    std::error_code ec;
    // If the system temporary folder cannot be determined, ec is set, root is empty and the
    // template becomes relative to the current directory.
    const std::filesystem::path root = tempRoot.empty() ? std::filesystem::temp_directory_path(ec) : tempRoot;
    std::string tmpl = (root / "qmeteo-mail-XXXXXX").string();
    // mkdtemp makes the folder 0700.
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("cannot create a private folder in " + root.string() + ": " +
                                 std::strerror(errno));
    dir_ = tmpl;
    try {
        textFile_ = (dir_ / "body.txt").string();
        WritePrivateFile(textFile_, MailBodyFileText(mail.BodyText));
        for (size_t i = 0; i < mail.Streams.size(); ++i) {
            // Attachments go into folders "1", "2", ... by index, so two attachments of one name
            // do not overwrite each other.
            const std::filesystem::path sub = dir_ / std::to_string(i + 1);
            if (::mkdir(sub.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + sub.string());
            const std::filesystem::path f =
                sub / LeafName(i < mail.Exts.size() ? mail.Exts[i] : std::string());
            const std::vector<uint8_t>& s = mail.Streams[i];
            WritePrivateFile(f, std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
            attachFiles_.push_back(f.string());
        }
    } catch (...) {
        std::filesystem::remove_all(dir_, ec);
        throw;
    }
}

TMailLetterFiles::~TMailLetterFiles() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// ---- running the program ----

TMailRunResult RunMailProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const std::string& input, const std::function<void(std::string_view)>& onOutput,
                              const std::function<bool()>& stop) {
    TMailRunResult r;
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // O_CLOEXEC keeps the parent's pipe ends out of the program; the dup2 copies at 0, 1 and 2 do
    // not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) ::close(fd);
        r.startError = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<std::string> all;
    all.push_back(program.string());
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // posix_spawn takes non-const char pointers, so the arguments are copied into all, which must
    // outlive the call.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed in the parent either way; otherwise the output pipe would never
    // reach end of file. posix_spawn returns its error number instead of setting errno, hence
    // strerror(rc).
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        r.startError = "cannot start " + program.string() + ": " + std::strerror(rc);
        return r;
    }
    // SIGPIPE is ignored for the whole process from here on, so writing to a program that already
    // closed its input fails with EPIPE instead of ending this process.
    r.started = true;
    // The secrets are small: one write fits the pipe; a program that never reads them cannot block us.
    ::signal(SIGPIPE, SIG_IGN);
    // The write result is not checked; closing in[1] right after gives the program end of file on
    // its input.
    if (!input.empty()) {
        const int fl = ::fcntl(in[1], F_GETFL);
        ::fcntl(in[1], F_SETFL, fl | O_NONBLOCK);
        [[maybe_unused]] const ssize_t w = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);

    // Once output ends or fails, the loop only sleeps 20 ms between exit checks instead of
    // polling.
    bool outOpen = true;
    int status = 0;
    bool reaped = false;
    char buf[2400];
    while (true) {
        if (outOpen) {
            pollfd p{out[0], POLLIN, 0};
            const int pr = ::poll(&p, 1, 100);
            if (pr > 0) {
                const ssize_t n = ::read(out[0], buf, sizeof buf);
                if (n > 0) {
                    if (onOutput) onOutput(std::string_view(buf, static_cast<size_t>(n)));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    outOpen = false;
                }
            }
        } else {
            ::usleep(20000);
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            // Drain what the program left in the pipe.
            while (outOpen) {
                const ssize_t n = ::read(out[0], buf, sizeof buf);
                if (n <= 0) break;
                if (onOutput) onOutput(std::string_view(buf, static_cast<size_t>(n)));
            }
            break;
        }
        // stop is asked after the exit check, so a program that already ended is reaped, not
        // killed.
        if (stop && stop()) break;
    }
    // A stopped program gets SIGTERM and up to 50 × 20 ms, about one second; if still running it
    // gets SIGKILL and a blocking wait. exited stays false here.
    if (!reaped) {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 50 && ::waitpid(pid, &status, WNOHANG) != pid; ++i) ::usleep(20000);
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    } else {
        r.exited = true;
    }
    ::close(out[0]);
    // A death by signal gives 128 plus its number, SIGTERM (15) becoming 143.
    r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace qm
