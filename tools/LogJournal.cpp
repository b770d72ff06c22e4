#include "tools/LogJournal.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "sampling/Error.h"
#include "tools/Commands.h"
#include "tools/Ctl.h"

namespace kv480::ctl {

namespace {

QString RecoverHint(const QString& path) {
    return QStringLiteral("kv480ctl recover %1 --output ARQUIVO.kvs").arg(path);
}

}  // namespace

LogJournal::LogJournal(const QString& output) : path_(output + JournalExtension) {
    if (!QFileInfo::exists(path_))
        return;
    const QString shown = QDir::toNativeSeparators(path_);
    if (!QFileInfo(path_).isFile()) {
        throw Failure{ExitFailed,
                      QStringLiteral("Erro: %1 não é um arquivo comum; o log não grava o diário "
                                     "ali.")
                          .arg(shown)};
    }
    JournalRead read;
    try {
        read = LoadSampleJournal(path_, SampleCapacity);
    } catch (const Error& e) {
        throw Failure{ExitFailed, QStringLiteral("Erro: ") + e.Message()};
    }
    if (read.status == JournalRead::NotAJournal) {
        throw Failure{ExitFailed,
                      QStringLiteral("Erro: O arquivo %1 existe e não é um diário de amostras; o "
                                     "log não o substitui.")
                          .arg(shown)};
    }
    // Samples nobody saved are never written over; a clean or empty journal may go.
    if (read.status != JournalRead::Ok ||
        (read.state != JournalState::Clean && read.log.SampleCount > 0)) {
        throw Failure{ExitFailed,
                      QStringLiteral("Erro: O diário %1 guarda %2 amostras de um log "
                                     "interrompido. Recupere-as com %3, ou apague o "
                                     "diário.")
                          .arg(shown, SampleCountText(read.log.SampleCount), RecoverHint(shown))};
    }
}

void LogJournal::Stored(const TerminalState& state, quint32 i) {
    if (journal_) {
        journal_->Append(state, i);
        return;
    }
    if (broken_)
        return;
    try {
        journal_ = SampleJournal::CreateAt(path_, QDateTime::currentDateTime(), state);
    } catch (const Error& e) {
        broken_ = true;
        PrintErr(JournalFailureText(e.Message(), path_));
        return;
    }
    journal_->onFailure = [this](const QString& reason) {
        PrintErr(JournalFailureText(reason, path_));
    };
    journal_->AppendRange(state, 0, state.SampleCount);
}

void LogJournal::OutputSaved(const QString& output) {
    if (!journal_)
        return;
    SyncFolderOf(output);
    journal_->Remove();
    journal_.reset();
}

QString LogJournal::StillThere() const {
    if (!journal_ || journal_->Failed() || journal_->SampleRecords() == 0)
        return {};
    const QString shown = QDir::toNativeSeparators(path_);
    return QStringLiteral("As amostras continuam no diário %1; %2 as recupera.")
        .arg(shown, RecoverHint(shown));
}

}  // namespace kv480::ctl
