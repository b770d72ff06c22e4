#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

namespace kv480::ctl {

/// How the program ends.
enum ExitStatus {
    ExitDone = 0,
    ExitFailed = 1,      ///< the transmitter answered with a fault or a corrupt frame, a
                         ///< reading could not be stored, or an output file or the standard
                         ///< output could not be written
    ExitUsage = 2,       ///< wrong usage, or values the configuration dialog would refuse
    ExitBadFile = 3,     ///< a sample log that cannot be read or is not valid
    ExitNoAnswer = 4,    ///< the transmitter did not answer in time
    ExitPortFailed = 5,  ///< the port cannot be opened, or was lost
};

/// Ends a command: `message` goes to standard error and `status` becomes the exit status.
struct Failure {
    int status;
    QString message;
};

/// A line on standard output or standard error, UTF-8, flushed at once. A result that cannot
/// be written (a full device, a closed pipe) throws `Failure` with exit status 1.
void PrintOut(const QString& line);
void PrintErr(const QString& line);

/// One JSON object on one line, keys in the order they were added. A number that is not
/// finite is written as null.
class JsonLine {
public:
    JsonLine& Add(const QString& key, const QJsonValue& value);
    QString Text() const;

private:
    QStringList members_;
};

/// The bytes of a file a command reads; a `Failure` with `ExitBadFile` and the reason when it
/// cannot be read.
QByteArray ReadInputFile(const QString& path);

/// A JSON value: the number, or null when there is none.
QJsonValue OrNull(const std::optional<double>& value);

}  // namespace kv480::ctl
