// THWPP2TCPDCConnection's own part: the connection settings of the direct link to the hardware support
// service, its password digests, the AFC threshold and its settings descriptors.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class TOptions;
class TDynOptionRecord;

// What this source sets on its service-protocol client. The client itself (TQSVCClient) implements it.
class IServiceClientLink {
  public:
    virtual ~IServiceClientLink() = default;
    virtual void SetActive(bool on) = 0;
    virtual void SetWantedSecurityLevel(int32_t level) = 0;
    virtual void SetUserName(std::string name) = 0;
    virtual void SetPasswordHash(std::string hash) = 0;
    virtual void SetAddress(std::string host) = 0;
    // The client maps any port below 80 to 8063.
    virtual void SetPort(uint16_t port) = 0;
    virtual void SetInfoMask(uint32_t mask) = 0;
    // The station's parameter of that name as a single, null when the station sent none.
    virtual std::optional<float> ParamSingle(std::string_view name) = 0;
    // Sends the AFC signal threshold (dB).
    virtual void SetAFCDBLevel(float dB) = 0;
};

// Option keys of the direct link.
inline constexpr std::string_view kOptRConnect = "rconnect";
inline constexpr std::string_view kOptRcAddr = "$rc.addr";
inline constexpr std::string_view kOptRcPort = "$rc.port";
inline constexpr std::string_view kOptRcUName = "$rc.uname";
inline constexpr std::string_view kOptRcPwd = "$rc.pwd";
inline constexpr std::string_view kOptAutoLnaAngle = "Tuner.AutoLNAangle";
inline constexpr std::string_view kOptAutoLnaDistance = "Tuner.AutoLNADistance";
inline constexpr std::string_view kOptAfcThreshold = "virtual.$01A";
inline constexpr std::string_view kOptLnaAuto = "Tuner.LNAAuto";
inline constexpr std::string_view kAfcMinParamName = "$AFC$RSSI$MIN";
inline constexpr std::string_view kHwOptionsPage = "Система/Аппаратная часть";
inline constexpr uint16_t kServiceDefaultPort = 8063;
inline constexpr uint32_t kDirectLinkInfoMask = 15;
inline constexpr int32_t kDirectLinkSecurityLevel = 4;

// The local login: "\local\" and the class name, with a single NUL as the password hash.
std::string DirectLinkLocalUserName();

class THWPP2TCPDCConnection {
  public:
    // Writes the defaults on a fresh store, applies the connection settings and declares the descriptors.
    THWPP2TCPDCConnection(TOptions& options, IServiceClientLink& client);
    ~THWPP2TCPDCConnection();
    THWPP2TCPDCConnection(const THWPP2TCPDCConnection&) = delete;
    THWPP2TCPDCConnection& operator=(const THWPP2TCPDCConnection&) = delete;

    // Deactivates the client and sets where and as whom it logs in next (remote or local).
    void ApplyConnectionSettings();
    // Stores the first-level hash of an entered password in "$rc.pwd" (the store keeps it protected).
    void SetPassword(std::string_view entered);
    // The AFC threshold editor's text: the station's "$AFC$RSSI$MIN" as "%.1f", else "-".
    std::string AfcThresholdText();
    // The editor is enabled only when the station sent the parameter.
    bool AfcThresholdEditorEnabled();
    // Edited threshold text: sent when it is a number of at least -120 dB; true when sent.
    bool SetAfcThresholdText(std::string_view text);

    double AutoLnaAngle() const { return ffauto_ea.load(); }
    double AutoLnaDistance() const { return ffauto_dr.load(); }
    uint16_t ClientPort() const { return cliport.load(); }
    bool IsFFAuto() const { return fIsFFAuto.load(); }
    // The descriptors in declaration order (for the settings page and the tests).
    std::vector<TDynOptionRecord*> Descriptors() const;

  private:
    void DeclareOptions();

    TOptions& options_;
    IServiceClientLink& Client;
    std::atomic<bool> fIsFFAuto{false};
    std::atomic<double> ffauto_dr{40000};
    std::atomic<double> ffauto_ea{30};
    std::atomic<uint16_t> cliport{kServiceDefaultPort};
    std::atomic<bool> isdestroying{false};
    std::vector<std::unique_ptr<TDynOptionRecord>> dors_;
};

}  // namespace qm
