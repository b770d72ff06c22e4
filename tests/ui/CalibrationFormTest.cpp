/*
 * Drives the calibration assistant end to end through the main window's menu, and checks its
 * Portuguese texts, table cells, timers and the bytes or files it produces. Most tests build a
 * Bench, which wires the main form to the built-in simulated transmitter and connects at once. The
 * rest open the assistant on a plain port and play the transmitter themselves: they feed encoded
 * frames into the main form's reception and inspect what the fake serial port wrote. The fake
 * prompter records every message box and file dialog and hands out queued answers, so each test
 * queues its answers before the click that asks. Waits use the QTRY macros because readings, trim
 * frames and confirmations arrive through timers and the event loop.
 */
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "device/CalibrationForm.h"
#include "link/PortLink.h"
#include "link/Protocol.h"
#include "link/TransmitterConfig.h"
#include "sampling/NumberPicture.h"
#include "sim/SimulatedLink.h"
#include "support/Fakes.h"
#include "support/FaultFiles.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Stability window, in milliseconds, set on every open. It is kept short so that "Estável" is
// reached well inside the 5000 ms waits the tests allow.
constexpr qint64 ShortWindowMs = 1'000;

// Simulator set-up with zero noise, so a held calibrator value settles to an exact reading and
// strings such as "100,00 °C" can be compared literally; each reply comes back after 5 ms.
sim::TransmitterSetup Quiet() {
    sim::TransmitterSetup s;
    s.noise = 0.0;
    s.replyDelayMs = 5;
    return s;
}

/// The window wired as the program wires it, connected to the built-in simulated
/// transmitter: a clean sensor and the default output stage.
struct Bench {
    // The simulated port is stored under "SP" by index and also by name before the form is built,
    // so the connect click opens the simulator. Setting simulatedPort in the services lets the
    // assistant offer its simulated calibrator and meter. Connect is clicked last, after show, so
    // the menu item is already enabled when a test starts.
    explicit Bench(const sim::TransmitterSetup& setup = Quiet())
        : simulator(setup), port(f.serial, simulator) {
        f.settings->WriteInteger(QStringLiteral("SP"), SerialPortIndex(sim::SimulatedPortName));
        f.settings->WriteString(SerialPortNameKey, sim::SimulatedPortName);
        MainFormServices services = f.Services(port);
        services.simulatedPort = &simulator;
        form = std::make_unique<TMainForm>(services);
        form->show();
        form->MainFormConnectButtonClick();
    }
    // Destroys the form before the port, simulator and fixture it was built on.
    ~Bench() { form.reset(); }

    /// Disconnects, puts `other` at the end of the simulated line, and connects again.
    void Swap(const sim::Transmitter& other) {
        // The connect button toggles, so the model is swapped while the line is closed and the
        // assistant meets the new transmitter only through a fresh connection.
        form->MainFormConnectButtonClick();
        simulator.Session().Model() = other;
        form->MainFormConnectButtonClick();
    }

    /// Opens the assistant from its menu, on a short stability window, with a comma.
    TCalibrationForm& Open() {
        // Triggering the menu sets the global CalibrationForm pointer. qFatal ends the whole run,
        // because no later step could work without the window.
        form->CalibrationAssistantMenu->trigger();
        if (!CalibrationForm)
            qFatal("the assistant did not open");
        // A fixed comma keeps the expected strings, such as "0,00", independent of the machine's
        // decimal separator. The main window still uses the system separator.
        CalibrationForm->SetStabilityWindowMs(ShortWindowMs);
        CalibrationForm->SetSeparator(QLatin1Char(','));
        return *CalibrationForm;
    }
    // Texts of every message box the prompter has shown, oldest first. Tests use last() for the
    // latest question or error, and size() to prove that nothing new was asked.
    QStringList Asked() const {
        QStringList texts;
        for (const auto& m : f.prompter.messages)
            texts << m.text;
        return texts;
    }

    // Declared before simulator and port because members initialise in declaration order, and the
    // constructor builds port from f.serial and simulator.
    MainFormFixture f;
    sim::SimulatedLink simulator;
    PortLink port;
    std::unique_ptr<TMainForm> form;
};

/// Applies the reference with the simulated calibrator, waits until the reading is
/// steady, takes the simulated meter's reading and records the point.
void RecordWithTheBench(TCalibrationForm& w, TCalibrationForm::CheckControls& c) {
    // The simulated calibrator applies the value in the reference edit. The expected reading is
    // built from that same text, so the edit must already hold the form the window writes there.
    // For example, "0,00" gives "Leitura do transmissor: 0,00 °C".
    w.CalibrationFormCalibratorButton->click();
    const QString reading =
        QStringLiteral("Leitura do transmissor: ") + c.reference->text() + QStringLiteral(" °C");
    // Both the reading and "Estável" must hold before the meter is read, with up to 5000 ms
    // allowed.
    QTRY_VERIFY_WITH_TIMEOUT(
        c.reading->text() == reading && c.stability->text() == QStringLiteral("Estável"), 5000);
    // The meter button fills the window's measured value from the simulated multimeter, as it
    // fills the trim reading edit in the trim test; record then stores the point.
    w.CalibrationFormMeterButton->click();
    c.record->click();
}

/// The assistant opened from its menu on a port with nothing behind it: the test answers
/// for the transmitter.
TCalibrationForm& OpenOnAPortWithNoTransmitter(MainFormFixture& f) {
    // Index 0 is written after Create and before connect, so the connection uses that port and not
    // the simulated one. Nothing answers, and every byte the form sends lands in f.serial.written.
    TMainForm& form = f.Create();
    f.settings->WriteInteger(QStringLiteral("SP"), 0);
    form.show();
    form.MainFormConnectButtonClick();
    form.CalibrationAssistantMenu->trigger();
    if (!CalibrationForm)
        qFatal("the assistant did not open");
    CalibrationForm->SetStabilityWindowMs(ShortWindowMs);
    return *CalibrationForm;
}

/// Goes on to the trim page, saying Yes to the question about the forced output (after
/// `before`, the answers to what is asked first), and waits until the output is driven.
void EnterTheTrim(Bench& b, TCalibrationForm& w, QList<int> before = {}) {
    // Leftover answers are cleared first. The `before` answers are then queued ahead of the Yes,
    // in the order the questions come.
    b.f.prompter.answers.clear();
    for (int a : before)
        b.f.prompter.answers.push_back(a);
    b.f.prompter.answers.push_back(Prompter::YesPressed);
    w.CalibrationFormNextButton->click();
    QCOMPARE(w.CurrentPage(), int(TCalibrationForm::TrimPage));
    // Because the last question must be the forced-output one, every question raised before it has
    // to be covered by `before`.
    QCOMPARE(b.Asked().last(), ForcedOutputQuestion());
    // The page changes at once, but the record button comes on only once the output is driven, so
    // this waits.
    QTRY_VERIFY(w.CalibrationFormTrimRecordButton->isEnabled());
}

/// True when `text` in `font` fits `width` pixels, the cell's margins left aside.
bool Fits(const QString& text, const QFont& font, int width) {
    // Each line of a multi-line cell is measured on its own. The 6 pixels are the allowance for
    // margins: a 100-pixel column accepts lines up to 94 pixels wide.
    const QFontMetrics m(font);
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (m.horizontalAdvance(line) + 6 > width)
            return false;
    }
    return true;
}

/// Every title and every cell of `table` is shown whole, on the line it was written on.
void CheckNothingClipped(const QTableWidget* table) {
    // Each column's title is checked against the header font and the section width, then every
    // cell below it is checked against the same width.
    const QHeaderView* header = table->horizontalHeader();
    for (int c = 0; c < table->columnCount(); ++c) {
        const int width = header->sectionSize(c);
        const QString title = table->horizontalHeaderItem(c)->text();
        QVERIFY2(Fits(title, header->font(), width), qPrintable(title));
        for (int r = 0; r < table->rowCount(); ++r) {
            const QTableWidgetItem* item = table->item(r, c);
            // Cells never filled have no item and are skipped.
            if (!item)
                continue;
            QVERIFY2(Fits(item->text(), item->font(), width), qPrintable(item->text()));
            // The row must be at least one line of the item's font tall, so the text is not cut at
            // the top or bottom.
            QVERIFY2(QFontMetrics(item->font()).height() <= table->rowHeight(r),
                     qPrintable(item->text()));
        }
    }
}

/// Goes to the trim page and accepts both points as they are, so "Aplicar ajuste" is next.
void ReachApply(Bench& b, TCalibrationForm& w) {
    // The config label starts with "Sensor:" only once the configuration has been read; the tests
    // wait for it before pressing Next.
    QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
    w.CalibrationFormNextButton->click();
    EnterTheTrim(b, w);
    // 4,0310 mA is what the simulated meter shows at the low point. After one record, the first
    // accept takes the adjusted low count and the second takes the high count as it stands.
    w.CalibrationFormTrimReadingEdit->setText(QStringLiteral("4,0310"));
    w.CalibrationFormTrimRecordButton->click();
    w.CalibrationFormTrimAcceptButton->click();
    w.CalibrationFormTrimAcceptButton->click();
    QVERIFY(w.CalibrationFormApplyButton->isEnabled());
}

}  // namespace

class CalibrationFormTest : public QObject {
    Q_OBJECT
private slots:
    // The item is enabled because the Bench connected in its constructor.
    void theMenuItemFollowsTheConnectionAndOpensOneWindow() {
        Bench b;
        QVERIFY(b.form->CalibrationAssistantMenu->isEnabled());
        QCOMPARE(b.form->CalibrationAssistantMenu->text(),
                 QStringLiteral("Assistente de calibração..."));
        TCalibrationForm& w = b.Open();
        QVERIFY(w.isVisible());
        // The window must stay non-modal so the main window keeps working beside it.
        QVERIFY(!w.isModal());
        QCOMPARE(w.windowTitle(), QStringLiteral("Assistente de calibração"));
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::SetupPage));
        // Opening reads the configuration afresh.
        QTRY_COMPARE(w.CalibrationFormConfigLabel->text(),
                     QStringLiteral("Sensor: Termopar K\nSaída: 4-20 mA\nZero: 0 °C\nSpan: 400 "
                                    "°C\nContagens da saída: 819 e 4095"));
        w.close();
        // Triggering the menu again after close reuses the same window object instead of building
        // a second one.
        b.form->CalibrationAssistantMenu->trigger();
        QCOMPARE(CalibrationForm, &w);
        QVERIFY(w.isVisible());

        // This click disconnects, and the menu item must follow the connection and turn off.
        b.form->MainFormConnectButtonClick();
        QVERIFY(!b.form->CalibrationAssistantMenu->isEnabled());
    }

    // Each row names an edit by object name, the text typed into it, and the error box expected on
    // Next.
    void theSetUpRefusesWhatItCannotUse_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("tolerance") << "CalibrationFormInputToleranceEdit"
                                   << "0"
                                   << "Tolerância de entrada inválida: '0'. Use um valor maior "
                                      "que 0 e até 10 % do span.";
        QTest::newRow("test points") << "CalibrationFormTestPointsEdit"
                                     << "0; 50; 150"
                                     << "Ponto de teste fora de 0 a 100 %: 150.";
        QTest::newRow("ambient") << "CalibrationFormAmbientEdit"
                                 << "quente"
                                 << "Temperatura ambiente inválida: 'quente'.";
    }
    void theSetUpRefusesWhatItCannotUse() {
        QFETCH(QString, edit);
        QFETCH(QString, text);
        QFETCH(QString, message);
        Bench b;
        TCalibrationForm& w = b.Open();
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        // The lookup is by objectName, so each row relies on the edit's object name matching the
        // window's.
        w.findChild<QLineEdit*>(edit)->setText(text);
        w.CalibrationFormNextButton->click();
        QCOMPARE(b.Asked().last(), message);
        QCOMPARE(b.f.prompter.messages.last().icon, int(Prompter::ErrorIcon));
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::SetupPage));
        // The refusal leaves the session unstarted and the set-up still editable.
        QVERIFY(!w.Started());
    }

    void liveReadingsShowStabilityWithoutFillingTheStore() {
        Bench b;
        TCalibrationForm& w = b.Open();
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsFoundPage));
        // The bench group shows because the Bench passes a simulated port in the services.
        QVERIFY(w.CalibrationFormBenchGroup->isVisible());
        // With the default test points there are five points, and the first is 0 % of the range.
        QCOMPARE(w.AsFound.point->text(),
                 QStringLiteral("Ponto 1 de 5: 0 % da faixa. Aplique 0,00 °C na entrada."));
        QCOMPARE(w.AsFound.reference->text(), QStringLiteral("0,00"));
        QCOMPARE(w.AsFound.measuredLabel->text(), QStringLiteral("Saída medida [mA]:"));
        // The sensor warms from 25 °C: the reading moves until the calibrator holds it.
        QTRY_VERIFY_WITH_TIMEOUT(w.AsFound.stability->text().startsWith(
                                     QStringLiteral("Aguardando estabilizar (variação de ")),
                                 3000);
        // 100 °C on a 400 °C span is 25 % of the range, so the nominal output is 4 + 0,25 × 16 = 8
        // mA; the simulated meter reads 8,0420 mA.
        w.AsFound.reference->setText(QStringLiteral("100"));
        w.CalibrationFormCalibratorButton->click();
        QCOMPARE(w.CalibrationFormCalibratorLabel->text(),
                 QStringLiteral("Calibrador simulado: 100,00 °C"));
        QTRY_COMPARE_WITH_TIMEOUT(w.AsFound.stability->text(), QStringLiteral("Estável"), 5000);
        QCOMPARE(w.AsFound.reading->text(), QStringLiteral("Leitura do transmissor: 100,00 °C"));
        QTRY_COMPARE(w.CalibrationFormMeterLabel->text(),
                     QStringLiteral("Multímetro simulado: 8,0420 mA"));
        // The main window shows the readings (with the system's separator); the store does
        // not keep them.
        QCOMPARE(b.form->MainFormTemperaturePanel->text(),
                 Picture(100.0, 4, 1, SystemDecimalSeparator()) + QStringLiteral(" °C"));
        // Live readings reach the main window's panel but are not stored while the store box is
        // unchecked.
        QCOMPARE(b.form->State().SampleCount, 0u);
        QVERIFY(!b.form->State().SamplesUnsaved);
        // Unless the technician says so.
        w.CalibrationFormStoreCheckBox->setChecked(true);
        // At least two samples proves readings keep being stored, not just one copied once. The
        // box is unchecked again so the rest of the test starts with an empty store.
        QTRY_VERIFY(b.form->State().SampleCount >= 2);
        w.CalibrationFormStoreCheckBox->setChecked(false);

        // Without readings the window says so and refuses to record.
        b.simulator.Session().LineFaults().silent = true;
        QTRY_COMPARE_WITH_TIMEOUT(w.AsFound.stability->text(),
                                  QStringLiteral("Aguardando leituras do transmissor"), 4000);
        // A measured value is typed, but recording is still refused: without a recent transmitter
        // reading no as-found point may start.
        w.AsFound.measured->setText(QStringLiteral("8,042"));
        w.AsFound.record->click();
        QCOMPARE(b.Asked().last(),
                 QStringLiteral("Nenhuma leitura recente do transmissor: verifique a conexão."));
        QVERIFY(!w.Session().asFound.Started());
        w.close();
        // Closing the window must stop its read timer, so no polling goes on behind a closed
        // window.
        QVERIFY(!w.CalibrationFormReadTimer->isActive());
    }

    void aWholeCalibrationOnTheSimulatedBench() {
        Bench b;
        TCalibrationForm& w = b.Open();
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        // Three test points make the loops below record exactly three points on each check page.
        w.CalibrationFormTestPointsEdit->setText(QStringLiteral("0; 50; 100"));
        w.CalibrationFormTechnicianEdit->setText(QStringLiteral("Ana"));
        w.CalibrationFormTagEdit->setText(QStringLiteral("TT-7"));
        w.CalibrationFormNextButton->click();
        QVERIFY(w.Started());
        // Once started, the test points are frozen, so the recorded points keep matching their
        // rows.
        QVERIFY(w.CalibrationFormTestPointsEdit->isReadOnly());

        for (int i = 0; i < 3; ++i)
            RecordWithTheBench(w, w.AsFound);
        QCOMPARE(w.AsFound.point->text(), QStringLiteral("Todos os pontos foram registrados."));
        QCOMPARE(w.AsFound.result->text(), QStringLiteral("Resultado: Reprovado"));
        const QTableWidget* t = w.AsFound.table;
        // Row 1 is the 50 % point, nominally 12 mA: 0,0531 mA off on a 16 mA span is 0,332 %,
        // which fails. Row 0 is 0,0310 mA off, which is 0,194 % and passes; only the failing cell
        // is tinted.
        QCOMPARE(t->item(1, 7)->text(), QStringLiteral("12,0531"));
        QCOMPARE(t->item(1, 10)->text(), QStringLiteral("0,332"));
        QCOMPARE(t->item(1, 11)->text(), QStringLiteral("Reprovado"));
        QCOMPARE(t->item(1, 3)->text(), QStringLiteral("Sim"));
        // Failing cells are marked, passing ones are not.
        QCOMPARE(t->item(1, 10)->background().color(), QColor(246, 197, 197));
        QCOMPARE(t->item(0, 10)->text(), QStringLiteral("0,194"));
        QVERIFY(t->item(0, 10)->background().style() == Qt::NoBrush);
        // Beside the simulated bench, every title and verdict is shown whole, and with every
        // point recorded nothing is waited for.
        QVERIFY(w.CalibrationFormBenchGroup->isVisible());
        CheckNothingClipped(t);
        // With every point recorded, the stability label is blank and the notes stay hidden
        // because no point was recorded unstable.
        QCOMPARE(w.AsFound.stability->text(), QString());
        QVERIFY(!w.AsFound.notes->isVisible());

        EnterTheTrim(b, w);
        // The adjust timer keeps resending the forced output while the trim page is open.
        QVERIFY(w.CalibrationFormAdjustTimer->isActive());
        QCOMPARE(w.CalibrationFormTrimPointLabel->text(),
                 QStringLiteral("Ponto baixo (4 mA): a saída está na contagem 819. Meça com o "
                                "multímetro; o alvo é 4,0000 mA."));
        // The meter follows the trimmed point once the frames have reached the transmitter.
        QTRY_COMPARE(w.CalibrationFormMeterLabel->text(),
                     QStringLiteral("Multímetro simulado: 4,0310 mA"));
        w.CalibrationFormMeterButton->click();
        // The meter button copies the simulated meter into the trim reading edit.
        QCOMPARE(w.CalibrationFormTrimReadingEdit->text(), QStringLiteral("4,0310"));
        w.CalibrationFormTrimRecordButton->click();
        // The 0,0310 mA error over the 16 mA span is 0,194 %. With 3276 counts between 819 and
        // 4095, one count is about 0,00488 mA, so the error is about 6 counts, matching the move
        // from 819 to 813.
        QCOMPARE(w.CalibrationFormTrimStatusLabel->text(),
                 QStringLiteral("Erro de 0,194 % do span. Contagem ajustada para 813: meça a "
                                "saída de novo."));
        QTRY_COMPARE(w.CalibrationFormMeterLabel->text(),
                     QStringLiteral("Multímetro simulado: 4,0016 mA"));
        w.CalibrationFormMeterButton->click();
        // The second reading at 813 completes the low point, and the page moves to the high point.
        w.CalibrationFormTrimRecordButton->click();
        QCOMPARE(w.CalibrationFormTrimPointLabel->text(),
                 QStringLiteral("Ponto alto (20 mA): a saída está na contagem 4095. Meça com o "
                                "multímetro; o alvo é 20,0000 mA."));
        // The high point reads 0,0751 mA over target, about 15 counts, matching the later move
        // from 4095 to 4080.
        QTRY_COMPARE(w.CalibrationFormMeterLabel->text(),
                     QStringLiteral("Multímetro simulado: 20,0751 mA"));
        w.CalibrationFormMeterButton->click();
        w.CalibrationFormTrimRecordButton->click();
        QTRY_COMPARE(w.CalibrationFormMeterLabel->text(),
                     QStringLiteral("Multímetro simulado: 20,0016 mA"));
        w.CalibrationFormMeterButton->click();
        w.CalibrationFormTrimRecordButton->click();
        QCOMPARE(w.CalibrationFormTrimPointLabel->text(),
                 QStringLiteral("Os dois pontos estão ajustados: contagens 813 e 4080. Aplique o "
                                "ajuste ao transmissor."));
        // Four rows: two readings recorded at each of the two points.
        QCOMPARE(w.CalibrationFormTrimTable->rowCount(), 4);
        QCOMPARE(w.CalibrationFormTrimTable->item(0, 0)->text(),
                 QStringLiteral("Ponto baixo (4 mA)"));
        CheckNothingClipped(w.CalibrationFormTrimTable);
        QVERIFY(w.CalibrationFormApplyButton->isEnabled());
        w.CalibrationFormApplyButton->click();
        QTRY_COMPARE(w.CalibrationFormApplyStatusLabel->text(),
                     QStringLiteral("Ajuste aplicado pelo transmissor: contagens 813 e 4080."));
        QVERIFY(b.Asked().contains(QStringLiteral("Saída ajustada.")));
        // After the transmitter confirms, the trim can no longer be recorded on.
        QVERIFY(!w.CalibrationFormTrimRecordButton->isEnabled());

        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsLeftPage));
        // Leaving the trim page stops the adjust timer, so the output is no longer forced.
        QVERIFY(!w.CalibrationFormAdjustTimer->isActive());
        // The trim holds the output a moment after its last frame.
        QTest::qWait(sim::TrimHoldMs);
        for (int i = 0; i < 3; ++i)
            RecordWithTheBench(w, w.AsLeft);
        QCOMPARE(w.AsLeft.result->text(), QStringLiteral("Resultado: Aprovado"));
        // Row 2 is the 100 % point, now 20,0016 mA after the trim.
        QCOMPARE(w.AsLeft.table->item(2, 7)->text(), QStringLiteral("20,0016"));
        QCOMPARE(w.AsLeft.stability->text(), QString());

        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::ReportPage));
        QCOMPARE(w.CalibrationFormResultLabel->text(), QStringLiteral("Resultado: Aprovado"));
        QCOMPARE(w.CalibrationFormSummaryLabel->text(),
                 QStringLiteral("Como encontrado: Reprovado (3 de 3 pontos registrados)\nAjuste "
                                "da saída: aplicado, contagens 819 e 4095 passaram a 813 e "
                                "4080\nComo deixado: Aprovado (3 de 3 pontos registrados)"));
        QVERIFY(!w.CalibrationFormChartLabel->pixmap().isNull());
        // The whole run, with the store box never checked, left nothing in the main window's
        // store.
        QCOMPARE(b.form->State().SampleCount, 0u);
        QVERIFY(!b.form->State().SamplesUnsaved);

        // The report: a PDF and the CSV beside it, both said on the console and in a box.
        const QString pdf = b.f.dir.filePath(QStringLiteral("TT-101.pdf"));
        const QString csv = b.f.dir.filePath(QStringLiteral("TT-101.csv"));
        b.f.prompter.fileNames = {pdf};
        w.CalibrationFormSaveReportButton->click();
        QCOMPARE(b.f.prompter.fileDialogs.last().title,
                 QStringLiteral("Salvar relatório de calibração"));
        // The name offered is the tag's and the day's.
        QCOMPARE(b.f.prompter.fileDialogs.last().initialName,
                 QStringLiteral("calibracao_TT-7_2024-03-05.pdf"));
        QCOMPARE(b.f.prompter.fileDialogs.last().filter, QStringLiteral("Relatório PDF (*.pdf)"));
        QVERIFY(FileBytes(pdf).startsWith("%PDF-"));
        QVERIFY(FileBytes(csv).endsWith("\nResultado;Aprovado;\n"));
        const QStringList rows = ConsoleRows(*b.form);
        // Each file gets its own console row, stamped by the fixture's clock.
        QVERIFY(rows.contains(QStringLiteral("05/03/2024 - 14:25:01: Arquivo ") + pdf +
                              QStringLiteral(" salvo com sucesso.")));
        QVERIFY(rows.contains(QStringLiteral("05/03/2024 - 14:25:01: Arquivo ") + csv +
                              QStringLiteral(" salvo com sucesso.")));
        QCOMPARE(b.Asked().last(),
                 QStringLiteral("Relatório de calibração salvo em PDF e em CSV:\n") + pdf +
                     QStringLiteral("\n") + csv);

        // A CSV of that name already there is asked about, and No leaves it alone.
        const QString otherPdf = b.f.dir.filePath(QStringLiteral("outro.pdf"));
        const QString otherCsv = b.f.dir.filePath(QStringLiteral("outro.csv"));
        // The CSV that already exists must survive a No answer byte for byte.
        WriteFileBytes(otherCsv, "dados do laboratório\n");
        b.f.prompter.fileNames = {otherPdf};
        b.f.prompter.answers = {Prompter::NoPressed};
        w.CalibrationFormSaveReportButton->click();
        QCOMPARE(b.Asked().last(), QStringLiteral("O arquivo ") + otherCsv +
                                       QStringLiteral(" já existe e será substituído pelos dados "
                                                      "do relatório. Continuar?"));
        QCOMPARE(FileBytes(otherCsv), QByteArray("dados do laboratório\n"));
        // "<missing>" is what the comparison expects for a file never created: after No, the PDF
        // is not written either.
        QCOMPARE(FileBytes(otherPdf), QByteArray("<missing>"));

        // A folder that is a file: said in Portuguese, nothing reported as saved.
        const QString blocker = b.f.dir.filePath(QStringLiteral("arquivo"));
        WriteFileBytes(blocker, "x");
        const qsizetype rowsBefore = ConsoleRows(*b.form).size();
        b.f.prompter.fileNames = {blocker + QStringLiteral("/rel.pdf")};
        w.CalibrationFormSaveReportButton->click();
        QVERIFY2(b.Asked().last().startsWith(QStringLiteral("Erro: ")) &&
                     b.Asked().last().endsWith(QStringLiteral("é um arquivo, não uma pasta.")),
                 qPrintable(b.Asked().last()));
        // Exactly one new console row, the error, and no row calling anything saved.
        const QStringList after = ConsoleRows(*b.form).mid(rowsBefore);
        QCOMPARE(after.size(), 1);
        QVERIFY(after[0].contains(QStringLiteral("Erro: ")));

        // A file system mounted read-only is said to be so, not a matter of permission.
        SmallDisk disk;
        // QSKIP ends the test here, which is why the mount check comes last: every earlier check
        // has already counted.
        if (!disk.Mounted())
            QSKIP(disk.Why());
        QVERIFY(disk.MakeReadOnly());
        b.f.prompter.fileNames = {disk.FilePath(QStringLiteral("rel.pdf"))};
        w.CalibrationFormSaveReportButton->click();
        QCOMPARE(b.Asked().last(),
                 QStringLiteral("Erro: Não foi possível criar o arquivo %1: o sistema de arquivos "
                                "só permite leitura.")
                     .arg(disk.FilePath(QStringLiteral("rel.pdf"))));
    }

    void anApplyWithoutAnswerIsSaidPlainly() {
        Bench b;
        TCalibrationForm& w = b.Open();
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        w.CalibrationFormNextButton->click();
        EnterTheTrim(b, w);
        w.CalibrationFormTrimReadingEdit->setText(QStringLiteral("4,0310"));
        w.CalibrationFormTrimRecordButton->click();
        w.CalibrationFormTrimAcceptButton->click();
        // One record moves the low count to 813, and accepting it finishes the low point at that
        // count.
        QCOMPARE(w.CalibrationFormTrimStatusLabel->text(),
                 QStringLiteral("Ponto baixo concluído na contagem 813. Contagem 813 aceita pelo "
                                "técnico."));
        w.CalibrationFormTrimAcceptButton->click();
        QCOMPARE(w.CalibrationFormTrimStatusLabel->text(),
                 QStringLiteral("Contagem 4095 aceita pelo técnico."));
        QVERIFY(w.CalibrationFormApplyButton->isEnabled());
        // The simulator goes silent just before apply, so no confirmation can come back.
        b.simulator.Session().LineFaults().silent = true;
        w.CalibrationFormApplyButton->click();
        QCOMPARE(w.CalibrationFormApplyStatusLabel->text(),
                 QStringLiteral("Aguardando a confirmação do transmissor..."));
        // Apply stays disabled while the wait runs, so a second apply cannot overlap the first.
        QVERIFY(!w.CalibrationFormApplyButton->isEnabled());
        const QString said = QStringLiteral(
            "O transmissor não confirmou o ajuste em 2 s: não se sabe se foi aplicado (uma "
            "confirmação que chegue depois ainda vale). Verifique a conexão e pressione "
            "\"Aplicar ajuste\" de novo.");
        // The 4000 ms allowance covers the 2 s wait the message names.
        QTRY_COMPARE_WITH_TIMEOUT(w.CalibrationFormApplyStatusLabel->text(), said, 4000);
        QCOMPARE(b.Asked().last(), said);
        QVERIFY(ConsoleRows(*b.form).contains(QStringLiteral("05/03/2024 - 14:25:01: ") +
                                              QStringLiteral("Assistente de calibração: ") + said));
        QVERIFY(!w.Session().trim.applied);
        // After the timeout, apply is enabled again so the technician can retry.
        QVERIFY(w.CalibrationFormApplyButton->isEnabled());
        // Going on asks first, and the report says what happened.
        b.f.prompter.answers = {Prompter::YesPressed};
        w.CalibrationFormNextButton->click();
        QCOMPARE(b.Asked().last(),
                 QStringLiteral("O ajuste não foi aplicado ao transmissor. Avançar mesmo assim?"));
        // The second Next moves on again, and the report summary then states the trim was not
        // applied.
        w.CalibrationFormNextButton->click();
        QVERIFY(w.CalibrationFormSummaryLabel->text().contains(
            QStringLiteral("Ajuste da saída: não aplicado")));
    }

    void aConfirmationAfterTheWaitStillCountsUntilTheTrimPageIsLeft() {
        const QString at = QStringLiteral("05/03/2024 - 14:25:01: ");
        const QString stray = QStringLiteral(
            "Aviso: confirmação de ajuste da saída recebida sem ajuste em andamento; ignorada.");
        {
            // The transmitter stored the trim, but its answer came after the 2 s wait.
            Bench b;
            TCalibrationForm& w = b.Open();
            ReachApply(b, w);
            b.simulator.Session().LineFaults().silent = true;
            w.CalibrationFormApplyButton->click();
            // Waiting for the apply timer to stop ensures the 2 s wait is over before the late
            // reply is injected.
            QTRY_VERIFY_WITH_TIMEOUT(!w.CalibrationFormApplyTimer->isActive(), 4000);
            QVERIFY(!w.Session().trim.applied);
            // The reply is handed straight to the main form's receive handler, as if it had
            // arrived late on the line.
            b.form->MainFormSerialPortAfterReceive(EncodeReply(OutputAdjustedReply));
            QVERIFY(w.Session().trim.applied);
            // The late confirmation records the trimmed low count, 813, just as a timely one
            // would.
            QCOMPARE(w.Session().trim.lowAfter, 813);
            QCOMPARE(b.Asked().last(), QStringLiteral("Saída ajustada."));
            QVERIFY(ConsoleRows(*b.form).contains(at + QStringLiteral("Saída ajustada.")));
            // While still on the trim page, the reply counts and is not treated as a stray.
            QVERIFY(!ConsoleRows(*b.form).contains(at + stray));
        }
        {
            // Once the technician went on without it, a confirmation is line noise.
            Bench b;
            TCalibrationForm& w = b.Open();
            ReachApply(b, w);
            b.simulator.Session().LineFaults().silent = true;
            w.CalibrationFormApplyButton->click();
            // Yes answers the question about leaving without an applied trim.
            b.f.prompter.answers = {Prompter::YesPressed};
            w.CalibrationFormNextButton->click();
            QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsLeftPage));
            // The box count is taken before the reply to prove the late confirmation raises no
            // box.
            const qsizetype boxes = b.f.prompter.messages.size();
            b.form->MainFormSerialPortAfterReceive(EncodeReply(OutputAdjustedReply));
            QVERIFY(!w.Session().trim.applied);
            QCOMPARE(b.f.prompter.messages.size(), boxes);
            // After the trim page is left, the reply leaves only the warning row on the console.
            QCOMPARE(ConsoleRows(*b.form).last(), at + stray);
        }
    }

    void nonsenseTrimReadingsStopTheTrim() {
        Bench b;
        TCalibrationForm& w = b.Open();
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        w.CalibrationFormNextButton->click();
        EnterTheTrim(b, w);
        // 40,31 is ten times the expected value, which could happen if the meter is set to the
        // wrong scale.
        w.CalibrationFormTrimReadingEdit->setText(QStringLiteral("40,31"));
        w.CalibrationFormTrimRecordButton->click();
        QCOMPARE(w.CalibrationFormTrimStatusLabel->text(),
                 QStringLiteral("A leitura de 40,3100 mA está longe demais de 3,9990 mA, o valor "
                                "nominal da contagem 819: confira a ligação e a escala do "
                                "multímetro."));
        // A rejected reading stops the trim, and neither recording nor applying is possible until
        // restart.
        QVERIFY(!w.CalibrationFormTrimRecordButton->isEnabled());
        QVERIFY(!w.CalibrationFormApplyButton->isEnabled());
        // Restart re-enables recording and clears the status text.
        w.CalibrationFormTrimRestartButton->click();
        QVERIFY(w.CalibrationFormTrimRecordButton->isEnabled());
        QCOMPARE(w.CalibrationFormTrimStatusLabel->text(), QString());
        // A word that is not a number is refused with a box naming the text as typed.
        w.CalibrationFormTrimReadingEdit->setText(QStringLiteral("quatro"));
        w.CalibrationFormTrimRecordButton->click();
        QCOMPARE(b.Asked().last(), QStringLiteral("Leitura do multímetro inválida: 'quatro'."));
    }

    void enteringTheTrimAsksFirstAndNoSendsNothing() {
        MainFormFixture f;
        TCalibrationForm& w = OpenOnAPortWithNoTransmitter(f);
        TMainForm& form = *f.form;
        // The two requests are the assistant's configuration read and the connection's.
        QTRY_COMPARE(f.serial.written.toHex(' '), QByteArray("fa fa"));
        // Take then Flush delivers the encoded configuration to the form as if it had been
        // received.
        form.Reception().Take(EncodeConfigFrame({819, 4095, 0, 400, 1, 0}));
        form.Reception().Flush();
        // Every page change reads the configuration again.
        f.serial.written.clear();
        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsFoundPage));
        QTRY_VERIFY(f.serial.written.startsWith(char(ReadConfigCommand)));

        // "Não": the page stays, nothing is driven.
        f.prompter.answers = {Prompter::NoPressed};
        f.serial.written.clear();
        w.CalibrationFormNextButton->click();
        QCOMPARE(f.prompter.messages.last().text, ForcedOutputQuestion());
        QCOMPARE(f.prompter.messages.last().icon, int(Prompter::QuestionIcon));
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsFoundPage));
        // Two adjust intervals plus 200 ms would hold at least two adjust ticks, so silence here
        // shows nothing was scheduled.
        QTest::qWait(2 * OutputAdjustIntervalMs + 200);
        QVERIFY2(!f.serial.written.contains(char(OutputFrameCommand)),
                 f.serial.written.toHex(' ').constData());

        // "Sim": the configuration is read first, and nothing goes out until it has come.
        f.prompter.answers = {Prompter::YesPressed};
        f.serial.written.clear();
        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::TrimPage));
        QTest::qWait(2 * OutputAdjustIntervalMs + 200);
        // Only the single request byte the page change sends: no output frame goes out before the
        // configuration has come back.
        QCOMPARE(f.serial.written.toHex(' '), QByteArray("fa"));
        QCOMPARE(w.CalibrationFormTrimPointLabel->text(),
                 QStringLiteral("Conferindo a configuração do transmissor antes de forçar a "
                                "saída..."));
        // Recording stays off until the output is actually driven.
        QVERIFY(!w.CalibrationFormTrimRecordButton->isEnabled());
        form.Reception().Take(EncodeConfigFrame({819, 4095, 0, 400, 1, 0}));
        form.Reception().Flush();
        // The expected stream is the point frames for the 819 to 4095 range followed by one adjust
        // frame, and it must follow the request byte.
        const QByteArray driven =
            OutputPointFrames(0, 819, 4095) + BuildOutputAdjustFrame(0, 0, 819, 4095);
        QTRY_VERIFY_WITH_TIMEOUT(f.serial.written.startsWith("\xFA" + driven), 3000);

        // Another transmitter's configuration: the session stops, nothing more is sent.
        form.Reception().Take(EncodeConfigFrame({0, 4095, 0, 360, 1, 1}));
        form.Reception().Flush();
        const QString stop = QStringLiteral(
            "O transmissor na linha não é o da calibração, ou a configuração dele mudou (saída "
            "4-20 mA, agora 0-10 V; Span 400 °C, agora 360 °C). A calibração foi interrompida e "
            "nada mais será enviado ao transmissor; os pontos registrados até aqui ficam no "
            "relatório.");
        // The session is stopped as soon as the frame is flushed. The box can follow later, hence
        // the QTRY.
        QVERIFY(w.Session().Stopped());
        QTRY_COMPARE(f.prompter.messages.last().text, stop);
        QCOMPARE(f.prompter.messages.last().icon, int(Prompter::ErrorIcon));
        QCOMPARE(w.CalibrationFormStopLabel->text(), stop);
        QVERIFY(w.CalibrationFormStopLabel->isVisible());
        f.serial.written.clear();
        // Over the same two-interval wait, nothing at all is written after the stop.
        QTest::qWait(2 * OutputAdjustIntervalMs + 200);
        QCOMPARE(f.serial.written, QByteArray());
        QVERIFY(!w.CalibrationFormTrimRecordButton->isEnabled());
        QVERIFY(!w.CalibrationFormApplyButton->isEnabled());
        QVERIFY(ConsoleRows(form).contains(QStringLiteral("05/03/2024 - 14:25:01: Assistente de "
                                                          "calibração: ") +
                                           stop));
    }

    // Each row sets whether the swap happens on the trim page, the new transmitter's output type
    // and span, and the change expected in the stop message.
    void aSwappedTransmitterStopsTheSession_data() {
        QTest::addColumn<bool>("onTheTrim");
        QTest::addColumn<int>("outputType");
        QTest::addColumn<int>("span");
        QTest::addColumn<QString>("changes");
        QTest::newRow("another span, on a check page")
            << false << 0 << 360 << "Span 350 °C, agora 360 °C";
        QTest::newRow("a 0-10 V transmitter, on the trim page")
            << true << 1 << 350 << "saída 4-20 mA, agora 0-10 V";
    }
    void aSwappedTransmitterStopsTheSession() {
        QFETCH(bool, onTheTrim);
        QFETCH(int, outputType);
        QFETCH(int, span);
        QFETCH(QString, changes);
        sim::TransmitterSetup first = Quiet();
        // The first transmitter's 350 °C span is what the session remembers, and the CSV must
        // report it.
        first.rangeSpan = 350;
        Bench b(first);
        TCalibrationForm& w = b.Open();
        w.CalibrationFormTagEdit->setText(QStringLiteral("TT-350"));
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        w.CalibrationFormNextButton->click();
        RecordWithTheBench(w, w.AsFound);
        QVERIFY(w.Session().asFound.points[0].has_value());
        if (onTheTrim) {
            // Not every point is recorded: that is asked first.
            EnterTheTrim(b, w, {Prompter::YesPressed});
        }

        sim::TransmitterSetup other = Quiet();
        other.outputType = quint8(outputType);
        other.rangeSpan = qint16(span);
        // The swap disconnects and reconnects, so the assistant meets the new transmitter through
        // a fresh configuration.
        b.Swap(sim::Transmitter(other));
        const QString stop =
            QStringLiteral(
                "O transmissor na linha não é o da calibração, ou a configuração dele "
                "mudou (") +
            changes +
            QStringLiteral(
                "). A calibração foi interrompida e nada mais será enviado ao "
                "transmissor; os pontos registrados até aqui ficam no relatório.");
        QTRY_COMPARE_WITH_TIMEOUT(w.Session().stopReason, stop, 3000);
        QTRY_COMPARE(b.Asked().last(), stop);
        QCOMPARE(w.CalibrationFormStopLabel->text(), stop);
        // The new transmitter's output was never forced.
        QTest::qWait(3 * OutputAdjustIntervalMs);
        sim::Transmitter& now = b.simulator.Session().Model();
        QVERIFY(!now.Trimming(b.simulator.Session().NowMs()));
        QVERIFY(!w.CalibrationFormAdjustTimer->isActive());
        QVERIFY(!w.CalibrationFormReadTimer->isActive());

        // Its point stays in the record, under a result that says what happened.
        const qsizetype asked = b.Asked().size();
        // Two Yes answers are queued, yet the count of questions stays the same: a stopped session
        // moves to the report without asking anything.
        b.f.prompter.answers = {Prompter::YesPressed, Prompter::YesPressed};
        while (w.CurrentPage() != TCalibrationForm::ReportPage)
            w.CalibrationFormNextButton->click();
        QCOMPARE(b.Asked().size(), asked);
        QCOMPARE(w.CalibrationFormResultLabel->text(),
                 QStringLiteral("Resultado: Calibração interrompida"));
        // Back on the trim page nothing is asked and nothing is driven.
        w.CalibrationFormBackButton->click();
        w.CalibrationFormBackButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::TrimPage));
        QCOMPARE(b.Asked().size(), asked);
        QTest::qWait(3 * OutputAdjustIntervalMs);
        // Returning to the trim page of a stopped session drives nothing.
        QVERIFY(!now.Trimming(b.simulator.Session().NowMs()));
        QVERIFY(!w.CalibrationFormTrimRecordButton->isEnabled());

        const QString pdf = b.f.dir.filePath(QStringLiteral("TT-350.pdf"));
        b.f.prompter.fileNames = {pdf};
        w.CalibrationFormSaveReportButton->click();
        const QByteArray csv = FileBytes(b.f.dir.filePath(QStringLiteral("TT-350.csv")));
        // The recorded 0 % point is kept with its values and "Sim" for stability.
        QVERIFY2(csv.contains("\nComo encontrado;0;0,00;0,00;Sim;"), csv.constData());
        // The 25 % point was never recorded, so its row has no values.
        QVERIFY(csv.contains("\nComo encontrado;25;;"));
        // The literal is split so that the C after the escaped byte is not read as part of the hex
        // escape.
        QVERIFY(
            csv.contains("Span [\xB0"
                         "C];350;\n"));
        // The CSV is compared as Latin-1 bytes: the stop reason appears quoted on its own row,
        // followed by the result row.
        QVERIFY(csv.endsWith("\nCalibra\xE7\xE3o interrompida;\"" + stop.toLatin1() +
                             "\";\nResultado;Calibra\xE7\xE3o interrompida;\n"));
    }

    void aTransmitterThatComesBackCarriesOn() {
        Bench b;
        TCalibrationForm& w = b.Open();
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        w.CalibrationFormNextButton->click();
        EnterTheTrim(b, w);
        // The swap puts back a copy of the same model, so the configuration matches and the
        // session carries on.
        b.Swap(sim::Transmitter(b.simulator.Session().Model()));
        // While the line is being checked, the trim waits; then it drives the output again.
        QTRY_VERIFY(w.CalibrationFormTrimRecordButton->isEnabled());
        QVERIFY(!w.Session().Stopped());
        // The simulated transmitter must be trimming again, showing the forced output resumed
        // after the reconnect.
        QTRY_VERIFY(b.simulator.Session().Model().Trimming(b.simulator.Session().NowMs()));
        QTRY_COMPARE(w.CalibrationFormMeterLabel->text(),
                     QStringLiteral("Multímetro simulado: 4,0310 mA"));
    }

    void aPointRecordedWhileUnstableIsMarked() {
        Bench b;
        TCalibrationForm& w = b.Open();
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        w.CalibrationFormNextButton->click();
        // The sensor is still warming: the operator records anyway.
        QTRY_VERIFY_WITH_TIMEOUT(
            w.AsFound.stability->text().startsWith(
                QStringLiteral("Aguardando estabilizar (variação de ")) &&
                !w.AsFound.stability->text().contains(QStringLiteral(" 0,00 °C")),
            4000);
        w.AsFound.measured->setText(QStringLiteral("4,0310"));
        // Yes answers the warning that the reading is not yet stable, so the point is recorded
        // anyway.
        b.f.prompter.answers = {Prompter::YesPressed};
        w.AsFound.record->click();
        QVERIFY(b.Asked().last().startsWith(
            QStringLiteral("A leitura do transmissor ainda não está estável (variação de ")));
        const std::optional<CheckPoint>& p = w.Session().asFound.points[0];
        QVERIFY(p.has_value());
        QVERIFY(!p->readings.stable);
        // The point keeps how many readings were seen and their spread, and the table and notes
        // show the same values.
        QVERIFY(p->readings.count >= 2);
        QVERIFY(p->readings.spread > 0.0);
        const QTableWidget* t = w.AsFound.table;
        const QString spread = Picture(p->readings.spread, 1, 2, QLatin1Char(','));
        QCOMPARE(t->item(0, 3)->text(), QStringLiteral("Não"));
        QCOMPARE(t->item(0, 4)->text(), spread);
        QCOMPARE(t->item(0, 5)->text(), QString::number(p->readings.count));
        // The "Não" cell is tinted a different colour from a failing error cell.
        QCOMPARE(t->item(0, 3)->background().color(), QColor(251, 227, 180));
        QVERIFY(w.AsFound.notes->isVisible());
        QCOMPARE(w.AsFound.notes->text(),
                 QStringLiteral("Ponto registrado sem estabilidade: 0 % (variação de %1 °C em %2 "
                                "leituras).")
                     .arg(spread)
                     .arg(p->readings.count));
        // The console's last row records the same spread and count as the notes.
        QVERIFY(ConsoleRows(*b.form).last().endsWith(
            QStringLiteral(" Registrado sem estabilidade: variação de %1 °C em %2 leituras.")
                .arg(spread)
                .arg(p->readings.count)));
    }

    void theSetUpIsRememberedAndANewCalibrationClearsTheInstrument() {
        Bench b;
        TCalibrationForm& w = b.Open();
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        // Every set-up edit gets a value, so the restore check below covers all of them.
        const QList<std::pair<QLineEdit*, QString>> edits{
            {w.CalibrationFormTagEdit, QStringLiteral("TT-101")},
            {w.CalibrationFormSerialEdit, QStringLiteral("KV-0042")},
            {w.CalibrationFormTechnicianEdit, QStringLiteral("Ana Lúcia")},
            {w.CalibrationFormCalibratorEdit, QStringLiteral("Calibrador CT-9")},
            {w.CalibrationFormCalibratorCertificateEdit, QStringLiteral("RBC 1234/24")},
            {w.CalibrationFormMultimeterEdit, QStringLiteral("Multímetro M-7")},
            {w.CalibrationFormMultimeterCertificateEdit, QStringLiteral("RBC 5678/24")},
            {w.CalibrationFormInputToleranceEdit, QStringLiteral("0,5")},
            {w.CalibrationFormOutputToleranceEdit, QStringLiteral("0,1")},
            {w.CalibrationFormTestPointsEdit, QStringLiteral("0; 50; 100")},
        };
        QList<std::pair<QString, QString>> typed;
        for (const auto& [edit, text] : edits) {
            edit->setText(text);
            // Object names are kept so the same edits can be found in the window that opens later.
            typed.append({edit->objectName(), text});
        }
        w.CalibrationFormNextButton->click();
        QVERIFY(w.Started());
        // "Nova calibração" is of another instrument: its tag and serial number go.
        w.CalibrationFormBackButton->click();
        b.f.prompter.answers = {Prompter::YesPressed};
        // The restart asks first, and Yes clears the session and only the instrument's fields.
        w.CalibrationFormRestartButton->click();
        QVERIFY(!w.Started());
        QCOMPARE(w.CalibrationFormTagEdit->text(), QString());
        QCOMPARE(w.CalibrationFormSerialEdit->text(), QString());
        QCOMPARE(w.CalibrationFormTechnicianEdit->text(), QStringLiteral("Ana Lúcia"));

        // The next run of the program starts from the same set-up, without the instrument.
        delete CalibrationForm;
        QVERIFY(!CalibrationForm);
        TCalibrationForm& again = b.Open();
        for (const auto& [name, text] : typed) {
            QLineEdit* e = again.findChild<QLineEdit*>(name);
            // Only tag and serial return empty; every other edit comes back with the text typed
            // earlier.
            const bool instrument =
                e == again.CalibrationFormTagEdit || e == again.CalibrationFormSerialEdit;
            QCOMPARE(e->text(), instrument ? QString() : text);
        }
    }

    void aVoltageOutputIsTrimmedAboveItsRail_data() {
        // Each row sets the simulated offset and gain error, and the final counts and low-end note
        // the trim should end with.
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("gain");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QString>("lowEnd");
        QTest::newRow("negative offset")
            << -1.0 << 2.0 << "contagens 40 e 4055"
            << "A saída não desce abaixo de 0 V: o ponto baixo foi ajustado em 0,5 V (contagem "
               "241) e a contagem de 0 V, 40, vem da reta até o ponto alto (contagem 4055).";
        QTest::newRow("positive offset")
            << 1.0 << -1.0 << "contagens 0 e 4095"
            << "O ponto baixo não pode ser ajustado: pela reta entre 0,5 V (contagem 166) e o "
               "ponto alto (contagem 4095), 0 V pediria a contagem -41, abaixo de 0. A contagem "
               "fica em 0, onde a saída dá cerca de 0,0986 V (0,986 % do span).";
    }
    void aVoltageOutputIsTrimmedAboveItsRail() {
        QFETCH(double, offset);
        QFETCH(double, gain);
        QFETCH(QString, counts);
        QFETCH(QString, lowEnd);
        sim::TransmitterSetup setup = Quiet();
        // Output type 1 is the 0-10 V output, as the swap test's data names it.
        setup.outputType = 1;
        setup.outputOffsetPercent = offset;
        setup.outputGainErrorPercent = gain;
        Bench b(setup);
        TCalibrationForm& w = b.Open();
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        w.CalibrationFormNextButton->click();
        EnterTheTrim(b, w);
        // The low point of a voltage output is trimmed at 0,5 V instead of 0 V, and the page says
        // so from the start.
        QCOMPARE(w.CalibrationFormTrimPointLabel->text(),
                 QStringLiteral("Ponto baixo (0 V): a saída está na contagem 205. Meça com o "
                                "multímetro; o alvo é 0,5000 V. A saída não desce abaixo de 0 V: "
                                "o ponto baixo é ajustado em 0,5 V e a contagem de 0 V sai da "
                                "reta até o ponto alto."));
        // Each reading is taken once the transmitter drives the count the page names.
        static const QRegularExpression driven(QStringLiteral("na contagem (\\d+)\\."));
        sim::Transmitter& model = b.simulator.Session().Model();
        // The limit of 12 steps ends the loop if the trim never finishes; the comparison after the
        // loop then fails.
        for (int step = 0; step < 12 && w.CalibrationFormTrimRecordButton->isEnabled(); ++step) {
            const int count =
                driven.match(w.CalibrationFormTrimPointLabel->text()).captured(1).toInt();
            // OutputMilliCount is in thousandths of a count. Waiting for count × 1000 ensures the
            // meter is read only once the named count is on the output.
            QTRY_COMPARE(model.Measure(b.simulator.Session().NowMs()).OutputMilliCount,
                         quint32(count) * 1000u);
            w.CalibrationFormMeterButton->click();
            w.CalibrationFormTrimRecordButton->click();
        }
        QCOMPARE(w.CalibrationFormTrimPointLabel->text(),
                 QStringLiteral("Os dois pontos estão ajustados: %1. Aplique o ajuste ao "
                                "transmissor.")
                     .arg(counts));
        // The status must end with the low-end note for the row, whether the count came from the
        // line or was held at 0.
        QVERIFY2(w.CalibrationFormTrimStatusLabel->text().endsWith(lowEnd),
                 qPrintable(w.CalibrationFormTrimStatusLabel->text()));
        w.CalibrationFormApplyButton->click();
        QTRY_COMPARE(w.CalibrationFormApplyStatusLabel->text(),
                     QStringLiteral("Ajuste aplicado pelo transmissor: %1.").arg(counts));
    }

    // The PDF writer stops at a write that comes back short and says nothing: on a disk with
    // less room than the report, no cut PDF may take the name, nothing is called saved, and
    // the reason is told in Portuguese.
    void aReportOntoAFullDiskIsNeitherCutNorCalledSaved_data() {
        QTest::addColumn<bool>("earlier");
        QTest::newRow("nothing there before, a disk smaller than the report") << false;
        QTest::newRow("an earlier report, a few pages of room left") << true;
    }
    void aReportOntoAFullDiskIsNeitherCutNorCalledSaved() {
        QFETCH(bool, earlier);
        // The earlier row needs a larger disk, so the first report fits before the disk is filled.
        const SmallDisk disk(earlier ? 2048 : 16);
        if (!disk.Mounted())
            QSKIP(disk.Why());
        Bench b;
        TCalibrationForm& w = b.Open();
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        w.CalibrationFormTechnicianEdit->setText(QStringLiteral("Ana"));
        w.CalibrationFormNextButton->click();
        QVERIFY(w.Started());
        const QString pdf = disk.FilePath(QStringLiteral("rel.pdf"));
        const QString csv = disk.FilePath(QStringLiteral("rel.csv"));
        QByteArray pdfBefore = "<missing>";
        QByteArray csvBefore = "<missing>";
        if (earlier) {
            b.f.prompter.fileNames = {pdf};
            // The click handler is called directly, so the save runs synchronously before the
            // files are read.
            w.CalibrationFormSaveReportButtonClick();
            pdfBefore = FileBytes(pdf);
            csvBefore = FileBytes(csv);
            QVERIFY(pdfBefore.startsWith("%PDF-"));
            // The earlier report is over 16 KiB, more than the room left below.
            QVERIFY(pdfBefore.size() > 16 * 1024);
            disk.Fill();
            // Room for a part of the report only, so that a write comes back short.
            QFile filler(disk.FilePath(QStringLiteral("enchimento")));
            // Shrinking the filler by 12 KiB leaves room for only part of a report, so a write
            // must come back short.
            QVERIFY(filler.resize(filler.size() - 12 * 1024));
        }
        const qsizetype rows = ConsoleRows(*b.form).size();
        // Old boxes are cleared so Asked lists only what this save says.
        b.f.prompter.messages.clear();
        b.f.prompter.fileNames = {pdf};
        w.CalibrationFormSaveReportButtonClick();

        const QString said = QStringLiteral(
                                 "Erro: Não foi possível gravar o arquivo %1: espaço em "
                                 "disco insuficiente.")
                                 .arg(pdf);
        // Exactly one box: no success box follows the error.
        QCOMPARE(b.Asked(), QStringList{said});
        QCOMPARE(ConsoleRows(*b.form).mid(rows),
                 QStringList{QStringLiteral("05/03/2024 - 14:25:01: ") + said});
        // The error row is drawn in red.
        QCOMPARE(b.form->Console().RowColour(rows), clRed);
        QCOMPARE(FileBytes(pdf), pdfBefore);
        QCOMPARE(FileBytes(csv), csvBefore);
        // The disk ends holding the earlier report's two files or nothing, with no partial file
        // left under any name.
        QCOMPARE(disk.Files(), earlier ? QStringList({"rel.csv", "rel.pdf"}) : QStringList());
    }

    void aRealPortShowsNoSimulatedBenchAndIsAskedForReadings() {
        MainFormFixture f;
        TCalibrationForm& w = OpenOnAPortWithNoTransmitter(f);
        TMainForm& form = *f.form;
        // The assistant asks for the configuration, and so does the connection.
        QTRY_COMPARE(f.serial.written.toHex(' '), QByteArray("fa fa"));
        form.Reception().Take(EncodeConfigFrame({819, 4095, 0, 400, 1, 0}));
        form.Reception().Flush();
        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsFoundPage));
        // On a plain port the simulated bench is hidden; readings must come from the transmitter.
        QVERIFY(!w.CalibrationFormBenchGroup->isVisible());
        f.serial.written.clear();
        // At least two sample requests within 3000 ms show the assistant keeps polling.
        QTRY_VERIFY_WITH_TIMEOUT(f.serial.written.count(char(ReadSampleCommand)) >= 2, 3000);
        // Every byte written is a sample request: the assistant sends nothing else while it polls.
        QCOMPARE(f.serial.written, QByteArray(f.serial.written.size(), char(ReadSampleCommand)));
    }
};

// QTEST_MAIN supplies main. The moc include is needed because the Q_OBJECT class is defined in
// this .cpp.
QTEST_MAIN(CalibrationFormTest)
#include "CalibrationFormTest.moc"
