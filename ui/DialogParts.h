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

/// How wide a window must be for its title bar to show `title` whole: the title in a bold
/// font a little larger than the program's text (window managers draw titles so), and room
/// for the window's icon and buttons.
int CaptionWidth(const QString& title);

/// Makes `dialog`, laid out by `layout` with a fixed size, at least `size` and at least wide
/// enough for its caption: the dialog still grows to fit its content in the machine's fonts.
/// Extra height goes at the end of the content, before the last `tailItems` items.
void KeepAtLeast(QWidget* dialog, QBoxLayout* layout, QSize size, int tailItems = 0);

/// The two buttons of the small dialogs, one under the other, 121 pixels wide and 60 pixels
/// from the dialog's left edge; the dialog keeps the size of its content, at least `size`
/// (its designed client area) and wide enough for its caption.
void FinishSmallDialog(QWidget* dialog, QVBoxLayout* v, QPushButton* apply, QPushButton* close,
                       QSize size);

}  // namespace kv480
