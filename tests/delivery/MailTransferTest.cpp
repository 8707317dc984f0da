// The mail transfer program's side of the sender: its arguments, its progress lines, the private letter
// files, and the message it builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "meteocore/base/Base64.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/delivery/MailTransfer.h"
#include "meteocore/delivery/MimeLetter.h"
#include "tests/support/TempDir.h"

namespace qm {
namespace {

// Gives "<absent>" when the key is missing or is the last argument, so a missing value shows up as
// a readable mismatch.
std::string ArgAfter(const std::vector<std::string>& args, const std::string& key) {
    const auto it = std::find(args.begin(), args.end(), key);
    return it == args.end() || it + 1 == args.end() ? std::string("<absent>") : *(it + 1);
}

// The subject and mailer name travel as Base64 of their CP1251 bytes, while the recipients travel
// as Base64 of the unconverted string. Passwords must appear in no argument, neither raw nor
// encoded, and reach the program only through MailSecretsInput.
TEST(MailProgramArguments, CarryTheLetterInBase64AndNeverThePasswords) {
    TMailToSend m;
    m.Subject = "Телеграмма КН-04";
    m.Recepients = "a@b.ru, c@d.ru";
    m.MailerName = "Долгопрудный";
    m.CharsetVar = mscvKOI8R;
    m.TLSVar = mstvNone;
    TMailAccount a;
    a.host = "smtp.example";
    a.port = 2525;
    a.login = "station@example";
    a.password = "s3cret-пароль";
    a.proxy = true;
    a.proxyServer = "proxy.local";
    a.proxyPort = 3128;
    a.proxyUser = "puser";
    a.proxyPassword = "proxy-secret";
    // Two attachment paths with the same file name in different folders must give two -attach
    // arguments.
    const auto args = MailProgramArguments(m, a, "/tmp/x/body.txt", {"/tmp/x/1/a.b", "/tmp/x/2/a.b"});
    EXPECT_EQ(ArgAfter(args, "-host"), "smtp.example");
    EXPECT_EQ(ArgAfter(args, "-port"), "2525");
    EXPECT_EQ(ArgAfter(args, "-charset"), "koi8-r");
    EXPECT_EQ(ArgAfter(args, "-secret"), "none");
    EXPECT_EQ(Base64Decode(ArgAfter(args, "-subj")).value(), Utf8ToCp1251(m.Subject));
    EXPECT_EQ(Base64Decode(ArgAfter(args, "-mailername")).value(), Utf8ToCp1251(m.MailerName));
    EXPECT_EQ(Base64Decode(ArgAfter(args, "-recepients")).value(), m.Recepients);
    EXPECT_EQ(ArgAfter(args, "-textfile"), "/tmp/x/body.txt");
    EXPECT_EQ(ArgAfter(args, "-phost"), "proxy.local");
    EXPECT_EQ(ArgAfter(args, "-pport"), "3128");
    EXPECT_EQ(std::count(args.begin(), args.end(), "-attach"), 2);
    for (const std::string& arg : args) {
        EXPECT_EQ(arg.find("s3cret"), std::string::npos);
        EXPECT_NE(arg, "-pwd");
        EXPECT_NE(arg, "-ppwd");
        EXPECT_EQ(arg.find(Base64Encode(Utf8ToCp1251(a.password))), std::string::npos);
    }
    // The secrets go one per line: "PWD " followed by the Base64 of the CP1251 password, then
    // "PPWD " followed by the Base64 of the proxy password. The proxy password here is ASCII, so
    // no conversion shows.
    const std::string input = MailSecretsInput(a);
    EXPECT_EQ(input, "PWD " + Base64Encode(Utf8ToCp1251(a.password)) + "\nPPWD " +
                         Base64Encode("proxy-secret") + "\n");
}

TEST(MailProgramArguments, ProxyArgumentsFollowTheNetworkSettings) {
    struct Case {
        const char* name;
        bool proxy;
        const char* server;
        const char* password;
        bool phost, pusr, ppwdOnInput;
    };
    // A proxy that is off or has an empty server sends no proxy host. A proxy without a password
    // still sends the host, but drops both the user and the PPWD line.
    for (const Case c : {Case{"proxy off", false, "p", "x", false, false, false},
                         {"empty server", true, "", "x", false, false, false},
                         {"no password: no user", true, "p", "", true, false, false},
                         {"user and password", true, "p", "x", true, true, true}}) {
        SCOPED_TRACE(c.name);
        TMailToSend m;
        TMailAccount a;
        a.proxy = c.proxy;
        a.proxyServer = c.server;
        a.proxyUser = "u";
        a.proxyPassword = c.password;
        const auto args = MailProgramArguments(m, a, "t", {});
        EXPECT_EQ(std::count(args.begin(), args.end(), "-phost") == 1, c.phost);
        EXPECT_EQ(std::count(args.begin(), args.end(), "-pusr") == 1, c.pusr);
        EXPECT_EQ(MailSecretsInput(a).find("PPWD") != std::string::npos, c.ppwdOnInput);
    }
}

TEST(MailProgramArguments, CertificateChecksAreOnUnlessTurnedOff) {
    TMailToSend m;
    TMailAccount a;
    auto args = MailProgramArguments(m, a, "t", {});
    // The default account checks certificates; -insecure appears only once checkCertificates is
    // false.
    EXPECT_EQ(std::count(args.begin(), args.end(), "-insecure"), 0);
    a.checkCertificates = false;
    args = MailProgramArguments(m, a, "t", {});
    EXPECT_EQ(std::count(args.begin(), args.end(), "-insecure"), 1);
}

TEST(MailProgramOutput, LinesSetStatusProgressAndError) {
    struct Case {
        const char* text;
        TMailSendingStatus status;
        int32_t progress;
        const char* error;
    };
    // The last recognized line sets the status, and unknown lines are ignored. A SENDPROGRESS line
    // sets the sending status even when its number does not parse. A bad number leaves the earlier
    // progress, so it stays 10 after "1x" and 0 after "abc". CRLF endings work the same as LF, and
    // "ERROR" with no text leaves the message empty.
    for (const Case c : {Case{"CONNECTING\n", mssConnecting, 0, ""},
                         {"CONNECTING\r\nSENDING\r\n", mssSending, 0, ""},
                         {"SENDPROGRESS 42\n", mssSending, 42, ""},
                         {"SENDPROGRESS abc\n", mssSending, 0, ""},
                         {"SENDPROGRESS 10\nSENDPROGRESS 1x\n", mssSending, 10, ""},
                         {"SENDED\n", mssSended, 0, ""},
                         {"ERROR Login denied\n", mssError, 0, "Login denied"},
                         {"ERROR\n", mssError, 0, ""},
                         {"hello\nworld\n", mssIdle, 0, ""},
                         {"CONNECTING\nnoise\n", mssConnecting, 0, ""}}) {
        SCOPED_TRACE(c.text);
        TMailProgramOutput o;
        o.Feed(c.text);
        EXPECT_EQ(o.Status(), c.status);
        EXPECT_EQ(o.SendProgress(), c.progress);
        EXPECT_EQ(o.ErrorMessage(), c.error);
    }
}

TEST(MailProgramOutput, LinesSplitAcrossReadsAreJoined) {
    TMailProgramOutput o;
    // Feed returns true only when it has processed at least one complete line, and keeps the
    // unfinished tail. "SEN" plus "DED\n" makes SENDED, and "ERR" plus "OR x", completed by Flush,
    // makes "ERROR x".
    EXPECT_FALSE(o.Feed("SEN"));
    EXPECT_EQ(o.Status(), mssIdle);
    EXPECT_TRUE(o.Feed("DED\nERR"));
    EXPECT_EQ(o.Status(), mssSended);
    EXPECT_FALSE(o.Feed("OR x"));
    EXPECT_TRUE(o.Flush());
    EXPECT_EQ(o.Status(), mssError);
    EXPECT_EQ(o.ErrorMessage(), "x");
}

TEST(MailLetterFiles, ArePrivateKeepSameNamedAttachmentsApartAndGoAway) {
    test::TempDir root("qm_letterfiles");
    TMailToSend m;
    m.BodyText = "строка 1\nстрока 2";
    // "dir/../same.txt" and "same.txt" both end up named same.txt. Each must get its own path
    // under the folder, with content A and B kept apart.
    m.AttachStream({'A'}, "dir/../same.txt");
    m.AttachStream({'B'}, "same.txt");
    std::filesystem::path folder;
    {
        TMailLetterFiles files(m, root.path());
        folder = files.Folder();
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        // The letter folder is expected to be owner-only (0700) and each attachment owner
        // read/write only (0600).
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(files.AttachFiles().size(), 2u);
        for (const std::string& f : files.AttachFiles()) {
            ASSERT_EQ(stat(f.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(std::filesystem::path(f).filename(), "same.txt");
            EXPECT_TRUE(std::filesystem::path(f).string().starts_with(folder.string()));
        }
        EXPECT_EQ(test::ReadText(files.AttachFiles()[0]), "A");
        EXPECT_EQ(test::ReadText(files.AttachFiles()[1]), "B");
        // The body is rewritten with CRLF line ends and a final CRLF.
        EXPECT_EQ(test::ReadText(files.TextFile()), "строка 1\r\nстрока 2\r\n");
    }
    // Destroying TMailLetterFiles at the end of the scope is expected to remove the whole folder.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(MailLetterFiles, AnEmptyTextSendsThePlaceholderSentence) {
    EXPECT_EQ(MailBodyFileText(""), "Не заполнено поле \"Текст письма\"\r\n");
}

TEST(MimeLetter, RefusesLineBreaksInEveryHeader) {
    auto base = [] {
        TMimeLetter l;
        l.FromAddress = "st@example";
        l.To = {"a@b.ru"};
        l.Subject = "S";
        l.Attachments.push_back({"f.txt", "x"});
        return l;
    };
    // The unchanged base must build, so every later throw comes from the one injected CR or LF.
    EXPECT_NO_THROW(BuildMimeLetter(base()));
    std::vector<std::pair<const char*, std::function<void(TMimeLetter&)>>> cases = {
        {"subject", [](TMimeLetter& l) { l.Subject = "a\r\nBcc: x@y"; }},
        {"subject LF", [](TMimeLetter& l) { l.Subject = "a\nb"; }},
        {"name", [](TMimeLetter& l) { l.FromName = "a\rb"; }},
        {"from", [](TMimeLetter& l) { l.FromAddress = "a@b\n"; }},
        {"to", [](TMimeLetter& l) { l.To = {"a@b\r\n"}; }},
        {"file name", [](TMimeLetter& l) { l.Attachments[0].FileName = "f\n.txt"; }},
        {"charset", [](TMimeLetter& l) { l.Charset = "utf-8\r\nX: y"; }},
    };
    for (auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        TMimeLetter l = base();
        change(l);
        EXPECT_THROW(BuildMimeLetter(l), MimeLetterError);
    }
}

TEST(MimeLetter, SplitsRecipientListsAndRefusesWhatIsNoAddress) {
    // Splits on commas and semicolons, trims spaces and drops the empty piece after a trailing
    // separator.
    EXPECT_EQ(SplitMailAddresses(" a@b.ru, c@d.ru;e@f.ru ,"),
              (std::vector<std::string>{"a@b.ru", "c@d.ru", "e@f.ru"}));
    // Rejects an inner space, a missing @, angle brackets, an empty local part and line breaks.
    for (const char* bad : {"a b@c", "abc", "a@b\r\n", "<a@b>", "@b"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(SplitMailAddresses(bad), MimeLetterError);
    }
}

TEST(MimeLetter, EncodesSubjectsInTheLettersCharacterSet) {
    struct Case {
        const char* charset;
        const char* subject;
        const char* encoded;
    };
    // An ASCII subject stays as it is. A non-ASCII one becomes a B-encoded word labeled with the
    // charset it was converted to.
    for (const Case c : {Case{"utf-8", "plain", "plain"},
                         {"utf-8", "Тест", "=?utf-8?B?0KLQtdGB0YI=?="},
                         {"windows-1251", "Тест", "=?windows-1251?B?0uXx8g==?="},
                         {"koi8-r", "Тест", "=?koi8-r?B?9MXT1A==?="}}) {
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(EncodeHeaderWords(c.subject, c.charset), c.encoded);
    }
    // A long subject is split into words that each stay within 75 characters and whole characters.
    const std::string longer(60 * 2, 'x');
    // "Ж" is two bytes in UTF-8, followed by 120 'x', which is too long for one encoded word.
    const std::string words = EncodeHeaderWords("Ж" + longer, "utf-8");
    size_t start = 0;
    while (start < words.size()) {
        size_t end = words.find("\r\n ", start);
        if (end == std::string::npos) end = words.size();
        EXPECT_LE(end - start, 75u);
        // Skips the three-character fold "\r\n " that separates the words.
        start = end + 3;
    }
}

}  // namespace
}  // namespace qm
