// qmeteo-mailsend: sends one letter over SMTP and reports CONNECTING, SENDING, SENDPROGRESS n, SENDED or
// ERROR msg on its standard output. Passwords come on the standard input ("PWD b64", "PPWD b64");
// "-pwd" and "-ppwd" on the command line are still accepted.
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "meteocore/base/Base64.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/delivery/MimeLetter.h"

namespace {

using qm::Base64Decode;
using qm::Cp1251ToUtf8;

// Holds the parsed command line. Valued options are kept by key as given, with quotes and Base64
// still on. Attachment paths are kept in command-line order, and -insecure is kept as a flag.
struct Args {
    std::map<std::string, std::string> values;
    std::vector<std::string> attachments;
    bool insecure = false;
};

// Exit code 1 is for failures while building or sending the letter. Code 2 is for a bad command
// line or a non-Base64 argument.
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

// Each status line is flushed at once, so a process reading this program's stdout sees the
// progress as it happens.
void Report(const std::string& line) {
    std::cout << line << "\n" << std::flush;
}

// Line breaks in the message become spaces, so the error always stays a single "ERROR ..." line.
// The process then exits at once with the given code.
[[noreturn]] void Fail(const std::string& message, int code = kExitError) {
    std::string clean = message;
    for (char& c : clean)
        if (c == '\r' || c == '\n') c = ' ';
    Report("ERROR " + clean);
    std::exit(code);
}

// The Base64 arguments carry Windows-1251 text.
std::string DecodeArg(const Args& a, const std::string& key) {
    // A missing key yields an empty string, so optional fields such as -subj or -mailername stay
    // empty. A present value loses one pair of surrounding double quotes before it is decoded.
    const auto it = a.values.find(key);
    if (it == a.values.end()) return {};
    std::string text = it->second;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    const auto raw = Base64Decode(text);
    // A value that is not Base64 ends the run as a usage error (exit 2) instead of becoming empty
    // text.
    if (!raw) Fail("argument " + key + " is not Base64", kExitUsage);
    return Cp1251ToUtf8(*raw);
}

// Works like DecodeArg without the decoding. It is used for host, ports, paths, charset and
// -secret, whose values are passed as written.
std::string Plain(const Args& a, const std::string& key) {
    const auto it = a.values.find(key);
    if (it == a.values.end()) return {};
    std::string t = it->second;
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    return t;
}

Args Parse(int argc, char** argv) {
    // Only these options take a value, and anything else except -insecure is rejected. A repeated
    // option keeps its last value, except -attach, whose values all collect in order.
    static const std::set<std::string> kValued = {
        "-host",       "-port",     "-charset", "-secret", "-mailername", "-subj", "-pwd",    "-login",
        "-recepients", "-textfile", "-phost",   "-pport",  "-ppwd",       "-pusr", "-attach", "-cacert"};
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        if (k == "-insecure") {
            a.insecure = true;
            continue;
        }
        // Also catches a valued option given as the last argument with nothing after it.
        if (!kValued.count(k) || i + 1 >= argc) Fail("unknown or incomplete argument " + k, kExitUsage);
        const std::string v = argv[++i];
        if (k == "-attach")
            a.attachments.push_back(
                v.size() >= 2 && v.front() == '"' && v.back() == '"' ? v.substr(1, v.size() - 2) : v);
        else
            a.values[k] = v;
    }
    // The sender's password is not among these. It may come instead on standard input.
    for (const char* required : {"-host", "-port", "-login", "-recepients", "-textfile"})
        if (!a.values.count(required)) Fail(std::string("missing argument ") + required, kExitUsage);
    return a;
}

// "PWD b64" and "PPWD b64" lines until the end of the standard input.
void ReadSecrets(std::string& pwd, std::string& ppwd, bool needPwd, bool needPpwd) {
    // When a secret is needed, reading goes on to the end of input. A caller that sends passwords
    // on stdin must therefore close it afterwards.
    if (!needPwd && !needPpwd) return;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto take = [&](const std::string& word, std::string& into, bool need) {
            // A line counts only if it starts with the word and a space, so "PPWD x" never matches
            // "PWD". A later matching line overrides an earlier one. A line with bad Base64 is
            // skipped and leaves the previous value.
            if (!need || line.rfind(word + " ", 0) != 0) return;
            const auto raw = Base64Decode(line.substr(word.size() + 1));
            if (raw) into = Cp1251ToUtf8(*raw);
        };
        take("PWD", pwd, needPwd);
        take("PPWD", ppwd, needPpwd);
    }
}

// Reads the whole file into memory in binary form. An unreadable path ends the run with exit 1.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Carries the upload state shared with the libcurl read callback. pos is the number of bytes
// already handed over. lastPercent starts at -1 so the first call always reports.
struct Upload {
    std::string data;
    size_t pos = 0;
    bool reportedSending = false;
    int lastPercent = -1;
};

size_t ReadBody(char* buf, size_t size, size_t n, void* user) {
    auto* u = static_cast<Upload*>(user);
    if (!u->reportedSending) {
        u->reportedSending = true;
        Report("SENDING");
    }
    // Copies no more than libcurl's buffer holds. Once pos reaches the end, len is 0, and
    // returning 0 tells libcurl the body is complete.
    const size_t len = std::min(size * n, u->data.size() - u->pos);
    std::copy_n(u->data.data() + u->pos, len, buf);
    u->pos += len;
    // Example: with a 10000-byte message, after 4096 bytes the percent is 409600/10000 = 40. A
    // line is printed only when the value changes, and an empty message counts as 100.
    const int percent = u->data.empty() ? 100 : static_cast<int>(u->pos * 100 / u->data.size());
    if (percent != u->lastPercent) {
        u->lastPercent = percent;
        Report("SENDPROGRESS " + std::to_string(percent));
    }
    return len;
}

// The attachment's name in the letter is the text after the last '/', or the whole path when there
// is none.
std::string LeafOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    const Args a = Parse(argc, argv);
    // Passwords given on the command line win. ReadSecrets is asked only for the missing ones, and
    // the proxy password is wanted only with a proxy that has a -pusr and no -ppwd.
    std::string pwd = DecodeArg(a, "-pwd");
    std::string ppwd = DecodeArg(a, "-ppwd");
    const bool proxy = a.values.count("-phost") > 0;
    ReadSecrets(pwd, ppwd, !a.values.count("-pwd"),
                proxy && a.values.count("-pusr") && !a.values.count("-ppwd"));

    qm::TMimeLetter letter;
    std::string message;
    try {
        // An absent or empty -charset falls back to "utf-8".
        letter.Charset = Plain(a, "-charset").empty() ? "utf-8" : Plain(a, "-charset");
        letter.FromName = DecodeArg(a, "-mailername");
        letter.FromAddress = DecodeArg(a, "-login");
        letter.To = qm::SplitMailAddresses(DecodeArg(a, "-recepients"));
        letter.Subject = DecodeArg(a, "-subj");
        letter.Text = ReadFile(Plain(a, "-textfile"));
        letter.Date = std::time(nullptr);
        // Passing one byte less than the buffer size keeps a terminating zero even if the name is
        // truncated. The Message-ID domain is set only when the call succeeds with a non-empty
        // name.
        char hostname[256] = {};
        if (gethostname(hostname, sizeof hostname - 1) == 0 && hostname[0] != '\0')
            letter.MessageIdDomain = hostname;
        for (const std::string& f : a.attachments) letter.Attachments.push_back({LeafOf(f), ReadFile(f)});
        if (letter.FromAddress.find('@') == std::string::npos) {
            // A login that is not an address still logs in; the envelope sender then names the host.
            letter.FromAddress += "@" + Plain(a, "-host");
        }
        // The result is unused. The call runs inside the try, so any exception it throws for the
        // completed sender address ends the run through Fail.
        qm::SplitMailAddresses(letter.FromAddress);
        message = qm::BuildMimeLetter(letter);
    } catch (const std::exception& e) {
        Fail(e.what());
    }

    // libcurl is set up only after the letter is built, so a bad argument or unreadable file fails
    // before any connection is made.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) Fail("cannot initialise libcurl");
    CURL* c = curl_easy_init();
    if (c == nullptr) Fail("cannot initialise libcurl");
    const std::string secret = Plain(a, "-secret");
    // Only -secret "none" gives plain SMTP. Any other value, including an absent one, gives the
    // smtps scheme.
    const std::string scheme = secret == "none" ? "smtp://" : "smtps://";
    const std::string url = scheme + Plain(a, "-host") + ":" + Plain(a, "-port");
    // The login is decoded again so that authentication uses the login exactly as given, without
    // the "@host" added to the sender above.
    const std::string login = DecodeArg(a, "-login");
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_USERNAME, login.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, pwd.c_str());
    const std::string from = "<" + letter.FromAddress + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_slist* rcpt = nullptr;
    // Each recipient is wrapped in angle brackets. The list is freed right after the transfer.
    for (const std::string& r : letter.To) rcpt = curl_slist_append(rcpt, ("<" + r + ">").c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    const bool insecure = a.insecure;
    // -insecure disables both the certificate check and the host-name check. Otherwise 2 requires
    // the certificate to match the host name.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, insecure ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, insecure ? 0L : 2L);
    const std::string ca = Plain(a, "-cacert");
    if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    std::string proxyUrl;
    std::string proxyUser;
    if (proxy) {
        proxyUrl = "http://" + Plain(a, "-phost") + ":" + Plain(a, "-pport");
        curl_easy_setopt(c, CURLOPT_PROXY, proxyUrl.c_str());
        // The SMTP connection is tunnelled through the HTTP proxy rather than sent to it as an
        // HTTP request.
        curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
        if (a.values.count("-pusr")) {
            proxyUser = DecodeArg(a, "-pusr");
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, ppwd.c_str());
        }
    }
    // Upload starts at position 0. The size is declared to libcurl beforehand so it knows the body
    // length.
    Upload up{message};
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(c, CURLOPT_READDATA, &up);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

    // CONNECTING is printed before the transfer. SENDING and SENDPROGRESS come from ReadBody once
    // libcurl first asks for body data.
    Report("CONNECTING");
    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(c);
    curl_global_cleanup();
    // libcurl's detailed error text is preferred. The generic text for the code is used only when
    // the buffer stayed empty.
    if (rc != CURLE_OK) Fail(errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc));
    Report("SENDED");
    return 0;
}
