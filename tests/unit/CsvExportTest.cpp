/*
 * Checks the byte-exact CSV that WriteSamplesCsv produces from a TerminalState, and how
 * ExportSamplesCsv handles the file on disk. Most cases build the three-sample Fixture and render
 * it into memory through Csv. The result is then compared with literal bytes. The file cases work
 * in a QTemporaryDir and read the result back with ReadAll. The expected rows fix the layout: a
 * seven-digit sample number counted from zero, the temperature with four integer digits and one
 * decimal, the output signal with two integer digits, then the stamp. Every field, the last
 * included, is closed by ';'. In every row the separator argument changes only the decimal mark.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "files/CsvExport.h"
#include "sampling/Error.h"

using namespace kv480;

namespace {

// 25.3 °C at half scale, -5.2 °C at a quarter, 0.05 °C at full scale.
TerminalState Fixture(quint8 outputType, bool reversed) {
    // Only the first three slots are filled below, and SampleCount set to 3 keeps the export to
    // those three.
    TerminalState s(8);
    s.OutputType = outputType;
    s.OutputReversed = reversed ? 1 : 0;
    // With a full scale of 4000 counts, 2000 is half scale: 10.0 mA on the current output or 5.0 V
    // on the voltage output, as the expected rows show.
    s.OutputMaxCount = 4000;
    const double temperatures[] = {25.3, -5.2, 0.05};
    const double outputs[] = {2000.0, 1000.0, 4000.0};
    for (quint32 i = 0; i < 3; ++i) {
        s.Store.SampleTemperatures()[i] = temperatures[i];
        s.Store.SampleOutputs()[i] = outputs[i];
        // The stamps are one second apart, 14:25:01 to 14:25:03, and appear in rows as hh:mm:ss
        // dd/MM/yyyy.
        s.Store.SetSampleStamp(i, QDateTime(QDate(2024, 3, 5), QTime(14, 25, 1 + int(i))));
    }
    s.SampleCount = 3;
    return s;
}

// Runs the writer against a memory buffer, so exact bytes can be compared without touching the
// disk.
QByteArray Csv(const TerminalState& s, char separator) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteSamplesCsv(buffer, s, separator);
    return buffer.data();
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as the marker text, which no expected content equals, so
    // the comparison fails instead of matching an empty read.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

class CsvExportTest : public QObject {
    Q_OBJECT
private slots:
    void writesTheExactBytes_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<char>("separator");
        QTest::addColumn<QByteArray>("expected");
        // The bracketed unit in the header follows the output type; for an unknown type the unit
        // is empty but the space before it stays.
        const QByteArray mA =
            "Amostra N\xB0;Temperatura;Sinal da sa\xED"
            "da [mA];Instante;\n";
        const QByteArray volts =
            "Amostra N\xB0;Temperatura;Sinal da sa\xED"
            "da [V];Instante;\n";
        const QByteArray none =
            "Amostra N\xB0;Temperatura;Sinal da sa\xED"
            "da ;Instante;\n";
        // -5.2 keeps its sign ahead of the zero padding as -0005,2, and 0.05 is shown as 0000,1.
        QTest::newRow("4-20 mA, comma") << 0 << false << ','
                                        << mA + "0000000;0025,3;10,0;14:25:01 05/03/2024;\n"
                                                "0000001;-0005,2;05,0;14:25:02 05/03/2024;\n"
                                                "0000002;0000,1;20,0;14:25:03 05/03/2024;\n";
        QTest::newRow("4-20 mA, point") << 0 << false << '.'
                                        << mA + "0000000;0025.3;10.0;14:25:01 05/03/2024;\n"
                                                "0000001;-0005.2;05.0;14:25:02 05/03/2024;\n"
                                                "0000002;0000.1;20.0;14:25:03 05/03/2024;\n";
        // A reversed output counts down from full scale: 1000 of 4000 gives 20 - 5.0 = 15,0 mA and
        // 4000 gives 00,0, while half scale stays 10,0.
        QTest::newRow("4-20 mA reversed") << 0 << true << ','
                                          << mA + "0000000;0025,3;10,0;14:25:01 05/03/2024;\n"
                                                  "0000001;-0005,2;15,0;14:25:02 05/03/2024;\n"
                                                  "0000002;0000,1;00,0;14:25:03 05/03/2024;\n";
        // The same counts on a 10 V scale: 2000 / 4000 x 10 = 05,0 and 1000 gives 02,5.
        QTest::newRow("0-10 V") << 1 << false << ','
                                << volts +
                                       "0000000;0025,3;05,0;14:25:01 05/03/2024;\n"
                                       "0000001;-0005,2;02,5;14:25:02 05/03/2024;\n"
                                       "0000002;0000,1;10,0;14:25:03 05/03/2024;\n";
        QTest::newRow("0-10 V reversed, point") << 1 << true << '.'
                                                << volts +
                                                       "0000000;0025.3;05.0;14:25:01 05/03/2024;\n"
                                                       "0000001;-0005.2;07.5;14:25:02 05/03/2024;\n"
                                                       "0000002;0000.1;00.0;14:25:03 05/03/2024;\n";
        // With unknown type 7 no conversion is made, so the reversed flag has no effect and every
        // signal field is empty.
        QTest::newRow("unknown output type") << 7 << true << ','
                                             << none +
                                                    "0000000;0025,3;;14:25:01 05/03/2024;\n"
                                                    "0000001;-0005,2;;14:25:02 05/03/2024;\n"
                                                    "0000002;0000,1;;14:25:03 05/03/2024;\n";
    }

    void writesTheExactBytes() {
        QFETCH(int, outputType);
        QFETCH(bool, reversed);
        QFETCH(char, separator);
        QFETCH(QByteArray, expected);
        // The int column is narrowed to quint8 because that is the type Fixture takes.
        QCOMPARE(Csv(Fixture(quint8(outputType), reversed), separator), expected);
    }

    // With no samples the output must be exactly CsvHeader for the type, with no row after the
    // header line.
    void anEmptyStoreGivesTheHeaderAlone() {
        TerminalState s = Fixture(0, false);
        s.SampleCount = 0;
        s.OutputMaxCount = 0;  // nothing to convert, so nothing fails
        QCOMPARE(Csv(s, ','), CsvHeader(0));
    }

    void stampsAreWrittenAsTheyAre() {
        TerminalState s = Fixture(7, false);
        s.SampleCount = 2;
        // A stamp set from text is copied as given, even when it is short or not a date.
        s.Store.SetSampleStamp(0, QStringLiteral("14:30"));
        // The é in this stamp is expected in the output as the single byte 0xE9.
        s.Store.SetSampleStamp(1, QStringLiteral("14:25:02 é5/03/2024"));
        QCOMPARE(Csv(s, ','), CsvHeader(7) +
                                  "0000000;0025,3;;14:30;\n"
                                  "0000001;-0005,2;;14:25:02 \xE9"
                                  "5/03/2024;\n");
    }

    // A fresh TerminalState(3) with only sample 2's temperature set: 1234.56 rounds to 1234,6,
    // type 9 leaves the signal empty, and the unset stamp gives an empty field before the last
    // ';'.
    void aSampleWithoutStampLeavesItsFieldEmpty() {
        TerminalState s(3);
        s.OutputType = 9;
        s.Store.SampleTemperatures()[2] = 1234.56;
        s.SampleCount = 3;
        QVERIFY(Csv(s, ',').endsWith("0000002;1234,6;;;\n"));
    }

    void aZeroFullScaleStopsTheExportAndKeepsThePreviousFile_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("over an earlier file") << true;
        QTest::newRow("new file") << false;
    }

    void aZeroFullScaleStopsTheExportAndKeepsThePreviousFile() {
        QFETCH(bool, existing);
        QTemporaryDir dir;
        const QString path = dir.filePath("amostras.csv");
        if (existing) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier export\n");
        }
        TerminalState s = Fixture(0, false);
        // A zero full scale makes the output conversion a division by zero, which must surface as
        // an Error carrying the message below instead of a written file.
        s.OutputMaxCount = 0;
        QString message;
        try {
            ExportSamplesCsv(path, s, ',');
        } catch (const Error& e) {
            message = e.Message();
        }
        QCOMPARE(message, QStringLiteral("Divisão por zero na conversão da saída: a contagem "
                                         "máxima de calibração é 0."));
        // Hidden entries are listed too, so a leftover temporary file beside the target would
        // show; only the earlier file, or nothing, may remain.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 existing ? QStringList{"amostras.csv"} : QStringList{});
        if (existing)
            QCOMPARE(ReadAll(path), QByteArray("earlier export\n"));
    }

    void exportReplacesTheChosenFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath("amostras.csv");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 4000 bytes is more than the three-sample CSV needs, so any tail left over from the old
        // file would show in the comparison.
        f.write(QByteArray(4000, 'x'));
        f.close();
        const TerminalState s = Fixture(0, false);
        ExportSamplesCsv(path, s, ',');
        // The file must hold exactly what WriteSamplesCsv writes to memory.
        QCOMPARE(ReadAll(path), Csv(s, ','));
    }

    void largeStoresGoThroughTheBufferWhole() {
        // More lines than one buffer holds: every line arrives once and in order.
        const quint32 n = 60000;
        TerminalState s(n);
        s.OutputType = 0;
        s.OutputMaxCount = 4096;
        for (quint32 i = 0; i < n; ++i) {
            s.Store.SampleTemperatures()[i] = i * 0.1;
            // i % 4097 runs the counts from 0 up to the full scale of 4096, then wraps.
            s.Store.SampleOutputs()[i] = double(i % 4097);
            s.Store.SetSampleStamp(i, QDateTime(QDate(2024, 3, 5), QTime(0, 0)).addSecs(i));
        }
        s.SampleCount = n;
        const QByteArray csv = Csv(s, ',');
        const QList<QByteArray> lines = csv.split('\n');
        // Splitting on '\n' gives the header, 60000 rows and an empty piece after the final
        // newline, hence n + 2.
        QCOMPARE(lines.size(), qsizetype(n) + 2);
        QCOMPARE(lines[1], QByteArray("0000000;0000,0;00,0;00:00:00 05/03/2024;"));
        // Last row traced: 59999 x 0.1 = 5999,9; 59999 % 4097 = 2641, and 2641 / 4096 x 20 is
        // about 12.9 mA; 59999 s after midnight is 16:39:59.
        QCOMPARE(lines[n], QByteArray("0059999;5999,9;12,9;16:39:59 05/03/2024;"));
        QCOMPARE(lines[n + 1], QByteArray());
    }
};

QTEST_GUILESS_MAIN(CsvExportTest)
#include "CsvExportTest.moc"
