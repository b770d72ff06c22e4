// The "Registros de calibração" window on a real SQLite file: the instruments with their
// status and due date, the filters, an instrument's history and drift, the reprint of a
// certificate as issued, the standards' validity and who used a standard.

#include <qcustomplot.h>

#include <QtTest>

#include "records/RecordsStore.h"
#include "recordsui/RecordsForm.h"
#include "support/Fakes.h"

using namespace kv480;
using namespace kv480::records;
using namespace kv480::test;

namespace {

// Builds a calibration with five as-found points at 0, 25, 50, 75 and 100 % of span, each read
// inputError above its reference temperature and paired with 0.0, so the history later shows
// inputError as the instrument's error (0.1 gives "0.100").
CalibrationData Data(double inputError, const QDateTime& finished) {
    TransmitterSnapshot s;
    s.sensorType = 1;
    s.rangeSpan = 100;
    s.outputMaxCount = 4000;
    // The result of OutputScaleOf(0) is dereferenced without a check, so scale 0 must exist.
    const OutputScale scale = *OutputScaleOf(0);
    CalibrationData d;
    d.finished = finished;
    d.configuration = s;
    for (double percent : {0.0, 25.0, 50.0, 75.0, 100.0}) {
        const double reference = TargetTemperature(s, percent);
        d.asFound.append(
            {EvaluatePoint(s, CalibrationSetup(), percent, reference, reference + inputError,
                           ExpectedOutput(s, scale, reference)),
             0.0});
    }
    return d;
}

// Collects one column's texts from top to bottom; it expects every row of that column to hold an
// item.
QStringList Column(QTableWidget* table, int column) {
    QStringList cells;
    for (int r = 0; r < table->rowCount(); ++r)
        cells << table->item(r, column)->text();
    return cells;
}

// Every date gets the same time of 10:00, so only the day decides the order and the due dates.
QDateTime At(int y, int m, int d) {
    return QDateTime(QDate(y, m, d), QTime(10, 0));
}

}  // namespace

class RecordsFormTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // The fixed clock, 13/12/2026 09:00, is what makes each status below certain: due dates before
    // it are overdue, later ones in December are due this month.
    FixedClock clock_{QDateTime(QDate(2026, 12, 13), QTime(9, 0))};

private slots:
    void windowShowsDueDatesHistoryAndStandards() {
        // dir_ lives for the whole test object, so each test function uses its own file name
        // (r.sqlite, r2.sqlite) to start from an empty store.
        RecordsStore store(ParseStoreAddress(dir_.filePath(QStringLiteral("r.sqlite"))), clock_);
        store.AddUser(QStringLiteral("Ana"), false, QStringLiteral("Ana"));
        // Three instruments with a 12-month interval; TT-103 is never calibrated, so it has no due
        // date.
        for (const char* tag : {"TT-101", "TT-102", "TT-103"}) {
            Instrument i;
            i.tag = QString::fromLatin1(tag);
            i.serial = QStringLiteral("SN-") + i.tag;
            i.intervalMonths = 12;
            store.SaveInstrument(i, QStringLiteral("Ana"));
        }
        Standard cal{
            0, QStringLiteral("CAL-01"), StandardKind::Calibrator, QStringLiteral("Bloco seco"), 0,
            {}};
        store.SaveStandard(cal, QStringLiteral("Ana"));
        // The standard's certificate ends on 30/11/2026, before the clock's date, which is why the
        // standard table later shows it as "Vencido".
        store.AddStandardCertificate(QStringLiteral("CAL-01"),
                                     {0, QStringLiteral("C-1"), QStringLiteral("Lab"),
                                      QDate(2024, 1, 1), QDate(2026, 11, 30), 0.1, 2.0},
                                     QStringLiteral("Ana"));
        const QStringList standards{QStringLiteral("CAL-01")};
        // Two calibrations of TT-101 a year apart, with errors 0.1 and 0.2; only the second one
        // gets a certificate, so one history row has a number and the other does not.
        store.StoreCalibration(QStringLiteral("TT-101"), QStringLiteral("Ana"), standards,
                               At(2024, 12, 20), Data(0.1, At(2024, 12, 20)));
        const qint64 last =
            store.StoreCalibration(QStringLiteral("TT-101"), QStringLiteral("Ana"), standards,
                                   At(2025, 12, 20), Data(0.2, At(2025, 12, 20)));
        const qint64 number = store.IssueCertificate(last, QStringLiteral("Ana"));
        // TT-102 calibrated on 02/12/2025 is due on 02/12/2026, eleven days before the clock, so
        // it is overdue.
        store.StoreCalibration(QStringLiteral("TT-102"), QStringLiteral("Ana"), standards,
                               At(2025, 12, 2), Data(0.1, At(2025, 12, 2)));

        ScriptedPrompter prompter;
        TRecordsForm form(store, prompter, clock_);
        QCOMPARE(form.windowTitle(), QStringLiteral("Registros de calibração"));
        QCOMPARE(form.RecordsFormWhereLabel->text(),
                 QStringLiteral("Local dos registros: o arquivo de registros %1.")
                     .arg(dir_.filePath(QStringLiteral("r.sqlite"))));
        // Expected order: the instrument without a due date first, then the earliest due date
        // (02/12 before 20/12).
        QCOMPARE(Column(form.RecordsFormInstrumentTable, 0),
                 (QStringList{"TT-103", "TT-102", "TT-101"}));
        // TT-101 is due on 20/12/2026, later in the clock's month, so it is "Vence este mês"
        // rather than overdue.
        QCOMPARE(Column(form.RecordsFormInstrumentTable, 1),
                 (QStringList{"Sem calibração aprovada", "Vencido", "Vence este mês"}));
        QCOMPARE(Column(form.RecordsFormInstrumentTable, 2),
                 (QStringList{"—", "02/12/2026", "20/12/2026"}));

        // The "Vencidos" filter keeps TT-103 as well as TT-102: an instrument with no approved
        // calibration counts as overdue here.
        form.RecordsFormFilterCombo->setCurrentText(QStringLiteral("Vencidos"));
        QCOMPARE(Column(form.RecordsFormInstrumentTable, 0), (QStringList{"TT-103", "TT-102"}));
        // Next month is January 2027 and no instrument falls due then, so the table empties.
        form.RecordsFormFilterCombo->setCurrentText(QStringLiteral("Vencem no próximo mês"));
        QCOMPARE(form.RecordsFormInstrumentTable->rowCount(), 0);
        form.RecordsFormFilterCombo->setCurrentText(QStringLiteral("Vencem este mês"));
        QCOMPARE(Column(form.RecordsFormInstrumentTable, 0), (QStringList{"TT-101"}));

        // With "Vencem este mês" still chosen, row 0 is TT-101, the only row left.
        form.RecordsFormInstrumentTable->selectRow(0);
        // History rows run oldest first, matching the two TT-101 calibrations.
        QCOMPARE(Column(form.RecordsFormHistoryTable, 1),
                 (QStringList{"20/12/2024", "20/12/2025"}));
        QCOMPARE(Column(form.RecordsFormHistoryTable, 3), (QStringList{"Aprovado", "Aprovado"}));
        QCOMPARE(Column(form.RecordsFormHistoryTable, 4), Decimal(QStringList{"0.100", "0.200"}));
        // The certificate column is empty for the calibration never issued and holds the number
        // IssueCertificate returned for the other.
        QCOMPARE(Column(form.RecordsFormHistoryTable, 5),
                 (QStringList{"", QString::number(number)}));
        // The first drift graph has one point per calibration, its second value being the latest
        // error, 0.2.
        QCOMPARE(form.RecordsFormDriftChart->graph(0)->dataCount(), 2);
        QCOMPARE(form.RecordsFormDriftChart->graph(0)->data()->at(1)->value, 0.2);
        QCOMPARE(form.RecordsFormDriftChart->graph(1)->data()->at(0)->value, 0.25);

        // The reprint is the certificate as issued, whatever was changed since.
        const QString pdf = dir_.filePath(QStringLiteral("reimpresso.pdf"));
        // The scripted prompter answers the save dialog with this path.
        prompter.fileNames = {pdf};
        QVERIFY(form.RecordsFormReprintButton->isEnabled());
        form.RecordsFormReprintButton->click();
        QCOMPARE(prompter.fileDialogs.size(), 1);
        // The suggested file name carries the certificate number; this is the store's first
        // certificate, hence 1.
        QCOMPARE(prompter.fileDialogs[0].initialName, QStringLiteral("certificado-1.pdf"));
        QVERIFY(prompter.messages.isEmpty());
        // Only the PDF header is checked, together with no message shown.
        QVERIFY(FileBytes(pdf).startsWith("%PDF"));

        QCOMPARE(Column(form.RecordsFormStandardTable, 0), (QStringList{"CAL-01"}));
        QCOMPARE(Column(form.RecordsFormStandardTable, 4), (QStringList{"30/11/2026"}));
        QCOMPARE(Column(form.RecordsFormStandardTable, 5), (QStringList{"Vencido"}));
        // The trace lists the calibrations that used the selected standard within the chosen
        // dates; 20/12/2024 falls outside 2025 and is left out.
        form.RecordsFormStandardTable->selectRow(0);
        form.RecordsFormTraceFromEdit->setDate(QDate(2025, 1, 1));
        form.RecordsFormTraceToEdit->setDate(QDate(2025, 12, 31));
        form.RecordsFormTraceButton->click();
        // Rows are by date, so TT-102 (02/12) comes before TT-101 (20/12); only TT-101's
        // calibration has certificate 1.
        QCOMPARE(Column(form.RecordsFormTraceTable, 0), (QStringList{"02/12/2025", "20/12/2025"}));
        QCOMPARE(Column(form.RecordsFormTraceTable, 1), (QStringList{"TT-102", "TT-101"}));
        QCOMPARE(Column(form.RecordsFormTraceTable, 5), (QStringList{"", "1"}));
    }

    void aFailedReprintIsToldAndTheWindowStays() {
        RecordsStore store(ParseStoreAddress(dir_.filePath(QStringLiteral("r2.sqlite"))), clock_);
        store.AddUser(QStringLiteral("Ana"), false, QStringLiteral("Ana"));
        Instrument i;
        i.tag = QStringLiteral("TT-101");
        i.serial = QStringLiteral("SN-1");
        store.SaveInstrument(i, QStringLiteral("Ana"));
        // Same as the first test but with an empty description and a certificate valid until 2027.
        Standard cal{0, QStringLiteral("CAL-01"), StandardKind::Calibrator, QString(), 0, {}};
        store.SaveStandard(cal, QStringLiteral("Ana"));
        store.AddStandardCertificate(QStringLiteral("CAL-01"),
                                     {0, QStringLiteral("C-1"), QStringLiteral("Lab"),
                                      QDate(2024, 1, 1), QDate(2027, 1, 1), 0.1, 2.0},
                                     QStringLiteral("Ana"));
        const qint64 id = store.StoreCalibration(QStringLiteral("TT-101"), QStringLiteral("Ana"),
                                                 {QStringLiteral("CAL-01")}, At(2026, 12, 1),
                                                 Data(0.1, At(2026, 12, 1)));
        store.IssueCertificate(id, QStringLiteral("Ana"));
        ScriptedPrompter prompter;
        TRecordsForm form(store, prompter, clock_);
        // The only instrument is selected so the reprint button targets its issued certificate.
        form.RecordsFormInstrumentTable->selectRow(0);
        // A folder where the file should be.
        prompter.fileNames = {dir_.path()};
        // Writing a file over a folder must fail; the error message has to name the path, in
        // native or Qt separators.
        form.RecordsFormReprintButton->click();
        QCOMPARE(prompter.messages.size(), 1);
        QVERIFY2(prompter.messages[0].text.contains(QDir::toNativeSeparators(dir_.path())) ||
                     prompter.messages[0].text.contains(dir_.path()),
                 qPrintable(prompter.messages[0].text));
        // The failure is shown with the error icon, and the history still holding its row shows
        // the window was kept and refreshed nothing away.
        QCOMPARE(prompter.messages[0].icon, int(Prompter::ErrorIcon));
        QCOMPARE(form.RecordsFormHistoryTable->rowCount(), 1);
    }
};

QTEST_MAIN(RecordsFormTest)
#include "RecordsFormTest.moc"
