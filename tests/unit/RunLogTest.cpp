#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "files/RunLog.h"

using namespace kv480;

namespace {

const QDateTime T0(QDate(2024, 3, 5), QTime(14, 25, 7));

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

class RunLogTest : public QObject {
    Q_OBJECT
private slots:
    void linesCarryDateTimeAndColour() {
        QTemporaryDir dir;
        RunLog log(dir.path());
        log.WriteLog(QStringLiteral("Erro: falhou"), clRed, T0);
        log.WriteLog(QStringLiteral("ok"), clBlack, T0.addSecs(1));
        QCOMPARE(log.RowCount(), 2);
        QCOMPARE(log.RowText(0), QStringLiteral("05/03/2024 - 14:25:07: Erro: falhou"));
        QCOMPARE(log.RowColour(0), clRed);
        QCOMPARE(log.RowText(1), QStringLiteral("05/03/2024 - 14:25:08: ok"));
        QCOMPARE(log.RowColour(1), clBlack);
    }

    void fileMirrorsTheConsoleOnceNamedInWindows1252WithCrLf() {
        QTemporaryDir dir;
        RunLog log(dir.path());
        log.WriteLog(QStringLiteral("KV-480 Terminal v1.0 - Console de operações."), clBlack, T0);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());  // no name yet
        log.SetName(QStringLiteral("log_05032024_142507"));
        log.WriteLog(QStringLiteral("Arquivo de log log_05032024_142507.txt criado."), clBlack, T0);
        const QByteArray expected =
            "05/03/2024 - 14:25:07: KV-480 Terminal v1.0 - Console de opera\xE7\xF5"
            "es.\r\n"
            "05/03/2024 - 14:25:07: Arquivo de log log_05032024_142507.txt criado.\r\n";
        QCOMPARE(ReadAll(dir.filePath("log_05032024_142507.txt")), expected);
        log.WriteLog(QStringLiteral("Amostra ° ºC €"), clBlue, T0);
        QCOMPARE(ReadAll(dir.filePath("log_05032024_142507.txt")),
                 expected +
                     "05/03/2024 - 14:25:07: Amostra \xB0 \xBA"
                     "C \x80\r\n");
    }

    void lineBreakInATextGivesTwoRows() {
        QTemporaryDir dir;
        RunLog log(dir.path());
        log.SetName("x");
        log.WriteLog(QStringLiteral("ERRO: Problema no sensor. \nVerifique."), clRed, T0);
        QCOMPARE(log.RowCount(), 2);
        QCOMPARE(log.RowText(0),
                 QStringLiteral("05/03/2024 - 14:25:07: ERRO: Problema no sensor. "));
        QCOMPARE(log.RowText(1), QStringLiteral("Verifique."));
        QCOMPARE(log.RowColour(1), clRed);
        QCOMPARE(ReadAll(dir.filePath("x.txt")),
                 QByteArray("05/03/2024 - 14:25:07: ERRO: Problema no sensor. \r\nVerifique.\r\n"));
    }

    void emptyTextAddsNoLineButStillSaves() {
        QTemporaryDir dir;
        RunLog log(dir.path());
        QSignalSpy appended(&log, &RunLog::RowsAppended);
        log.SetName("x");
        log.WriteLog(QStringLiteral("a"), clBlack, T0);
        QFile::remove(dir.filePath("x.txt"));
        log.WriteLog(QString(), clBlack, T0);
        QCOMPARE(log.RowCount(), 1);
        QCOMPARE(appended.count(), 1);
        QCOMPARE(ReadAll(dir.filePath("x.txt")), QByteArray("05/03/2024 - 14:25:07: a\r\n"));
    }

    void removedFolderIsWrittenAgainInFullWhenItReturns() {
        QTemporaryDir dir;
        const QString folder = dir.filePath("log");
        QDir().mkpath(folder);
        RunLog log(folder);
        log.SetName("run");
        log.WriteLog("one", clBlack, T0);
        QDir(folder).removeRecursively();
        log.WriteLog("two", clBlack, T0);  // nowhere to write: the console keeps it
        QCOMPARE(log.RowCount(), 2);
        QVERIFY(!QFile::exists(folder + "/run.txt"));
        QDir().mkpath(folder);
        log.WriteLog("three", clBlack, T0);
        QCOMPARE(ReadAll(folder + "/run.txt"),
                 QByteArray("05/03/2024 - 14:25:07: one\r\n05/03/2024 - 14:25:07: two\r\n"
                            "05/03/2024 - 14:25:07: three\r\n"));
    }

    void aLaterRunWithTheSameNameReplacesTheFile() {
        QTemporaryDir dir;
        {
            RunLog first(dir.path());
            first.SetName("same");
            first.WriteLog("first run", clBlack, T0);
            first.WriteLog("more", clBlack, T0);
        }
        RunLog second(dir.path());
        second.SetName("same");
        second.WriteLog("second run", clBlack, T0);
        QCOMPARE(ReadAll(dir.filePath("same.txt")),
                 QByteArray("05/03/2024 - 14:25:07: second run\r\n"));
    }

    void aBatchWritesItsLinesWhenItCloses() {
        QTemporaryDir dir;
        RunLog log(dir.path());
        log.SetName("b");
        log.WriteLog("before", clBlack, T0);
        {
            RunLog::Batch outer(log);
            {
                RunLog::Batch inner(log);
                log.WriteLog("one", clBlue, T0);
            }
            log.WriteLog("two", clBlue, T0);
            QCOMPARE(ReadAll(dir.filePath("b.txt")),
                     QByteArray("05/03/2024 - 14:25:07: before\r\n"));
            QCOMPARE(log.RowCount(), 3);
        }
        QCOMPARE(ReadAll(dir.filePath("b.txt")),
                 QByteArray("05/03/2024 - 14:25:07: before\r\n05/03/2024 - 14:25:07: one\r\n"
                            "05/03/2024 - 14:25:07: two\r\n"));
    }

    void manyLinesStayCompact() {
        RunLog log(QString{});  // no name: no file
        const QString text = QStringLiteral("Temperatura do Sensor: 0025.5 °C");
        for (int i = 0; i < 200000; ++i)
            log.WriteLog(text, clBlue, T0);
        QCOMPARE(log.RowCount(), 200000);
        QCOMPARE(log.RowText(199999), QStringLiteral("05/03/2024 - 14:25:07: ") + text);
        const std::size_t perLine = log.BytesHeld() / 200000;
        const std::size_t lineBytes =
            (QStringLiteral("05/03/2024 - 14:25:07: ") + text).toUtf8().size();
        QVERIFY2(perLine <= lineBytes + 24, qPrintable(QString::number(perLine)));
    }
};

QTEST_GUILESS_MAIN(RunLogTest)
#include "RunLogTest.moc"
