// The file-name mask builder dialog: tags grouped by category, double-click inserts one into the mask.
#include "meteocore/Forms/FileMaskDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>

namespace qm {

TFileMaskDialog::TFileMaskDialog(const std::string& maskName, const std::string& mask,
                                 const std::vector<TMaskTagChoice>& tags, QWidget* parent)
    : QDialog(parent),
      mask_(new QLineEdit(QString::fromStdString(mask), this)),
      tags_(new QTreeWidget(this)) {
    setObjectName("TFileMaskDialog");
    // The title joins a fixed caption with the mask's name; the dialog opens at 560 × 420 pixels.
    setWindowTitle(QString::fromUtf8("Конструктор маски имени файла: ") + QString::fromStdString(maskName));
    resize(560, 420);
    tags_->setColumnCount(2);
    tags_->setHeaderLabels({QString::fromUtf8("Тег"), QString::fromUtf8("Значение")});
    // One top-level row per distinct group name. The reference into the map is null the first time
    // a group appears, so that tag creates the row and later tags of the same group reuse it.
    // Groups appear in the order of their first tag, not sorted.
    std::map<std::string, QTreeWidgetItem*> groups;
    for (const TMaskTagChoice& t : tags) {
        QTreeWidgetItem*& group = groups[t.Group];
        if (group == nullptr) {
            group = new QTreeWidgetItem(tags_, {QString::fromStdString(t.Group)});
            group->setExpanded(true);
        }
        // Column 0 shows the tag wrapped in percent signs; column 1 shows its description.
        auto* item = new QTreeWidgetItem(
            group, {QString::fromStdString("%" + t.Tag + "%"), QString::fromStdString(t.Text)});
        // The bare tag is stored only on tag rows. Group rows carry no user data, so the
        // double-click handler's isValid check ignores them.
        item->setData(0, Qt::UserRole, QString::fromStdString(t.Tag));
    }
    connect(tags_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        const QVariant tag = item->data(0, Qt::UserRole);
        if (tag.isValid()) InsertTag(tag.toString().toStdString());
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8("Маска:"), this));
    layout->addWidget(mask_);
    layout->addWidget(new QLabel(QString::fromUtf8("Теги (двойной щелчок вставляет тег в маску):"), this));
    layout->addWidget(tags_, 1);
    layout->addWidget(buttons);
}

std::string TFileMaskDialog::Mask() const {
    // Returns the field as it stands, with typed edits and inserted tags. Accepting or rejecting
    // the dialog does not change it.
    return mask_->text().toStdString();
}

void TFileMaskDialog::InsertTag(const std::string& tag) {
    // QLineEdit::insert replaces any selected text, otherwise inserts at the cursor. For example,
    // mask "abc" with the cursor at the end and tag "D" gives "abc%D%". Focus returns to the field
    // so typing can go on.
    mask_->insert(QString::fromStdString("%" + tag + "%"));
    mask_->setFocus();
}

}  // namespace qm
