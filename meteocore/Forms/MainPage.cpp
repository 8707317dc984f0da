// One page of the main window's page stack.
#include "meteocore/Forms/MainPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qm {

namespace {

// The label is created without a parent; the layout, or SetBody, gives it one.
QLabel* PlaceholderBody(const QString& text) {
    auto* l = new QLabel(text);
    l->setObjectName("placeholder");
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setStyleSheet("color: #606060; font-size: 14pt;");
    return l;
}

}  // namespace

TMainPage::TMainPage(const QString& key, const QString& title, const QString& placeholder, QWidget* parent)
    : QWidget(parent), key_(key), placeholder_(placeholder) {
    setObjectName(key);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(8, 6, 8, 6);
    titleRow_ = new QHBoxLayout();
    auto* t = new QLabel(title, this);
    t->setObjectName("pageTitle");
    t->setStyleSheet("font-size: 15pt; font-weight: bold; color: #203050;");
    titleRow_->addWidget(t);
    titleRow_->addStretch(1);
    layout_->addLayout(titleRow_);
    body_ = PlaceholderBody(placeholder_);
    layout_->addWidget(body_, 1);
}

void TMainPage::SetBody(QWidget* body) {
    // A null body gets a fresh placeholder built from the stored text, because the old placeholder
    // is deleted below like any other body.
    QWidget* next = body != nullptr ? body : PlaceholderBody(placeholder_);
    // The layout hands back the old widget's item, which is ours to free.
    delete layout_->replaceWidget(body_, next);
    // Deletion is deferred, and the widget is hidden at once so it is not seen while it waits.
    body_->deleteLater();
    body_->hide();
    next->setParent(this);
    next->show();
    body_ = next;
    // True only for a caller's widget, false while the placeholder is shown.
    ownBody_ = body != nullptr;
}

void TMainPage::AddTitleWidget(QWidget* w) {
    // The widget is parented before being added, so the page owns it.
    w->setParent(this);
    titleRow_->addWidget(w);
}

}  // namespace qm
