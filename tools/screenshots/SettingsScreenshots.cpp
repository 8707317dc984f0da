// qmeteo-settings-screenshots: renders two settings pages of the built-in options and the raw options
// table into PNG files, so their captions and layout can be checked by eye (run it under xvfb-run).
#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "meteocore/Forms/frmRawOptions.h"
#include "meteocore/Forms/frmSettings.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/config/SecretBox.h"
#include "meteocore/options/OptionsRecords.h"
#include "meteocore/runtime/Log.h"

namespace {

// The pages shown, and the files they go to.
struct Shot {
    const char* path;
    const char* file;
};
constexpr Shot kShots[] = {
    {"Система/Константы", "settings-constants.png"},
    {"Система/Полет", "settings-flight.png"},
};

bool Save(QWidget& w, const std::filesystem::path& file) {
    QApplication::processEvents();
    const bool ok = w.grab().save(QString::fromStdString(file.string()), "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", file.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    // A fresh store of its own, so the pages show the defaults and nothing of this machine is touched.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm_screens_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path root = pattern;
    int rc = 0;
    {
        qm::InitLogs({root / "logs", "qmeteo-settings-screenshots", false});
        qm::SetDecimalSeparator(',');
        QApplication app(argc, argv);
        auto box = std::make_shared<qm::SodiumSecretBox>(root / "secret.key");
        qm::TOptions store("meteo", root / "station", box);
        qm::TOptionsRecords records(&store);

        qm::TfrmSettings settings(store);
        settings.setWindowTitle("Настройки");
        settings.resize(1100, 780);
        settings.show();
        for (const Shot& shot : kShots) {
            if (!settings.ShowPath(shot.path)) {
                std::fprintf(stderr, "no page %s\n", shot.path);
                rc = 1;
                continue;
            }
            if (!Save(settings, out / shot.file)) rc = 1;
        }
        qm::TfrmRawOptions raw(store);
        raw.resize(900, 500);
        raw.show();
        if (!Save(raw, out / "raw-options.png")) rc = 1;
    }
    std::filesystem::remove_all(root, ec);
    return rc;
}
