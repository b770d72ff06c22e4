#pragma once

#include <QElapsedTimer>
#include <QString>
#include <memory>

#include "files/SampleJournal.h"
#include "sampling/TerminalState.h"

namespace kv480::ctl {

/// The journal `log` keeps beside its output as OUTPUT.kvj, so that a killed `log` loses at
/// most the last second: started with the first sample, removed once the output is saved.
class LogJournal {
public:
    /// Throws a `Failure` when a file at the journal's place must not be replaced: an
    /// interrupted journal with samples, or a file that is no journal.
    explicit LogJournal(const QString& output);

    const QString& Path() const { return path_; }
    /// Sample `i` of `state` was stored.
    void Stored(const TerminalState& state, quint32 i);
    /// The output holds every sample: the journal goes once the disk has the output.
    void OutputSaved(const QString& output);
    /// Where the samples still are when the output could not be written; empty without one.
    QString StillThere() const;

private:
    QString path_;
    std::unique_ptr<SampleJournal> journal_;
    bool broken_ = false;     ///< could not be made
    bool quiet_ = false;      ///< a failure is not told
    QElapsedTimer failedAt_;  ///< since the journal last failed to be made or written
};

}  // namespace kv480::ctl
