#pragma once

#include <QComboBox>
#include <QElapsedTimer>
#include <QList>
#include <QPushButton>
#include <QTest>

#include "link/QtSerialLink.h"
#include "support/Fakes.h"
#include "ui/CommForm.h"

namespace kv480::test {

/// Collects what a link receives, read by read.
struct Received {
    explicit Received(SerialLink& link) {
        QObject::connect(&link, &SerialLink::BytesReceived, [this](const QByteArray& b) {
            bytes += b;
            all += b;
            sizes << b.size();
            ++reads;
        });
    }
    /// Waits until `count` bytes are in and takes them.
    QByteArray Take(int count, int timeoutMs = 3000) {
        QElapsedTimer waited;
        waited.start();
        while (bytes.size() < count && waited.elapsed() < timeoutMs)
            QTest::qWait(10);
        const QByteArray taken = bytes.left(count);
        bytes.remove(0, taken.size());
        return taken;
    }
    QByteArray bytes;  ///< not taken yet
    QByteArray all;    ///< everything, taken or not
    QList<qsizetype> sizes;
    int reads = 0;
};

/// Chooses `path` as the operator would: typed in the port dialog, then "Selecionar".
inline void ChooseTypedPort(TMainForm& form, ScriptedPrompter& prompter, const QString& path) {
    TCommForm dialog(form, form, &form);
    prompter.texts = {path};
    const int typed = dialog.CommFormDeviceBox->findText(TCommForm::TypedPathEntry());
    dialog.CommFormDeviceBox->setCurrentIndex(typed);
    dialog.CommFormDeviceBoxChange(typed);
    dialog.CommFormApplyButton->click();
}

/// The terminal's main window on the real serial port.
struct Terminal {
    explicit Terminal(quint32 capacity = 1000) : form(f.Services(port, capacity)) {}

    void ChoosePort(const QString& path) { ChooseTypedPort(form, f.prompter, path); }

    MainFormFixture f;
    QtSerialLink port;
    TMainForm form;
};

}  // namespace kv480::test
