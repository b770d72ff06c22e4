#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kv480::test {

/// Where the programs under test are: KV480_BUILD_DIR, or the folder above the test's own.
QString BuildDir();

/// kv480-sim running on a pseudo-terminal of its own; killed when this goes away.
class Simulator {
public:
    ~Simulator();

    /// Starts the program and reads the device path from its first line.
    bool Start(const QStringList& args = {});
    /// Pulls the plug: the program ends and its pseudo-terminal goes away.
    void Stop();
    /// Makes the transmitter fall silent, or answer again; true once it has said so.
    bool ToggleSilence();
    /// One line on the bench's command channel (standard input); its answer line, or
    /// "<no answer>".
    QString Command(const QString& line);

    QProcess process;
    QString path;

private:
    QByteArray errors_;
};

/// The bytes a `--record` file holds, as upper-case hex, in the order received; a single
/// "time goes back" entry when the times are out of order.
QStringList RecordedBytes(const QString& file);
/// The milliseconds of the `--record` file's lines, in order.
QList<double> RecordedTimes(const QString& file);

}  // namespace kv480::test
