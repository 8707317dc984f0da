// The operator window from construction to its first paint, with its notification strip holding notices.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <cstdlib>

#include "meteocore/Forms/frmMainQMet.h"
#include "meteocore/services/NotifyManager.h"

namespace {

void BM_WindowStartToFirstPaint(benchmark::State& state) {
    qm::TQMETNotifyManager notify;
    int32_t uid = 0;
    notify.AddNotify("QMeteo", "Приложение запущено.", "info.png", uid, 10, qm::kNotifyClosable);
    for (auto _ : state) {
        qm::TMainWindowEnv env;
        env.Notify = &notify;
        qm::TfrmMainQMet window(env);
        window.resize(1920, 1080);
        window.show();
        // The first paint: everything rendered once into a picture.
        const QPixmap picture = window.grab();
        benchmark::DoNotOptimize(picture.cacheKey());
        window.hide();
    }
}
BENCHMARK(BM_WindowStartToFirstPaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
