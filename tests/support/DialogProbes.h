#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace kv480::test {

/// Runs `open`, a command that may wait a while before it shows a dialog modally, and hands
/// the dialog to `inspect` as soon as it is up; closes it afterwards unless `inspect` did.
/// Returns whether a modal `Dialog` was seen within `timeoutMs`.
template <class Dialog>
bool WhenModal(const std::function<void()>& open, const std::function<void(Dialog&)>& inspect,
               int timeoutMs = 10000) {
    bool seen = false;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (waited.elapsed() > timeoutMs)
                poll.stop();
            return;
        }
        poll.stop();
        seen = true;
        inspect(*dialog);
        if (QApplication::activeModalWidget() == dialog)
            dialog->close();
    });
    poll.start();
    open();
    return seen;
}

/// What the operator reads on a label, button, edit or list; empty for other controls.
inline QString ShownText(const QWidget* w) {
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    if (auto* c = qobject_cast<const QComboBox*>(w))
        return c->currentText();
    return {};
}

/// Hex text of bytes, "AA 01 ..", for readable failures.
inline QByteArray HexText(const QByteArray& bytes) {
    return bytes.toHex(' ').toUpper();
}

}  // namespace kv480::test
