// Writes a known options store into <folder>/qmetsysdata/config.dat for the independent Python reader.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "meteocore/config/Options.h"
#include "meteocore/config/SecretBox.h"
#include "meteocore/runtime/Log.h"

// Returns 2 when the argument count is wrong, 1 when Resaveoptions reports a failure and 0 when
// the file was written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    qm::LogConfig logs;
    logs.workLogDir = root / "logs";
    qm::InitLogs(logs);
    // The store receives the box as a shared pointer, so the box stays alive as long as the store
    // keeps it.
    auto box = std::make_shared<qm::SodiumSecretBox>(root / "keys" / "secret.key");
    qm::TOptions o("meteo", root, box);

    o.setstr("station.name", "Полярная станция «Север»");
    o.setint("station.index", 26063);
    // The value lies outside the 32-bit range, so it reads back unchanged only if the stored
    // integer keeps more than 32 bits.
    o.setint("station.offset", -5000000000);
    o.setflo("station.height", 4.5);
    o.setBoolean("sound.enabled", true);
    o.setBoolean("sound.muted", false);
    const unsigned char blob[] = {0x00, 0x01, 0x7F, 0xFF};
    o.setbinary("device.blob", blob, 4);
    o.setstr("paths.archive", (root / "archive").string());
    o.setrect("window.main", qm::TOptRect{10, 20, 800, 600});
    o.setstr("empty.value", "");
    // The key is marked secret before its value is set, so the value is stored under a key that is
    // already secret.
    o.RegisterSecretKey("$rc.pwd");
    o.setstr("$rc.pwd", "s3cret-Pässword");
    const unsigned char pairing[] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18,
                                     0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90};
    // The Eth.SK. family is one that the descriptor tests show masked in list text, although this
    // key was never registered.
    o.setbinary("Eth.SK.0042", pairing, 16);
    return o.Resaveoptions() ? 0 : 1;
}
