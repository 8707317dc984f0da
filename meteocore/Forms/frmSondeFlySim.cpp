// The engineering flight simulator window: loading, the profile tabs and the scheduler's buttons.
#include "meteocore/Forms/frmSondeFlySim.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "meteocore/Forms/TouchControls.h"
#include "meteocore/operatorlogic/PreflyRules.h"
#include "meteocore/runtime/Prompt.h"

namespace qm {

// There is one view per profile tab. The profile pointers point into sim_'s profiles; the grid and
// the paint box are owned by the tab's page widget.
struct TSondeFlySimForm::ProfileView {
    QString name;
    std::vector<TProfileRecords*> profiles;
    QTableWidget* grid = nullptr;
    TBufferedPaintBox* box = nullptr;
};

TSondeFlySimForm::TSondeFlySimForm(TMeteoDataCollector& collector, TOptions* options, IPrompt& prompt,
                                   QWidget* parent, TTickSource ticks, uint32_t seed)
    : QWidget(parent, Qt::Window),
      c_(collector),
      options_(options),
      prompt_(prompt),
      sim_(std::make_unique<TSondeFlySimulator>(collector, std::move(ticks), seed)) {
    setWindowTitle(QStringLiteral("Моделирование полета зонда"));
    resize(720, 520);
    auto* root = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    root->addWidget(tabs_);

    auto* simTab = new QWidget(tabs_);
    auto* simLayout = new QVBoxLayout(simTab);
    auto* load = new QGroupBox(QStringLiteral("Загрузка данных профилей из QMDF..."), simTab);
    auto* loadLayout = new QVBoxLayout(load);
    auto* loadButton = new QPushButton(QStringLiteral("Загрузка из QMDF..."), load);
    loadLayout->addWidget(loadButton);
    // Every load check box starts checked.
    auto box = [&](const char* text) {
        auto* b = new QCheckBox(QString::fromUtf8(text), load);
        b->setChecked(true);
        loadLayout->addWidget(b);
        return b;
    };
    reverse_ = box("Загрузка в обратном порядке");
    loadHeight_ = box("Загрузка профиля высоты");
    loadCoords_ = box("Загрузка профиля широты/долготы");
    loadTemp_ = box("Загрузка профиля температуры");
    loadHum_ = box("Загрузка профиля влажности");
    simLayout->addWidget(load);

    auto* simGroup = new QGroupBox(QStringLiteral("Симуляция"), simTab);
    auto* g = new QGridLayout(simGroup);
    g->addWidget(new QLabel(QStringLiteral("ШАГ (секунд):"), simGroup), 0, 0);
    // The defaults use a decimal comma; startPressed reads them with ParseOperatorNumber.
    step_ = new QLineEdit(QStringLiteral("2,0"), simGroup);
    g->addWidget(step_, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Множитель времени для выборки данных:"), simGroup), 1, 0);
    mult_ = new QLineEdit(QStringLiteral("1,0"), simGroup);
    g->addWidget(mult_, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("Скорость симуляции:"), simGroup), 2, 0);
    speed_ = new QScrollBar(Qt::Horizontal, simGroup);
    // The scroll bar's range of 10 to 1000 maps to a speed factor of pos / 10, from x1.0 to
    // x100.0. It starts at 10, which matches the "x1.0" label.
    speed_->setRange(10, 1000);
    speed_->setValue(10);
    g->addWidget(speed_, 2, 1);
    speedLabel_ = new QLabel(QStringLiteral("x1.0"), simGroup);
    g->addWidget(speedLabel_, 2, 2);
    auto* buttons = new QHBoxLayout;
    start_ = new QPushButton(QStringLiteral("Старт"), simGroup);
    pause_ = new QPushButton(QStringLiteral("Пауза"), simGroup);
    stop_ = new QPushButton(QStringLiteral("Стоп"), simGroup);
    buttons->addWidget(start_);
    buttons->addWidget(pause_);
    buttons->addWidget(stop_);
    g->addLayout(buttons, 3, 0, 1, 3);
    status_ = new QLabel(simGroup);
    g->addWidget(status_, 4, 0, 1, 3);
    simLayout->addWidget(simGroup);
    simLayout->addStretch(1);
    tabs_->addTab(simTab, QStringLiteral("Моделирование"));

    TSimProfiles& pr = sim_->Profiles();
    struct Tab {
        const char* tab;
        const char* name;
        std::vector<TProfileRecords*> profiles;
    };
    // The horizontal coordinates tab shows two profiles, latitude and longitude; each other tab
    // shows one.
    const Tab tabs[] = {
        {"Профиль высоты", "Высота (м)", {&pr.HeightProfile}},
        {"Профиль горизонтальных координат",
         "Горизонтальные координаты",
         {&pr.HorCoordsLatProfile, &pr.HorCoordsLonProfile}},
        {"Профиль температуры", "Темп (гр.Ц)", {&pr.TemperatureProfile}},
        {"Профиль влажности", "Отн. влажн.(%)", {&pr.HumidityProfile}},
    };
    for (const Tab& t : tabs) {
        auto v = std::make_unique<ProfileView>();
        v->name = QString::fromUtf8(t.name);
        v->profiles = t.profiles;
        auto* page = new QWidget(tabs_);
        auto* row = new QHBoxLayout(page);
        // The grid has a time column plus one column per profile. Its maximum width is 90 + 110 px
        // per profile: 200 px for one profile, 310 px for two.
        v->grid = new QTableWidget(0, static_cast<int>(1 + t.profiles.size()), page);
        QStringList header{QStringLiteral("Время (сек)")};
        for (TProfileRecords* p : t.profiles) header << QString::fromStdString(p->ProfileName);
        v->grid->setHorizontalHeaderLabels(header);
        v->grid->verticalHeader()->hide();
        v->grid->setMaximumWidth(90 + 110 * static_cast<int>(t.profiles.size()));
        row->addWidget(v->grid);
        v->box = new TBufferedPaintBox(page);
        // The redraw callback captures a raw pointer. The ProfileView is owned by views_, which
        // lives as long as the form.
        ProfileView* raw = v.get();
        v->box->OnNeedRedraw = [this, raw](TBufferedPaintBox&, QPainter& p) { drawProfile(*raw, p); };
        row->addWidget(v->box, 1);
        tabs_->addTab(page, QString::fromUtf8(t.tab));
        views_.push_back(std::move(v));
    }

    connect(loadButton, &QPushButton::clicked, this, &TSondeFlySimForm::chooseFile);
    connect(start_, &QPushButton::clicked, this, &TSondeFlySimForm::startPressed);
    // Pause and Stop act on the simulator first, then the buttons follow its new state.
    connect(pause_, &QPushButton::clicked, this, [this] {
        sim_->Pause();
        refreshButtons();
    });
    connect(stop_, &QPushButton::clicked, this, [this] {
        sim_->Stop();
        refreshButtons();
    });
    connect(speed_, &QScrollBar::valueChanged, this, [this](int pos) {
        sim_->SetSpeed(pos / 10.0);
        speedLabel_->setText(QString::asprintf("x%.1f", pos / 10.0));
    });
    // With a 1 ms interval, TimerTick runs about as often as the event loop allows. Each run
    // updates the status label and calls Tick.
    timer_.setInterval(1);
    connect(&timer_, &QTimer::timeout, this, &TSondeFlySimForm::TimerTick);
    timer_.start();
    refreshButtons();
    refreshViews();
}

// The timer stops first in destruction, so no TimerTick reaches sim_ while members are being torn
// down.
TSondeFlySimForm::~TSondeFlySimForm() {
    timer_.stop();
}

void TSondeFlySimForm::chooseFile() {
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Загрузка из QMDF..."), {},
                                                      QStringLiteral("QMDF (*.qmdf)"));
    if (!file.isEmpty()) LoadFile(file);
}

// The check boxes become the load choice. The views are refreshed before the result is checked, so
// the grids show whatever the profiles hold after the attempt. A non-empty error text is shown as
// a warning and gives false.
bool TSondeFlySimForm::LoadFile(const QString& file) {
    TProfileLoadChoice choice;
    choice.reverse = reverse_->isChecked();
    choice.height = loadHeight_->isChecked();
    choice.coordinates = loadCoords_->isChecked();
    choice.temperature = loadTemp_->isChecked();
    choice.humidity = loadHum_->isChecked();
    const TProfileLoadError e =
        LoadProfilesFromQmdf(std::filesystem::path(file.toStdString()), options_, choice, sim_->Profiles());
    refreshViews();
    if (!e.empty()) {
        prompt_.ShowMessage(e, "", PromptIcon::Warning);
        return false;
    }
    return true;
}

void TSondeFlySimForm::startPressed() {
    // Text that does not parse falls back to 2.0 and 1.0, the same as the fields' defaults. Start
    // may refuse and give its reason in why.
    const double step = ParseOperatorNumber(step_->text().toStdString()).value_or(2.0);
    const double mult = ParseOperatorNumber(mult_->text().toStdString()).value_or(1.0);
    std::string why;
    if (!sim_->Start(step, mult, &why)) prompt_.ShowMessage(why, "", PromptIcon::Warning);
    refreshButtons();
}

// In any state other than ssSimulating and ssStopped, such as a pause, Start and Stop are enabled
// and Pause is not. Step and multiplier can be edited only while stopped.
void TSondeFlySimForm::refreshButtons() {
    const TSimState s = sim_->State();
    pause_->setEnabled(s == ssSimulating);
    start_->setEnabled(s != ssSimulating);
    stop_->setEnabled(s != ssStopped);
    step_->setEnabled(s == ssStopped);
    mult_->setEnabled(s == ssStopped);
}

void TSondeFlySimForm::TimerTick() {
    // The status is set before Tick, so it shows the state as it was before this tick.
    status_->setText(QString::fromStdString(sim_->StatusText()));
    try {
        // Any std::exception from Tick is caught here, so the window stays open.
        sim_->Tick();
    } catch (const std::exception& e) {
        // A packet the collector could not take stops the simulation rather than the window.
        sim_->Stop();
        refreshButtons();
        prompt_.ShowMessage(e.what(), "", PromptIcon::Error);
    }
}

// The first profile sets the row count and the time column. Other profiles fill a row only where
// they have that element: with 100 latitude and 98 longitude elements, the last two longitude
// cells stay empty. The grid's redraw is requested afterwards.
void TSondeFlySimForm::refreshViews() {
    for (auto& v : views_) {
        const size_t n = v->profiles.front()->ElementsCount();
        v->grid->setRowCount(static_cast<int>(n));
        for (size_t i = 0; i < n; ++i) {
            v->grid->setItem(
                static_cast<int>(i), 0,
                new QTableWidgetItem(QString::number(v->profiles.front()->Elements[i].Time, 'f', 1)));
            for (size_t k = 0; k < v->profiles.size(); ++k) {
                const auto& el = v->profiles[k]->Elements;
                if (i < el.size())
                    v->grid->setItem(static_cast<int>(i), static_cast<int>(k + 1),
                                     new QTableWidgetItem(QString::number(el[i].Value, 'f', 4)));
            }
        }
        v->box->NeedRedraw();
    }
}

// The title is drawn at the top and the time caption at the bottom. When every profile is empty,
// only "no data" is drawn.
void TSondeFlySimForm::drawProfile(ProfileView& v, QPainter& p) {
    const QRect r = p.viewport();
    p.setPen(Qt::black);
    p.drawText(QRect(0, 2, r.width(), 16), Qt::AlignHCenter, v.name);
    p.drawText(QRect(0, r.height() - 18, r.width(), 16), Qt::AlignHCenter, QStringLiteral("Время (сек)"));
    bool any = false;
    for (TProfileRecords* pr : v.profiles) any = any || pr->ElementsCount() > 0;
    if (!any) {
        p.drawText(r, Qt::AlignCenter, QStringLiteral("Нет данных для вывода"));
        return;
    }
    // The plot keeps a 40 px left margin for the range labels drawn at plot.left() - 38.
    const QRect plot = r.adjusted(40, 22, -10, -24);
    p.drawRect(plot);
    const QColor colours[] = {QColor(0x20, 0x50, 0xC0), QColor(0xC0, 0x30, 0x30)};
    for (size_t k = 0; k < v.profiles.size(); ++k) {
        const auto& el = v.profiles[k]->Elements;
        if (el.empty()) continue;
        // Each profile is scaled to its own time and value range. A flat range is widened by 1 so
        // the divisions below never divide by zero.
        double t0 = el.front().Time, t1 = el.back().Time, lo = el.front().Value, hi = lo;
        for (const TProfileElement& e : el) {
            lo = std::min(lo, e.Value);
            hi = std::max(hi, e.Value);
            t0 = std::min(t0, e.Time);
            t1 = std::max(t1, e.Time);
        }
        if (hi == lo) hi = lo + 1;
        if (t1 == t0) t1 = t0 + 1;
        QPolygonF line;
        // Points are thinned to about one per plot pixel. 5000 elements on a 400 px plot give a
        // stride of 12 and 417 points, so the last element can be skipped.
        const size_t stride = std::max<size_t>(1, el.size() / static_cast<size_t>(std::max(1, plot.width())));
        for (size_t i = 0; i < el.size(); i += stride)
            line << QPointF(plot.left() + (el[i].Time - t0) / (t1 - t0) * plot.width(),
                            plot.bottom() - (el[i].Value - lo) / (hi - lo) * plot.height());
        // Colours alternate by profile index, and each profile's high and low labels sit 14 px
        // lower than the previous profile's.
        p.setPen(QPen(colours[k % 2], 1.5));
        p.drawPolyline(line);
        p.setPen(colours[k % 2]);
        p.drawText(plot.left() - 38, plot.top() + 12 + static_cast<int>(k) * 14, QString::number(hi, 'f', 1));
        p.drawText(plot.left() - 38, plot.bottom() - static_cast<int>(k) * 14, QString::number(lo, 'f', 1));
    }
}

// The window deletes itself when it is closed, so the returned pointer must not be used after
// that.
TSondeFlySimForm* OpenFlightSimulator(TMeteoDataCollector& collector, TOptions* options, IPrompt& prompt,
                                      QWidget* parent) {
    auto* f = new TSondeFlySimForm(collector, options, prompt, parent);
    f->setAttribute(Qt::WA_DeleteOnClose);
    f->show();
    return f;
}

}  // namespace qm
