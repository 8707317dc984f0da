// The preflight data wizard and the forecast editor.
#include "meteocore/Forms/frmDataPreInput.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "meteocore/config/Options.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "meteocore/sounding/windtables/WindLayerPerformer.h"

namespace qm {

namespace {
// Converts UTF-8 with an explicit length, so the view needs no terminating zero.
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
std::string S(const QString& s) {
    return s.toStdString();
}
}  // namespace

// Builds five pages into a stack whose indexes 0 to 4 follow the order of addWidget. ShowPage,
// kWizardSurfacePage and kWizardPageCaptions all index by that order. The entry is filled before
// the first ShowPage because the page rules read the selected sonde type.
TFormDataPreInput::TFormDataPreInput(TMeteoDataCollector& collector, TOptions& options,
                                     ISondeTypeAccess& types, IPrompt& prompt, QWidget* parent,
                                     char decimalSeparator)
    : QDialog(parent), c_(collector), o_(options), types_(types), prompt_(prompt), sep_(decimalSeparator) {
    setWindowTitle(QStringLiteral("Ввод данных"));
    setModal(true);
    resize(520, 480);
    auto* root = new QVBoxLayout(this);
    caption_ = new QLabel(this);
    QFont bold = caption_->font();
    bold.setBold(true);
    caption_->setFont(bold);
    root->addWidget(caption_);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    // The stack sits in a scroll area so eventFilter can scroll a focused field into view.
    pages_ = new QStackedWidget(scroll_);
    scroll_->setWidget(pages_);
    root->addWidget(scroll_, 1);

    // Page 0: the sonde type.
    auto* p0 = new QWidget(pages_);
    p0->setObjectName("PAN_0");
    auto* f0 = new QFormLayout(p0);
    sondeType_ = new QComboBox(p0);
    // Each item carries its type code as data. fill selects by findData, and Entry,
    // sondeTypeChanged and ShowPage read currentData, so the item text is for display only.
    for (const int code : types_.ValidCodes()) sondeType_->addItem(Q(SondeTypeName(code)), code);
    f0->addRow(QStringLiteral("Тип используемого радиозонда:"), sondeType_);
    pages_->addWidget(p0);

    // Page 1: calibration, or the note that the type has none.
    auto* p1 = new QWidget(pages_);
    p1->setObjectName("PAN_1");
    auto* v1 = new QVBoxLayout(p1);
    coefPanel_ = new QWidget(p1);
    auto* f1 = new QFormLayout(coefPanel_);
    // The names given to addField are the keys that fill and Entry look up with fields_.at, which
    // throws on a key that was never registered, so a rename must touch all three places.
    addField(coefPanel_, f1, "coefA", QStringLiteral("Коэффициент A:"), true);
    addField(coefPanel_, f1, "coefB", QStringLiteral("Коэффициент B:"), true);
    addField(coefPanel_, f1, "coefC", QStringLiteral("Коэффициент C:"), true);
    addField(coefPanel_, f1, "serial", QStringLiteral("Серийный номер РЗ"), false)->setMaxLength(15);
    addField(coefPanel_, f1, "sensorSerial", QStringLiteral("Серийный номер БД"), false)->setMaxLength(15);
    addField(coefPanel_, f1, "date", QStringLiteral("Дата производства РЗ"), false)->setMaxLength(31);
    // Both panels share page 1, and sondeTypeChanged shows at most one of them.
    noParamsPanel_ = new QLabel(Q(kPreflyMsgNoParameters), p1);
    static_cast<QLabel*>(noParamsPanel_)->setWordWrap(true);
    v1->addWidget(coefPanel_);
    v1->addWidget(noParamsPanel_);
    v1->addStretch(1);
    pages_->addWidget(p1);

    // Page 2: the surface observation.
    auto* p2 = new QWidget(pages_);
    p2->setObjectName("PAN_2");
    auto* f2 = new QFormLayout(p2);
    addField(p2, f2, "windSpeed", QStringLiteral("Скорость ветра у земли, м/с:"), true);
    addField(p2, f2, "windDirection", QStringLiteral("Направление ветра у земли, °:"), true);
    addField(p2, f2, "temperature", QStringLiteral("Температура у земли, °C:"), true);
    addField(p2, f2, "humidity", QStringLiteral("Влажность у земли, %:"), true);
    addField(p2, f2, "pressure", QStringLiteral("Давление у земли, гПа:"), true);
    addField(p2, f2, "overcast", QStringLiteral("Код облачности:"), false)->setMaxLength(15);
    addField(p2, f2, "horVisibility", QStringLiteral("Горизонтальная видимость, км:"), false);
    addField(p2, f2, "weatherEvents", QStringLiteral("Явления погоды:"), false);
    addField(p2, f2, "seaTemperature", QStringLiteral("Температура воды (999 - нет):"), true);
    pages_->addWidget(p2);

    // Page 3: the mobile station.
    auto* p3 = new QWidget(pages_);
    p3->setObjectName("PAN_3");
    auto* v3 = new QVBoxLayout(p3);
    stationText_ = new QLabel(p3);
    stationText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    byProbe_ = new QPushButton(QStringLiteral("Установить по зонду"), p3);
    v3->addWidget(stationText_);
    v3->addWidget(byProbe_);
    v3->addStretch(1);
    pages_->addWidget(p3);

    // Page 4: the launch.
    auto* p4 = new QWidget(pages_);
    p4->setObjectName("PAN_4");
    auto* f4 = new QFormLayout(p4);
    addCodeBox(p4, f4, "balloonManufacturer", QStringLiteral("Производитель оболочки:"),
               kBalloonManufacturerItems);
    addCodeBox(p4, f4, "balloonType", QStringLiteral("Тип оболочки:"), kBalloonTypeItems);
    addField(p4, f4, "balloonWeight", QStringLiteral("Вес оболочки, кг:"), true);
    addCodeBox(p4, f4, "balloonShelter", QStringLiteral("Тип укрытия для наполнения:"), kBalloonShelterItems);
    addCodeBox(p4, f4, "fillingGas", QStringLiteral("Газ для наполнения:"), kFillingGasItems);
    addField(p4, f4, "gasVolume", QStringLiteral("Количество газа, кг:"), true);
    addField(p4, f4, "trainLength", QStringLiteral("Длина подвеса, м:"), true);
    // The observer box lists stored ids but stays editable. Its line edit is registered as
    // "observerId" and filtered for keys and focus, while fill and Entry go through the box
    // itself.
    observer_ = new QComboBox(p4);
    observer_->setEditable(true);
    observer_->setObjectName("observerId");
    observer_->lineEdit()->setMaxLength(static_cast<int>(kObserverIdMaxLength));
    observer_->lineEdit()->installEventFilter(this);
    observer_->setContextMenuPolicy(Qt::CustomContextMenu);
    fields_["observerId"] = observer_->lineEdit();
    f4->addRow(QStringLiteral("Идентификатор наблюдателя:"), observer_);
    addField(p4, f4, "termNumber", QStringLiteral("Номер срока:"), true);
    repeated_ = new QCheckBox(QStringLiteral("Повторный"), p4);
    f4->addRow(QString(), repeated_);
    pages_->addWidget(p4);

    auto* buttons = new QHBoxLayout;
    back_ = new QPushButton(QStringLiteral("<< Назад"), this);
    forward_ = new QPushButton(QStringLiteral("Вперед >>"), this);
    ok_ = new QPushButton(QStringLiteral("ОК"), this);
    cancel_ = new QPushButton(QStringLiteral("Отмена"), this);
    // No button becomes an automatic default, so pressing Return in a field presses no button.
    for (QPushButton* b : {back_, forward_, ok_, cancel_}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    root->addLayout(buttons);

    // Back and Forward only request a neighbouring page with a direction; WizardShowPage decides
    // which page is actually shown.
    connect(back_, &QPushButton::clicked, this, [this] { ShowPage(page_ - 1, -1); });
    // Leaving the surface page forward first validates it, and a refused check keeps the wizard on
    // that page.
    connect(forward_, &QPushButton::clicked, this, [this] {
        if (page_ == kWizardSurfacePage && !leaveSurfacePageOk()) return;
        ShowPage(page_ + 1, +1);
    });
    connect(ok_, &QPushButton::clicked, this, &TFormDataPreInput::OkPressed);
    connect(cancel_, &QPushButton::clicked, this, &TFormDataPreInput::reject);
    connect(sondeType_, &QComboBox::currentIndexChanged, this, &TFormDataPreInput::sondeTypeChanged);
    connect(byProbe_, &QPushButton::clicked, this, &TFormDataPreInput::setStationByProbe);
    // Removal works on the cleaned text of the box, so an id that cleans to nothing removes
    // nothing. The list is then reloaded so the box matches the stored option.
    connect(observer_, &QComboBox::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(QStringLiteral("Удалить текущий из списка"), this, [this] {
            const std::string id = CleanObserverId(S(observer_->currentText()));
            if (id.empty()) return;
            o_.setstr(kOptObserverIdList, CommaTextRemove(o_.getstr(kOptObserverIdList), id));
            reloadObserverList();
        });
        menu.exec(observer_->mapToGlobal(at));
    });

    fill(LoadPreflyEntry(c_, o_, types_, sep_));
    ShowPage(0, 0);
}

// Registers the edit under name and filters its events; numeric edits get their text rewritten on
// focus out by eventFilter.
QLineEdit* TFormDataPreInput::addField(QWidget* page, QFormLayout* form, const char* name,
                                       const QString& label, bool numeric) {
    auto* e = new QLineEdit(page);
    e->setObjectName(name);
    form->addRow(label, e);
    fields_[name] = e;
    e->installEventFilter(this);
    if (numeric) numeric_.push_back(e);
    return e;
}

// Code boxes are editable, so a value outside items can still be shown and returned as text.
QComboBox* TFormDataPreInput::addCodeBox(QWidget* page, QFormLayout* form, const char* name,
                                         const QString& label, std::span<const std::string_view> items) {
    auto* b = new QComboBox(page);
    b->setObjectName(name);
    b->setEditable(true);
    for (const std::string_view it : items) b->addItem(Q(it));
    form->addRow(label, b);
    codes_[name] = b;
    return b;
}

// Unlike fields_.at, returns nullptr for a name that was never registered.
QLineEdit* TFormDataPreInput::Field(const char* name) const {
    const auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : it->second;
}

QComboBox* TFormDataPreInput::CodeBox(const char* name) const {
    const auto it = codes_.find(name);
    return it == codes_.end() ? nullptr : it->second;
}

QWidget* TFormDataPreInput::Page(int p) const {
    return pages_->widget(p);
}

// Copies an entry into the widgets. A code that matches an item exactly selects it, and any other
// text goes into the edit field. The observer list is reloaded before its text is set, because
// reloading puts back the previous text. sondeTypeChanged is called directly since setCurrentIndex
// emits nothing when the index does not change. An unlisted type code gives index -1, which means
// no selection.
void TFormDataPreInput::fill(const TPreflyEntry& e) {
    const std::pair<const char*, const std::string*> texts[] = {{"coefA", &e.coefA},
                                                                {"coefB", &e.coefB},
                                                                {"coefC", &e.coefC},
                                                                {"serial", &e.serial},
                                                                {"sensorSerial", &e.sensorSerial},
                                                                {"date", &e.date},
                                                                {"windSpeed", &e.windSpeed},
                                                                {"windDirection", &e.windDirection},
                                                                {"temperature", &e.temperature},
                                                                {"humidity", &e.humidity},
                                                                {"pressure", &e.pressure},
                                                                {"overcast", &e.overcast},
                                                                {"horVisibility", &e.horVisibility},
                                                                {"weatherEvents", &e.weatherEvents},
                                                                {"seaTemperature", &e.seaTemperature},
                                                                {"balloonWeight", &e.balloonWeight},
                                                                {"gasVolume", &e.gasVolume},
                                                                {"trainLength", &e.trainLength},
                                                                {"termNumber", &e.termNumber}};
    for (const auto& [name, text] : texts) fields_.at(name)->setText(Q(*text));
    const std::pair<const char*, const std::string*> codes[] = {
        {"balloonManufacturer", &e.balloonManufacturer},
        {"balloonType", &e.balloonType},
        {"balloonShelter", &e.balloonShelter},
        {"fillingGas", &e.fillingGas}};
    for (const auto& [name, text] : codes) {
        QComboBox* b = codes_.at(name);
        const int i = b->findText(Q(*text));
        if (i >= 0)
            b->setCurrentIndex(i);
        else
            b->setEditText(Q(*text));
    }
    reloadObserverList();
    observer_->setEditText(Q(e.observerId));
    repeated_->setChecked(e.repeatedLaunch);
    const int typeIndex = sondeType_->findData(e.sondeType);
    sondeType_->setCurrentIndex(typeIndex);
    sondeTypeChanged();
    showStationPage();
}

// Clearing the box empties its edit text, so the text is saved and put back after the items are
// rebuilt from the comma list.
void TFormDataPreInput::reloadObserverList() {
    const QString current = observer_->currentText();
    observer_->clear();
    for (const std::string& id : SplitCommaText(o_.getstr(kOptObserverIdList))) observer_->addItem(Q(id));
    observer_->setEditText(current);
}

// Reads the widgets back into an entry. A missing type selection becomes -1, and the observer id
// is cleaned the same way as on focus out.
TPreflyEntry TFormDataPreInput::Entry() const {
    TPreflyEntry e;
    e.sondeType = sondeType_->currentIndex() >= 0 ? sondeType_->currentData().toInt() : -1;
    auto t = [this](const char* n) { return S(fields_.at(n)->text()); };
    e.coefA = t("coefA");
    e.coefB = t("coefB");
    e.coefC = t("coefC");
    e.serial = t("serial");
    e.sensorSerial = t("sensorSerial");
    e.date = t("date");
    e.windSpeed = t("windSpeed");
    e.windDirection = t("windDirection");
    e.temperature = t("temperature");
    e.humidity = t("humidity");
    e.pressure = t("pressure");
    e.overcast = t("overcast");
    e.horVisibility = t("horVisibility");
    e.weatherEvents = t("weatherEvents");
    e.seaTemperature = t("seaTemperature");
    e.balloonWeight = t("balloonWeight");
    e.gasVolume = t("gasVolume");
    e.trainLength = t("trainLength");
    e.termNumber = t("termNumber");
    e.balloonManufacturer = S(codes_.at("balloonManufacturer")->currentText());
    e.balloonType = S(codes_.at("balloonType")->currentText());
    e.balloonShelter = S(codes_.at("balloonShelter")->currentText());
    e.fillingGas = S(codes_.at("fillingGas")->currentText());
    e.observerId = CleanObserverId(S(observer_->currentText()));
    e.repeatedLaunch = repeated_->isChecked();
    return e;
}

// With no type (code -1) both the note and, for a type without coefficients, the panel stay
// hidden. On page 0 the page is shown again so that buttons left disabled while no type was chosen
// are recomputed.
void TFormDataPreInput::sondeTypeChanged() {
    const int code = sondeType_->currentIndex() >= 0 ? sondeType_->currentData().toInt() : -1;
    coefPanel_->setVisible(SondeTypeHasCoefficients(code));
    noParamsPanel_->setVisible(code >= 0 && !SondeTypeHasCoefficients(code));
    if (page_ == 0) ShowPage(0, 0);
}

// p is the requested page and d the direction moved (-1, 0 or +1). WizardShowPage turns these, the
// type and the station-coordinates option into the page to show and the button states. page_ keeps
// its value when no navigation comes back.
void TFormDataPreInput::ShowPage(int p, int d) {
    TWizardRules rules;
    rules.sondeType = sondeType_->currentIndex() >= 0 ? sondeType_->currentData().toInt() : -1;
    rules.stationCoordsPage = o_.getBoolean(kOptShowStationCoordsPage);
    const auto nav = WizardShowPage(p, d, rules);
    if (!nav) {
        // No type yet: only the first page, and nothing to move to.
        pages_->setCurrentIndex(0);
        caption_->setText(Q(kWizardPageCaptions[0]));
        back_->setEnabled(false);
        forward_->setEnabled(false);
        ok_->setEnabled(false);
        return;
    }
    page_ = nav->page;
    pages_->setCurrentIndex(page_);
    caption_->setText(Q(kWizardPageCaptions[page_]));
    back_->setEnabled(nav->backEnabled);
    forward_->setEnabled(nav->forwardEnabled);
    ok_->setEnabled(nav->okEnabled);
    // Focus goes to the page's first input, and on page 1 only when the coefficient fields are
    // shown.
    if (page_ == 0) sondeType_->setFocus();
    if (page_ == 1 && coefPanel_->isVisible()) fields_.at("coefA")->setFocus();
    if (page_ == 2) fields_.at("windSpeed")->setFocus();
    // The station page reads the collector's data and state only when shown, so it is refreshed on
    // each visit.
    if (page_ == 3) showStationPage();
}

// An empty message from CheckSurfaceValues means the values pass; otherwise the message is shown
// and the page is kept.
bool TFormDataPreInput::leaveSurfacePageOk() {
    const std::string m = CheckSurfaceValues(EntrySurfaceValues(c_, Entry()), c_.prefly);
    if (m.empty()) return true;
    prompt_.ShowMessage(m, "", PromptIcon::Warning);
    return false;
}

// Coordinates come from the options and the ground height from the collector. The probe button
// needs collected records, a last record with nonzero coordinates, and the prepare state.
void TFormDataPreInput::showStationPage() {
    const double x = o_.getflo("station.ecef_x"), y = o_.getflo("station.ecef_y"),
                 z = o_.getflo("station.ecef_z");
    stationText_->setText(QStringLiteral("X: %1 м\nY: %2 м\nZ: %3 м\nВысота наземных данных: %4 м")
                              .arg(QString::number(x, 'f', 2), QString::number(y, 'f', 2),
                                   QString::number(z, 'f', 2),
                                   QString::number(c_.Data.AttrGet_OngroundInfoHeight(), 'f', 1)));
    const zpUniPacket last = c_.LastCollectedDataRec();
    byProbe_->setEnabled(c_.dlen() > 0 && !last.SRC.isZeroECEF() && c_.GetState() == dcsPrepare);
}

// Rechecks the state and record count at click time, since they can differ from when the button
// was enabled. The ground height is taken from the last record's WGS84 height and the attributes
// are written to options before the page is redrawn.
void TFormDataPreInput::setStationByProbe() {
    if (c_.GetState() != dcsPrepare || c_.dlen() == 0) return;
    c_.SetStationCoordinatesByCurrentProbe();
    c_.Data.AttrSet_OngroundInfoHeight(c_.LastCollectedDataRec().HeightWgs84);
    c_.SaveAttsToOptions();
    showStationPage();
}

// A disabled Forward marks the last page, and this is passed to the save. A saved entry closes the
// dialog with accept. A refused surface check returns to the surface page and, by falling through,
// shows its message just as in the not-in-prepare case.
void TFormDataPreInput::OkPressed() {
    const bool lastPage = !forward_->isEnabled();
    const TPreflySaveResult r = SavePreflyEntry(c_, o_, types_, prompt_, Entry(), lastPage);
    switch (r.outcome) {
        case TPreflySaveOutcome::Saved:
            closing_ = true;
            accept();
            return;
        case TPreflySaveOutcome::SurfaceRefused:
            ShowPage(kWizardSurfacePage, 0);
            [[fallthrough]];
        case TPreflySaveOutcome::NotInPrepare:
            prompt_.ShowMessage(r.message, "", PromptIcon::Warning);
            return;
    }
}

// Overrides QDialog::reject, so Cancel and Escape both ask for confirmation, and only a confirmed
// answer closes the dialog.
void TFormDataPreInput::reject() {
    if (prompt_.Confirm(std::string(kPreflyMsgCancelQuestion), std::string(kPreflyMsgCancelCaption)))
        QDialog::reject();
}

// On focus in, the text is remembered and the field is scrolled into view. On focus out, a numeric
// field is rewritten by LeaveNumericText from its remembered and current text, and the observer
// field is cleaned. In the observer field, editing and navigation keys pass, while a character
// that ObserverIdKeyAccepted refuses is dropped by consuming the event.
bool TFormDataPreInput::eventFilter(QObject* o, QEvent* e) {
    const bool numeric = std::find(numeric_.begin(), numeric_.end(), o) != numeric_.end();
    auto* edit = qobject_cast<QLineEdit*>(o);
    if (edit != nullptr && e->type() == QEvent::FocusIn) {
        remembered_[o] = edit->text();
        if (QWidget* w = qobject_cast<QWidget*>(o)) scroll_->ensureWidgetVisible(w, 2, 2);
    }
    if (edit != nullptr && e->type() == QEvent::FocusOut) {
        if (numeric) {
            const auto it = remembered_.find(o);
            // A field that loses focus without a recorded focus in counts as unchanged.
            const QString before = it == remembered_.end() ? edit->text() : it->second;
            const QString shown = Q(LeaveNumericText(S(before), S(edit->text()), sep_));
            if (shown != edit->text()) edit->setText(shown);
        } else if (o == observer_->lineEdit()) {
            const QString clean = Q(CleanObserverId(S(edit->text())));
            if (clean != edit->text()) edit->setText(clean);
        }
    }
    if (o == observer_->lineEdit() && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        const QString t = k->text();
        // Keys with no text pass unchecked; otherwise only the first code point of the typed text
        // is tested.
        if (k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Left || k->key() == Qt::Key_Right ||
            k->key() == Qt::Key_Tab || k->key() == Qt::Key_Return || t.isEmpty())
            return false;
        if (!ObserverIdKeyAccepted(t.toStdU32String().front())) return true;
    }
    return QDialog::eventFilter(o, e);
}

// Opens the wizard modally only in the prepare state and returns true when it was accepted, which
// happens only after a successful save.
bool OpenPreparationWizard(TMeteoDataCollector& collector, TOptions& options, ISondeTypeAccess& types,
                           IPrompt& prompt, QWidget* parent) {
    if (collector.GetState() != dcsPrepare) {
        prompt.ShowMessage(std::string(kPreflyMsgOnlyInPrepare), "", PromptIcon::Information);
        return false;
    }
    TFormDataPreInput w(collector, options, types, prompt, parent);
    return w.exec() == QDialog::Accepted;
}

// ---- forecast editor ----

TfrmProgEditor::TfrmProgEditor(TMeteoDataCollector& collector, TWindLayerPerformer& layers, QWidget* parent)
    : QDialog(parent), c_(collector), layers_(layers) {
    setWindowTitle(QStringLiteral("Прогнозируемые значения"));
    resize(640, 420);
    auto* root = new QVBoxLayout(this);
    root->addWidget(new QLabel(QStringLiteral("Таблица ввода предполетных данных:"), this));
    // One row per forecast point with height, temperature, humidity, wind speed and direction.
    // Height is read only and Apply never reads column 0.
    const std::vector<TPrognozPoint> points = layers_.PrognozPoints();
    grid_ = new QTableWidget(static_cast<int>(points.size()), 5, this);
    grid_->setHorizontalHeaderLabels({QStringLiteral("Высота (м)"), QStringLiteral("Температура (°С)"),
                                      QStringLiteral("Влажность (%)"), QStringLiteral("Скорость ветра (м/с)"),
                                      QStringLiteral("Направление ветра (°)")});
    grid_->verticalHeader()->hide();
    for (size_t i = 0; i < points.size(); ++i) {
        const TPrognozPoint& p = points[i];
        const double v[5] = {p.Height, p.Temp, p.Hum, p.Wind, p.WindDir};
        for (int k = 0; k < 5; ++k) {
            auto* item = new QTableWidgetItem(QString::number(v[k], 'f', 1));
            if (k == 0) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            grid_->setItem(static_cast<int>(i), k, item);
        }
    }
    root->addWidget(grid_, 1);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    root->addLayout(buttons);
    // Apply runs before accept, so the points are stored by the time exec returns Accepted.
    connect(ok, &QPushButton::clicked, this, [this] {
        Apply();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Column 0 stays at 100 px and the rest of the viewport is split between four columns, each 2 px
// narrower. For example, a 600 px viewport gives 125, so each column gets 123 px.
void TfrmProgEditor::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    grid_->setColumnWidth(0, 100);
    const int rest = (grid_->viewport()->width() - 100) / 4;
    for (int k = 1; k < 5; ++k) grid_->setColumnWidth(k, rest - 2);
}

// Applies the grid to a fresh copy of the points by row index. A missing cell, or text that
// ParseOperatorNumber rejects, keeps the current value, and rows beyond the grid stay as they are.
// The points are then set, the line resaved and the wind limits recalculated, in that order.
void TfrmProgEditor::Apply() {
    std::vector<TPrognozPoint> points = layers_.PrognozPoints();
    for (size_t i = 0; i < points.size() && static_cast<int>(i) < grid_->rowCount(); ++i) {
        auto cell = [&](int k, double current) {
            const QTableWidgetItem* it = grid_->item(static_cast<int>(i), k);
            return it ? ParseOperatorNumber(S(it->text())).value_or(current) : current;
        };
        points[i].Temp = cell(1, points[i].Temp);
        points[i].Hum = cell(2, points[i].Hum);
        points[i].Wind = cell(3, points[i].Wind);
        points[i].WindDir = cell(4, points[i].WindDir);
    }
    layers_.SetPrognozPoints(std::move(points));
    layers_.ResavePrognozLine();
    c_.RecalcWindLimitToAll();
}

// Uses the same prepare-state guard as the wizard; the grid is applied only when OK closes the
// editor.
bool OpenForecastEditor(TMeteoDataCollector& collector, TWindLayerPerformer& layers, IPrompt& prompt,
                        QWidget* parent) {
    if (collector.GetState() != dcsPrepare) {
        prompt.ShowMessage(std::string(kPreflyMsgOnlyInPrepare), "", PromptIcon::Information);
        return false;
    }
    TfrmProgEditor e(collector, layers, parent);
    return e.exec() == QDialog::Accepted;
}

}  // namespace qm
