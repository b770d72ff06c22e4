#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "device/CalibrationForm.h"
#include "support/PortTerminal.h"
#include "support/SimulatorProcess.h"

namespace kv480::test {

inline const QChar Comma = QLatin1Char(',');

/// The bytes the transmitter received so far, as "FA FA F1 ..".
inline QString WireBytes(const QString& record) {
    return RecordedBytes(record).join(QLatin1Char(' '));
}

inline QString Hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

/// The technician at the bench: the calibrator and the multimeter are kv480-sim's command
/// channel, the assistant is driven through its window.
struct Technician {
    Simulator& sim;
    TCalibrationForm& w;

    /// Sets the calibrator to the reference the page asks for, waits for a steady reading of
    /// it, types what the multimeter reads and records the point.
    void RecordPoint(TCalibrationForm::CheckControls& c) {
        const QString reference = c.reference->text();
        QCOMPARE(sim.Command(QStringLiteral("temp ") + QString(reference).replace(Comma, '.')),
                 QStringLiteral("ok"));
        const QString reading =
            QStringLiteral("Leitura do transmissor: ") + reference + QStringLiteral(" °C");
        QTRY_VERIFY_WITH_TIMEOUT(
            c.reading->text() == reading && c.stability->text() == QStringLiteral("Estável"),
            10000);
        c.measured->setText(Meter());
        c.record->click();
    }

    /// What the multimeter shows, typed with a comma as the technician would.
    QString Meter() {
        const QString answer = sim.Command(QStringLiteral("meter?"));
        if (!answer.endsWith(QStringLiteral(" mA")))
            qWarning("meter: %s", qPrintable(answer));
        return answer.chopped(3).replace(QLatin1Char('.'), Comma);
    }

    /// Waits until the transmitter has received `frame` after byte `from` of the record,
    /// then reads the multimeter into the trim and records it.
    void TrimStep(const QString& record, const QByteArray& frame) {
        const QString hex = Hex(frame);
        QTRY_VERIFY_WITH_TIMEOUT(WireBytes(record).contains(hex), 5000);
        w.CalibrationFormTrimReadingEdit->setText(Meter());
        w.CalibrationFormTrimRecordButton->click();
    }
};

/// The terminal connected to `port` with its calibration assistant open, numbers with a
/// comma; `w` is the assistant (null when it did not open).
inline void OpenAssistant(Terminal& t, const QString& port, TCalibrationForm*& w) {
    w = nullptr;
    t.ChoosePort(port);
    t.form.show();
    t.form.MainFormConnectButtonClick();
    QVERIFY(t.port.IsOpen());
    t.form.CalibrationAssistantMenu->trigger();
    QVERIFY(CalibrationForm);
    w = CalibrationForm;
    w->SetSeparator(Comma);
}

}  // namespace kv480::test
