/*
 * Lays out the items as radio buttons whose ids are their list positions; the button group's
 * checkedId serves as the item index, and a toggle to checked is emitted as Click.
 */
#include "ui/RadioGroup.h"

#include <QGridLayout>
#include <QRadioButton>

namespace kv480 {

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, int columns,
                       QWidget* parent)
    : QGroupBox(caption, parent) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    // Rows are items divided by columns, rounded up; for example, 5 items in 2 columns give 3
    // rows, and item 4 goes to row 1, column 1.
    const int rows = (int(items.size()) + columns - 1) / columns;
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items.at(i), this);
        group_.addButton(button, i);
        // Items run down each column first, as the operator reads them.
        layout->addWidget(button, i % rows, i / rows);
    }
    group_.setExclusive(true);
    connect(&group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            emit Click();
    });
}

void RadioGroup::SetItemIndex(int index) {
    if (index == ItemIndex())
        return;
    if (index < 0 || index >= Count()) {
        QAbstractButton* current = group_.checkedButton();
        if (current) {
            // An exclusive group will not uncheck its checked button, so exclusivity is switched
            // off just long enough to clear the selection to -1.
            group_.setExclusive(false);
            current->setChecked(false);
            group_.setExclusive(true);
        }
        return;
    }
    group_.button(index)->setChecked(true);
}

}  // namespace kv480
