// The terminal program itself, started as the desktop menu or an operator starts it: where
// its run log goes (the working folder from the build folder, the user's data folder when
// installed), --quit-after-start, and --help and --version on a machine without a screen.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "support/CtlProcess.h"
#include "support/SimulatorProcess.h"

using namespace kv480::test;

namespace {

// Lists every file below `folder` as a path relative to it, joined with '/', by recursing into
// each subfolder and prefixing its name; folders themselves never appear, only the files inside
// them, and hidden entries are included so a file under a dot folder such as .local is still
// found.
QStringList FilesUnder(const QString& folder) {
    QStringList files;
    QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (info.isDir()) {
            for (const QString& f : FilesUnder(info.filePath()))
                files << info.fileName() + QLatin1Char('/') + f;
        } else {
            files << info.fileName();
        }
    }
    // The inner lists are sorted and then the whole level is sorted again, so the result has one
    // fixed order and can be compared as a whole list.
    files.sort();
    return files;
}

}  // namespace

class TerminalStartE2ETest : public QObject {
    Q_OBJECT

private slots:
    void theRunLogGoesToTheWorkingFolderFromTheBuildFolderAndToTheUsersWhenInstalled_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("dataHomeSet");
        QTest::addColumn<QString>("expectedFolder");  // under the scratch folder
        // Each folder is relative to the scratch folder. The last row is the XDG Base Directory
        // fallback of $HOME/.local/share when XDG_DATA_HOME is unset, with HOME pointed at "casa".
        QTest::newRow("run from the build folder") << false << true << "trabalho/log";
        QTest::newRow("installed, XDG_DATA_HOME set")
            << true << true << "dados/Norvale/KV-480 Terminal/log";
        QTest::newRow("installed, XDG_DATA_HOME not set")
            << true << false << "casa/.local/share/Norvale/KV-480 Terminal/log";
    }

    void theRunLogGoesToTheWorkingFolderFromTheBuildFolderAndToTheUsersWhenInstalled() {
        QFETCH(bool, installed);
        QFETCH(bool, dataHomeSet);
        QFETCH(QString, expectedFolder);
        // Every folder the program is pointed at lives under this one scratch folder, so any file
        // it writes anywhere shows up in FilesUnder.
        QTemporaryDir scratch;
        QDir root(scratch.path());
        for (const char* folder : {"trabalho", "casa", "config", "usr/bin"})
            QVERIFY(root.mkpath(QLatin1String(folder)));

        // Installed: the same program in a folder of its own, away from the build's files.
        QString program = BuildDir() + QStringLiteral("/kv480-terminal");
        if (installed) {
            // A copy outside the build folder is what stands for an installed program here.
            const QString copy = root.filePath(QStringLiteral("usr/bin/kv480-terminal"));
            QVERIFY(QFile::copy(program, copy));
            program = copy;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("casa")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        // The inherited value is removed first, so the "not set" row really runs without it.
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        if (dataHomeSet)
            env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("dados")));
        // The offscreen platform lets the window start with no display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Font caches are not the terminal's own files.
        QTemporaryDir cache;
        // The cache folder is kept outside the scratch folder so font caches do not show up in the
        // file listing.
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());

        // The working folder is "trabalho", which is where a run from the build folder is expected
        // to put its log.
        const Result run = RunProgram(program, {QStringLiteral("--quit-after-start")}, env,
                                      root.filePath(QStringLiteral("trabalho")));
        QCOMPARE(run.status, 0);

        // One run log, holding the first two console lines, and nothing anywhere else.
        const QStringList logs = QDir(root.filePath(expectedFolder)).entryList(QDir::Files);
        QCOMPARE(logs.size(), 1);
        // The name must be "log_", eight digits, "_", six digits and ".txt".
        QVERIFY2(QRegularExpression(QStringLiteral("^log_\\d{8}_\\d{6}\\.txt$"))
                     .match(logs.front())
                     .hasMatch(),
                 qPrintable(logs.front()));
        QStringList everything = FilesUnder(scratch.path());
        // The installed copy is the only file the test made itself; after removing it, exactly one
        // file may remain: the log.
        everything.removeAll(QStringLiteral("usr/bin/kv480-terminal"));
        QCOMPARE(everything, QStringList{expectedFolder + QLatin1Char('/') + logs.front()});

        QFile log(root.filePath(expectedFolder + QLatin1Char('/') + logs.front()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromLatin1(log.readAll());
        // Each console line starts with a stamp like "05/03/2024 - 14:25:01: ", and lines end in
        // CR LF.
        const QString stamp = QStringLiteral("\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d: ");
        const QRegularExpression expected(
            QStringLiteral("^") + stamp +
            QStringLiteral("KV-480 Terminal v1\\.0 - Console de operações\\.\\r\\n") + stamp +
            QStringLiteral("Arquivo de log ") + QRegularExpression::escape(logs.front()) +
            QStringLiteral(" criado\\.\\r\\n$"));
        QVERIFY2(expected.match(text).hasMatch(), qPrintable(text));
    }

    void helpAndVersionAnswerWithoutAScreen_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("name");
        QTest::newRow("kv480-terminal") << "kv480-terminal"
                                        << "KV-480 Terminal";
        QTest::newRow("kv480-sim") << "kv480-sim"
                                   << "kv480-sim";
        QTest::newRow("kv480ctl") << "kv480ctl"
                                  << "kv480ctl";
    }

    void helpAndVersionAnswerWithoutAScreen() {
        QFETCH(QString, program);
        QFETCH(QString, name);
        // The X11 platform and no display: a window could not open here.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without DISPLAY or WAYLAND_DISPLAY and with the xcb platform forced, any attempt to open
        // a window fails. So a zero exit from --version and --help shows they answer without a
        // screen.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QTemporaryDir work;

        const Result version = RunProgram(program, {QStringLiteral("--version")}, env, work.path());
        QCOMPARE(version.status, 0);
        QCOMPARE(version.err, QString());
        // Every program tells the version of the one project they belong to.
        const Result ctl =
            RunProgram(QStringLiteral("kv480ctl"), {QStringLiteral("--version")}, env, work.path());
        // The version text after each program's name must match kv480ctl's. For example, if
        // kv480ctl prints "kv480ctl 1.2.3\n", then kv480-terminal must print "KV-480 Terminal
        // 1.2.3\n".
        QCOMPARE(version.out, name + ctl.out.mid(int(qstrlen("kv480ctl"))));
        QVERIFY2(QRegularExpression(QStringLiteral(" \\d+\\.\\d+\\.\\d+\\n$"))
                     .match(version.out)
                     .hasMatch(),
                 qPrintable(version.out));

        const Result help = RunProgram(program, {QStringLiteral("--help")}, env, work.path());
        QCOMPARE(help.status, 0);
        QVERIFY2(help.out.contains(QStringLiteral("--version")), qPrintable(help.out));
        // Neither --version nor --help may leave anything, such as a run log, in the working
        // folder.
        QCOMPARE(QDir(work.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
    }
};

QTEST_MAIN(TerminalStartE2ETest)
#include "TerminalStartE2ETest.moc"
