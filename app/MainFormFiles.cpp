#include <QDir>
#include <QFileInfo>
#include <memory>

#include "app/MainForm.h"
#include "files/SampleJournal.h"
#include "files/SampleLogFile.h"
#include "files/UniqueFile.h"
#include "sampling/NumberPicture.h"
#include "ui/ExportForm.h"
#include "ui/LongTask.h"

namespace kv480 {

namespace {

QString SampleCountText(quint32 n) {
    return Picture(double(n), "0000000", SystemDecimalSeparator());
}

}  // namespace

std::optional<QString> TMainForm::AskFileName(Prompter::FileDialog dialog, bool save) {
    // Only a convenience: a folder that cannot be read or stored never stops the command.
    try {
        if (auto folder = Store().ReadString(LastFolderKey); folder && QDir(*folder).exists())
            dialog.folder = *folder;
    } catch (...) {
    }
    auto path = save ? Prompts().SaveFileName(dialog) : Prompts().OpenFileName(dialog);
    if (path) {
        try {
            Store().WriteString(LastFolderKey, QFileInfo(*path).absolutePath());
        } catch (...) {
        }
    }
    return path;
}

std::optional<QString> TMainForm::AskOpenFileName(Prompter::FileDialog dialog) {
    return AskFileName(std::move(dialog), false);
}

std::optional<QString> TMainForm::AskSaveFileName(Prompter::FileDialog dialog) {
    return AskFileName(std::move(dialog), true);
}

void TMainForm::RunLongTask(const QString& label,
                            const std::function<void(const ProgressReport&)>& work) {
    LongTask task(this, AppTitle, label);
    LongTask* outer = std::exchange(longTask_, &task);
    try {
        work(task.Report());
    } catch (...) {
        longTask_ = outer;
        throw;
    }
    longTask_ = outer;
}

void TMainForm::ReportProgress(quint64 done, quint64 total) {
    if (longTask_)
        longTask_->Progress(done, total);
}

void TMainForm::SaveData() {
    ErrorGuard([&] {
        Prompter::FileDialog dialog = MainFormDataSaveDialog();
        dialog.initialName = QStringLiteral("samples_") + FileNameStamp(Time().Now());
        const auto path = AskSaveFileName(dialog);
        if (!path)
            return;
        const quint32 n = state_.SampleCount;
        RunLongTask(QStringLiteral("Salvando as amostras em %1...").arg(*path),
                    [&](const ProgressReport& report) { SaveSampleLog(*path, state_, report); });
        // A sample that arrived while the file was written is not in it.
        if (state_.SampleCount == n) {
            state_.SamplesUnsaved = false;
            if (journal_)
                journal_->Mark(JournalState::Clean);
        }
        WriteLog(QStringLiteral("Arquivo ") + *path + QStringLiteral(" salvo com sucesso."),
                 clBlack);
        WriteLog(SampleCountText(n) + QStringLiteral(" amostras salvas."), clBlack);
        DisplayMessage(QStringLiteral("Amostras salvas com sucesso."), Prompter::OkButton,
                       Prompter::InformationIcon);
    });
}

TMainForm::UnsavedChoice TMainForm::AskAboutUnsavedSamples() {
    if (!state_.SamplesUnsaved)
        return UnsavedChoice::NoneUnsaved;
    const int answer =
        Prompts().Message(QStringLiteral("Existem amostras não salvas. Deseja salva-las?"),
                          AppTitle, Prompter::YesNoCancelButtons, Prompter::QuestionIcon);
    if (answer == Prompter::YesPressed) {
        SaveData();
        // A save that was cancelled or failed leaves the samples unsaved: they stay.
        return state_.SamplesUnsaved ? UnsavedChoice::Keep : UnsavedChoice::Saved;
    }
    if (answer == Prompter::NoPressed)
        return UnsavedChoice::LetGo;
    return UnsavedChoice::Keep;
}

void TMainForm::LoadData() {
    ErrorGuard([&] {
        const UnsavedChoice unsaved = AskAboutUnsavedSamples();
        if (unsaved == UnsavedChoice::Keep)
            return;
        const auto path = AskOpenFileName(MainFormDataOpenDialog());
        if (!path)
            return;
        bool invalidType = false;
        RunLongTask(QStringLiteral("Carregando as amostras de %1...").arg(*path),
                    [&](const ProgressReport& report) {
                        SampleLogRead read = LoadSampleLog(*path, state_.Store.Capacity(), report);
                        if (read.status == SampleLogRead::InvalidType) {
                            invalidType = true;
                            return;
                        }
                        if (read.status != SampleLogRead::Ok)
                            throw Error(read.message);
                        // What is shown is the file alone: the curve and the statistics of
                        // the samples it replaces go first.
                        if (unsaved == UnsavedChoice::LetGo)
                            state_.SamplesUnsaved = false;
                        state_.ResetSampleStore();
                        ClearCurve();
                        ApplySampleLog(read.log, state_);
                        read.log.Samples = QByteArray();
                        // The samples the load replaced stay in their journal, offered at
                        // the next start, unless they were saved or let go. The loaded file itself
                        // is their copy until the store changes: the next sample starts a
                        // journal of the whole store.
                        EndJournal(!state_.SamplesUnsaved);
                        ProcessSamples();
                    });
        if (invalidType) {
            DisplayMessage(QStringLiteral("Tipo de arquivo inválido."), Prompter::OkButton,
                           Prompter::ErrorIcon);
            return;
        }
        WriteLog(QStringLiteral("Arquivo ") + *path + QStringLiteral(" carregado com sucesso."),
                 clBlack);
        WriteLog(SampleCountText(state_.SampleCount) + QStringLiteral(" amostras carregadas."),
                 clBlack);
        DisplayMessage(QStringLiteral("Amostras carregadas com sucesso."), Prompter::OkButton,
                       Prompter::InformationIcon);
    });
}

void TMainForm::JournalSample(quint32 i) {
    // A journal that could not be made or written is tried again a while after, at a sample.
    const bool retry = journalFailedAt_.msecsTo(Time().Now()) >= JournalRetryMs;
    if (!journal_) {
        if (!journalBroken_ || retry)
            OpenJournal(false);  // holds sample i too
        return;
    }
    journalCopiedFromFile_ = false;
    if (!journal_->Failed()) {
        journal_->Append(state_, i);
        return;
    }
    if (!retry)
        return;
    if (journal_->Resume(state_))
        WriteLog(JournalBackText(journal_->Path()), clBlack);
    else
        journalFailedAt_ = Time().Now();
}

void TMainForm::RestartJournal(bool samplesSafe) {
    EndJournal(samplesSafe);
    if (state_.SampleCount > 0)
        OpenJournal(true);
}

void TMainForm::OpenJournal(bool copiedFromFile) {
    if (!services_.journal || journal_)
        return;
    // The run's first journal takes the run's own name and suffix; later ones the time they
    // start.
    const QDateTime named = runSuffix_ > 0 ? runNamed_ : Time().Now();
    const int suffix = std::max(runSuffix_, 1);
    const QString base = QStringLiteral("amostras_") + FileNameStamp(named);
    try {
        journal_ = SampleJournal::CreateIn(services_.logFolder, base, suffix, named, state_);
    } catch (const Error& e) {
        // Told once; tried again at a sample a while later.
        if (!journalBroken_) {
            ReportJournalFailure(e.Message(), services_.logFolder + QLatin1Char('/') +
                                                  SuffixedName(base, suffix) + JournalExtension);
        }
        journalBroken_ = true;
        journalFailedAt_ = Time().Now();
        return;
    }
    runSuffix_ = 0;
    journalCopiedFromFile_ = copiedFromFile;
    const bool retried = std::exchange(journalBroken_, false);
    SampleJournal& journal = *journal_;
    QString failure;
    journal.onFailure = [&failure](const QString& reason) { failure = reason; };
    journal.AppendRange(state_, 0, state_.SampleCount);
    journal.onFailure = [this, &journal](const QString& reason) {
        journalFailedAt_ = Time().Now();
        ReportJournalFailure(reason, journal.Path());
    };
    if (journal.Failed()) {
        journalFailedAt_ = Time().Now();
        if (!retried)
            ReportJournalFailure(failure, journal.Path());
    } else if (retried) {
        WriteLog(JournalBackText(journal.Path()), clBlack);
    }
}

void TMainForm::EndJournal(bool samplesSafe) {
    if (journal_ && samplesSafe) {
        // A copy of a file the operator has is not kept.
        if (journalCopiedFromFile_)
            journal_->Remove();
        else
            journal_->Mark(JournalState::Clean);
    }
    journal_.reset();
    journalBroken_ = false;
    journalCopiedFromFile_ = false;
}

void TMainForm::ReportJournalFailure(const QString& reason, const QString& path) {
    WriteLog(JournalFailureText(reason, path), clRed);
}

void TMainForm::StartJournalScan() {
    if (!services_.journal) {
        journalScanDone_ = true;
        return;
    }
    // Reading journals can take a while (large ones, a slow disk): the window is up and
    // answers meanwhile.
    const QString folder = services_.logFolder;
    const QDateTime now = Time().Now();
    journalScan_ = std::thread([this, folder, now] {
        auto scan = std::make_shared<JournalScan>();
        try {
            *scan = FindInterruptedJournals(folder, now);
        } catch (...) {
        }
        QMetaObject::invokeMethod(
            this,
            [this, scan] {
                ErrorGuard([&] { OfferInterruptedJournals(*scan); });
                journalScanDone_ = true;
            },
            Qt::QueuedConnection);
    });
}

void TMainForm::OfferInterruptedJournals(JournalScan& scan) {
    for (const UnreadableJournal& journal : scan.unreadable) {
        WriteLog(QStringLiteral("Não foi possível ler o diário %1, de uma sessão interrompida. %2")
                     .arg(QDir::toNativeSeparators(journal.path), journal.reason),
                 clRed);
    }
    // Samples came in before the question could be asked: a recovery would replace them.
    if (state_.SampleCount > 0 || state_.SamplingActive) {
        for (const auto& journal : scan.found) {
            WriteLog(QStringLiteral("As %1 amostras da sessão interrompida no arquivo %2 serão "
                                    "oferecidas no próximo início.")
                         .arg(SampleCountText(journal->Samples()),
                              QDir::toNativeSeparators(journal->Path())),
                     clBlack);
        }
        return;
    }
    for (const auto& journal : scan.found) {
        const int answer = Prompts().Message(
            QStringLiteral("Foram encontradas %1 amostras de uma sessão interrompida (%2 %3). "
                           "Deseja recuperá-las?")
                .arg(SampleCountText(journal->Samples()), DateText(journal->Created()),
                     TimeText(journal->Created())),
            AppTitle, Prompter::YesNoButtons, Prompter::QuestionIcon);
        if (answer == Prompter::YesPressed) {
            // One run at a time: the others are offered at the next start.
            RecoverJournal(*journal);
            return;
        }
        if (answer == Prompter::NoPressed) {
            journal->Mark(JournalState::Seen);
            WriteLog(QStringLiteral("As amostras da sessão interrompida continuam no arquivo %1.")
                         .arg(QDir::toNativeSeparators(journal->Path())),
                     clBlack);
        }
        // A box that could not be shown decides nothing: asked again at the next start.
    }
}

void TMainForm::RecoverJournal(FoundJournal& found) {
    const QString path = QDir::toNativeSeparators(found.Path());
    QStringList warnings;
    bool complete = false;
    RunLongTask(QStringLiteral("Recuperando as amostras de %1...").arg(path),
                [&](const ProgressReport&) {
                    JournalRead read = found.Read(state_.Store.Capacity());
                    if (read.status != JournalRead::Ok)
                        throw Error(read.message);
                    warnings = read.Warnings();
                    complete = read.Complete();
                    ApplySampleLog(read.log, state_);
                    read.log.Samples = QByteArray();
                    RestartJournal(!state_.SamplesUnsaved);
                    ProcessSamples();
                });
    state_.SamplesUnsaved = true;
    // The recovered samples are in this run's journal once the disk has it; until then the
    // interrupted one is kept out of the next start's question without being let go. One
    // that held records which could not be recovered is never let go.
    bool copied = false;
    if (journal_) {
        journal_->Sync();
        copied = !journal_->Failed();
    }
    found.Mark(copied && complete ? JournalState::Clean : JournalState::Seen);
    WriteLog(QStringLiteral("Diário ") + path + QStringLiteral(" recuperado com sucesso."),
             clBlack);
    WriteLog(SampleCountText(state_.SampleCount) + QStringLiteral(" amostras recuperadas."),
             clBlack);
    for (const QString& line : warnings)
        WriteLog(line, clRed);
    if (!complete) {
        WriteLog(QStringLiteral("O diário %1 foi mantido: nem tudo o que ele guardava pôde ser "
                                "recuperado.")
                     .arg(path),
                 clBlack);
    }
    DisplayMessage(QStringLiteral("Amostras recuperadas com sucesso."), Prompter::OkButton,
                   Prompter::InformationIcon);
}

void TMainForm::ExportSamples() {
    TExportForm form(*this, State(), Chart(), this);
    form.exec();
}

void TMainForm::LoadLogMenuClick() {
    ErrorGuard([&] { LoadData(); });
}

void TMainForm::Salvarlog1Click() {
    ErrorGuard([&] { SaveData(); });
}

void TMainForm::Exportarlog1Click() {
    ErrorGuard([&] { ExportSamples(); });
}

}  // namespace kv480
