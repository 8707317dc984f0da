// TFormDataPreInput: the preflight data wizard ("Ввод данных"), five pages of sonde, calibration, surface,
// mobile station and launch data saved into the data collector and the options; and TfrmProgEditor, the
// forecast grid editor.
#pragma once

#include <QDialog>

#include <array>
#include <map>

#include "meteocore/operatorlogic/PreflyEntry.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTableWidget;

namespace qm {

class TWindLayerPerformer;

class TFormDataPreInput : public QDialog {
    Q_OBJECT
  public:
    TFormDataPreInput(TMeteoDataCollector& collector, TOptions& options, ISondeTypeAccess& types,
                      IPrompt& prompt, QWidget* parent = nullptr, char decimalSeparator = ',');

    int CurrentPage() const { return page_; }
    // Showing page p going in direction d, as the buttons do.
    void ShowPage(int p, int d);
    // The entry as the fields hold it now.
    TPreflyEntry Entry() const;
    // "ОК": saves and closes, or tells the operator why not.
    void OkPressed();

    QPushButton* BackButton() const { return back_; }
    QPushButton* ForwardButton() const { return forward_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QComboBox* SondeTypeBox() const { return sondeType_; }
    QLabel* PageCaption() const { return caption_; }
    // A field by its entry name ("windSpeed", "coefA", "observerId", ...).
    QLineEdit* Field(const char* name) const;
    QComboBox* CodeBox(const char* name) const;
    QCheckBox* RepeatedBox() const { return repeated_; }
    QWidget* Page(int p) const;

  protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    void reject() override;

  private:
    QLineEdit* addField(QWidget* page, QFormLayout* form, const char* name, const QString& label,
                        bool numeric);
    QComboBox* addCodeBox(QWidget* page, QFormLayout* form, const char* name, const QString& label,
                          std::span<const std::string_view> items);
    void fill(const TPreflyEntry& e);
    void sondeTypeChanged();
    void reloadObserverList();
    void setStationByProbe();
    void showStationPage();
    bool leaveSurfacePageOk();

    TMeteoDataCollector& c_;
    TOptions& o_;
    ISondeTypeAccess& types_;
    IPrompt& prompt_;
    char sep_;
    int page_ = 0;
    QLabel* caption_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* forward_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QComboBox* sondeType_ = nullptr;
    QWidget* coefPanel_ = nullptr;
    QWidget* noParamsPanel_ = nullptr;
    QComboBox* observer_ = nullptr;
    QCheckBox* repeated_ = nullptr;
    QLabel* stationText_ = nullptr;
    QPushButton* byProbe_ = nullptr;
    std::map<std::string, QLineEdit*> fields_;
    std::map<std::string, QComboBox*> codes_;
    std::map<QObject*, QString> remembered_;
    std::vector<QObject*> numeric_;
    bool closing_ = false;
};

// Opens the wizard modally; refused with "Доступно только в режиме подготовки к пуску" outside
// preparation. True when the operator saved.
bool OpenPreparationWizard(TMeteoDataCollector& collector, TOptions& options, ISondeTypeAccess& types,
                           IPrompt& prompt, QWidget* parent = nullptr);

// The forecast editor ("Прогнозируемые значения"): one row per forecast level.
class TfrmProgEditor : public QDialog {
    Q_OBJECT
  public:
    TfrmProgEditor(TMeteoDataCollector& collector, TWindLayerPerformer& layers, QWidget* parent = nullptr);
    QTableWidget* Grid() const { return grid_; }
    // "OK": writes the cells back, saves the forecast line and recalculates the wind limits.
    void Apply();

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    TMeteoDataCollector& c_;
    TWindLayerPerformer& layers_;
    QTableWidget* grid_ = nullptr;
};

// Opens the forecast editor modally in preparation; true when applied (the caller writes the options file).
bool OpenForecastEditor(TMeteoDataCollector& collector, TWindLayerPerformer& layers, IPrompt& prompt,
                        QWidget* parent = nullptr);

}  // namespace qm
