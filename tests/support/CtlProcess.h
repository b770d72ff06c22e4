#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

namespace kv480::test {

/// What a run of kv480ctl left: its exit status and everything it wrote.
struct Result {
    int status = -1;
    QString out;
    QString err;
};

/// kv480ctl as a script runs it; `locale` is the system's regional setting it sees.
class Ctl {
public:
    void Start(const QStringList& args, const QString& locale = QStringLiteral("C.UTF-8"),
               const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment());

    /// Waits until standard error holds `text`.
    bool WaitForError(const QString& text, int timeoutMs = 10000);
    void Signal(int signal);
    Result Finish(int timeoutMs = 30000);

    QProcess process;
    QByteArray err;
    /// Runs in the child before kv480ctl starts (to hand it other standard streams).
    std::function<void()> inChild;
};

Result Run(const QStringList& args, const QString& locale = QStringLiteral("C.UTF-8"));

/// Another program run to its end: a name stands for the build's own (kv480-terminal,
/// kv480-sim), a path for a copy elsewhere. It works in `workingFolder` (the test's own when
/// empty) and is killed after `timeoutMs`.
Result RunProgram(const QString& program, const QStringList& args,
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                  const QString& workingFolder = {}, int timeoutMs = 60000);

/// The lines of a text, without the empty one after its last line feed.
QStringList Lines(const QString& text);

}  // namespace kv480::test
