#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "files/Settings.h"
#include "sampling/Error.h"

using namespace kv480;

namespace {

QStringList Entries(const QMap<QString, QVariant>& map) {
    QStringList out;
    for (auto it = map.begin(); it != map.end(); ++it)
        out << it.key() + QStringLiteral(" -> ") + it.value().toString();
    return out;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A file a damaged disk or another program left: the typed value, decoded, asks for 43 GB.
const QByteArray DamagedFile =
    "[Folders]\xf6\xac\xaf\xbc"
    "0\nSPN=COM2\nLW=@Variant(\\0\\0\\0\\xblac0\\0\\x5)\n";

}  // namespace

class SettingsFileTest : public QObject {
    Q_OBJECT
private slots:
    void theTextIsReadAsSectionsKeysAndValues_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("plain") << QByteArray("[Folders]\nLW=7\nSP=2\n")
                               << QStringList{"Folders/LW -> 7", "Folders/SP -> 2"};
        QTest::newRow("spaces and CR LF")
            << QByteArray("[Folders]\r\n  LW = 7 \r\n") << QStringList{"Folders/LW -> 7"};
        QTest::newRow("quoted, with escapes")
            << QByteArray("[Folders]\nSPN = \"a \\\"b\\\" \\\\c; d\"\n")
            << QStringList{"Folders/SPN -> a \"b\" \\c; d"};
        QTest::newRow("comment after a value")
            << QByteArray("[Folders]\nLW=7 ; sete\n") << QStringList{"Folders/LW -> 7"};
        QTest::newRow("comments and the general section")
            << QByteArray("; a\n# b\nx=1\n[General]\ny=2\n[Folders]\nLW=3\n")
            << QStringList{"Folders/LW -> 3", "x -> 1", "y -> 2"};
        QTest::newRow("broken lines are skipped")
            << QByteArray("[Folders\nLW\n=5\n[Folders]\nSK=1\n") << QStringList{"Folders/SK -> 1"};
        QTest::newRow("escaped at sign")
            << QByteArray("[Folders]\nSPN=@@COM1\n") << QStringList{"Folders/SPN -> @COM1"};
        QTest::newRow("typed value stays text")
            << DamagedFile
            << QStringList{"Folders/LW -> @Variant(\\0\\0\\0\\xblac0\\0\\x5)",
                           "Folders/SPN -> COM2"};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }
    void theTextIsReadAsSectionsKeysAndValues() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, entries);
        QCOMPARE(Entries(ParseSettingsText(text)), entries);
    }

    void writtenTextReadsBackTheSameValues() {
        QMap<QString, QVariant> values;
        const QStringList tricky = {"",
                                    " padded ",
                                    "a;b",
                                    "x,y",
                                    "\"q\"",
                                    "b\\s",
                                    "@at",
                                    "@@two",
                                    "line\nbreak",
                                    "tab\there",
                                    "ção",
                                    "=",
                                    "# not a comment",
                                    "/dev/ttyUSB0"};
        for (qsizetype i = 0; i < tricky.size(); ++i)
            values.insert(QStringLiteral("Folders/K%1").arg(i), tricky[i]);
        values.insert(QStringLiteral("Folders/LW"), 7);
        values.insert(QStringLiteral("root"), QStringLiteral("r"));
        const QByteArray text = SettingsText(values);
        QMap<QString, QVariant> expected;
        for (auto it = values.begin(); it != values.end(); ++it)
            expected.insert(it.key(), it.value().toString());
        QCOMPARE(Entries(ParseSettingsText(text)), Entries(expected));
        QVERIFY(text.startsWith("[General]\nroot=r\n\n[Folders]\n"));
        QVERIFY(text.contains("\nLW=7\n"));
    }

    void aDamagedFileIsReadWithoutDecodingAndKeptWhenAValueIsWritten() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        WriteFile(path, DamagedFile + "[Outra]\nchave=valor\n");
        Settings settings(path);
        QCOMPARE(settings.ReadString(QStringLiteral("SPN")), QStringLiteral("COM2"));
        try {
            settings.ReadInteger(QStringLiteral("LW"));
            QFAIL("read as an integer");
        } catch (const Error& e) {
            QCOMPARE(e.Message(),
                     QStringLiteral(
                         "'@Variant(\\0\\0\\0\\xblac0\\0\\x5)' não é um valor inteiro válido para "
                         "LW."));
        }
        QCOMPARE(ReadAll(path), DamagedFile + "[Outra]\nchave=valor\n");

        settings.WriteInteger(QStringLiteral("LC"), 65280);
        QCOMPARE(settings.ReadInteger(QStringLiteral("LC")), 65280);
        QCOMPARE(
            Entries(ParseSettingsText(ReadAll(path))),
            (QStringList{"Folders/LC -> 65280", "Folders/LW -> @Variant(\\0\\0\\0\\xblac0\\0\\x5)",
                         "Folders/SPN -> COM2", "Outra/chave -> valor"}));
    }
};

QTEST_GUILESS_MAIN(SettingsFileTest)
#include "SettingsFileTest.moc"
