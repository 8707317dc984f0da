// Protection of secret option values: the secret box interface and its libsodium key-file implementation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Every protected value's stored text begins with this marker, followed by base64(nonce || ciphertext).
inline constexpr std::string_view kProtectedMarker = "{QMPROT1}";
bool IsProtectedText(std::string_view text);

// Turns secret bytes into a storable text and back, under a key that belongs to the user.
class ISecretBox {
  public:
    virtual ~ISecretBox() = default;
    // The stored text of the bytes; nullopt when secrets are unavailable (no usable key).
    virtual std::optional<std::string> protect(std::span<const uint8_t> plain) = 0;
    // The bytes that `protect` was given; nullopt when the text is damaged, made under another key,
    // or secrets are unavailable.
    virtual std::optional<std::vector<uint8_t>> unprotect(std::string_view stored) = 0;
};

// $XDG_CONFIG_HOME/qmeteo/secret.key when XDG_CONFIG_HOME is an absolute path, else
// $HOME/.config/qmeteo/secret.key; empty when neither is known.
std::filesystem::path ResolveSecretKeyPath(const char* xdgConfigHomeEnv, const char* homeEnv);
// The same from the environment, falling back to the password database for the home folder.
std::filesystem::path SecretKeyPathFromEnvironment();

// XSalsa20-Poly1305 (crypto_secretbox) under a 32-byte per-user key file. The key is created on first
// need (file mode 0600, new folders 0700). A key file that is not a regular file of 32 bytes owned by
// this user and closed to group and others is refused: the refusal is reported once and secrets stay
// unavailable for the life of the box.
class SodiumSecretBox final : public ISecretBox {
  public:
    static constexpr size_t kKeyBytes = 32;

    explicit SodiumSecretBox(std::filesystem::path keyFile);
    ~SodiumSecretBox() override;
    SodiumSecretBox(const SodiumSecretBox&) = delete;
    SodiumSecretBox& operator=(const SodiumSecretBox&) = delete;

    std::optional<std::string> protect(std::span<const uint8_t> plain) override;
    std::optional<std::vector<uint8_t>> unprotect(std::string_view stored) override;

    // Loads the key (creating it when asked and missing); true when secrets can be used.
    bool available(bool createIfMissing = false);
    const std::filesystem::path& keyFile() const { return keyFile_; }

  private:
    bool loadKeyLocked(bool createIfMissing);
    bool createKeyLocked();
    void refuseLocked(const std::string& reason);

    std::mutex m_;
    std::filesystem::path keyFile_;
    std::array<unsigned char, kKeyBytes> key_{};
    bool loaded_ = false;
    bool refused_ = false;
};

}  // namespace qm
