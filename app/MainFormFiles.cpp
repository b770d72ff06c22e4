#include <QDir>
#include <QFileInfo>

#include "app/MainForm.h"
#include "files/SampleLogFile.h"
#include "sampling/NumberPicture.h"
#include "ui/ExportForm.h"
#include "ui/LongTask.h"

namespace kv480 {

namespace {

QString SampleCountText(quint32 n) {
    return Picture(double(n), "0000000", SystemDecimalSeparator());
}

}  // namespace

void TMainForm::SetUpFiles() {}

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
        if (state_.SampleCount == n)
            state_.SamplesUnsaved = false;
        WriteLog(QStringLiteral("Arquivo ") + *path + QStringLiteral(" salvo com sucesso."),
                 clBlack);
        WriteLog(SampleCountText(n) + QStringLiteral(" amostras salvas."), clBlack);
        DisplayMessage(QStringLiteral("Amostras salvas com sucesso."), Prompter::OkButton,
                       Prompter::InformationIcon);
    });
}

void TMainForm::LoadData() {
    ErrorGuard([&] {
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
                        ApplySampleLog(read.log, state_);
                        read.log.Samples = QByteArray();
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

void TMainForm::ExportSamples() {
    TExportForm form(*this, this);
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
