#include "ui/DialogParts.h"

#include <QApplication>
#include <QFontMetrics>
#include <QSpacerItem>
#include <algorithm>

namespace kv480 {

int CaptionWidth(const QString& title) {
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::max(font.pointSizeF() * 1.25, 11.0));
    const QFontMetrics fm(font);
    // The window's icon, minimise, maximise and close buttons, each about a title bar square.
    const int buttons = 4 * (fm.height() + 8);
    return fm.horizontalAdvance(title) + buttons;
}

void KeepAtLeast(QWidget* dialog, QBoxLayout* layout, QSize size, int tailItems) {
    const QMargins m = layout->contentsMargins();
    const int width = std::max(size.width(), CaptionWidth(dialog->windowTitle()));
    // A strut: no height of its own, only the least width; wider content still widens it.
    layout->addItem(
        new QSpacerItem(width - m.left() - m.right(), 0, QSizePolicy::Minimum, QSizePolicy::Fixed));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->activate();
    const int missing = size.height() - dialog->sizeHint().height();
    if (missing > 0)
        layout->insertSpacing(layout->count() - 1 - tailItems, missing);
}

void FinishSmallDialog(QWidget* dialog, QVBoxLayout* v, QPushButton* apply, QPushButton* close,
                       QSize size) {
    for (QPushButton* b : {apply, close}) {
        b->setFixedSize(121, 25);
        auto* row = new QHBoxLayout;
        row->addSpacing(60 - v->contentsMargins().left());
        row->addWidget(b);
        row->addStretch(1);
        v->addLayout(row);
    }
    KeepAtLeast(dialog, v, size, 2);
}

}  // namespace kv480
