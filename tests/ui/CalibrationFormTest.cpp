#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "device/CalibrationForm.h"
#include "link/PortLink.h"
#include "link/Protocol.h"
#include "sampling/NumberPicture.h"
#include "sim/SimulatedLink.h"
#include "support/Fakes.h"

using namespace kv480;
using namespace kv480::test;

namespace {

constexpr qint64 ShortWindowMs = 1'000;

sim::TransmitterSetup Quiet() {
    sim::TransmitterSetup s;
    s.noise = 0.0;
    s.replyDelayMs = 5;
    return s;
}

/// The window wired as the program wires it, connected to the built-in simulated
/// transmitter: a clean sensor and the default output stage.
struct Bench {
    Bench() : simulator(Quiet()), port(f.serial, simulator) {
        f.settings->WriteInteger(QStringLiteral("SP"), SerialPortIndex(sim::SimulatedPortName));
        f.settings->WriteString(SerialPortNameKey, sim::SimulatedPortName);
        MainFormServices services = f.Services(port);
        services.simulatedPort = &simulator;
        form = std::make_unique<TMainForm>(services);
        form->show();
        form->MainFormConnectButtonClick();
    }
    ~Bench() { form.reset(); }

    /// Opens the assistant from its menu, on a short stability window, with a comma.
    TCalibrationForm& Open() {
        form->CalibrationAssistantMenu->trigger();
        if (!CalibrationForm)
            qFatal("the assistant did not open");
        CalibrationForm->SetStabilityWindowMs(ShortWindowMs);
        CalibrationForm->SetSeparator(QLatin1Char(','));
        return *CalibrationForm;
    }
    QStringList Asked() const {
        QStringList texts;
        for (const auto& m : f.prompter.messages)
            texts << m.text;
        return texts;
    }

    MainFormFixture f;
    sim::SimulatedLink simulator;
    PortLink port;
    std::unique_ptr<TMainForm> form;
};

/// Applies the reference with the simulated calibrator, waits until the reading is
/// steady, takes the simulated meter's reading and records the point.
void RecordWithTheBench(TCalibrationForm& w, TCalibrationForm::CheckControls& c) {
    w.CalibrationFormCalibratorButton->click();
    const QString reading =
        QStringLiteral("Leitura do transmissor: ") + c.reference->text() + QStringLiteral(" °C");
    QTRY_VERIFY_WITH_TIMEOUT(
        c.reading->text() == reading && c.stability->text() == QStringLiteral("Estável"), 5000);
    w.CalibrationFormMeterButton->click();
    c.record->click();
}

/// Goes to the trim page and accepts both points as they are, so "Aplicar ajuste" is next.
void ReachApply(TCalibrationForm& w) {
    QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
    w.CalibrationFormNextButton->click();
    w.CalibrationFormNextButton->click();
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
    void theMenuItemFollowsTheConnectionAndOpensOneWindow() {
        Bench b;
        QVERIFY(b.form->CalibrationAssistantMenu->isEnabled());
        QCOMPARE(b.form->CalibrationAssistantMenu->text(),
                 QStringLiteral("Assistente de calibração..."));
        TCalibrationForm& w = b.Open();
        QVERIFY(w.isVisible());
        QVERIFY(!w.isModal());
        QCOMPARE(w.windowTitle(), QStringLiteral("Assistente de calibração"));
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::SetupPage));
        // Opening reads the configuration afresh.
        QTRY_COMPARE(w.CalibrationFormConfigLabel->text(),
                     QStringLiteral("Sensor: Termopar K\nSaída: 4-20 mA\nZero: 0 °C\nSpan: 400 "
                                    "°C\nContagens da saída: 819 e 4095"));
        w.close();
        b.form->CalibrationAssistantMenu->trigger();
        QCOMPARE(CalibrationForm, &w);
        QVERIFY(w.isVisible());

        b.form->MainFormConnectButtonClick();
        QVERIFY(!b.form->CalibrationAssistantMenu->isEnabled());
    }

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
        w.findChild<QLineEdit*>(edit)->setText(text);
        w.CalibrationFormNextButton->click();
        QCOMPARE(b.Asked().last(), message);
        QCOMPARE(b.f.prompter.messages.last().icon, int(Prompter::ErrorIcon));
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::SetupPage));
        QVERIFY(!w.Started());
    }

    void liveReadingsShowStabilityWithoutFillingTheStore() {
        Bench b;
        TCalibrationForm& w = b.Open();
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsFoundPage));
        QVERIFY(w.CalibrationFormBenchGroup->isVisible());
        QCOMPARE(w.AsFound.point->text(),
                 QStringLiteral("Ponto 1 de 5: 0 % da faixa. Aplique 0,00 °C na entrada."));
        QCOMPARE(w.AsFound.reference->text(), QStringLiteral("0,00"));
        QCOMPARE(w.AsFound.measuredLabel->text(), QStringLiteral("Saída medida [mA]:"));
        // The sensor warms from 25 °C: the reading moves until the calibrator holds it.
        QTRY_VERIFY_WITH_TIMEOUT(w.AsFound.stability->text().startsWith(
                                     QStringLiteral("Aguardando estabilizar (variação de ")),
                                 3000);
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
        QCOMPARE(b.form->State().SampleCount, 0u);
        QVERIFY(!b.form->State().SamplesUnsaved);
        // Unless the technician says so.
        w.CalibrationFormStoreCheckBox->setChecked(true);
        QTRY_VERIFY(b.form->State().SampleCount >= 2);
        w.CalibrationFormStoreCheckBox->setChecked(false);

        // Without readings the window says so and refuses to record.
        b.simulator.Session().LineFaults().silent = true;
        QTRY_COMPARE_WITH_TIMEOUT(w.AsFound.stability->text(),
                                  QStringLiteral("Aguardando leituras do transmissor"), 4000);
        w.AsFound.measured->setText(QStringLiteral("8,042"));
        w.AsFound.record->click();
        QCOMPARE(b.Asked().last(),
                 QStringLiteral("Nenhuma leitura recente do transmissor: verifique a conexão."));
        QVERIFY(!w.Session().asFound.Started());
        w.close();
        QVERIFY(!w.CalibrationFormReadTimer->isActive());
    }

    void aWholeCalibrationOnTheSimulatedBench() {
        Bench b;
        TCalibrationForm& w = b.Open();
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        w.CalibrationFormTestPointsEdit->setText(QStringLiteral("0; 50; 100"));
        w.CalibrationFormTechnicianEdit->setText(QStringLiteral("Ana"));
        w.CalibrationFormNextButton->click();
        QVERIFY(w.Started());
        QVERIFY(w.CalibrationFormTestPointsEdit->isReadOnly());

        for (int i = 0; i < 3; ++i)
            RecordWithTheBench(w, w.AsFound);
        QCOMPARE(w.AsFound.point->text(), QStringLiteral("Todos os pontos foram registrados."));
        QCOMPARE(w.AsFound.result->text(), QStringLiteral("Resultado: Reprovado"));
        const QTableWidget* t = w.AsFound.table;
        QCOMPARE(t->item(1, 4)->text(), QStringLiteral("12,0531"));
        QCOMPARE(t->item(1, 7)->text(), QStringLiteral("0,332"));
        QCOMPARE(t->item(1, 8)->text(), QStringLiteral("Reprovado"));
        // Failing cells are marked, passing ones are not.
        QCOMPARE(t->item(1, 7)->background().color(), QColor(246, 197, 197));
        QCOMPARE(t->item(0, 7)->text(), QStringLiteral("0,194"));
        QVERIFY(t->item(0, 7)->background().style() == Qt::NoBrush);

        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::TrimPage));
        QVERIFY(w.CalibrationFormAdjustTimer->isActive());
        QCOMPARE(w.CalibrationFormTrimPointLabel->text(),
                 QStringLiteral("Ponto baixo (4 mA): a saída está na contagem 819. Meça com o "
                                "multímetro; o alvo é 4,0000 mA."));
        // The meter follows the trimmed point once the frames have reached the transmitter.
        QTRY_COMPARE(w.CalibrationFormMeterLabel->text(),
                     QStringLiteral("Multímetro simulado: 4,0310 mA"));
        w.CalibrationFormMeterButton->click();
        QCOMPARE(w.CalibrationFormTrimReadingEdit->text(), QStringLiteral("4,0310"));
        w.CalibrationFormTrimRecordButton->click();
        QCOMPARE(w.CalibrationFormTrimStatusLabel->text(),
                 QStringLiteral("Erro de 0,194 % do span. Contagem ajustada para 813: meça a "
                                "saída de novo."));
        QTRY_COMPARE(w.CalibrationFormMeterLabel->text(),
                     QStringLiteral("Multímetro simulado: 4,0016 mA"));
        w.CalibrationFormMeterButton->click();
        w.CalibrationFormTrimRecordButton->click();
        QCOMPARE(w.CalibrationFormTrimPointLabel->text(),
                 QStringLiteral("Ponto alto (20 mA): a saída está na contagem 4095. Meça com o "
                                "multímetro; o alvo é 20,0000 mA."));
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
        QCOMPARE(w.CalibrationFormTrimTable->rowCount(), 4);
        QVERIFY(w.CalibrationFormApplyButton->isEnabled());
        w.CalibrationFormApplyButton->click();
        QTRY_COMPARE(w.CalibrationFormApplyStatusLabel->text(),
                     QStringLiteral("Ajuste aplicado pelo transmissor: contagens 813 e 4080."));
        QVERIFY(b.Asked().contains(QStringLiteral("Saída ajustada.")));
        QVERIFY(!w.CalibrationFormTrimRecordButton->isEnabled());

        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsLeftPage));
        QVERIFY(!w.CalibrationFormAdjustTimer->isActive());
        // The trim holds the output a moment after its last frame.
        QTest::qWait(sim::TrimHoldMs);
        for (int i = 0; i < 3; ++i)
            RecordWithTheBench(w, w.AsLeft);
        QCOMPARE(w.AsLeft.result->text(), QStringLiteral("Resultado: Aprovado"));
        QCOMPARE(w.AsLeft.table->item(2, 4)->text(), QStringLiteral("20,0016"));

        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::ReportPage));
        QCOMPARE(w.CalibrationFormResultLabel->text(), QStringLiteral("Resultado: Aprovado"));
        QCOMPARE(w.CalibrationFormSummaryLabel->text(),
                 QStringLiteral("Como encontrado: Reprovado (3 de 3 pontos registrados)\nAjuste "
                                "da saída: aplicado, contagens 819 e 4095 passaram a 813 e "
                                "4080\nComo deixado: Aprovado (3 de 3 pontos registrados)"));
        QVERIFY(!w.CalibrationFormChartLabel->pixmap().isNull());
        QCOMPARE(b.form->State().SampleCount, 0u);
        QVERIFY(!b.form->State().SamplesUnsaved);

        // The report: a PDF and the CSV beside it, both said on the console and in a box.
        const QString pdf = b.f.dir.filePath(QStringLiteral("TT-101.pdf"));
        const QString csv = b.f.dir.filePath(QStringLiteral("TT-101.csv"));
        b.f.prompter.fileNames = {pdf};
        w.CalibrationFormSaveReportButton->click();
        QCOMPARE(b.f.prompter.fileDialogs.last().title,
                 QStringLiteral("Salvar relatório de calibração"));
        QCOMPARE(b.f.prompter.fileDialogs.last().filter, QStringLiteral("Relatório PDF (*.pdf)"));
        QVERIFY(FileBytes(pdf).startsWith("%PDF-"));
        QVERIFY(FileBytes(csv).endsWith("\nResultado;Aprovado;\n"));
        const QStringList rows = ConsoleRows(*b.form);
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
        WriteFileBytes(otherCsv, "dados do laboratório\n");
        b.f.prompter.fileNames = {otherPdf};
        b.f.prompter.answers = {Prompter::NoPressed};
        w.CalibrationFormSaveReportButton->click();
        QCOMPARE(b.Asked().last(), QStringLiteral("O arquivo ") + otherCsv +
                                       QStringLiteral(" já existe e será substituído pelos dados "
                                                      "do relatório. Continuar?"));
        QCOMPARE(FileBytes(otherCsv), QByteArray("dados do laboratório\n"));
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
        const QStringList after = ConsoleRows(*b.form).mid(rowsBefore);
        QCOMPARE(after.size(), 1);
        QVERIFY(after[0].contains(QStringLiteral("Erro: ")));
    }

    void anApplyWithoutAnswerIsSaidPlainly() {
        Bench b;
        TCalibrationForm& w = b.Open();
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        w.CalibrationFormNextButton->click();
        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::TrimPage));
        w.CalibrationFormTrimReadingEdit->setText(QStringLiteral("4,0310"));
        w.CalibrationFormTrimRecordButton->click();
        w.CalibrationFormTrimAcceptButton->click();
        QCOMPARE(w.CalibrationFormTrimStatusLabel->text(),
                 QStringLiteral("Ponto baixo concluído na contagem 813. Contagem 813 aceita pelo "
                                "técnico."));
        w.CalibrationFormTrimAcceptButton->click();
        QCOMPARE(w.CalibrationFormTrimStatusLabel->text(),
                 QStringLiteral("Contagem 4095 aceita pelo técnico."));
        QVERIFY(w.CalibrationFormApplyButton->isEnabled());
        b.simulator.Session().LineFaults().silent = true;
        w.CalibrationFormApplyButton->click();
        QCOMPARE(w.CalibrationFormApplyStatusLabel->text(),
                 QStringLiteral("Aguardando a confirmação do transmissor..."));
        QVERIFY(!w.CalibrationFormApplyButton->isEnabled());
        const QString said = QStringLiteral(
            "O transmissor não confirmou o ajuste em 2 s: o ajuste não foi "
            "aplicado. Verifique a conexão e pressione \"Aplicar ajuste\" de novo.");
        QTRY_COMPARE_WITH_TIMEOUT(w.CalibrationFormApplyStatusLabel->text(), said, 4000);
        QCOMPARE(b.Asked().last(), said);
        QVERIFY(ConsoleRows(*b.form).contains(QStringLiteral("05/03/2024 - 14:25:01: ") +
                                              QStringLiteral("Assistente de calibração: ") + said));
        QVERIFY(!w.Session().trim.applied);
        QVERIFY(w.CalibrationFormApplyButton->isEnabled());
        // Going on asks first, and the report says what happened.
        b.f.prompter.answers = {Prompter::YesPressed};
        w.CalibrationFormNextButton->click();
        QCOMPARE(b.Asked().last(),
                 QStringLiteral("O ajuste não foi aplicado ao transmissor. Avançar mesmo assim?"));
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
            ReachApply(w);
            b.simulator.Session().LineFaults().silent = true;
            w.CalibrationFormApplyButton->click();
            QTRY_VERIFY_WITH_TIMEOUT(!w.CalibrationFormApplyTimer->isActive(), 4000);
            QVERIFY(!w.Session().trim.applied);
            b.form->MainFormSerialPortAfterReceive(EncodeReply(OutputAdjustedReply));
            QVERIFY(w.Session().trim.applied);
            QCOMPARE(w.Session().trim.lowAfter, 813);
            QCOMPARE(b.Asked().last(), QStringLiteral("Saída ajustada."));
            QVERIFY(ConsoleRows(*b.form).contains(at + QStringLiteral("Saída ajustada.")));
            QVERIFY(!ConsoleRows(*b.form).contains(at + stray));
        }
        {
            // Once the technician went on without it, a confirmation is line noise.
            Bench b;
            TCalibrationForm& w = b.Open();
            ReachApply(w);
            b.simulator.Session().LineFaults().silent = true;
            w.CalibrationFormApplyButton->click();
            b.f.prompter.answers = {Prompter::YesPressed};
            w.CalibrationFormNextButton->click();
            QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsLeftPage));
            const qsizetype boxes = b.f.prompter.messages.size();
            b.form->MainFormSerialPortAfterReceive(EncodeReply(OutputAdjustedReply));
            QVERIFY(!w.Session().trim.applied);
            QCOMPARE(b.f.prompter.messages.size(), boxes);
            QCOMPARE(ConsoleRows(*b.form).last(), at + stray);
        }
    }

    void nonsenseTrimReadingsStopTheTrim() {
        Bench b;
        TCalibrationForm& w = b.Open();
        QTRY_VERIFY(w.CalibrationFormConfigLabel->text().startsWith(QStringLiteral("Sensor:")));
        w.CalibrationFormNextButton->click();
        w.CalibrationFormNextButton->click();
        w.CalibrationFormTrimReadingEdit->setText(QStringLiteral("40,31"));
        w.CalibrationFormTrimRecordButton->click();
        QCOMPARE(w.CalibrationFormTrimStatusLabel->text(),
                 QStringLiteral("A leitura de 40,3100 mA está longe demais de 3,9990 mA, o valor "
                                "nominal da contagem 819: confira a ligação e a escala do "
                                "multímetro."));
        QVERIFY(!w.CalibrationFormTrimRecordButton->isEnabled());
        QVERIFY(!w.CalibrationFormApplyButton->isEnabled());
        w.CalibrationFormTrimRestartButton->click();
        QVERIFY(w.CalibrationFormTrimRecordButton->isEnabled());
        QCOMPARE(w.CalibrationFormTrimStatusLabel->text(), QString());
        w.CalibrationFormTrimReadingEdit->setText(QStringLiteral("quatro"));
        w.CalibrationFormTrimRecordButton->click();
        QCOMPARE(b.Asked().last(), QStringLiteral("Leitura do multímetro inválida: 'quatro'."));
    }

    void aRealPortShowsNoSimulatedBenchAndIsAskedForReadings() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        f.settings->WriteInteger(QStringLiteral("SP"), 0);
        form.show();
        form.MainFormConnectButtonClick();
        form.CalibrationAssistantMenu->trigger();
        TCalibrationForm& w = *CalibrationForm;
        w.SetStabilityWindowMs(ShortWindowMs);
        // The assistant asks for the configuration, and so does the connection.
        QTRY_COMPARE(f.serial.written.toHex(' '), QByteArray("fa fa"));
        form.Reception().Take(EncodeConfigFrame({819, 4095, 0, 400, 1, 0}));
        form.Reception().Flush();
        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsFoundPage));
        QVERIFY(!w.CalibrationFormBenchGroup->isVisible());
        f.serial.written.clear();
        QTRY_VERIFY_WITH_TIMEOUT(f.serial.written.count(char(ReadSampleCommand)) >= 2, 3000);
        QCOMPARE(f.serial.written, QByteArray(f.serial.written.size(), char(ReadSampleCommand)));
    }
};

QTEST_MAIN(CalibrationFormTest)
#include "CalibrationFormTest.moc"
