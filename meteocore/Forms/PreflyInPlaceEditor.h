// TPreflyInPlaceEditor: the edit box placed over a label of the preparation page's "Предполетные данные"
// group, applying one preflight value on Enter.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QLabel;
class QLineEdit;

namespace qm {

class IPrompt;
class TMeteoDataCollector;
class TOptions;
class TVirtualNumpad;

class TPreflyInPlaceEditor : public QObject {
    Q_OBJECT
  public:
    TPreflyInPlaceEditor(TMeteoDataCollector& collector, TOptions& options, IPrompt& prompt,
                         QObject* parent = nullptr);

    // The pad opened for the editor when the option "gui.ShowOnscreenKeypad" is on; null: none.
    void SetNumpad(TVirtualNumpad* pad) { pad_ = pad; }
    // The current sonde type code (coefficients are edited for types 1 and 2 only).
    std::function<int()> SondeType;
    // Called after a value was applied, so the page shows it.
    std::function<void()> Applied;
    // The cloud code editor of the message formats: the current code in, the edited one out (false:
    // cancelled).
    std::function<bool(std::string& code)> EditCloudCode;

    // A click on the label of field `field` (1 … 12); false when refused (the operator was told).
    bool Begin(QLabel* label, int field);
    QLineEdit* Editor() const { return edit_; }

  protected:
    bool eventFilter(QObject* o, QEvent* e) override;

  private:
    void finish();

    TMeteoDataCollector& c_;
    TOptions& o_;
    IPrompt& prompt_;
    QPointer<TVirtualNumpad> pad_;
    QPointer<QLineEdit> edit_;
    int field_ = 0;
    bool telling_ = false;  // a message box takes the focus: the editor stays
};

}  // namespace qm
