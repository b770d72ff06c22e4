// The manual pages and the bash completions name the options that the programs' own
// --help lists: an option added, renamed or removed in a program and not in its page fails
// here. Option names are compared, never the texts that describe them.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include "support/CtlProcess.h"
#include "support/SimulatorProcess.h"

using namespace kv480::test;

namespace {

// Reads the source tree from KV480_SOURCE_DIR when it is set and non-empty, and otherwise from the
// parent of BuildDir(). The manual pages and the completion scripts are found relative to this
// directory.
QString SourceDir() {
    const QByteArray dir = qgetenv("KV480_SOURCE_DIR");
    return dir.isEmpty() ? BuildDir() + QStringLiteral("/..") : QString::fromLocal8Bit(dir);
}

// An unreadable or missing file gives an empty string rather than an error. Callers catch this
// through their isEmpty and startsWith checks.
QString ReadText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

/// The options a text names ("-h", "--port", "--help-all"), sorted, each once.
QStringList OptionNames(const QString& text) {
    // The lookarounds reject a match that touches a word character or hyphen on either side, so
    // "x-y" and "---a" yield nothing. "--port=5" yields "--port", because "=" ends the name, and
    // "-h," yields "-h". Long names must be lowercase.
    static const QRegularExpression option(
        QStringLiteral("(?<![\\w-])(--[a-z0-9][a-z0-9-]*|-[a-zA-Z])(?![\\w-])"));
    QStringList names;
    for (const QRegularExpressionMatch& m : option.globalMatch(text))
        names.append(m.captured(1));
    // The list is sorted so that the joined strings compared by the tests do not depend on the
    // order the text uses.
    names.sort();
    names.removeDuplicates();
    return names;
}

/// A manual page's source as the reader sees its words: no font changes, "\-" as "-".
QString PageText(const QString& name) {
    // Matches roff font escapes in their three forms: "\fB", "\f(XX" and "\f[name]". For example,
    // "\fB\-\-port\fR" loses "\fB" and "\fR", and the next step turns "\-\-port" into "--port".
    static const QRegularExpression font(QStringLiteral("\\\\f(\\(..|\\[[^\\]]*\\]|.)"));
    QString text = ReadText(SourceDir() + QStringLiteral("/packaging/man/") + name);
    text.remove(font);
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    return text;
}

/// The part of a manual page under the subsection ".SS" whose first word is `command`, up
/// to the next subsection or section; empty when there is none.
QString CommandSection(const QString& page, const QString& command) {
    QString section;
    bool inside = false;
    // Any ".SH" heading, or any ".SS" heading whose first word differs, ends the section. The
    // matching heading line is kept as part of it. Quotes are stripped first, so the heading ".SS
    // "send --raw"" counts as "send".
    for (const QString& line : page.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String(".SS ")) || line.startsWith(QLatin1String(".SH "))) {
            QString heading = line.mid(4);
            heading.remove(QLatin1Char('"'));
            inside = line.startsWith(QLatin1String(".SS ")) &&
                     heading.section(QLatin1Char(' '), 0, 0) == command;
        }
        if (inside)
            section += line + QLatin1Char('\n');
    }
    return section;
}

/// The commands `kv480ctl --help` lists under "Comandos:".
QStringList CtlCommands() {
    const QStringList lines = Lines(Run({QStringLiteral("--help")}).out);
    QStringList commands;
    // If "Comandos:" is absent, indexOf gives -1 and first becomes 0. The guard first > 0 then
    // leaves the list empty. Otherwise, reading stops at the first blank line, and simplified()
    // drops the indentation before the first word is taken.
    const qsizetype first = lines.indexOf(QStringLiteral("Comandos:")) + 1;
    for (qsizetype i = first; first > 0 && i < lines.size() && !lines[i].isEmpty(); ++i)
        commands.append(lines[i].simplified().section(QLatin1Char(' '), 0, 0));
    return commands;
}

// Takes names by value, so the caller's list is unchanged. removeAll drops every copy of each name
// in others.
QStringList Without(QStringList names, const QStringList& others) {
    for (const QString& o : others)
        names.removeAll(o);
    return names;
}

}  // namespace

class ManualPagesE2ETest : public QObject {
    Q_OBJECT

private slots:
    // Adds one whole-page row for each of the three programs, then one row per kv480ctl command
    // that is checked against that command's subsection. The size check stops a help text that no
    // longer parses from quietly leaving only the three whole-page rows.
    void everyOptionOfTheHelpIsInTheManualPage_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("command");  // the page's subsection; empty: the whole page
        QTest::newRow("kv480-terminal") << "kv480-terminal" << QStringList{"--help"} << "";
        QTest::newRow("kv480-sim") << "kv480-sim" << QStringList{"--help"} << "";
        QTest::newRow("kv480ctl") << "kv480ctl" << QStringList{"--help"} << "";
        const QStringList commands = CtlCommands();
        QVERIFY(commands.size() >= 8);
        for (const QString& c : commands) {
            QTest::addRow("kv480ctl %s", qPrintable(c))
                << "kv480ctl" << QStringList{c, QStringLiteral("--help")} << c;
        }
    }

    void everyOptionOfTheHelpIsInTheManualPage() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QString, command);
        // Exit status 0 and the presence of "--help" show that the help text really ran and was
        // parsed. A page that starts with the roff comment ".\"" shows the page file was read.
        const Result help = RunProgram(program, args);
        QCOMPARE(help.status, 0);
        const QStringList listed = OptionNames(help.out);
        QVERIFY2(listed.contains(QStringLiteral("--help")), qPrintable(help.out));

        const QString page = PageText(program + QStringLiteral(".1"));
        QVERIFY2(page.startsWith(QStringLiteral(".\\\"")), qPrintable(program));
        // A whole page only has to contain the options the help lists. A command's subsection must
        // match that command's options exactly, in both directions.
        const QString described = command.isEmpty() ? page : CommandSection(page, command);
        QVERIFY2(!described.isEmpty(), qPrintable(command));
        // The options the help lists and the page lacks.
        QCOMPARE(Without(listed, OptionNames(described)).join(QLatin1Char(' ')), QString());
        // A command's subsection describes its options and no others.
        if (!command.isEmpty())
            QCOMPARE(OptionNames(described).join(QLatin1Char(' ')), listed.join(QLatin1Char(' ')));
    }

    void theManualPagesNameNoOptionTheProgramsLack_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QList<QStringList>>("helps");
        QTest::newRow("kv480-terminal") << "kv480-terminal" << QList<QStringList>{{"--help-all"}};
        QTest::newRow("kv480-sim") << "kv480-sim" << QList<QStringList>{{"--help-all"}};
        // For kv480ctl, the known options are the union of the top-level help and every command's
        // help, since one page covers them all.
        QList<QStringList> ctl{{"--help"}};
        for (const QString& c : CtlCommands())
            ctl.append({c, QStringLiteral("--help")});
        QTest::newRow("kv480ctl") << "kv480ctl" << ctl;
    }

    void theManualPagesNameNoOptionTheProgramsLack() {
        QFETCH(QString, program);
        QFETCH(QList<QStringList>, helps);
        QStringList known;
        for (const QStringList& args : helps) {
            const Result help = RunProgram(program, args);
            QCOMPARE(help.status, 0);
            known += OptionNames(help.out);
        }
        // Long options only: the pages also show other programs' short ones ("usermod -a").
        QStringList named = OptionNames(PageText(program + QStringLiteral(".1")));
        named.removeIf([](const QString& o) { return !o.startsWith(QLatin1String("--")); });
        QCOMPARE(Without(named, known).join(QLatin1Char(' ')), QString());
    }

    // The script's commands line must list the commands in exactly the order the help prints them,
    // because this comparison does not sort. Each "name) opts=..." branch is sorted but not
    // deduplicated, so an option repeated in the script fails the comparison. The command name is
    // escaped before it goes into the pattern.
    void bashCompletionOffersEachCommandAndItsOptions() {
        const QString script =
            ReadText(SourceDir() + QStringLiteral("/packaging/kv480ctl.bash-completion"));
        QVERIFY(!script.isEmpty());
        static const QRegularExpression commandsLine(QStringLiteral("local commands=\"([^\"]*)\""));
        const QStringList commands = CtlCommands();
        QCOMPARE(commandsLine.match(script).captured(1), commands.join(QLatin1Char(' ')));
        for (const QString& c : commands) {
            const QRegularExpression branch(QStringLiteral("\\n\\s*%1\\) opts=\"([^\"]*)\"")
                                                .arg(QRegularExpression::escape(c)));
            const QRegularExpressionMatch m = branch.match(script);
            QVERIFY2(m.hasMatch(), qPrintable(c));
            QStringList offered = m.captured(1).split(QLatin1Char(' '));
            offered.sort();
            QCOMPARE(offered.join(QLatin1Char(' ')),
                     OptionNames(Run({c, QStringLiteral("--help")}).out).join(QLatin1Char(' ')));
        }
    }

    // The help's short options are dropped, so the script is expected to offer long options only.
    // Requiring "--input-settling" keeps an empty or unparsed help from passing against an empty
    // opts line.
    void simulatorCompletionOffersEveryLongOptionOfItsHelp() {
        const QString script =
            ReadText(SourceDir() + QStringLiteral("/packaging/kv480-sim.bash-completion"));
        static const QRegularExpression optsLine(QStringLiteral("local opts=\"([^\"]*)\""));
        QStringList offered = optsLine.match(script).captured(1).split(QLatin1Char(' '));
        offered.sort();
        QStringList listed = OptionNames(RunProgram(QStringLiteral("kv480-sim"), {"--help"}).out);
        listed.removeIf([](const QString& o) { return !o.startsWith(QLatin1String("--")); });
        QVERIFY(listed.contains(QStringLiteral("--input-settling")));
        QCOMPARE(offered.join(QLatin1Char(' ')), listed.join(QLatin1Char(' ')));
    }
};

QTEST_MAIN(ManualPagesE2ETest)
#include "ManualPagesE2ETest.moc"
