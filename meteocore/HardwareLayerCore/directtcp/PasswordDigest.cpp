// Password digests on OpenSSL libcrypto's MD5.
#include "meteocore/HardwareLayerCore/directtcp/PasswordDigest.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include <fmt/format.h>

namespace qm {
namespace {

// The suffixes the service appends alike.
constexpr std::string_view kFirstLevelSuffix = ".qm";
constexpr std::string_view kSecondLevelSuffix = ".svc";

std::string Md5Hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), md.data(), &len, EVP_md5(), nullptr) != 1 || len != 16)
        throw std::runtime_error("MD5 digest failed");
    std::string out;
    for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
}

}  // namespace

std::string PasswordFirstLevelHash(std::string_view password) {
    return Md5Hex(std::string(password) + std::string(kFirstLevelSuffix));
}

std::string PasswordSecondLevelHash(std::string_view firstLevel) {
    return Md5Hex(std::string(firstLevel) + std::string(kSecondLevelSuffix));
}

bool PasswordLoginAccepted(std::string_view storedFirstLevel, std::string_view sentSecondLevel) {
    const std::string expected = PasswordSecondLevelHash(storedFirstLevel);
    if (expected.size() != sentSecondLevel.size()) return false;
    // Compared in full so the time taken does not tell how much matched.
    unsigned diff = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned>(expected[i] ^ sentSecondLevel[i]);
    return diff == 0;
}

}  // namespace qm
