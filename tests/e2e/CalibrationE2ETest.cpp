/*
 * Runs one complete calibration end to end through the calibration assistant, against a simulated
 * transmitter reached over a real port, and checks the saved reports and the recorded wire
 * traffic. A Simulator process records every byte it receives to a file. The Terminal opens the
 * assistant on the simulator's port, and a Technician uses both the simulator and the assistant to
 * record points and step through the trim. The test moves through the assistant's pages in order,
 * from the as-found page to the trim, the apply step and the as-left page, and then checks the CSV
 * byte by byte, the PDF through pdftotext, and the recorded frames against one anchored regular
 * expression.
 */
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include "device/CalibrationForm.h"
#include "link/Protocol.h"
#include "link/TransmitterConfig.h"
#include "sim/Transmitter.h"
#include "support/BenchTechnician.h"
#include "support/PortTerminal.h"
#include "support/SimulatorProcess.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// The CSV is compared as Latin-1 bytes, with semicolon-separated fields and decimal commas. As a
// worked row: 4,0310 mA against 4,0000 mA is 0,0310 mA over a 16 mA span, or 0,194 %, which is
// within the 0,25 tolerance and passes. 8,0420 mA gives 0,263 %, which fails. After the trim,
// 0,0016 mA is 0,010 %. The readings column holds N because the test rewrites the real count
// before comparing.
const QByteArray ExpectedCsv =
    "Relat\xF3rio de calibra\xE7\xE3o;\n"
    "Data;05/03/2024;\n"
    "Hora;14:25:01;\n"
    "Tag;TT-101;\n"
    "N\xFAmero de s\xE9rie;KV-0042;\n"
    "T\xE9"
    "cnico;Ana L\xFA"
    "cia;\n"
    "Temperatura ambiente [\xB0"
    "C];23,5;\n"
    "Calibrador;Calibrador CT-9;\n"
    "Certificado do calibrador;RBC 1234/24;\n"
    "Mult\xEDmetro;Mult\xEDmetro M-7;\n"
    "Certificado do mult\xEDmetro;RBC 5678/24;\n"
    "Sensor;Termopar K;\n"
    "Sa\xED"
    "da;4-20 mA;\n"
    "Zero [\xB0"
    "C];0;\n"
    "Span [\xB0"
    "C];400;\n"
    "Contagem m\xEDnima da sa\xED"
    "da;819;\n"
    "Contagem m\xE1xima da sa\xED"
    "da;4095;\n"
    "Toler\xE2ncia de entrada [% do span];0,25;\n"
    "Toler\xE2ncia de sa\xED"
    "da [% do span];0,25;\n"
    "Pontos de teste [%];\"0; 25; 50; 75; 100\";\n"
    "\n"
    "Verifica\xE7\xE3o;Ponto [%];Refer\xEAncia [\xB0"
    "C];Leitura [\xB0"
    "C];Est\xE1vel;Varia\xE7\xE3o [\xB0"
    "C];Leituras;"
    "Sa\xED"
    "da esperada [mA];Sa\xED"
    "da medida [mA];Erro de entrada [\xB0"
    "C];"
    "Erro de entrada [% do span];Erro de sa\xED"
    "da [% do span];Resultado;\n"
    "Como encontrado;0;0,00;0,00;Sim;0,00;N;4,0000;4,0310;0,00;0,000;0,194;Aprovado;\n"
    "Como encontrado;25;100,00;100,00;Sim;0,00;N;8,0000;8,0420;0,00;0,000;0,263;Reprovado;\n"
    "Como encontrado;50;200,00;200,00;Sim;0,00;N;12,0000;12,0531;0,00;0,000;0,332;Reprovado;\n"
    "Como encontrado;75;300,00;300,00;Sim;0,00;N;16,0000;16,0641;0,00;0,000;0,401;Reprovado;\n"
    "Como encontrado;100;400,00;400,00;Sim;0,00;N;20,0000;20,0751;0,00;0,000;0,469;Reprovado;\n"
    "Como deixado;0;0,00;0,00;Sim;0,00;N;4,0000;4,0016;0,00;0,000;0,010;Aprovado;\n"
    "Como deixado;25;100,00;100,00;Sim;0,00;N;8,0000;8,0016;0,00;0,000;0,010;Aprovado;\n"
    "Como deixado;50;200,00;200,00;Sim;0,00;N;12,0000;12,0016;0,00;0,000;0,010;Aprovado;\n"
    "Como deixado;75;300,00;300,00;Sim;0,00;N;16,0000;16,0016;0,00;0,000;0,010;Aprovado;\n"
    "Como deixado;100;400,00;400,00;Sim;0,00;N;20,0000;20,0016;0,00;0,000;0,010;Aprovado;\n"
    "\n"
    "Ajuste da sa\xED"
    "da;Passo;Contagem;Leitura [mA];Erro [mA];Erro [% do span];\n"
    "Ponto baixo (4 mA);1;819;4,0310;0,0310;0,194;\n"
    "Ponto baixo (4 mA);2;813;4,0016;0,0016;0,010;\n"
    "Ponto alto (20 mA);1;4095;20,0751;0,0751;0,469;\n"
    "Ponto alto (20 mA);2;4080;20,0016;0,0016;0,010;\n"
    "\n"
    "Contagem da sa\xED"
    "da;Antes;Depois;\n"
    "M\xEDnima;819;813;\n"
    "M\xE1xima;4095;4080;\n"
    "Ajuste aplicado;Sim;\n"
    "\n"
    "Resultado;Aprovado;\n";

}  // namespace

// Qt Test case with one slot; private slots are run by QTEST_MAIN in the order they are declared.
class CalibrationE2ETest : public QObject {
    Q_OBJECT
private slots:
    // The steps depend on each other in order: each check assumes the page and transmitter state
    // that the step before it left.
    void aWholeCalibrationThroughTheAssistantOnARealLine() {
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("received.txt"));
        Simulator sim;
        QVERIFY(
            sim.Start({QStringLiteral("--record"), record, QStringLiteral("--noise"),
                       QStringLiteral("0"), QStringLiteral("--reply-delay"), QStringLiteral("5")}));
        Terminal t;
        TCalibrationForm* assistant = nullptr;
        OpenAssistant(t, sim.path, assistant);
        QVERIFY(assistant);
        TCalibrationForm& w = *assistant;
        // Set before any point is recorded, so every point waits through the same stability
        // window.
        w.SetStabilityWindowMs(1500);
        Technician tech{sim, w};
        w.CalibrationFormTagEdit->setText(QStringLiteral("TT-101"));
        w.CalibrationFormSerialEdit->setText(QStringLiteral("KV-0042"));
        w.CalibrationFormTechnicianEdit->setText(QStringLiteral("Ana Lúcia"));
        w.CalibrationFormAmbientEdit->setText(QStringLiteral("23,5"));
        w.CalibrationFormCalibratorEdit->setText(QStringLiteral("Calibrador CT-9"));
        w.CalibrationFormCalibratorCertificateEdit->setText(QStringLiteral("RBC 1234/24"));
        w.CalibrationFormMultimeterEdit->setText(QStringLiteral("Multímetro M-7"));
        w.CalibrationFormMultimeterCertificateEdit->setText(QStringLiteral("RBC 5678/24"));
        // Waits up to 3 s for the configuration read from the transmitter. These zero, span and
        // count values are the ones the CSV header must repeat.
        QTRY_COMPARE_WITH_TIMEOUT(w.CalibrationFormConfigLabel->text(),
                                  QStringLiteral("Sensor: Termopar K\nSaída: 4-20 mA\nZero: 0 "
                                                 "°C\nSpan: 400 °C\nContagens da saída: 819 e "
                                                 "4095"),
                                  3000);
        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsFoundPage));
        // A real port has no simulated bench.
        QVERIFY(!w.CalibrationFormBenchGroup->isVisible());

        // As found: the output stage is off by a little.
        for (int i = 0; i < 5; ++i)
            tech.RecordPoint(w.AsFound);
        QCOMPARE(w.AsFound.result->text(), QStringLiteral("Resultado: Reprovado"));

        // The trim, low end then high end; the assistant drives the output at each.
        // The output is forced only once the technician says the loop may take it.
        t.f.prompter.answers = {Prompter::YesPressed};
        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::TrimPage));
        QCOMPARE(t.f.prompter.messages.last().text, ForcedOutputQuestion());
        // Each step expects this exact frame in the record. The low count moves from 819 to 813,
        // then the second argument changes from 0 to 1 and the high count moves from 4095 to 4080,
        // matching the CSV's low-point and high-point rows.
        tech.TrimStep(record, BuildOutputAdjustFrame(0, 0, 819, 4095));
        tech.TrimStep(record, BuildOutputAdjustFrame(0, 0, 813, 4095));
        tech.TrimStep(record, BuildOutputAdjustFrame(0, 1, 813, 4095));
        tech.TrimStep(record, BuildOutputAdjustFrame(0, 1, 813, 4080));
        QCOMPARE(w.CalibrationFormTrimPointLabel->text(),
                 QStringLiteral("Os dois pontos estão ajustados: contagens 813 e 4080. Aplique o "
                                "ajuste ao transmissor."));

        // A transmitter that does not answer: said plainly, nothing taken as done.
        QVERIFY(sim.ToggleSilence());
        w.CalibrationFormApplyButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(
            w.CalibrationFormApplyStatusLabel->text(),
            QStringLiteral("O transmissor não confirmou o ajuste em 2 s: não se sabe se foi "
                           "aplicado (uma confirmação que chegue depois ainda vale). Verifique a "
                           "conexão e pressione \"Aplicar ajuste\" de novo."),
            5000);
        // After the 2 s timeout the session must not count the adjustment as applied.
        QVERIFY(!w.Session().trim.applied);
        QVERIFY(sim.ToggleSilence());
        w.CalibrationFormApplyButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(
            w.CalibrationFormApplyStatusLabel->text(),
            QStringLiteral("Ajuste aplicado pelo transmissor: contagens 813 e 4080."), 3000);
        // The same date and time appear in the CSV header.
        QVERIFY(
            ConsoleRows(t.form).contains(QStringLiteral("05/03/2024 - 14:25:01: Saída ajustada.")));

        // As left, once the output follows the measurement again.
        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsLeftPage));
        // Waits past sim::TrimHoldMs, with a 300 ms margin, so the as-left readings are not taken
        // while the trimmed output is still held.
        QTest::qWait(sim::TrimHoldMs + 300);
        for (int i = 0; i < 5; ++i)
            tech.RecordPoint(w.AsLeft);
        QCOMPARE(w.AsLeft.result->text(), QStringLiteral("Resultado: Aprovado"));
        // The transmitter keeps the new points.
        QCOMPARE(t.form.State().OutputMinCount, 813u);
        QCOMPARE(t.form.State().OutputMaxCount, 4080u);
        // The live readings were shown, not stored.
        QCOMPARE(t.form.State().SampleCount, 0u);

        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CalibrationFormResultLabel->text(), QStringLiteral("Resultado: Aprovado"));
        // The chosen PDF path also names the CSV: the test reads TT-101.csv from the same
        // directory.
        const QString pdf = dir.filePath(QStringLiteral("TT-101.pdf"));
        t.f.prompter.fileNames = {pdf};
        w.CalibrationFormSaveReportButton->click();
        // How many readings each point averaged depends on the line's timing: that field is
        // checked for a number, the rest byte by byte.
        QString csv = QString::fromLatin1(FileBytes(dir.filePath(QStringLiteral("TT-101.csv"))));
        // Only a non-zero reading count is turned into N, so a point that averaged zero readings
        // still fails the byte comparison.
        csv.replace(QRegularExpression(QStringLiteral(";Sim;0,00;[1-9][0-9]*;")),
                    QStringLiteral(";Sim;0,00;N;"));
        QCOMPARE(csv.toLatin1(), ExpectedCsv);

        // The PDF opens in another program and says what it is and how it ended.
        QProcess text;
        text.start(QStringLiteral("pdftotext"),
                   {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        // If pdftotext cannot be started, waitForFinished returns false and this message explains
        // the failure.
        QVERIFY2(text.waitForFinished(30000) && text.exitStatus() == QProcess::NormalExit,
                 "pdftotext (poppler-utils) is needed to read the report back");
        QCOMPARE(text.exitCode(), 0);
        const QString shown = QString::fromUtf8(text.readAllStandardOutput());
        QVERIFY(shown.contains(QStringLiteral("Relatório de calibração")));
        QVERIFY(shown.contains(QStringLiteral("Resultado: Aprovado")));
        QVERIFY(shown.contains(QStringLiteral("Técnico responsável: Ana Lúcia")));
        // The total page count is left open, so the check holds however many pages the report has.
        QVERIFY(shown.contains(QStringLiteral("Página 1 de ")));

        // The frames on the wire: the configuration, read again at every page change,
        // readings, the two points on entering the trim, the adjustment stream with the counts
        // as they moved, "Aplicar" twice (once unanswered), readings again.
        w.close();
        // Gives the simulator time to write the last received frames to the record before it is
        // read.
        QTest::qWait(300);
        // The trailing space lets every hex token, including the last, match the "token followed
        // by space" groups below.
        const QString wire = WireBytes(record) + QLatin1Char(' ');
        // The ^ and $ anchors require the whole recording to match. "+" allows a frame to repeat
        // as the stream resends it, and the "*" groups allow zero or more repeats of the final
        // adjustment frame around each of the two F9 bytes. Any extra or reordered frame fails the
        // match and prints the wire bytes.
        const QRegularExpression expected(
            QStringLiteral("^FA FA FA (F1 )+FA ") + Hex(OutputPointFrames(0, 819, 4095)) +
            QStringLiteral(" (") + Hex(BuildOutputAdjustFrame(0, 0, 819, 4095)) +
            QStringLiteral(" )+(") + Hex(BuildOutputAdjustFrame(0, 0, 813, 4095)) +
            QStringLiteral(" )+(") + Hex(BuildOutputAdjustFrame(0, 1, 813, 4095)) +
            QStringLiteral(" )+(") + Hex(BuildOutputAdjustFrame(0, 1, 813, 4080)) +
            QStringLiteral(" )+F9 (") + Hex(BuildOutputAdjustFrame(0, 1, 813, 4080)) +
            QStringLiteral(" )*F9 (") + Hex(BuildOutputAdjustFrame(0, 1, 813, 4080)) +
            QStringLiteral(" )*FA (F1 )+FA $"));
        QVERIFY2(expected.match(wire).hasMatch(), qPrintable(wire));
    }
};

// Generates main for the test. The .moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(CalibrationE2ETest)
#include "CalibrationE2ETest.moc"
