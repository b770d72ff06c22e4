/*
 * Support code that drives the kv480-sim program as a child process and reads the record files it
 * writes. `Start` launches it and takes the pseudo-terminal path from its first output line.
 * `ToggleSilence` signals it and waits for the reply on standard error. `Command` sends a line on
 * standard input and waits for one answer line. The destructor kills it if it is still running.
 * `RecordedBytes` and `RecordedTimes` both parse a record file through `RecordedLines`.
 */
#include "support/SimulatorProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <csignal>

namespace kv480::test {

namespace {

// (time, byte) of every line of a record file.
QList<std::pair<double, QString>> RecordedLines(const QString& file) {
    // An unreadable file yields an empty list, the same as an empty record.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<std::pair<double, QString>> lines;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // Only lines of exactly two space-separated fields count, so a trailing empty line or any
        // other malformed line is dropped silently.
        if (parts.size() == 2)
            lines.append({parts[0].toDouble(), QString::fromLatin1(parts[1])});
    }
    return lines;
}

}  // namespace

QString BuildDir() {
    const QByteArray dir = qgetenv("KV480_BUILD_DIR");
    // Without KV480_BUILD_DIR, the folder above the test binary's own is used.
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..")
                         : QString::fromLocal8Bit(dir);
}

Simulator::~Simulator() {
    // Killing only a running process avoids waiting on one that `Stop` already ended.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool Simulator::Start(const QStringList& args) {
    process.setProgram(BuildDir() + QStringLiteral("/kv480-sim"));
    process.setArguments(args);
    process.start();
    if (!process.waitForStarted(5000))
        return false;
    QElapsedTimer waited;
    waited.start();
    // Polls in 100 ms steps for up to 5 s, because the device path arrives only once the simulator
    // has opened its pseudo-terminal.
    while (!process.canReadLine() && waited.elapsed() < 5000)
        process.waitForReadyRead(100);
    path = QString::fromLocal8Bit(process.readLine()).trimmed();
    // Anything other than a /dev/ path, including an empty line after a timeout, counts as a
    // failed start.
    return path.startsWith(QStringLiteral("/dev/"));
}

void Simulator::Stop() {
    process.terminate();
    process.waitForFinished(5000);
}

bool Simulator::ToggleSilence() {
    // Stale standard-error output is drained first, so lines printed earlier are not mistaken for
    // the reply; with 3 lines already read, success needs a 4th.
    errors_ += process.readAllStandardError();
    const qsizetype said = errors_.count('\n');
    ::kill(pid_t(process.processId()), SIGUSR1);
    QElapsedTimer waited;
    waited.start();
    while (errors_.count('\n') == said && waited.elapsed() < 5000) {
        process.waitForReadyRead(20);
        errors_ += process.readAllStandardError();
    }
    return errors_.count('\n') > said;
}

QString Simulator::Command(const QString& line) {
    process.write(line.toUtf8() + '\n');
    QElapsedTimer waited;
    waited.start();
    while (!process.canReadLine() && waited.elapsed() < 5000)
        process.waitForReadyRead(50);
    // Returns a fixed marker instead of blocking, so a test can compare it and fail.
    if (!process.canReadLine())
        return QStringLiteral("<no answer>");
    return QString::fromUtf8(process.readLine()).trimmed();
}

QStringList RecordedBytes(const QString& file) {
    QStringList bytes;
    double last = -1;
    for (const auto& [at, byte] : RecordedLines(file)) {
        // Equal times pass and only a decrease fails: 1.0, 2.0, 2.0 is accepted, while 1.0, 2.0,
        // 1.5 returns the single marker entry.
        if (at < last)
            return {"time goes back"};
        last = at;
        bytes << byte;
    }
    return bytes;
}

QList<double> RecordedTimes(const QString& file) {
    // Unlike `RecordedBytes`, no order check is made here.
    QList<double> times;
    for (const auto& line : RecordedLines(file))
        times << line.first;
    return times;
}

}  // namespace kv480::test
