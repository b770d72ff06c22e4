/*
 * Feeds bytes to the main form through the fixture's fake serial line and clock, then checks what
 * each status frame, configuration frame or reply does. The checks cover the panels, the status
 * bar, console rows and their colours, chart points, the sample store, the sample timer and the
 * message boxes recorded by the scripted prompter. Helpers build the input: Hex parses spaced hex,
 * Reading encodes a status frame, Torn drops one byte and OneByteEach splits bytes into single
 * pieces. Every test slot builds its own MainFormFixture. Where handling waits for the line to go
 * quiet, the test polls with QTRY or LineGoesQuiet.
 */
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "link/Protocol.h"
#include "sampling/NumberPicture.h"
#include "support/Fakes.h"
#include "ui/RadioGroup.h"
#include "ui/TrendChart.h"

using namespace kv480;
using namespace kv480::test;

namespace {

QByteArray Hex(const char* text) {
    // Spaces are removed before parsing, so "AA 00" and "AA00" give the same two bytes.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The first test's assertions state what this frame must show on the panels, the console and the
// chart.
const QByteArray Example =
    Hex("AA 00 00 63 9C 00 00 75 30 00 1F 40 00 03 33 0F FF 00 00 01 90 01 00 4A 55");

// A status frame of `celsius` with 2000 of 4000 counts, 0 to 400 °C, type K.
QByteArray Reading(double celsius, quint8 outputType = 0) {
    // The temperature is sent in thousandths, rounded half away from zero: 21.04 becomes 21040 and
    // 47.862 becomes 47862.
    return EncodeStatusFrame(
        {qint32(std::lround(celsius * 1000)), 30000, 2000000, 0, 4000, 0, 400, 1, outputType});
}

// Console rows written after the two start-up lines.
QStringList NewRows(TMainForm& form) {
    return ConsoleRows(form).mid(2);
}

// The frame with one byte lost on the line.
QByteArray Torn(const QByteArray& frame) {
    // Keeps bytes 0 to 11 and 13 onward, so the byte at index 12 is lost and a frame of n bytes
    // becomes n-1 bytes.
    return frame.left(12) + frame.mid(13);
}

// Waits until the receiver has handed over or dropped what the line left pending.
void LineGoesQuiet(TMainForm& form) {
    // QTRY_VERIFY runs the event loop for up to its default timeout, giving timer-driven handling
    // of partial data time to finish.
    QTRY_VERIFY(!form.Reception().HasPending());
}

QList<QPointF> Points(TMainForm& form) {
    QList<QPointF> points;
    for (int i = 0; i < form.Chart().PointCount(); ++i)
        points << form.Chart().PointAt(i);
    return points;
}

QList<QByteArray> OneByteEach(const QByteArray& bytes) {
    QList<QByteArray> pieces;
    for (char c : bytes)
        pieces << QByteArray(1, c);
    return pieces;
}

// Three live samples, one second apart, 21.04, 21.16 and 22.0 °C.
void ThreeSamples(MainFormFixture& f) {
    // The fake clock moves 1000 ms after each sample, so the three stamps are one second apart.
    // The chart shows the values rounded to one decimal: 21.0, 21.2 and 22.0.
    for (double t : {21.04, 21.16, 22.0}) {
        f.serial.Deliver(Reading(t));
        f.clock.Advance(1000);
    }
}

}  // namespace

class ReceptionTest : public QObject {
    Q_OBJECT
private slots:
    // Logging is switched on so the sample is written to the console. In the status bar, panel 3
    // is the seven-digit sample count. Panels 5, 7 and 9 all show the single temperature, because
    // with one sample its minimum, mean and maximum are equal.
    void workedExampleFillsPanelsStatusBarConsoleAndChart() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.MainFormLogSampleCheckBox->setChecked(true);
        f.serial.Deliver(Example);
        QCOMPARE(form.MainFormTemperaturePanel->text(), Decimal(QStringLiteral("0025.5 °C")));
        QCOMPARE(form.MainFormOutputSignalPanel->text(), Decimal(QStringLiteral("10.0mA")));
        QCOMPARE(form.MainFormOutputLevelPanel->text(), Decimal(QStringLiteral("37.5%")));
        QCOMPARE(form.StatusPanel(1), QStringLiteral("TCK"));
        QCOMPARE(form.StatusPanel(3), QStringLiteral("0000001"));
        QCOMPARE(form.StatusPanel(5), Decimal(QStringLiteral("0025.5 °C")));
        QCOMPARE(form.StatusPanel(7), Decimal(QStringLiteral("0025.5 °C")));
        QCOMPARE(form.StatusPanel(9), Decimal(QStringLiteral("0025.5 °C")));
        const QString at = QStringLiteral("05/03/2024 - 14:25:01: ");
        QCOMPARE(NewRows(form), (QStringList{at + "Instante: 14:25:01 05/03/2024",
                                             at + Decimal("Temperatura do Sensor: 0025.5 °C"),
                                             at + Decimal("Temperatura do circuito: 030.0 °C"),
                                             at + "Saída 4 ~ 20 mA. Sinal: " + Decimal("10.0mA"),
                                             at + Decimal("Nível do sinal de saída: 50.0%"),
                                             at + "Intervalo de operação: 0000 °C ~ 0400 °C",
                                             at + "--------------------------------"}));
        // Every sample row after the two start-up rows must be blue.
        for (qsizetype row = 2; row < form.Console().RowCount(); ++row)
            QCOMPARE(form.Console().RowColour(row), clBlue);
        QCOMPARE(Points(form), (QList<QPointF>{{0, 25.5}}));
        QCOMPARE(form.State().SampleCount, 1u);
    }

    // Logging is left off here, yet the sample is still counted and stored.
    void uncheckedConsoleGetsNoSampleLines() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        f.serial.Deliver(Example);
        QVERIFY(NewRows(form).isEmpty());
        QCOMPARE(form.State().SampleCount, 1u);
    }

    // Covers three cases: single bytes, two pieces split after byte 11 with a 16 ms gap, and two
    // frames plus a two-byte reply in one read. The reply adds no point, so only two points are
    // expected.
    void framesArriveWholeWhateverThePieces_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<QList<QPointF>>("points");
        QTest::newRow("one byte at a time")
            << OneByteEach(Example) << 0 << QList<QPointF>{{0, 25.5}};
        QTest::newRow("two pieces 16 ms apart")
            << QList<QByteArray>{Example.left(11), Example.mid(11)} << 16
            << QList<QPointF>{{0, 25.5}};
        QTest::newRow("back to back in one read")
            << QList<QByteArray>{Example + Reading(30.0) + Hex("BA F7")} << 0
            << QList<QPointF>{{0, 25.5}, {1, 30.0}};
    }
    void framesArriveWholeWhateverThePieces() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, pauseMs);
        QFETCH(QList<QPointF>, points);
        MainFormFixture f;
        TMainForm& form = f.Create();
        for (const QByteArray& piece : pieces) {
            f.serial.Deliver(piece);
            if (pauseMs > 0)
                QTest::qWait(pauseMs);
        }
        // Besides the points, the sample count must match and nothing may be left pending in
        // reception.
        QCOMPARE(Points(form), points);
        QCOMPARE(form.State().SampleCount, quint32(points.size()));
        QVERIFY(!form.Reception().HasPending());
    }

    // Panel 1 is set to "?" first so its change is visible. The configuration is applied only once
    // the line has been quiet: right after Deliver, OutputMaxCount is still 0. After that the
    // state holds 4000, -50 and 1, and panel 1 reads "RTD-2".
    void configurationFrameIsTakenOnceTheLineIsQuiet() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.SetStatusPanel(1, QStringLiteral("?"));
        f.serial.Deliver(EncodeConfigFrame({819, 4000, -50, 300, 2, 1}));
        QCOMPARE(form.State().OutputMaxCount, 0u);
        QTRY_COMPARE(form.State().OutputMaxCount, 4000u);
        QCOMPARE(form.State().RangeZero, qint16(-50));
        QCOMPARE(form.State().OutputType, quint8(1));
        QCOMPARE(form.StatusPanel(1), QStringLiteral("RTD-2"));
    }

    // Interval 0 stands for a timer that was never started. The operator's stop flag must win over
    // a non-zero interval.
    void sampleTimerRunsAgainAfterEachAnswerUnlessStopped_data() {
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("samplingStopped");
        QTest::addColumn<bool>("active");
        QTest::newRow("timed sampling") << 1000 << false << true;
        QTest::newRow("stopped by the operator") << 1000 << true << false;
        QTest::newRow("never started") << 0 << false << false;
    }
    void sampleTimerRunsAgainAfterEachAnswerUnlessStopped() {
        QFETCH(int, interval);
        QFETCH(bool, samplingStopped);
        QFETCH(bool, active);
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.MainFormSampleTimer->setInterval(interval);
        form.State().SamplingStopped = samplingStopped;
        // One sample arrives, and after it the timer must run only when it has an interval and
        // sampling was not stopped.
        f.serial.Deliver(Example);
        QCOMPARE(form.MainFormSampleTimer->isActive(), active);
    }

    void programmedReplyStopsTheTimerWithALineAndABox() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.MainFormSampleTimer->setInterval(1000);
        form.MainFormSampleTimer->start();
        QObject programming;
        // The confirmation is registered against a QObject that stands for the waiting dialog. It
        // stays alive to the end of the test, so the reply is awaited when it comes.
        form.Session().AwaitConfirmation(ProgrammedReply, &programming);
        f.serial.Deliver(Hex("BA F3"));
        QVERIFY(!form.MainFormSampleTimer->isActive());
        // One black console row, one OK information box with the application title, and the timer
        // stopped.
        QCOMPARE(NewRows(form),
                 QStringList{"05/03/2024 - 14:25:01: KV-480 programado com sucesso"});
        QCOMPARE(form.Console().RowColour(2), clBlack);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, QStringLiteral("KV-480 programado com sucesso."));
        QCOMPARE(f.prompter.messages[0].caption, AppTitle);
        QCOMPARE(f.prompter.messages[0].buttons, int(Prompter::OkButton));
        QCOMPARE(f.prompter.messages[0].icon, int(Prompter::InformationIcon));
    }

    void aConfirmationNobodyAwaitsIsAnIgnoredLineAndLeavesTheTimerRunning_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("row");
        QTest::newRow("BA F3") << Hex("BA F3")
                               << "Aviso: confirmação de programação recebida sem programação "
                                  "em andamento; ignorada.";
        QTest::newRow("AA F9") << Hex("AA F9")
                               << "Aviso: confirmação de ajuste da saída recebida sem ajuste em "
                                  "andamento; ignorada.";
    }
    void aConfirmationNobodyAwaitsIsAnIgnoredLineAndLeavesTheTimerRunning() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, row);
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.MainFormSampleTimer->setInterval(1000);
        form.MainFormSampleTimer->start();
        // Its dialog closed before it came: no longer awaited.
        {
            QObject dialog;
            // 0xF3 as the second byte selects the programming confirmation; the other row is the
            // output adjustment.
            form.Session().AwaitConfirmation(
                reply[1] == char(0xF3) ? ProgrammedReply : OutputAdjustedReply, &dialog);
            form.Session().DropConfirmations(&dialog);
        }
        QSignalSpy told(&form, &TMainForm::ReplyArrived);
        // The reply is delivered twice with the line allowed to go quiet in between, yet exactly
        // one warning row is expected. ReplyArrived must never be emitted, and the timer keeps
        // running.
        f.serial.Deliver(reply);
        LineGoesQuiet(form);
        f.serial.Deliver(reply);
        QTRY_COMPARE(NewRows(form), QStringList{"05/03/2024 - 14:25:01: " + row});
        QCOMPARE(form.Console().RowColour(2), clBlack);
        QVERIFY(f.prompter.messages.isEmpty());
        QVERIFY(form.MainFormSampleTimer->isActive());
        QCOMPARE(told.count(), 0);
    }

    void sensorFaultIsTwoRedRows() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        // Nobody awaits this reply. It still gives two red console rows and no message box.
        f.serial.Deliver(Hex("BA F7"));
        QCOMPARE(NewRows(form),
                 (QStringList{"05/03/2024 - 14:25:01: ERRO: Problema no sensor. ",
                              "Verifique se o sensor está conectado corretamente ou se o sensor "
                              "selecionado está correto."}));
        QCOMPARE(form.Console().RowColour(2), clRed);
        QCOMPARE(form.Console().RowColour(3), clRed);
        QVERIFY(f.prompter.messages.isEmpty());
    }

    // Each row lists the temperatures that must end up stored. The valid 25.0 °C reading sent
    // afterwards is always the last of them.
    void aTornReadingNeverBecomesAReply_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<double>>("stored");
        // 47.862 °C is 00 00 BA F6 in the frame: the output fault reply.
        const QByteArray hot = Reading(47.862);
        QVERIFY(hot.startsWith(Hex("AA 00 00 BA F6")));
        QTest::newRow("torn in one read") << QList<QByteArray>{Torn(hot)} << QList<double>{25.0};
        QTest::newRow("torn, one byte at a time") << OneByteEach(Torn(hot)) << QList<double>{25.0};
        QTest::newRow("torn where the reply bytes begin")
            << QList<QByteArray>{hot.left(3), hot.mid(3, 10)} << QList<double>{25.0};
        QTest::newRow("torn, and the reading again in the same read")
            << QList<QByteArray>{Torn(hot) + hot} << QList<double>{47.862, 25.0};
    }
    void aTornReadingNeverBecomesAReply() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<double>, stored);
        MainFormFixture f;
        TMainForm& form = f.Create();
        for (const QByteArray& piece : pieces)
            f.serial.Deliver(piece);
        LineGoesQuiet(form);
        // Logging is off, so any row that appears here can only be a fault line. An output-fault
        // reply would also make the signal panel read "Erro".
        f.serial.Deliver(Reading(25.0));
        // No fault lines, and the next reading shows its signal, not "Erro".
        QCOMPARE(NewRows(form), QStringList());
        QVERIFY(f.prompter.messages.isEmpty());
        QCOMPARE(form.MainFormOutputSignalPanel->text(), Decimal("10.0mA"));
        QCOMPARE(form.MainFormTemperaturePanel->text(), Decimal("0025.0 °C"));
        QList<double> temperatures;
        // Reads the store only up to SampleCount, so entries beyond the count do not matter.
        for (quint32 i = 0; i < form.State().SampleCount; ++i)
            temperatures << form.State().Store.SampleTemperatures()[i];
        QCOMPARE(temperatures, stored);
    }

    void aReplyAfterTheStartMarkerIsHeardLikeTheReplyMarkerOne_data() {
        QTest::addColumn<quint8>("code");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("timerStopped");
        QTest::addColumn<QString>("nextSignal");
        const QString at = QStringLiteral("05/03/2024 - 14:25:01: ");
        // Only the fault replies leave the timer running. Only F6 makes the following reading show
        // "Erro" as its signal.
        QTest::newRow("F3 programmed")
            << quint8(0xF3) << QStringList{at + "KV-480 programado com sucesso"}
            << "KV-480 programado com sucesso." << true << "10.0mA";
        QTest::newRow("F6 output fault") << quint8(0xF6)
                                         << QStringList{at + "ERRO: Problema no sinal de saída. ",
                                                        "Verifique a conexão dos fios."}
                                         << "" << false << "Erro";
        QTest::newRow("F7 sensor fault")
            << quint8(0xF7)
            << QStringList{at + "ERRO: Problema no sensor. ",
                           "Verifique se o sensor está conectado corretamente ou se o sensor "
                           "selecionado está correto."}
            << "" << false << "10.0mA";
        QTest::newRow("F9 output adjusted") << quint8(0xF9) << QStringList{at + "Saída ajustada."}
                                            << "Saída ajustada." << true << "10.0mA";
    }
    void aReplyAfterTheStartMarkerIsHeardLikeTheReplyMarkerOne() {
        QFETCH(quint8, code);
        QFETCH(QStringList, rows);
        QFETCH(QString, box);
        QFETCH(bool, timerStopped);
        QFETCH(QString, nextSignal);
        // The same reply is sent once after ReplyMarker and once after StartMarker. Each run gets
        // a fresh fixture, so the two share no state.
        for (const quint8 marker : {ReplyMarker, StartMarker}) {
            MainFormFixture f;
            TMainForm& form = f.Create();
            form.MainFormSampleTimer->setInterval(1000);
            form.MainFormSampleTimer->start();
            QObject dialog;
            form.Session().AwaitConfirmation(code, &dialog);
            f.serial.Deliver(QByteArray(1, char(marker)) + QByteArray(1, char(code)));
            QTRY_COMPARE(NewRows(form), rows);
            for (qsizetype row = 2; row < form.Console().RowCount(); ++row)
                QCOMPARE(form.Console().RowColour(row),
                         code == 0xF6 || code == 0xF7 ? clRed : clBlack);
            QStringList boxes;
            for (const auto& m : f.prompter.messages)
                boxes << m.text;
            QCOMPARE(boxes, box.isEmpty() ? QStringList() : QStringList{box});
            QCOMPARE(form.MainFormSampleTimer->isActive(), !timerStopped);
            form.MainFormSampleTimer->stop();
            // The following reading must be the only stored sample, so the reply itself added
            // none.
            f.serial.Deliver(Reading(25.0));
            QCOMPARE(form.MainFormOutputSignalPanel->text(), Decimal(nextSignal));
            QCOMPARE(form.State().SampleCount, 1u);
        }
    }

    void frameArrivingWhileABoxIsOpenIsHandledAfterIt() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.MainFormLogSampleCheckBox->setChecked(true);
        // Starts at 99 so that a callback that never ran would fail the check against 0.
        quint32 countWhileOpen = 99;
        // Runs when the confirmation's box is shown. The status frame delivered inside it must
        // wait until the box is answered: the count is 0 while the box is open and 1 after, and
        // the sample's rows come after the confirmation row.
        f.prompter.onMessage = [&](const ScriptedPrompter::Asked&) {
            f.serial.Deliver(Example);
            countWhileOpen = form.State().SampleCount;
        };
        QObject dialog;
        form.Session().AwaitConfirmation(OutputAdjustedReply, &dialog);
        f.serial.Deliver(Hex("BA F9"));
        QCOMPARE(countWhileOpen, 0u);
        QCOMPARE(form.State().SampleCount, 1u);
        const QStringList rows = NewRows(form);
        QCOMPARE(rows.first(), QStringLiteral("05/03/2024 - 14:25:01: Saída ajustada."));
        QCOMPARE(rows.at(1),
                 QStringLiteral("05/03/2024 - 14:25:01: Instante: 14:25:01 05/03/2024"));
    }

    void choosingACurveRedrawsItWithItsTitles_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("outputType");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("axisTitle");
        QTest::addColumn<QList<double>>("values");
        // Item 1 is the output signal curve, in mA for output type 0 and in V for type 1. Item 2
        // is the output level curve.
        QTest::newRow("current") << 1 << 0 << "Corrente de saída"
                                 << "Corrente [mA]" << QList<double>{10.0, 10.0, 10.0};
        QTest::newRow("voltage") << 1 << 1 << "Tensão de saída"
                                 << "Tensão [V]" << QList<double>{5.0, 5.0, 5.0};
        QTest::newRow("level") << 2 << 0 << "Nível da saída"
                               << "Nível [%]" << QList<double>{50.0, 50.0, 50.0};
        // For output type 5, the signal curve sets an empty title, leaves the left axis title from
        // the level curve and draws no points.
        QTest::newRow("signal of an unknown output keeps the axis title")
            << 1 << 5 << ""
            << "Nível [%]" << QList<double>{};
        QTest::newRow("level of an unknown output") << 2 << 5 << "Nível da saída"
                                                    << "Nível [%]" << QList<double>{};
    }
    void choosingACurveRedrawsItWithItsTitles() {
        QFETCH(int, item);
        QFETCH(int, outputType);
        QFETCH(QString, title);
        QFETCH(QString, axisTitle);
        QFETCH(QList<double>, values);
        MainFormFixture f;
        TMainForm& form = f.Create();
        for (double t : {21.04, 21.16, 22.0})
            f.serial.Deliver(Reading(t, quint8(std::min(outputType, 1))));
        // No reading brings an unknown output type (it is dropped as damaged), but a loaded
        // sample log may name one.
        form.State().OutputType = quint8(outputType);
        // Start from the level curve so that an item that sets nothing shows what it keeps.
        form.MainFormDataRadioGroup->SetItemIndex(2);
        form.MainFormDataRadioGroup->SetItemIndex(item);
        QCOMPARE(form.Chart().Title(), title);
        QCOMPARE(form.Chart().LeftAxisTitle(), axisTitle);
        QList<QPointF> points;
        for (int i = 0; i < values.size(); ++i)
            points << QPointF(i, values[i]);
        QCOMPARE(Points(form), points);

        form.MainFormDataRadioGroup->SetItemIndex(0);
        QCOMPARE(form.Chart().Title(), QStringLiteral("Temperatura"));
        QCOMPARE(form.Chart().LeftAxisTitle(), QStringLiteral("Temperatura [°C]"));
        // The temperature curve shows rounded values: 21.04 becomes 21.0 and 21.16 becomes 21.2.
        QCOMPARE(Points(form), (QList<QPointF>{{0, 21.0}, {1, 21.2}, {2, 22.0}}));
    }

    void emptyStoreGetsTitlesAndNoPoints() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        // With no samples the axis already has the temperature title, and choosing a curve sets
        // titles without adding points.
        QCOMPARE(form.Chart().LeftAxisTitle(), QStringLiteral("Temperatura [°C]"));
        form.MainFormDataRadioGroup->SetItemIndex(1);
        QCOMPARE(form.Chart().Title(), QStringLiteral("Corrente de saída"));
        QCOMPARE(form.Chart().LeftAxisTitle(), QStringLiteral("Corrente [mA]"));
        QCOMPARE(form.Chart().PointCount(), 0);
    }

    void outputCurveOfAnUncalibratedStoreFailsThroughTheGuard() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TerminalState& s = form.State();
        // Writes the store directly, bypassing reception. A maximum count of 0 makes the output
        // conversion divide by zero.
        s.Store.SampleTemperatures()[0] = 20.0;
        s.Store.SampleOutputs()[0] = 1000.0;
        s.SampleCount = 1;
        s.OutputMaxCount = 0;
        form.MainFormDataRadioGroup->SetItemIndex(2);
        const QString error = QStringLiteral(
            "Erro: Divisão por zero na conversão da saída: a contagem máxima de calibração é 0.");
        // The guard reports the error once, both in a box and as a red console row. The level
        // title is still set, but no point is drawn.
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, error);
        QCOMPARE(NewRows(form), QStringList{"05/03/2024 - 14:25:01: " + error});
        QCOMPARE(form.Console().RowColour(2), clRed);
        QCOMPARE(form.Chart().Title(), QStringLiteral("Nível da saída"));
        QCOMPARE(form.Chart().PointCount(), 0);
    }

    void clickingAPointShowsItsSampleAndStamp_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("value");
        // The box always says "Temperatura". On the level curve it shows the plotted level value.
        QTest::newRow("temperature curve") << 0 << "022.0";
        QTest::newRow("level curve keeps the temperature label") << 2 << "050.0";
    }
    void clickingAPointShowsItsSampleAndStamp() {
        QFETCH(int, item);
        QFETCH(QString, value);
        MainFormFixture f;
        TMainForm& form = f.Create();
        // The form is sized and shown, and the chart replotted, so coordToPixel maps the third
        // point to real pixels before the click.
        form.resize(1022, 600);
        form.show();
        ThreeSamples(f);
        form.MainFormDataRadioGroup->SetItemIndex(item);
        TrendChart& chart = form.Chart();
        chart.replot();
        const QPointF third = chart.PointAt(2);
        const QPoint at(int(std::lround(chart.xAxis->coordToPixel(third.x()))),
                        int(std::lround(chart.yAxis->coordToPixel(third.y()))));
        QTest::mouseClick(&chart, Qt::LeftButton, {}, at);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(
            f.prompter.messages[0].text,
            "Temperatura: " + Decimal(value) + "° C\nAmostra N°: 2\nInstante: 14:25:03 05/03/2024");
        QCOMPARE(f.prompter.messages[0].caption, AppTitle);
        QCOMPARE(f.prompter.messages[0].icon, int(Prompter::InformationIcon));
        QVERIFY(chart.AutoRange());
    }

    void clickOnAReplayedPointNamesTheSampleItShows() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        ThreeSamples(f);
        // ProcessSamples replays the store onto the curve after the three live points, giving 6
        // points in all.
        form.ProcessSamples();
        QCOMPARE(form.Chart().PointCount(), 6);
        QMouseEvent click(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10),
                          Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        // Points 4 and 5 are the live and the replayed point of sample 2.
        form.MainFormChartClickSeries(form.Chart().Series1(), 5, &click);
        QVERIFY(f.prompter.messages.last().text.endsWith(
            QStringLiteral("\nAmostra N°: 2\nInstante: 14:25:03 05/03/2024")));
        // With the count lowered to 1, sample 2 lies beyond the count, so its time is reported as
        // not available.
        form.State().SampleCount = 1;
        form.MainFormChartClickSeries(form.Chart().Series1(), 5, &click);
        QVERIFY(f.prompter.messages.last().text.endsWith(
            QStringLiteral("\nAmostra N°: 2\nInstante: não disponível")));
    }

    void replayShowsTheStoreAndFailsThroughTheGuard() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TerminalState& s = form.State();
        // After the store is reset, three samples are written with outputs of 2048. With a maximum
        // count of 4095 that is a level of 50.0%.
        s.ResetSampleStore();
        s.OutputMaxCount = 4095;
        s.SensorType = 2;
        s.RangeSpan = 400;
        const double temperatures[] = {20.0, 22.0, 27.0};
        for (quint32 i = 0; i < 3; ++i) {
            s.Store.SampleTemperatures()[i] = temperatures[i];
            s.Store.SampleOutputs()[i] = 2048;
            s.Store.SetSampleStamp(i, QStringLiteral("10:00:0%1 01/02/2024").arg(i));
        }
        s.SampleCount = 3;
        form.ProcessSamples();
        // Panels 5, 7 and 9 show the minimum, mean and maximum: 20.0, (20 + 22 + 27) / 3 = 23.0
        // and 27.0. Panel 3 is the count with six digits.
        QCOMPARE((QStringList{form.StatusPanel(1), form.StatusPanel(3), form.StatusPanel(5),
                              form.StatusPanel(7), form.StatusPanel(9)}),
                 Decimal(QStringList{"RTD-2", "000003", "020.0 °C", "023.0 °C", "027.0 °C"}));
        QCOMPARE(form.MainFormTemperaturePanel->text(), Decimal(QStringLiteral("027.0 °C")));
        QCOMPARE(form.MainFormOutputSignalPanel->text(), Decimal(QStringLiteral("10.0mA")));
        QCOMPARE(form.MainFormOutputLevelPanel->text(), Decimal(QStringLiteral("50.0%")));
        QCOMPARE(Points(form), (QList<QPointF>{{0, 20.0}, {1, 22.0}, {2, 27.0}}));
        QVERIFY(f.prompter.messages.isEmpty());

        // With a maximum count of 0, the replay fails through the guard. There is one box, the
        // last console row is red, and the three points and the count stay as they were.
        s.OutputMaxCount = 0;
        form.ProcessSamples();
        QCOMPARE(f.prompter.messages.size(), 1);
        QVERIFY(f.prompter.messages[0].text.startsWith(QStringLiteral("Erro: Divisão por zero")));
        QCOMPARE(form.Console().RowColour(form.Console().RowCount() - 1), clRed);
        QCOMPARE(form.Chart().PointCount(), 3);
        QCOMPARE(form.StatusPanel(3), QStringLiteral("000003"));
    }

    void fullStoreRefusesTheSampleWithARedLine() {
        MainFormFixture f;
        // The store is created with room for 2 samples.
        TMainForm& form = f.Create(2);
        f.serial.Deliver(Example);
        f.serial.Deliver(Example);
        f.serial.Deliver(Reading(30.0));
        // The third frame is refused: the count and the points stay at 2, and the only console row
        // is the red full-memory error.
        QCOMPARE(form.State().SampleCount, 2u);
        QCOMPARE(NewRows(form),
                 QStringList{"05/03/2024 - 14:25:01: Erro: A memória de amostras está cheia (2 "
                             "amostras); a amostra recebida não foi armazenada. Salve o log e "
                             "inicie um novo log para continuar."});
        QCOMPARE(form.Console().RowColour(2), clRed);
        QCOMPARE(form.Chart().PointCount(), 2);
        QCOMPARE(form.StatusPanel(3), QStringLiteral("0000002"));
    }

    void curveCanBeClearedAndGivenSinglePoints() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        ThreeSamples(f);
        // ClearCurve empties the chart only. AddCurvePoint(1) then redraws sample 1 at x 1 with
        // its rounded 21.2.
        form.ClearCurve();
        QCOMPARE(form.Chart().PointCount(), 0);
        form.AddCurvePoint(1);
        QCOMPARE(Points(form), (QList<QPointF>{{1, 21.2}}));
    }

    void zoomingStopsFollowingTheDataAndDoubleClickBringsItBack() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.resize(1022, 600);
        form.show();
        ThreeSamples(f);
        TrendChart& chart = form.Chart();
        chart.replot();
        // With auto range on and points at x 0 to 2, the x axis spans -0.52 to 2.52. QCOMPARE
        // compares doubles fuzzily.
        QCOMPARE(chart.xAxis->range().lower, -0.52);
        QCOMPARE(chart.xAxis->range().upper, 2.52);
        const QPoint centre = chart.axisRect()->rect().center();
        // One wheel notch (120) over the plot area zooms in, which turns automatic ranging off.
        QWheelEvent wheel(centre, chart.mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&chart, &wheel);
        QVERIFY(!chart.AutoRange());
        const QCPRange zoomed = chart.xAxis->range();
        QVERIFY(zoomed.size() < 3.0);
        // While zoomed, a new reading must not move the x range.
        f.serial.Deliver(Reading(23.0));
        QCOMPARE(chart.xAxis->range(), zoomed);
        // A double-click restores automatic ranging, now with four points: -0.53 to 3.53.
        QTest::mouseDClick(&chart, Qt::LeftButton, {}, centre);
        QVERIFY(chart.AutoRange());
        QCOMPARE(chart.xAxis->range().lower, -0.53);
        QCOMPARE(chart.xAxis->range().upper, 3.53);
    }
};

// QTEST_MAIN builds the application itself. The fixture supplies the Portuguese texts these checks
// expect.
QTEST_MAIN(ReceptionTest)
#include "ReceptionTest.moc"
