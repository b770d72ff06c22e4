/*
 * Tests the settings text reader and writer. ParseSettingsText turns INI-style bytes into a map
 * keyed "Section/key", with keys outside any section or in [General] left without a prefix.
 * SettingsTextWith and the Settings class change one value at a time and are expected to keep
 * every other byte: comments, line endings, spacing, other programs' typed values and bytes that
 * are not valid UTF-8. Settings takes keys without a section, keeps them under Folders, and writes
 * the file at its path as soon as a value is set. Entries flattens a map into sorted "key ->
 * value" lines so that whole maps compare as lists.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "files/Settings.h"
#include "sampling/Error.h"

using namespace kv480;

namespace {

// QMap iterates in key order, so the lists come out sorted; "Folders/LW" comes before "x" because
// upper-case letters sort first.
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

// A file that can't be opened reads as a marker, not as empty bytes.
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
        // Lines starting with ';' or '#' are comments; keys before any section and keys in
        // [General] both come out without a prefix.
        QTest::newRow("comments and the general section")
            << QByteArray("; a\n# b\nx=1\n[General]\ny=2\n[Folders]\nLW=3\n")
            << QStringList{"Folders/LW -> 3", "x -> 1", "y -> 2"};
        // An unclosed section header, a line without '=' and a line with an empty key are all
        // dropped, so only SK survives.
        QTest::newRow("broken lines are skipped")
            << QByteArray("[Folders\nLW\n=5\n[Folders]\nSK=1\n") << QStringList{"Folders/SK -> 1"};
        // A doubled '@' reads as a single one.
        QTest::newRow("escaped at sign")
            << QByteArray("[Folders]\nSPN=@@COM1\n") << QStringList{"Folders/SPN -> @COM1"};
        // The @Variant text is returned as raw text, and the section line still opens [Folders]
        // despite the bytes after its ']'.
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
        // Each value challenges some part of the format: spaces at the ends, ';' and '#' as
        // comment marks, quotes and backslashes, a leading '@', a line break, a tab, non-ASCII
        // letters and the empty string.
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
        values.insert(QStringLiteral("root"), QStringLiteral("r"));
        for (qsizetype i = 0; i < tricky.size(); ++i)
            values.insert(QStringLiteral("Folders/K%1").arg(i), tricky[i]);
        values.insert(QStringLiteral("Folders/LW"), QStringLiteral("7"));
        QByteArray text;
        // root is written first and has no section, so it lands above [Folders]; the keys after it
        // are appended in call order.
        for (const QString& name : {QStringLiteral("root"), QStringLiteral("Folders/LW")})
            text = SettingsTextWith(text, name, values.value(name).toString());
        for (qsizetype i = 0; i < tricky.size(); ++i)
            text = SettingsTextWith(text, QStringLiteral("Folders/K%1").arg(i), tricky[i]);
        QCOMPARE(Entries(ParseSettingsText(text)), Entries(values));
        // The top-level key is followed by a blank line before the new section, and the empty
        // string is written as nothing after '='.
        QVERIFY(text.startsWith("root=r\n\n[Folders]\nLW=7\nK0=\n"));
    }

    // The writer owns one line per value; everything else in the file is someone's (a person's
    // comments, another program's typed values and sections) and stays byte for byte.
    void theWriterChangesOnlyTheLineOfItsValue_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("comments kept") << QByteArray(
                                              "; Configura\xc3\xa7\xc3\xb5"
                                              "es do terminal\n# editado \xc3\xa0 m\xc3\xa3o\n"
                                              "[Folders]\n; largura da linha\nLW=2\nLC=255\n")
                                       << "LW"
                                       << "5"
                                       << QByteArray(
                                              "; Configura\xc3\xa7\xc3\xb5"
                                              "es do terminal\n# editado \xc3\xa0 m\xc3\xa3o\n"
                                              "[Folders]\n; largura da linha\nLW=5\nLC=255\n");
        // A key not yet present goes after the last value of [Folders], and the typed values in
        // [General] are left untouched.
        QTest::newRow("typed values of another reader")
            << QByteArray(
                   "[General]\nx=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x6QPoint\\0)\n"
                   "geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb)\n\n[Folders]\nLW=2\n")
            << "LC"
            << "65280"
            << QByteArray(
                   "[General]\nx=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x6QPoint\\0)\n"
                   "geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb)\n\n[Folders]\nLW=2\nLC=65280\n");
        QTest::newRow("another reader's value in our section")
            << QByteArray("[Folders]\nLW=2\nZoom=@Variant(\\0\\0\\0\\x87?\\x80\\0\\0)\nSK=1\n")
            << "SK"
            << "3"
            << QByteArray("[Folders]\nLW=2\nZoom=@Variant(\\0\\0\\0\\x87?\\x80\\0\\0)\nSK=3\n");
        // The new line copies the file's CR LF ending and goes before the blank line that closes
        // the section.
        QTest::newRow("CR LF kept, a new line ends the same way")
            << QByteArray("[Folders]\r\nLW=2\r\n\r\n[Outra]\r\nk=v\r\n") << "SK"
            << "3" << QByteArray("[Folders]\r\nLW=2\r\nSK=3\r\n\r\n[Outra]\r\nk=v\r\n");
        // The indentation and the spacing around '=' stay, while the old comment and the space
        // before it are dropped.
        QTest::newRow("spacing kept, the old value's comment goes with it")
            << QByteArray("[Folders]\n  LW = 2 ; dois\n\tBC\t=\t7\n") << "LW"
            << "7" << QByteArray("[Folders]\n  LW = 7\n\tBC\t=\t7\n");
        // Of two equal keys the last is the one reading returns, so it is the one rewritten.
        QTest::newRow("a key twice: the one read changes")
            << QByteArray("[Folders]\nLW=1\nLW=2\n") << "LW"
            << "9" << QByteArray("[Folders]\nLW=1\nLW=9\n");
        // With [Folders] present twice, a new key follows the last value of the section's last
        // occurrence.
        QTest::newRow("a section twice: a new key after its last value")
            << QByteArray("[Folders]\nLW=1\n[Outra]\nk=v\n[Folders]\nBC=5\n\n[Fim]\n") << "SK"
            << "2" << QByteArray("[Folders]\nLW=1\n[Outra]\nk=v\n[Folders]\nBC=5\nSK=2\n\n[Fim]\n");
        // An empty section takes the new key right after its header.
        QTest::newRow("a section with no value yet")
            << QByteArray("[Folders]\n\n[Outra]\nk=v\n") << "LW"
            << "3" << QByteArray("[Folders]\nLW=3\n\n[Outra]\nk=v\n");
        // The missing final line end is added first, then a blank line and a new [Folders]
        // section.
        QTest::newRow("no section yet, no line end at the end")
            << QByteArray("[Outra]\nk=v") << "LW"
            << "3" << QByteArray("[Outra]\nk=v\n\n[Folders]\nLW=3\n");
        QTest::newRow("last line without its end") << QByteArray("[Folders]\nLW=2") << "SK"
                                                   << "4" << QByteArray("[Folders]\nLW=2\nSK=4\n");
        // Without a file the text starts with the section, with no blank line before it.
        QTest::newRow("no file") << QByteArray() << "LW"
                                 << "3" << QByteArray("[Folders]\nLW=3\n");
        // The non-UTF-8 bytes after the section's ']' come back unchanged, and the new key goes
        // after LW.
        QTest::newRow("bytes that are no UTF-8")
            << DamagedFile + "[Outra]\nchave=valor\n"
            << "LC"
            << "65280"
            << QByteArray(
                   "[Folders]\xf6\xac\xaf\xbc"
                   "0\nSPN=COM2\nLW=@Variant(\\0\\0\\0\\xblac0\\0\\x5)\n"
                   "LC=65280\n[Outra]\nchave=valor\n");
        // The leading '@' is doubled, and the value is quoted because of its ';' and quotes, with
        // the inner quotes escaped.
        QTest::newRow("a value that needs quotes")
            << QByteArray("[Folders]\nSPN=COM1\n") << "SPN"
            << "@porta; \"2\"" << QByteArray("[Folders]\nSPN=\"@@porta; \\\"2\\\"\"\n");
    }
    void theWriterChangesOnlyTheLineOfItsValue() {
        QFETCH(QByteArray, before);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        // Rows with empty input write no file, so the "no file" case really starts without one.
        if (!before.isEmpty())
            WriteFile(path, before);
        Settings settings(path);
        settings.WriteString(key, value);
        QCOMPARE(ReadAll(path), after);
        QCOMPARE(settings.ReadString(key), value);
        // Every other value reads as it did.
        QMap<QString, QVariant> expected = ParseSettingsText(before);
        // Keys in the rows carry no section; Settings stores them under Folders.
        expected.insert(QStringLiteral("Folders/") + key, value);
        QCOMPARE(Entries(ParseSettingsText(after)), Entries(expected));
    }

    void aDamagedFileIsReadWithoutDecodingAndKeptWhenAValueIsWritten() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        WriteFile(path, DamagedFile + "[Outra]\nchave=valor\n");
        Settings settings(path);
        // A readable value in the damaged section still reads normally.
        QCOMPARE(settings.ReadString(QStringLiteral("SPN")), QStringLiteral("COM2"));
        try {
            // The raw @Variant text is not an integer, and the error quotes it exactly as found.
            settings.ReadInteger(QStringLiteral("LW"));
            QFAIL("read as an integer");
        } catch (const Error& e) {
            QCOMPARE(e.Message(),
                     QStringLiteral(
                         "'@Variant(\\0\\0\\0\\xblac0\\0\\x5)' não é um valor inteiro válido para "
                         "LW."));
        }
        // Reads, including a failed one, leave the file as it was.
        QCOMPARE(ReadAll(path), DamagedFile + "[Outra]\nchave=valor\n");

        settings.WriteInteger(QStringLiteral("LC"), 65280);
        QCOMPARE(settings.ReadInteger(QStringLiteral("LC")), 65280);
        // The new line goes after LW inside [Folders] and before [Outra], and every other byte is
        // kept.
        QCOMPARE(ReadAll(path), DamagedFile + "LC=65280\n[Outra]\nchave=valor\n");
    }
};

QTEST_GUILESS_MAIN(SettingsFileTest)
#include "SettingsFileTest.moc"
