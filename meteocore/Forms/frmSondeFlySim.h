// TSondeFlySimForm: the engineering flight simulator window ("Моделирование полета зонда"), flying the
// profiles of an archive file into the data collector.
#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>

#include "meteocore/operatorlogic/FlySimulator.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTabWidget;
class QTableWidget;

namespace qm {

class IPrompt;
class TBufferedPaintBox;
class TOptions;

class TSondeFlySimForm : public QWidget {
    Q_OBJECT
  public:
    TSondeFlySimForm(TMeteoDataCollector& collector, TOptions* options, IPrompt& prompt,
                     QWidget* parent = nullptr, TTickSource ticks = SteadyTickMs, uint32_t seed = 1);
    ~TSondeFlySimForm() override;

    TSondeFlySimulator& Simulator() { return *sim_; }
    // "Загрузка из QMDF..." with the file chosen: true when loaded; the operator is told otherwise.
    bool LoadFile(const QString& file);
    // The 1 ms timer's work; tests call it with their own clock.
    void TimerTick();
    // Shows the profiles again after they were loaded from elsewhere.
    void ProfilesChanged() { refreshViews(); }

    QPushButton* StartButton() const { return start_; }
    QPushButton* PauseButton() const { return pause_; }
    QPushButton* StopButton() const { return stop_; }
    QLineEdit* StepEdit() const { return step_; }
    QLineEdit* MultiplierEdit() const { return mult_; }
    QScrollBar* SpeedBar() const { return speed_; }
    QCheckBox* ReverseBox() const { return reverse_; }
    QTabWidget* Tabs() const { return tabs_; }

  private:
    struct ProfileView;
    void chooseFile();
    void startPressed();
    void refreshButtons();
    void refreshViews();
    void drawProfile(ProfileView& v, QPainter& p);

    TMeteoDataCollector& c_;
    TOptions* options_;
    IPrompt& prompt_;
    std::unique_ptr<TSondeFlySimulator> sim_;
    QTimer timer_;
    QTabWidget* tabs_ = nullptr;
    QCheckBox* reverse_ = nullptr;
    QCheckBox* loadHeight_ = nullptr;
    QCheckBox* loadCoords_ = nullptr;
    QCheckBox* loadTemp_ = nullptr;
    QCheckBox* loadHum_ = nullptr;
    QLineEdit* step_ = nullptr;
    QLineEdit* mult_ = nullptr;
    QScrollBar* speed_ = nullptr;
    QLabel* speedLabel_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* stop_ = nullptr;
    std::vector<std::unique_ptr<ProfileView>> views_;
};

// Opens the simulator window (not modal, freed when closed).
TSondeFlySimForm* OpenFlightSimulator(TMeteoDataCollector& collector, TOptions* options, IPrompt& prompt,
                                      QWidget* parent = nullptr);

}  // namespace qm
