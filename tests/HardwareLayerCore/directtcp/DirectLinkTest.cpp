// The direct link to the hardware support service: defaults, local and remote login settings, password
// digests, the AFC threshold and the settings descriptors.
#include <gtest/gtest.h>

#include <map>

#include "meteocore/HardwareLayerCore/directtcp/HWPP2TCPDCConnection.h"
#include "meteocore/HardwareLayerCore/directtcp/PasswordDigest.h"
#include "meteocore/config/DynOptionRecord.h"
#include "tests/HardwareLayerCore/discovery/DiscoveryTestSupport.h"

namespace qm {
namespace {

// Records what the source sets on its client.
class FakeClient final : public IServiceClientLink {
  public:
    void SetActive(bool on) override { active = on; }
    void SetWantedSecurityLevel(int32_t level) override { security = level; }
    void SetUserName(std::string n) override { user = std::move(n); }
    void SetPasswordHash(std::string h) override { hash = std::move(h); }
    void SetAddress(std::string h) override { host = std::move(h); }
    void SetPort(uint16_t p) override { port = p; }
    void SetInfoMask(uint32_t m) override { mask = m; }
    // Answers from the params map, so a test makes a parameter present by inserting it and absent
    // by leaving it out; an absent name yields std::nullopt.
    std::optional<float> ParamSingle(std::string_view name) override {
        const auto it = params.find(std::string(name));
        if (it == params.end()) return std::nullopt;
        return it->second;
    }
    // Each call is appended rather than overwriting, so a test can check both whether a level was
    // sent and how many times.
    void SetAFCDBLevel(float dB) override { afcSent.push_back(dB); }

    // Starts true so that seeing false after construction shows the link switched the client off
    // itself.
    bool active = true;
    int32_t security = 0;
    std::string user, hash, host;
    uint16_t port = 0;
    uint32_t mask = 0;
    std::map<std::string, float> params;
    std::vector<float> afcSent;
};

// The first-level digest is what the store keeps, the second-level digest is built from it, and
// PasswordLoginAccepted checks a second-level value against the stored first-level one.
TEST(PasswordDigest, TwoLevelsAgreeWithAnIndependentMd5) {
    // Digests from Python's hashlib: md5("secret.qm"), then md5(<that>.svc).
    EXPECT_EQ(PasswordFirstLevelHash("secret"), "8e443ffda7e7fcc078dc5e57cc877753");
    EXPECT_EQ(PasswordSecondLevelHash("8e443ffda7e7fcc078dc5e57cc877753"),
              "a5e9b07a52a22690404bccd59eb609d5");
    const std::string stored = PasswordFirstLevelHash("secret");
    EXPECT_TRUE(PasswordLoginAccepted(stored, PasswordSecondLevelHash(PasswordFirstLevelHash("secret"))));
    // A changed letter case, a trailing space, empty text and non-ASCII text each give another
    // digest and are refused.
    for (const char* wrong : {"Secret", "secret ", "", "секрет"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(PasswordLoginAccepted(stored, PasswordSecondLevelHash(PasswordFirstLevelHash(wrong))));
    }
    // Presenting the stored first-level digest itself is refused; only its second-level digest is
    // accepted.
    EXPECT_FALSE(PasswordLoginAccepted(stored, stored));
}

TEST(DirectLink, FreshStoreConnectsLocally) {
    test::StoreWithSecrets s;
    FakeClient client;
    // Constructing the link applies the settings to the client at once, so no further call is
    // needed before these checks.
    THWPP2TCPDCConnection link(s.options, client);
    EXPECT_FALSE(client.active);
    EXPECT_EQ(client.security, 4);
    EXPECT_EQ(client.host, "127.0.0.1");
    EXPECT_EQ(client.port, 8063);
    EXPECT_EQ(client.user, "\\local\\THWPP2TCPDCConnection");
    // The hash is a one-character string holding a zero byte, not an empty string.
    EXPECT_EQ(client.hash, std::string(1, '\0'));
    EXPECT_EQ(client.mask, 15u);
    // The remote settings get their defaults in the store even though the client is pointed at the
    // local address.
    EXPECT_FALSE(s.options.getBoolean("rconnect"));
    EXPECT_EQ(s.options.getstr("$rc.addr"), "localhost");
    EXPECT_EQ(s.options.getint("$rc.port"), 8063);
    EXPECT_EQ(s.options.getstr("$rc.uname"), "strgfak");
    EXPECT_EQ(link.ClientPort(), 8063);
    EXPECT_DOUBLE_EQ(link.AutoLnaAngle(), 30);
    EXPECT_DOUBLE_EQ(link.AutoLnaDistance(), 40000);
}

TEST(DirectLink, PasswordIsStoredAsItsDigestAndProtected) {
    test::StoreWithSecrets s;
    FakeClient client;
    THWPP2TCPDCConnection link(s.options, client);
    TDynOptionRecord* pwd = nullptr;
    // Found by name rather than position, so the check does not depend on where the password sits
    // in the list.
    for (TDynOptionRecord* d : link.Descriptors())
        if (d->OptionName == "$rc.pwd") pwd = d;
    ASSERT_NE(pwd, nullptr);
    EXPECT_TRUE(pwd->IsSecret());
    // Editing through the descriptor stores the first-level digest, not the typed text.
    ASSERT_TRUE(pwd->SetValueAsString("secret", true, false));
    EXPECT_EQ(s.options.getstr("$rc.pwd"), "8e443ffda7e7fcc078dc5e57cc877753");
    EXPECT_TRUE(s.options.IsSecretKey("$rc.pwd"));
    // SetPassword stores the same digest, so both ways of setting the password agree.
    link.SetPassword("secret");
    EXPECT_EQ(s.options.getstr("$rc.pwd"), "8e443ffda7e7fcc078dc5e57cc877753");
    // The password edit alone does not re-apply the connection (still local).
    EXPECT_EQ(client.host, "127.0.0.1");
}

TEST(DirectLink, RemoteLoginUsesTheSecondLevelDigest) {
    test::StoreWithSecrets s;
    FakeClient client;
    THWPP2TCPDCConnection link(s.options, client);
    s.options.setstr("$rc.addr", "meteo-hw.local");
    s.options.setint("$rc.port", 9100);
    s.options.setstr("$rc.uname", "operator");
    link.SetPassword("secret");
    // Setting the first descriptor, the remote switch, re-applies the connection with the stored
    // address, port and user and the second-level digest of the stored password.
    TDynOptionRecord* remote = link.Descriptors().front();
    ASSERT_EQ(remote->OptionName, "rconnect");
    remote->SetValueAsBool(true, true);
    // Even the remote settings leave the client inactive.
    EXPECT_FALSE(client.active);
    EXPECT_EQ(client.host, "meteo-hw.local");
    EXPECT_EQ(client.port, 9100);
    EXPECT_EQ(client.user, "operator");
    EXPECT_EQ(client.hash, "a5e9b07a52a22690404bccd59eb609d5");
    // The service with the same password accepts; with another it refuses.
    EXPECT_TRUE(PasswordLoginAccepted(PasswordFirstLevelHash("secret"), client.hash));
    EXPECT_FALSE(PasswordLoginAccepted(PasswordFirstLevelHash("secret2"), client.hash));
}

TEST(DirectLink, AfcThreshold) {
    test::StoreWithSecrets s;
    FakeClient client;
    THWPP2TCPDCConnection link(s.options, client);
    // While the client reports no $AFC$RSSI$MIN parameter, the threshold shows as a dash and its
    // editor is disabled.
    EXPECT_EQ(link.AfcThresholdText(), "-");
    EXPECT_FALSE(link.AfcThresholdEditorEnabled());
    client.params["$AFC$RSSI$MIN"] = -95.25f;
    // The reported -95.25 is shown with one decimal as -95.2.
    EXPECT_EQ(link.AfcThresholdText(), "-95.2");
    EXPECT_TRUE(link.AfcThresholdEditorEnabled());
    struct Case {
        const char* text;
        bool sent;
        float value;
    };
    // From the cases: a comma is taken as the decimal point, surrounding spaces are ignored, -120
    // is accepted but -120.1 is refused, and empty or non-numeric text sends nothing.
    for (const Case c : {Case{"-100,5", true, -100.5f},
                         {"-120", true, -120.f},
                         {"-120.1", false, 0},
                         {"abc", false, 0},
                         {"", false, 0},
                         {" -90 ", true, -90.f}}) {
        SCOPED_TRACE(c.text);
        // Cleared each time so the size check counts only this case's call.
        client.afcSent.clear();
        EXPECT_EQ(link.SetAfcThresholdText(c.text), c.sent);
        ASSERT_EQ(client.afcSent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_FLOAT_EQ(client.afcSent[0], c.value);
        }
    }
}

TEST(DirectLink, DescriptorsOnTheHardwarePageInOrder) {
    test::StoreWithSecrets s;
    FakeClient client;
    THWPP2TCPDCConnection link(s.options, client);
    std::vector<std::string> keys;
    for (TDynOptionRecord* d : link.Descriptors()) {
        // Every descriptor is placed on the same settings page.
        EXPECT_EQ(d->PositionKey, "Система/Аппаратная часть");
        keys.push_back(d->OptionName);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"rconnect", "$rc.addr", "$rc.port", "$rc.uname", "$rc.pwd",
                                        "Tuner.AutoLNAangle", "Tuner.AutoLNADistance", "virtual.$01A"}));
    // The third descriptor is the port entry, and captionWOL gives its caption text.
    EXPECT_EQ(link.Descriptors()[2]->captionWOL(), "Номер TCP порта сервера:");
}

}  // namespace
}  // namespace qm
