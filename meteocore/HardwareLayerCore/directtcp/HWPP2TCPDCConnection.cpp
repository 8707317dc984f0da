// The direct link's connection settings, password digests, AFC threshold and settings descriptors.
#include "meteocore/HardwareLayerCore/directtcp/HWPP2TCPDCConnection.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "meteocore/HardwareLayerCore/directtcp/PasswordDigest.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/Options.h"

namespace qm {
namespace {

// Group captions start with a number and "|" in the same way as the record captions declared in
// DeclareOptions.
constexpr std::string_view kGroupConnection = "1|Опции подключения к серверу аппаратного комплекса";
constexpr std::string_view kGroupAfs = "2|Параметры автопереключения зоны АФС";
constexpr std::string_view kGroupReceiver = "3|Дополнительные настройки УКВ приемника";
// Lowest accepted AFC threshold in dB. ParseThreshold's failure value of -1000 lies below it, so
// text that is not a number is rejected by the same check.
constexpr double kAfcThresholdMinDb = -120;

// Decimal text with "." or ","; -1000 when it is not a number.
double ParseThreshold(std::string_view text) {
    // Commas become dots and surrounding spaces are removed, so " -95,5 " parses as -95.5.
    std::string t(text);
    for (char& c : t)
        if (c == ',') c = '.';
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars must consume the whole remaining text, so "-95.5dB" fails, and it takes no
    // leading '+'. Empty text and non-finite results also map to -1000.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) return -1000;
    return v;
}

}  // namespace

std::string DirectLinkLocalUserName() {
    return "\\local\\THWPP2TCPDCConnection";
}

THWPP2TCPDCConnection::THWPP2TCPDCConnection(TOptions& options, IServiceClientLink& client)
    : options_(options), Client(client) {
    // The LNA auto flag is read once, at construction. Later changes to the option are not picked
    // up by IsFFAuto().
    fIsFFAuto.store(options_.getBoolean(kOptLnaAuto));
    // A port of 0 marks a store that was never set up. The defaults are written here, before
    // ApplyConnectionSettings reads them.
    if (options_.getint(kOptRcPort) == 0) {
        options_.setint(kOptRcPort, kServiceDefaultPort);
        options_.setBoolean(kOptRConnect, false);
        options_.setstr(kOptRcUName, "strgfak");
        options_.setstr(kOptRcAddr, "localhost");
    }
    ApplyConnectionSettings();
    DeclareOptions();
}

THWPP2TCPDCConnection::~THWPP2TCPDCConnection() {
    // Raised first because the reapply handlers check it. From here on they leave the client
    // untouched.
    isdestroying.store(true);
    dors_.clear();
}

void THWPP2TCPDCConnection::ApplyConnectionSettings() {
    // The client is switched off before its login changes, and nothing in this method switches it
    // back on.
    Client.SetActive(false);
    Client.SetWantedSecurityLevel(kDirectLinkSecurityLevel);
    // Remote mode sends the stored first-level digest hashed once more. Local mode ignores the
    // stored address, port, user and password.
    if (options_.getBoolean(kOptRConnect)) {
        Client.SetUserName(options_.getstr(kOptRcUName));
        Client.SetPasswordHash(PasswordSecondLevelHash(options_.getstr(kOptRcPwd)));
        Client.SetAddress(options_.getstr(kOptRcAddr));
        Client.SetPort(static_cast<uint16_t>(options_.getint(kOptRcPort)));
    } else {
        Client.SetAddress("127.0.0.1");
        Client.SetPort(kServiceDefaultPort);
        Client.SetUserName(DirectLinkLocalUserName());
        Client.SetPasswordHash(std::string(1, '\0'));
    }
    Client.SetInfoMask(kDirectLinkInfoMask);
}

void THWPP2TCPDCConnection::SetPassword(std::string_view entered) {
    options_.setstr(kOptRcPwd, PasswordFirstLevelHash(entered));
}

std::string THWPP2TCPDCConnection::AfcThresholdText() {
    const auto v = Client.ParamSingle(kAfcMinParamName);
    return v ? fmt::format("{:.1f}", *v) : "-";
}

bool THWPP2TCPDCConnection::AfcThresholdEditorEnabled() {
    return Client.ParamSingle(kAfcMinParamName).has_value();
}

bool THWPP2TCPDCConnection::SetAfcThresholdText(std::string_view text) {
    const double v = ParseThreshold(text);
    if (v < kAfcThresholdMinDb) return false;
    Client.SetAFCDBLevel(static_cast<float>(v));
    return true;
}

void THWPP2TCPDCConnection::DeclareOptions() {
    const std::string page(kHwOptionsPage);
    // Shared by the connection records, so any edit to them rebuilds the client's login settings.
    const auto reapply = [this](TDynOptionRecord&) {
        if (!isdestroying.load()) ApplyConnectionSettings();
    };
    // Returns the record itself, not the vector slot. unique_ptr keeps the record's address fixed
    // when dors_ grows, so the references held below stay valid.
    auto add = [&](TDynOptType kind, TDorBinding bind, std::string_view key, std::string caption,
                   std::string_view group) -> TDynOptionRecord& {
        dors_.push_back(TDynOptionRecord::Create(page, kind, bind, this, std::string(key), std::move(caption),
                                                 std::string(group), &options_));
        return *dors_.back();
    };
    add(dotBoolean, {}, kOptRConnect, "00|Подключение к сервису на другом ПК", kGroupConnection)
        .SetOnChange(reapply);
    add(dotStr, {}, kOptRcAddr, "01|Адрес/имя аппаратного сервера:", kGroupConnection).SetOnChange(reapply);
    // Tied to cliport, which is the value ClientPort() returns.
    auto& port = add(dotIntU, cliport, kOptRcPort, "02|Номер TCP порта сервера:", kGroupConnection);
    port.SetOnChange(reapply);
    port.UpdatePtrValue();
    add(dotStr, {}, kOptRcUName, "03|Имя пользователя (авторизация):", kGroupConnection).SetOnChange(reapply);
    // The entered text never stays: it is replaced by its first-level hash at once.
    add(dotStr, {}, kOptRcPwd, "04|Пароль пользователя (авторизация):", kGroupConnection)
        .SetPwdChar(u'*')
        .SetOnChange([this](TDynOptionRecord&) { SetPassword(options_.getstr(kOptRcPwd)); });
    // The angle and distance records are tied to ffauto_ea and ffauto_dr, which AutoLnaAngle() and
    // AutoLnaDistance() return.
    auto& angle = add(dotFloat, ffauto_ea, kOptAutoLnaAngle, "05|Угол места, менее (град):", kGroupAfs);
    angle.UpdatePtrValue();
    auto& dist =
        add(dotFloat, ffauto_dr, kOptAutoLnaDistance, "06|Наклонная дальность, более (м):", kGroupAfs);
    dist.UpdatePtrValue();
    // Not kept in the store: reads and writes go through the client, so the editor shows the
    // station's current value.
    add(dotStr, {}, kOptAfcThreshold, "07|Порог сигнала АПЧ приемника (дБ):", kGroupReceiver)
        .SetOnGetValue([this](TDorEdit, TDynOptionRecord&) { return AfcThresholdText(); })
        .SetOnSetValue([this](TDorEdit, TDynOptionRecord&, const std::string& text) {
            SetAfcThresholdText(text);
            // Runs even when SetAfcThresholdText rejected the text, and leaves the client inactive
            // like any other reapply.
            ApplyConnectionSettings();
        });
}

// The pointers are owned by dors_ and stay valid only while this object lives.
std::vector<TDynOptionRecord*> THWPP2TCPDCConnection::Descriptors() const {
    std::vector<TDynOptionRecord*> out;
    for (const auto& d : dors_) out.push_back(d.get());
    return out;
}

}  // namespace qm
