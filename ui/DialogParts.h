#pragma once

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace kv480 {

/// Title bar with the system menu and close box only (no maximise, no help button).
inline constexpr Qt::WindowFlags SystemMenuOnlyFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint;

/// A named push button with its hint as tooltip.
inline QPushButton* MakeNamedButton(QWidget* parent, const char* name, const QString& caption,
                                    const QString& hint) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(hint);
    return b;
}

/// A named label, centred unless told otherwise.
inline QLabel* MakeNamedLabel(QWidget* parent, const char* name, const QString& text,
                              Qt::Alignment alignment = Qt::AlignCenter) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setAlignment(alignment);
    return l;
}

/// The two buttons of the small dialogs, one under the other, 121 pixels wide and 60 pixels
/// from the dialog's left edge; the dialog keeps the size of its content, at least 184 wide.
inline void FinishSmallDialog(QWidget* dialog, QVBoxLayout* v, QPushButton* apply,
                              QPushButton* close) {
    for (QPushButton* b : {apply, close}) {
        b->setFixedSize(121, 25);
        auto* row = new QHBoxLayout;
        row->addSpacing(60 - v->contentsMargins().left());
        row->addWidget(b);
        row->addStretch(1);
        v->addLayout(row);
    }
    dialog->setMinimumWidth(184);
    v->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace kv480
