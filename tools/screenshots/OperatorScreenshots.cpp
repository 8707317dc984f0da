// qmeteo-operator-screenshots: renders the pages of the preflight wizard, the flight simulator window with
// a generated flight's profiles, and the touch controls into PNG files (run it under xvfb-run).
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QTabWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "meteocore/Forms/QtPrompt.h"
#include "meteocore/Forms/TouchControls.h"
#include "meteocore/Forms/frmDataPreInput.h"
#include "meteocore/Forms/frmSondeFlySim.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "tools/flightgen/FlightGenerator.h"

namespace {

// Pending events are processed first, so page or tab changes are laid out and painted before the
// grab. Each file prints "wrote" or "FAILED", and false is returned when saving fails.
bool Save(QWidget& w, const std::filesystem::path& file) {
    QApplication::processEvents();
    const bool ok = w.grab().save(QString::fromStdString(file.string()), "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", file.c_str());
    return ok;
}

// The generated flight's packets as the samples an archive holds: geodetic position and the measured
// temperature and humidity in the fields the simulator reads.
std::vector<qm::zpUniPacket> FlightSamples() {
    // The fixed seed and burst height make every run render the same generated flight.
    qm::TFlightGenParams p;
    p.seed = 4;
    p.burstHeight = 24000;
    qm::TSyntheticFlight flight(p);
    std::vector<qm::zpUniPacket> out;
    for (qm::zpUniPacket s : flight.Packets()) {
        // Packets whose ECEF position is zero are dropped before conversion.
        if (s.SRC.isZeroECEF()) continue;
        const qm::TGeodeticPoint g =
            qm::EcefToGeodetic(s.SRC.srcECEF_X_m, s.SRC.srcECEF_Y_m, s.SRC.srcECEF_Z_m);
        s.Latitude = g.lat;
        s.Longitude = g.lon;
        s.HeightWgs84 = qm::EcefToGeodeticHeight(s.SRC.srcECEF_X_m, s.SRC.srcECEF_Y_m, s.SRC.srcECEF_Z_m);
        s.filtTEMPgrad_src = s.SRC.valTEMPgrad_src;
        s.filtHUMpers = s.SRC.valHUMpers_src;
        out.push_back(s);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Anything other than exactly one folder argument prints usage and exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    std::error_code ec;
    // Errors here are ignored. An unusable output folder then shows up as FAILED saves and exit
    // code 1.
    std::filesystem::create_directories(out, ec);
    // A fresh store of its own, so nothing of this machine is touched.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm_opscreens_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern afterwards names the created folder that
    // root takes.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path root = pattern;
    int rc = 0;
    {
        qm::InitLogs({root / "logs", "qmeteo-operator-screenshots", false});
        // A comma decimal separator matches the ',' given to the wizard and the "403,5" text in
        // the edit field.
        qm::SetDecimalSeparator(',');
        QApplication app(argc, argv);
        qm::TOptions store("meteo", root / "station", nullptr);
        // This option is switched on in the fresh store before the wizard is built.
        store.setBoolean(qm::kOptShowStationCoordsPage, true);
        qm::TMeteoDataCollectorEnv env;
        env.Options = &store;
        env.NoGui = true;
        env.FlyCounterFile = root / "flycounter.dat";
        env.CommandLine = std::vector<std::string>{};
        qm::TMeteoDataCollector collector(env);
        qm::QtPrompt prompt;
        qm::TOptionsSondeTypeAccess types(store);

        qm::TFormDataPreInput wizard(collector, store, types, prompt, nullptr, ',');
        // Selects the sonde-type entry whose item data is 1. If none has it, findData gives -1 and
        // the combo box is left with no selection.
        wizard.SondeTypeBox()->setCurrentIndex(wizard.SondeTypeBox()->findData(1));
        wizard.show();
        // Each wizard page is saved as prefly-pageN.png. A failed save sets rc to 1 but the
        // remaining pages are still rendered.
        for (int page = 0; page < qm::kWizardPageCount; ++page) {
            wizard.ShowPage(page, 0);
            if (!Save(wizard, out / ("prefly-page" + std::to_string(page) + ".png"))) rc = 1;
        }

        qm::TSondeFlySimForm sim(collector, &store, prompt);
        (void)qm::LoadProfilesFromSamples(FlightSamples(), {}, sim.Simulator().Profiles());
        // Profiles are loaded into the simulator's own store, whose result is ignored.
        // ProfilesChanged then lets the form take them up before it is shown.
        sim.ProfilesChanged();
        sim.show();
        // One file per tab, flysim-tabN.png, for however many tabs the form has.
        for (int tab = 0; tab < sim.Tabs()->count(); ++tab) {
            sim.Tabs()->setCurrentIndex(tab);
            if (!Save(sim, out / ("flysim-tab" + std::to_string(tab) + ".png"))) rc = 1;
        }

        QWidget controls;
        // Every widget below is parented to controls, so it is deleted with it at the end of the
        // scope.
        auto* g = new QGridLayout(&controls);
        // Four digit controls in row 0 show the digits 3, 4, 5 and 6 without animation.
        for (int i = 0; i < 4; ++i) {
            auto* d = new qm::TDigitTouchControl(&controls);
            d->setFixedSize(40, 60);
            d->SetNoAnimDigit(3 + i);
            g->addWidget(d, 0, i);
        }
        auto* sw = new qm::TSwitcher(3, &controls);
        sw->setFixedSize(120, 30);
        sw->SetState(2);
        g->addWidget(sw, 1, 0, 1, 4);
        auto* knob = new qm::TRoundRoller(&controls);
        knob->setFixedSize(80, 80);
        knob->SetAngle(45);
        g->addWidget(knob, 0, 4, 2, 1);
        auto* edit = new QLineEdit(QStringLiteral("403,5"), &controls);
        g->addWidget(edit, 2, 0, 1, 4);
        controls.resize(420, 640);
        controls.show();
        // The numpad is opened last, bound to the edit field, so it appears in the single capture
        // of the controls.
        qm::TVirtualNumpad pad(&controls);
        pad.ShowVirtualNumpad(true, 1, QStringLiteral("Частота приемника"), edit);
        if (!Save(controls, out / "touch-controls.png")) rc = 1;
    }
    // The temporary store is removed whether or not the saves succeeded. rc is 1 if any one
    // failed.
    std::filesystem::remove_all(root, ec);
    return rc;
}
