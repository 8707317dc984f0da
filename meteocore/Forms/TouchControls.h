// The touch-friendly controls: digit wheel, picture switch, rotary knob, buffered paint box, the pop-up
// item selector and the on-screen numeric pad. Their rules live in operatorlogic/TouchLogic.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "meteocore/operatorlogic/TouchLogic.h"

class QLabel;

namespace qm {

// A picture kept between paints; OnNeedRedraw draws into it when the size changes or a redraw is asked.
class TBufferedPaintBox : public QWidget {
    Q_OBJECT
  public:
    explicit TBufferedPaintBox(QWidget* parent = nullptr);

    std::function<void(TBufferedPaintBox&, QPainter&)> OnNeedRedraw;
    std::function<void(TBufferedPaintBox&, QMouseEvent&)> OnMousePress, OnMouseRelease;
    std::function<void(TBufferedPaintBox&, bool inside)> OnHover;
    QString Caption;
    bool BoolProp1 = false;
    bool BoolProp2 = false;
    int Tag = 0;

    // Redraws the buffer now.
    void NeedRedraw();
    const QPixmap& Buf() const { return buf_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

  private:
    QPixmap buf_;
};

// One decimal digit on a wheel with arrow bands above and below.
class TDigitTouchControl : public QWidget {
    Q_OBJECT
  public:
    explicit TDigitTouchControl(QWidget* parent = nullptr);
    TDigitWheelLogic& Logic() { return logic_; }
    int Digit() const { return logic_.Digit(); }
    void SetDigit(int v);
    void SetNoAnimDigit(int v);
    QSize sizeHint() const override;

  signals:
    void changeDigit(int digit);
    void overScroll(int delta);

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

  private:
    void redraw();
    TDigitWheelLogic logic_;
    QTimer anim_;
    QPixmap buf_;
};

// A multi-state switch; without a picture each state is drawn as a labelled segment.
class TSwitcher : public QWidget {
    Q_OBJECT
  public:
    explicit TSwitcher(int stateCount = 2, QWidget* parent = nullptr);
    TSwitcherLogic& Logic() { return logic_; }
    // One image per state stacked vertically.
    void SetButtonsImg(const QPixmap& picture);
    int State() const { return logic_.State; }
    void SetState(int s);
    bool BooleanState() const { return logic_.BooleanState(); }

  signals:
    void switched(int state);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

  private:
    TSwitcherLogic logic_;
    QPixmap buttons_;
};

// A rotary knob turned by dragging round its centre.
class TRoundRoller : public QWidget {
    Q_OBJECT
  public:
    explicit TRoundRoller(QWidget* parent = nullptr);
    double Angle() const { return logic_.Angle; }
    void SetAngle(double a);
    void SetPictures(const QPixmap& background, const QPixmap& roller);

  signals:
    void angleChange(double delta, double radius);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

  private:
    QSizeF pictureSize() const;
    TRoundRollerLogic logic_;
    QPixmap background_, roller_;
    bool mb_ = false;
};

struct TSelectionItem {
    int32_t EId = -1;
    QString Caption;
    QPixmap Icon;
};

// A borderless list of large rows; Select shows it modally and returns the choice (EId -1: none).
class TfrmItemSelector : public QDialog {
    Q_OBJECT
  public:
    static TfrmItemSelector* CreateEx(QWidget* owner, const QString& caption, int fontsize, int itemHeight);
    TfrmItemSelector* AddElement(int32_t id, const QString& caption, const QPixmap& icon = {});
    TSelectionItem Select(bool autoFree = true);
    TItemSelectorLogic& Logic() { return logic_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

  private:
    explicit TfrmItemSelector(QWidget* owner);
    void closeIfDone();
    TItemSelectorLogic logic_;
    std::vector<QPixmap> icons_;
    QString caption_;
    QFont font_;
};

// The on-screen numeric pad: a preview panel and fifteen keys; it types into the focused edit box.
class TVirtualNumpad : public QFrame {
    Q_OBJECT
  public:
    explicit TVirtualNumpad(QWidget* window);
    // Opens below `under` (or at x, y in the window when none) for the action given.
    void ShowVirtualNumpad(bool showPreenter, int actionId, const QString& enteringCaption, QWidget* under,
                           int x = 0, int y = 0);
    // Presses a key by its tag as a left click does.
    void PressKey(int tag);
    QLineEdit* preedit() const { return preedit_; }
    QLineEdit* VirnNumpadEdit() const { return target_; }
    int ActionId() const { return actionId_; }
    TBufferedPaintBox* Key(int tag) const;

  signals:
    // Enter in the pad's own edit box with the preview shown: run the action of ActionId().
    void actionEntered(int actionId, const QString& text);

  protected:
    bool eventFilter(QObject* o, QEvent* e) override;

  private:
    void updatePreview();
    QWidget* window_;
    QWidget* preview_ = nullptr;
    QLabel* previewCaption_ = nullptr;
    QLabel* previewValue_ = nullptr;
    QLineEdit* preedit_ = nullptr;
    QPointer<QLineEdit> target_;
    std::vector<TBufferedPaintBox*> keys_;
    int actionId_ = 0;
};

}  // namespace qm
