/*
 * Keeps a crash-recovery journal of samples next to a log's output file until the output itself is
 * saved. The constructor only checks what already sits at the journal's path and refuses to
 * replace anything it must not overwrite. Stored is called once per stored sample: it makes the
 * journal lazily with every sample gathered so far, then appends one sample at a time. After a
 * failure it waits JournalRetryMs before trying again. OutputSaved must come after the output is
 * written: it syncs the output's folder and then deletes the journal, and StillThere reports the
 * journal while it still holds samples.
 */
#include "tools/LogJournal.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "files/SafeFile.h"
#include "sampling/Error.h"
#include "tools/Commands.h"
#include "tools/Ctl.h"

namespace kv480::ctl {

namespace {

// The command a user can run to rebuild an output from the journal; the caller passes the path
// already in native separators.
QString RecoverHint(const QString& path) {
    return QStringLiteral("kv480ctl recover %1 --output ARQUIVO.kvs").arg(path);
}

}  // namespace

// Nothing is created here. Only the Free and LetGo kinds let construction finish; every other kind
// throws a Failure with ExitFailed, so a built object always has a place it may later write to.
LogJournal::LogJournal(const QString& output) : path_(output + JournalExtension) {
    const JournalPlace place = InspectJournalPlace(path_);
    const QString shown = QDir::toNativeSeparators(path_);
    switch (place.kind) {
        case JournalPlace::Free:
        case JournalPlace::LetGo:
            return;
        case JournalPlace::Link:
            throw Failure{ExitFailed,
                          QStringLiteral("Erro: %1 é um link simbólico; o log não grava o diário "
                                         "através dele.")
                              .arg(shown)};
        case JournalPlace::NotAJournal:
            throw Failure{ExitFailed,
                          QStringLiteral("Erro: O arquivo %1 existe e não é um diário de "
                                         "amostras; o log não o substitui.")
                              .arg(shown)};
        case JournalPlace::InUse:
            throw Failure{ExitFailed, QStringLiteral("Erro: O diário %1 está em uso por outro "
                                                     "programa.")
                                          .arg(shown)};
        case JournalPlace::Unsaved:
            // Samples nobody saved are never written over.
            throw Failure{
                ExitFailed,
                QStringLiteral("Erro: O diário %1 guarda %2 amostras de um log "
                               "interrompido. Recupere-as com %3, ou apague o "
                               "diário.")
                    .arg(shown, SampleCountText(place.read.log.SampleCount), RecoverHint(shown))};
        // Any kind not named above, reported as a file that is not a plain file.
        default:
            throw Failure{ExitFailed,
                          QStringLiteral("Erro: %1 não é um arquivo comum; o log não grava o "
                                         "diário ali.")
                              .arg(shown)};
    }
}

// Works in three states. A live journal that has not failed takes the one sample. A journal that
// failed gets Resume, but only after the retry delay. With no journal yet, CreateAt is tried on
// the first sample, and again after a failed create once the delay has run out.
void LogJournal::Stored(const TerminalState& state, quint32 i) {
    // A journal that could not be made or written is tried again a while after, at a sample.
    const bool retry = failedAt_.isValid() && failedAt_.hasExpired(JournalRetryMs);
    if (journal_ && !journal_->Failed()) {
        journal_->Append(state, i);
        return;
    }
    if (journal_) {
        if (!retry)
            return;
        // On success the timer is invalidated so later failures start a fresh wait; on failure it
        // restarts, putting off the next Resume by another JournalRetryMs.
        if (journal_->Resume(state)) {
            PrintErr(JournalBackText(path_));
            failedAt_.invalidate();
        } else {
            failedAt_.start();
        }
        return;
    }
    if (broken_ && !retry)
        return;
    try {
        // Made new, never through a link put in its place since the start.
        journal_ = SampleJournal::CreateAt(path_, QDateTime::currentDateTime(), state);
    } catch (const Error& e) {
        // Only the first failed create is printed; failed retries after it stay silent until one
        // succeeds.
        if (!broken_)
            PrintErr(JournalFailureText(e.Message(), path_));
        broken_ = true;
        failedAt_.start();
        return;
    }
    // True only when an earlier create failed, and broken_ is cleared either way.
    const bool retried = std::exchange(broken_, false);
    // The timer is restarted on every write failure, so the failed-journal branch above waits
    // before calling Resume.
    journal_->onFailure = [this](const QString& reason) {
        failedAt_.start();
        if (!quiet_)
            PrintErr(JournalFailureText(reason, path_));
    };
    // A retry that fails on the way is the same fault, told already.
    quiet_ = retried;
    // Writes every sample state holds, not just sample i. A journal first made at a retry
    // therefore also catches up on the samples stored while it could not be made.
    journal_->AppendRange(state, 0, state.SampleCount);
    quiet_ = false;
    // The "back" message is printed only when this create followed a failed one and the catch-up
    // write held.
    if (retried && !journal_->Failed()) {
        PrintErr(JournalBackText(path_));
        failedAt_.invalidate();
    }
}

// Does nothing when no journal was ever made. The output's folder is synced before Remove, so the
// journal is only deleted once the saved output is on disk; resetting it afterwards makes
// StillThere return empty.
void LogJournal::OutputSaved(const QString& output) {
    if (!journal_)
        return;
    SyncFolderOf(output);
    journal_->Remove();
    journal_.reset();
}

// Returns empty when there is no journal, when it has failed, or when it holds no sample records;
// otherwise it returns a message that names the recover command.
QString LogJournal::StillThere() const {
    if (!journal_ || journal_->Failed() || journal_->SampleRecords() == 0)
        return {};
    const QString shown = QDir::toNativeSeparators(path_);
    return QStringLiteral("As amostras continuam no diário %1; %2 as recupera.")
        .arg(shown, RecoverHint(shown));
}

}  // namespace kv480::ctl
