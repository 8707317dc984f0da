// The mail sender against a real SMTP server on the loopback (implicit TLS, a certificate of the test's
// own, AUTH): flight letters as the queue describes them, fingerprints, retries on an injected clock, the
// operator's answers, and the transfer program's life.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "meteocore/base/Cp1251.h"
#include "meteocore/base/Md5.h"
#include "meteocore/delivery/MailSenderController.h"
#include "meteocore/formats/FilesMasksController.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/services/NotifyManager.h"
#include "tests/formats/products/ProductFlights.h"
#include "tests/support/TempDir.h"

// The process environment, copied in full into the test SMTP server's environment so that the
// password can be added without putting it on a command line.
extern char** environ;

namespace qm {
namespace {

using namespace std::chrono_literals;

// The login is both configured for the sender and passed to the server script, so both sides agree
// on the account.
constexpr const char* kLogin = "station@qmeteo.test";
// The test server receives this password only through its environment. CommandLineWatch looks for
// the substring "Pa55-word" in every process's command line, so it must appear nowhere on any
// argv.
constexpr const char* kPassword = "Pa55-word-не-видно";

// The default transfer program that the controller runs for each letter. CommandLineWatch
// recognises it by the substring "qmeteo-mailsend".
const std::filesystem::path kMailProgram =
    std::filesystem::path(QM_BINARY_DIR) / "tools/mailsend/qmeteo-mailsend";
// The folder that holds the helper scripts smtp_server.py and read_letters.py.
const std::filesystem::path kScripts = std::filesystem::path(QM_SOURCE_DIR) / "tests/delivery";

// Polls f every 20 ms until it returns true or the limit passes. One last check after the deadline
// lets a condition that turns true during the final sleep still count.
template <class F>
bool WaitUntil(F&& f, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

// The test's SMTP server: its own process, stopped with the object.
class SmtpServer {
  public:
    // Starts the Python server with port 0 (any free port) or a chosen port. It then reads the
    // server's first stdout line "PORT n" to learn the bound port. If that line is missing or
    // malformed, port_ stays 0, which is why the tests assert a positive port.
    SmtpServer(const std::filesystem::path& dir, int port, double delay = 0) {
        const std::string script = (kScripts / "smtp_server.py").string();
        std::vector<std::string> args = {"/usr/bin/python3",
                                         script,
                                         "--port",
                                         std::to_string(port),
                                         "--cert",
                                         (dir / "cert.pem").string(),
                                         "--key",
                                         (dir / "key.pem").string(),
                                         "--out",
                                         (dir / "mail").string(),
                                         "--login",
                                         kLogin,
                                         "--delay",
                                         std::to_string(delay)};
        // The argv pointers point into the strings in args, which must stay alive until
        // posix_spawn has copied them.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The environment is copied as strings, with the password entry appended last, so the
        // child sees everything this process has plus SMTP_TEST_PASSWORD.
        std::vector<std::string> envStore;
        for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
        envStore.push_back(std::string("SMTP_TEST_PASSWORD=") + kPassword);
        std::vector<char*> envp;
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        // The child's stdout is redirected into the write end of this pipe, and the child's copy
        // of the read end is closed.
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
            throw std::runtime_error("spawn");
        // The parent closes its write end so that, if the server exits early, fgets sees
        // end-of-file instead of blocking forever.
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[128] = {};
        // The parsed value lands directly in port_, so the empty body is enough; the only failure
        // signal is port_ remaining 0.
        if (fgets(line, sizeof line, f) != nullptr && std::sscanf(line, "PORT %d", &port_) == 1) {
        }
        // The read end of the pipe stays open for the object's lifetime and is closed in the
        // destructor.
        out_ = f;
    }
    // Sends SIGTERM and reaps the child with waitpid, so the port is released once the object goes
    // away. The retry tests rely on this to get a port nobody listens on.
    ~SmtpServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st = 0;
            waitpid(pid_, &st, 0);
        }
        if (out_ != nullptr) fclose(out_);
    }
    int port() const { return port_; }

  private:
    // Stays -1 unless the spawn succeeded, in which case the destructor skips the kill.
    pid_t pid_ = -1;
    int port_ = 0;
    FILE* out_ = nullptr;
};

// Holds one letter as parsed by read_letters.py. The field keys are the names that script prints,
// such as subject, rcpt, charset, text, from, message_id and date.
struct SavedLetter {
    std::map<std::string, std::string> fields;
    std::vector<std::pair<std::string, std::string>> attachments;  // name, MD5
};

// The saved messages as Python's email package reads them.
std::vector<SavedLetter> ReadSavedLetters(const std::filesystem::path& folder) {
    // Both paths are wrapped in single quotes so the shell keeps each one as a single argument
    // even if it contains spaces.
    const std::string cmd =
        "/usr/bin/python3 '" + (kScripts / "read_letters.py").string() + "' '" + folder.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    std::string all;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) all.append(buf, n);
    // A nonzero exit status from the reader script fails the test, but the output is still parsed.
    EXPECT_EQ(pclose(p), 0);
    std::vector<SavedLetter> out;
    std::istringstream in(all);
    std::string line;
    // The format is line-based: a line "LETTER" starts a new record, and every other line is
    // "key<TAB>value". Lines before the first LETTER are dropped, a key without a tab gets an
    // empty value, and a repeated key keeps its last value.
    while (std::getline(in, line)) {
        if (line == "LETTER") {
            out.emplace_back();
            continue;
        }
        if (out.empty()) continue;
        const size_t tab = line.find('\t');
        const std::string key = line.substr(0, tab);
        const std::string value = tab == std::string::npos ? "" : line.substr(tab + 1);
        if (key == "attach") {
            // An attachment value is "name<TAB>md5", split at the last tab so the digest is always
            // the final column.
            const size_t t2 = value.rfind('\t');
            out.back().attachments.emplace_back(value.substr(0, t2), value.substr(t2 + 1));
        } else {
            out.back().fields[key] = value;
        }
    }
    return out;
}

// Every process's command line while it runs, watched for the password.
class CommandLineWatch {
  public:
    // The thread starts in the initializer list. Because thread_ is declared after the three
    // atomics, they are initialized before Run first reads them.
    CommandLineWatch() : thread_([this] { Run(); }) {}
    ~CommandLineWatch() { Stop(); }
    // Stop is idempotent: a second call, such as the one from the destructor, finds the thread no
    // longer joinable.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool sawProgram() const { return sawProgram_; }
    bool sawPassword() const { return sawPassword_; }

  private:
    // Rescans /proc every 5 ms. Only directories whose names start with a digit are processes. The
    // cmdline file holds NUL-separated arguments, and a substring search still finds a match
    // inside any single argument. A process that exits between readdir and the read yields an
    // empty string and is simply missed.
    void Run() {
        while (!stop_) {
            DIR* d = opendir("/proc");
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
                std::ifstream f(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
                const std::string cmd{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
                // Seeing the program proves the scan overlapped a transfer; without that, a false
                // sawPassword would prove nothing.
                if (cmd.find("qmeteo-mailsend") != std::string::npos) sawProgram_ = true;
                if (cmd.find("Pa55-word") != std::string::npos) sawPassword_ = true;
            }
            closedir(d);
            std::this_thread::sleep_for(5ms);
        }
    }
    // These are atomic because the watcher thread writes them while the test thread reads them
    // through the accessors.
    std::atomic<bool> stop_{false};
    std::atomic<bool> sawProgram_{false};
    std::atomic<bool> sawPassword_{false};
    std::thread thread_;
};

class MailDelivery : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.path() / "mail");
        std::filesystem::create_directories(dir_.path() / "tmp");
        const std::string cmd =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
            (dir_.path() / "key.pem").string() + "' -out '" + (dir_.path() / "cert.pem").string() +
            "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Points the sender at the loopback server with implicit TLS and trusts exactly the
    // certificate made in SetUp.
    void Configure(TOptions& o, int port) {
        o.setBoolean("smtps.use", true);
        o.setstr("smtps.host", "127.0.0.1");
        o.setint("smtps.port", port);
        o.setstr("smtps.login", kLogin);
        o.setstr("smtps.pwd", kPassword);
        o.setstr("smtps.cafile", (dir_.path() / "cert.pem").string());
    }

    // The controller's clock is tick_, so retry timing advances only when a test changes tick_.
    // Its temporary letter files go under tmp, which TmpEmpty inspects.
    std::unique_ptr<TMailSenderController> Controller(TOptions& o, TFormatController* formats = nullptr,
                                                      TFilesMasksController* masks = nullptr,
                                                      std::filesystem::path program = kMailProgram) {
        TMailSenderEnv env;
        env.Options = &o;
        env.Formats = formats;
        env.Masks = masks;
        env.Notify = &notify_;
        env.TickMs = [this] { return tick_.load(); };
        env.Program = std::move(program);
        env.TempRoot = dir_.path() / "tmp";
        return std::make_unique<TMailSenderController>(std::move(env));
    }

    // Builds a letter with a two-line body and one 4-byte attachment, in the character set under
    // test.
    static std::unique_ptr<TMailToSend> SmallLetter(const std::string& subject, TMailSendCharsetVariant cs) {
        auto m = std::make_unique<TMailToSend>();
        m->Subject = subject;
        m->BodyText = "Текст письма\nвторая строка";
        m->Recepients = "obs@example.org";
        m->CharsetVar = cs;
        m->MailerName = "Станция";
        m->AttachStream({'d', 'a', 't', 'a'}, "данные.txt");
        return m;
    }

    // The letter failed and its notification offers the operator's answers.
    bool AwaitsOperator(TMailSenderController& mail) {
        const auto n = notify_.CopyItem(mail.NotifyUID());
        return mail.Status() == mssError && n.has_value() && n->Actions.size() == 3;
    }

    bool TmpEmpty() const { return std::filesystem::is_empty(dir_.path() / "tmp"); }

    // The order of these members matters: notify_'s clock lambda reads tick_, which must be
    // declared, and so constructed, before it.
    test::TempDir dir_{"qm_maildelivery"};
    std::atomic<int64_t> tick_{1000};
    TQMETNotifyManager notify_{[this] { return tick_.load(); }};
};

// The whole-flight queue builds three letters from one flight. A second run with unchanged
// products sends nothing, because every element has SendOnlyIfChanged set.
TEST_F(MailDelivery, AFlightsWholeFlightQueueArrivesAsDescribedAndOnlyOnce) {
    test::CollectedFlight flight(test::ProductFlightCases()[0]);
    TOptions& o = flight.options();
    SmtpServer server(dir_.path(), 0, 0.5);
    ASSERT_GT(server.port(), 0);
    Configure(o, server.port());
    // With this setting the first letter is expected in windows-1251.
    o.setint("smtp.charset", 1);
    // The second queue uses the bare keys.
    o.setstr("smtps.recepients", "obs@example.org, archive@example.org");
    o.setstr("smtps.subjet", "Выпуск");
    // An empty body makes the first letter carry the placeholder text checked below.
    o.setstr("smtps.bodytext", "");

    TFormatControllerEnv fenv;
    fenv.Options = &o;
    TFormatController formats(fenv);
    RegisterFormatModules(formats);
    formats.SetOrder();
    TFilesMasksController masks(TFilesMasksEnv{&o, nullptr, [] { return 0; }});
    auto mail = Controller(o, &formats, &masks);
    {
        // Element one attaches the KN-04 product and appends its subject to the global one.
        // Element two sends the TTAA substream as body text in a new letter, with its own subject
        // and recipients. Element three starts a new letter that also carries the global body
        // text.
        TMailQueueList& q = mail->Queue(1);
        auto whole = std::make_shared<TMailQueueElement>();
        whole->SetTelegrammFormatId("kn04", &formats);
        whole->SubjectText = " КН-04";
        whole->SendOnlyIfChanged = true;
        q.AddItem(whole);
        auto ttaa = std::make_shared<TMailQueueElement>();
        ttaa->SetTelegrammFormatId("kn04", &formats);
        ttaa->TelegrammSubstreamId = "TTAA";
        ttaa->TextTlgAsAttachment = true;
        ttaa->isMakeNewEMail = true;
        ttaa->SubjectText = "ТТАА";
        ttaa->isSubjectFullReplace = true;
        ttaa->RecepientsReplace = "ttaa@example.org";
        ttaa->SendOnlyIfChanged = true;
        q.AddItem(ttaa);
        auto t3 = std::make_shared<TMailQueueElement>();
        t3->SetTelegrammFormatId("t3", &formats);
        t3->isMakeNewEMail = true;
        t3->IncludeGlobalTextOnNewEmail = true;
        t3->SendOnlyIfChanged = true;
        q.AddItem(t3);
        q.SaveElements();
    }
    ASSERT_EQ(mail->QueueMode(mqWholeFlight), msmAsk);

    // What the products are, made independently through the registry.
    TMakeTelegrammParams kp;
    kp.isMakeSubstreams = true;
    std::vector<uint8_t> kn;
    ASSERT_TRUE(formats.Format_ExportToStream(&flight.mdr(), "kn04", kn, kp));
    std::string ttaaText;
    for (const auto& s : kp.Substreams.Items)
        if (s.StreamName == "TTAA") ttaaText.assign(s.Stream.begin(), s.Stream.end());
    ASSERT_FALSE(ttaaText.empty());
    TMakeTelegrammParams tp;
    std::vector<uint8_t> t3;
    ASSERT_TRUE(formats.Format_ExportToStream(&flight.mdr(), "t3", t3, tp));
    const std::string knName = masks.GetFileName("KN04", 0, kp, &flight.mdr());
    const std::string t3Name = masks.GetFileName("TAE03", 0, tp, &flight.mdr());

    {
        // The watch runs only while the letters are being transferred and is stopped before its
        // flags are read.
        CommandLineWatch watch;
        mail->SendTelegramms(flight.mdr(), mqWholeFlight);
        ASSERT_TRUE(WaitUntil([&] { return mail->FinishedLetters() == 3; }, 60s));
        watch.Stop();
        EXPECT_TRUE(watch.sawProgram()) << "the watch never saw the program run, so it proved nothing";
        EXPECT_FALSE(watch.sawPassword());
    }
    EXPECT_EQ(mail->SentLetters(), 3);
    EXPECT_TRUE(TmpEmpty()) << "letter files are removed after sending";

    const auto letters = ReadSavedLetters(dir_.path() / "mail");
    ASSERT_EQ(letters.size(), 3u);
    // Letters arrive one at a time in queue order.
    EXPECT_EQ(letters[0].fields.at("subject"), "Выпуск КН-04");
    EXPECT_EQ(letters[0].fields.at("rcpt"), "obs@example.org,archive@example.org");
    EXPECT_EQ(letters[0].fields.at("charset"), "windows-1251");
    EXPECT_EQ(letters[0].fields.at("text"), "Не заполнено поле \"Текст письма\"\\n");
    EXPECT_EQ(letters[0].fields.at("from").find("Долгопрудный"), 0u) << letters[0].fields.at("from");
    EXPECT_FALSE(letters[0].fields.at("message_id").empty());
    EXPECT_FALSE(letters[0].fields.at("date").empty());
    ASSERT_EQ(letters[0].attachments.size(), 1u);
    EXPECT_EQ(letters[0].attachments[0].first, knName);
    EXPECT_EQ(letters[0].attachments[0].second, Md5HexUpper(kn));

    EXPECT_EQ(letters[1].fields.at("subject"), "ТТАА");
    EXPECT_EQ(letters[1].fields.at("rcpt"), "ttaa@example.org");
    // The expected TTAA text is converted from CP1251 to UTF-8, CRLF is turned into LF, and each
    // LF becomes the two characters backslash-n, as the reader prints them. For example, "A\r\nB"
    // becomes "A\nB" and then "A\\nB". The search resumes at p+2 to skip past the two inserted
    // characters.
    std::string expectText = Cp1251ToUtf8(ttaaText);
    for (size_t p; (p = expectText.find("\r\n")) != std::string::npos;) expectText.replace(p, 2, "\n");
    for (size_t p = 0; (p = expectText.find('\n', p)) != std::string::npos; p += 2)
        expectText.replace(p, 1, "\\n");
    // Only a prefix is compared, because the letter text may continue after the telegram.
    EXPECT_EQ(letters[1].fields.at("text").substr(0, expectText.size()), expectText);
    EXPECT_TRUE(letters[1].attachments.empty());

    // The third element has no subject text of its own, so only the global subject remains.
    EXPECT_EQ(letters[2].fields.at("subject"), "Выпуск");
    ASSERT_EQ(letters[2].attachments.size(), 1u);
    EXPECT_EQ(letters[2].attachments[0].first, t3Name);
    EXPECT_EQ(letters[2].attachments[0].second, Md5HexUpper(t3));

    // Nothing changed: a second run sends nothing.
    mail->SendTelegramms(flight.mdr(), mqWholeFlight);
    // The sleep gives the controller time to start a letter if it wrongly queued one; Attempts
    // staying at 3 shows none was tried.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(mail->WaitingCount(), 0);
    EXPECT_EQ(mail->Attempts(), 3);
    EXPECT_EQ(ReadSavedLetters(dir_.path() / "mail").size(), 3u);
}

// The same letter is sent in three character sets; the reader must decode identical subject, body,
// sender and attachment name from each.
TEST_F(MailDelivery, EveryCharacterSetArrivesReadable) {
    SmtpServer server(dir_.path(), 0);
    TOptions o("meteo", dir_.path() / "root", nullptr);
    Configure(o, server.port());
    auto mail = Controller(o);
    mail->SendMail(SmallLetter("Проверка UTF", mscvUTF8));
    mail->SendMail(SmallLetter("Проверка 1251", mscvWin1251));
    mail->SendMail(SmallLetter("Проверка КОИ", mscvKOI8R));
    ASSERT_TRUE(WaitUntil([&] { return mail->FinishedLetters() == 3; }, 60s));
    const auto letters = ReadSavedLetters(dir_.path() / "mail");
    ASSERT_EQ(letters.size(), 3u);
    const std::vector<std::pair<const char*, const char*>> expect = {
        {"Проверка UTF", "utf-8"}, {"Проверка 1251", "windows-1251"}, {"Проверка КОИ", "koi8-r"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expect[i].second);
        EXPECT_EQ(letters[i].fields.at("subject"), expect[i].first);
        EXPECT_EQ(letters[i].fields.at("charset"), expect[i].second);
        EXPECT_EQ(letters[i].fields.at("text"), "Текст письма\\nвторая строка\\n");
        EXPECT_EQ(letters[i].fields.at("from"), "Станция <station@qmeteo.test>");
        ASSERT_EQ(letters[i].attachments.size(), 1u);
        EXPECT_EQ(letters[i].attachments[0].first, "данные.txt");
    }
}

// With no CA file the self-signed certificate fails verification, and with retryc set to 0 the
// first failure goes straight to the operator. Skip finishes the letter unsent. A new controller
// with nocertcheck set then delivers it.
TEST_F(MailDelivery, AnUntrustedCertificateIsRefusedUnlessChecksAreOff) {
    SmtpServer server(dir_.path(), 0);
    TOptions o("meteo", dir_.path() / "root", nullptr);
    Configure(o, server.port());
    o.setstr("smtps.cafile", "");
    o.setint("smtps.retryc", 0);
    auto mail = Controller(o);
    mail->SendMail(SmallLetter("s", mscvUTF8));
    ASSERT_TRUE(WaitUntil([&] { return AwaitsOperator(*mail) && mail->Attempts() == 1; }));
    mail->Answer(kMailAnswerSkip);
    ASSERT_TRUE(WaitUntil([&] { return mail->FinishedLetters() == 1; }));
    EXPECT_EQ(mail->SentLetters(), 0);
    mail.reset();
    o.setBoolean("smtps.nocertcheck", true);
    mail = Controller(o);
    mail->SendMail(SmallLetter("s", mscvUTF8));
    ASSERT_TRUE(WaitUntil([&] { return mail->FinishedLetters() == 1; }));
    EXPECT_EQ(mail->SentLetters(), 1);
}

TEST_F(MailDelivery, RetriesAtGrowingIntervalsThenTheOperatorRepeatsOnceTheServerIsBack) {
    int port = 0;
    { port = SmtpServer(dir_.path(), 0).port(); }  // a port that nobody listens on now
    ASSERT_GT(port, 0);
    TOptions o("meteo", dir_.path() / "root", nullptr);
    Configure(o, port);
    o.setint("smtps.retryc", 2);
    o.setint("smtps.retryi", 1);  // below the 3 s floor
    auto mail = Controller(o);
    mail->SendMail(SmallLetter("Повтор", mscvUTF8));

    struct Step {
        int64_t dueAfterMs;  // delay of the retry after this failure
        int attempts;        // attempts made when it is due
    };
    // Retry intervals double from the 3 s floor. Example: a failure at tick 1000 is due at 4000.
    // Moving to 2500 shows the caption "Попытка №1 через 1.5с", moving to 3999 still makes no
    // attempt, and moving to 4000 triggers attempt 2, whose retry is due 6000 ms later.
    for (const Step s : {Step{3000, 1}, {6000, 2}}) {
        SCOPED_TRACE(s.dueAfterMs);
        ASSERT_TRUE(WaitUntil([&] { return mail->Attempts() == s.attempts && mail->RetryDueTick() != 0; }));
        const int64_t failedAt = tick_.load();
        EXPECT_EQ(mail->RetryDueTick(), failedAt + s.dueAfterMs);
        tick_ += s.dueAfterMs - 1500;
        ASSERT_TRUE(WaitUntil([&] {
            const auto n = notify_.CopyItem(mail->NotifyUID());
            return n && n->FCaption == fmt::format("Попытка №{} через 1.5с", s.attempts);
        }));
        tick_ += 1499;
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(mail->Attempts(), s.attempts) << "no retry before its time";
        tick_ += 1;
    }
    // Past the retry count only the operator decides.
    ASSERT_TRUE(WaitUntil([&] { return mail->Attempts() == 3 && AwaitsOperator(*mail); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(mail->RetryDueTick(), 0);
    tick_ += 3600000;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(mail->Attempts(), 3);
    const auto n = notify_.CopyItem(mail->NotifyUID());
    ASSERT_TRUE(n.has_value());
    ASSERT_EQ(n->ActionsUser.size(), 3u);
    EXPECT_EQ(n->ActionsUser[0].Caption, "Повторить");
    EXPECT_EQ(n->ActionsUser[1].Caption, "Пропустить");
    EXPECT_EQ(n->ActionsUser[2].Caption, "Отменить");
    EXPECT_NE(n->FText.find("Ошибка отправки: "), std::string::npos) << n->FText;

    // The server is restarted on the same port, and action 0 ("Повторить") makes attempt 4, which
    // delivers the letter.
    SmtpServer back(dir_.path(), port);
    ASSERT_EQ(back.port(), port);
    ASSERT_TRUE(notify_.InvokeAction(mail->NotifyUID(), 0));
    ASSERT_TRUE(WaitUntil([&] { return mail->SentLetters() == 1; }, 30s));
    EXPECT_EQ(mail->Attempts(), 4);
    const auto letters = ReadSavedLetters(dir_.path() / "mail");
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(letters[0].fields.at("subject"), "Повтор");
    const auto done = notify_.CopyItem(mail->NotifyUID());
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->FText, "Успешно отправлено.");
    EXPECT_TRUE(TmpEmpty());
}

// A second letter queued while the first awaits the operator is dropped together with it by action
// 2 ("Отменить"). Only the first counts as finished, and no further attempt is made.
TEST_F(MailDelivery, CancelDropsTheLetterAndEveryLetterWaiting) {
    int port = 0;
    { port = SmtpServer(dir_.path(), 0).port(); }
    TOptions o("meteo", dir_.path() / "root", nullptr);
    Configure(o, port);
    o.setint("smtps.retryc", 0);
    auto mail = Controller(o);
    mail->SendMail(SmallLetter("1", mscvUTF8));
    ASSERT_TRUE(WaitUntil([&] { return mail->Attempts() == 1 && AwaitsOperator(*mail); }));
    mail->SendMail(SmallLetter("2", mscvUTF8));
    EXPECT_EQ(mail->WaitingCount(), 1);
    ASSERT_TRUE(notify_.InvokeAction(mail->NotifyUID(), 2));
    ASSERT_TRUE(WaitUntil([&] { return mail->FinishedLetters() == 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(mail->WaitingCount(), 0);
    EXPECT_EQ(mail->Attempts(), 1);
    EXPECT_TRUE(TmpEmpty());
}

// /bin/false exits with status 1 and prints nothing. The notification quotes that status, and
// Attempts stays at 1.
TEST_F(MailDelivery, AProgramEndingWithoutAResultIsReportedWithItsExitStatusAndNotRetried) {
    TOptions o("meteo", dir_.path() / "root", nullptr);
    Configure(o, 1);
    auto mail = Controller(o, nullptr, nullptr, "/bin/false");
    mail->SendMail(SmallLetter("x", mscvUTF8));
    ASSERT_TRUE(WaitUntil([&] { return mail->FinishedLetters() == 1; }));
    EXPECT_EQ(mail->Attempts(), 1);
    EXPECT_EQ(mail->SentLetters(), 0);
    const auto n = notify_.CopyItem(mail->NotifyUID());
    ASSERT_TRUE(n.has_value());
    EXPECT_NE(n->FText.find("(код 1)"), std::string::npos) << n->FText;
}

TEST_F(MailDelivery, ShutdownEndsARunningTransferProgram) {
    const std::filesystem::path script = dir_.path() / "slow.sh";
    const std::filesystem::path pidFile = dir_.path() / "pid";
    // The script records its own pid, prints CONNECTING so the controller reports mssConnecting,
    // and then execs sleep, so the recorded pid is the sleep process itself.
    std::ofstream(script) << "#!/bin/sh\necho $$ > '" << pidFile.string()
                          << "'\necho CONNECTING\nexec sleep 60\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    TOptions o("meteo", dir_.path() / "root", nullptr);
    Configure(o, 1);
    auto mail = Controller(o, nullptr, nullptr, script);
    mail->SendMail(SmallLetter("x", mscvUTF8));
    ASSERT_TRUE(WaitUntil([&] { return mail->Status() == mssConnecting; }));
    const pid_t pid = std::stoi(test::ReadText(pidFile));
    const auto start = std::chrono::steady_clock::now();
    mail.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // kill with signal 0 succeeds while the pid still exists, including as an unreaped zombie. So
    // this passes only if the controller both ended the program and reaped it within its
    // destructor.
    EXPECT_NE(kill(pid, 0), 0) << "the transfer program still runs";
    EXPECT_TRUE(TmpEmpty());
}

}  // namespace
}  // namespace qm
