/*
 * Runs the build's kv480ctl and its other programs as child processes and gathers each run into a
 * Result of exit status, standard output and standard error. Ctl holds the QProcess and the
 * standard error read so far. Start comes first; WaitForError and Signal act while the process
 * runs; Finish passes the collected error text to Ended. Ended waits, kills the process on timeout
 * and appends what is left. Run and RunProgram are one-shot paths through the same Ended.
 */
#include "support/CtlProcess.h"

#include <signal.h>

#include <QElapsedTimer>

#include "support/SimulatorProcess.h"

namespace kv480::test {

void Ctl::Start(const QStringList& args, const QString& locale, const QProcessEnvironment& base) {
    QProcessEnvironment env = base;
    // LC_ALL takes priority over every other locale variable, so the child sees exactly `locale`.
    env.insert(QStringLiteral("LC_ALL"), locale);
    process.setProcessEnvironment(env);
    process.setProgram(BuildDir() + QStringLiteral("/kv480ctl"));
    process.setArguments(args);
    // The modifier runs in the forked child before kv480ctl is executed.
    if (inChild)
        process.setChildProcessModifier(inChild);
    process.start();
    process.waitForStarted(5000);
}

bool Ctl::WaitForError(const QString& text, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        // Reads are appended to `err`, so text split across two reads is still found, and Finish
        // keeps it.
        err += process.readAllStandardError();
        if (QString::fromUtf8(err).contains(text))
            return true;
        process.waitForReadyRead(50);
    }
    return false;
}

void Ctl::Signal(int signal) {
    ::kill(pid_t(process.processId()), signal);
}

namespace {

// Waits for the end (killing the process after `timeoutMs`) and takes what it wrote;
// `err` holds what was read from its standard error before.
Result Ended(QProcess& process, int timeoutMs, QByteArray& err) {
    if (!process.waitForFinished(timeoutMs))
        process.kill();
    process.waitForFinished(5000);
    err += process.readAllStandardError();
    Result r;
    // A crash or a kill gives -1 instead of an exit code.
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(err);
    return r;
}

}  // namespace

Result Ctl::Finish(int timeoutMs) {
    return Ended(process, timeoutMs, err);
}

Result Run(const QStringList& args, const QString& locale) {
    Ctl ctl;
    ctl.Start(args, locale);
    return ctl.Finish();
}

Result RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                  const QString& workingFolder, int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workingFolder);
    process.start(
        program.contains(QLatin1Char('/')) ? program : BuildDir() + QLatin1Char('/') + program,
        args);
    QByteArray err;
    return Ended(process, timeoutMs, err);
}

QStringList Lines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    // For example, "a\nb\n" gives ["a", "b"].
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

}  // namespace kv480::test
