/*
 * Lets the operator choose where the calibration records live, either a local SQLite file or a
 * PostgreSQL server, and saves that choice into the given Settings. The constructor builds the
 * form, fills it from the saved address and enables only the fields for that kind; the kind
 * handler switches between file and server fields. OK checks the required fields, keeps the
 * password either in the password file or in the address, saves the address, and only then stores
 * it in address_ and accepts. Any failure leaves the dialog open, and Cancel rejects without
 * touching the settings.
 */
#include "recordsui/RecordsSettingsForm.h"

#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "records/RecordsError.h"
#include "records/RecordsSettings.h"
#include "ui/Operator.h"

namespace kv480 {

using namespace kv480::records;

TRecordsSettingsForm::TRecordsSettingsForm(Settings& settings, Prompter& prompter, QWidget* parent)
    : QDialog(parent), settings_(settings), prompter_(prompter) {
    setObjectName(QStringLiteral("RecordsSettingsForm"));
    setWindowTitle(QStringLiteral("Registros"));
    auto* form = new QFormLayout;
    RecordsSettingsFormKindCombo = new QComboBox(this);
    RecordsSettingsFormKindCombo->setObjectName(QStringLiteral("RecordsSettingsFormKindCombo"));
    RecordsSettingsFormKindCombo->addItems({QStringLiteral("Arquivo SQLite neste computador"),
                                            QStringLiteral("Servidor PostgreSQL do laboratório")});
    form->addRow(QStringLiteral("Registros em"), RecordsSettingsFormKindCombo);
    auto edit = [&](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        return e;
    };
    RecordsSettingsFormFileEdit = edit("RecordsSettingsFormFileEdit");
    RecordsSettingsFormFileEdit->setMinimumWidth(360);
    form->addRow(QStringLiteral("Arquivo"), RecordsSettingsFormFileEdit);
    RecordsSettingsFormHostEdit = edit("RecordsSettingsFormHostEdit");
    form->addRow(QStringLiteral("Servidor"), RecordsSettingsFormHostEdit);
    RecordsSettingsFormPortSpin = new QSpinBox(this);
    RecordsSettingsFormPortSpin->setObjectName(QStringLiteral("RecordsSettingsFormPortSpin"));
    // The spin box limits the port to 1–65535; OK does no further check on it.
    RecordsSettingsFormPortSpin->setRange(1, 65535);
    form->addRow(QStringLiteral("Porta"), RecordsSettingsFormPortSpin);
    RecordsSettingsFormDatabaseEdit = edit("RecordsSettingsFormDatabaseEdit");
    form->addRow(QStringLiteral("Banco"), RecordsSettingsFormDatabaseEdit);
    RecordsSettingsFormUserEdit = edit("RecordsSettingsFormUserEdit");
    form->addRow(QStringLiteral("Usuário"), RecordsSettingsFormUserEdit);
    RecordsSettingsFormPasswordEdit = edit("RecordsSettingsFormPasswordEdit");
    RecordsSettingsFormPasswordEdit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Senha"), RecordsSettingsFormPasswordEdit);
    RecordsSettingsFormRememberCheck =
        new QCheckBox(QStringLiteral("Guardar a senha em %1 (só este usuário pode lê-lo)")
                          .arg(QDir::toNativeSeparators(PasswordFilePath())),
                      this);
    RecordsSettingsFormRememberCheck->setObjectName(
        QStringLiteral("RecordsSettingsFormRememberCheck"));
    // Ticked by default, so a typed server password goes to the password file unless the operator
    // unticks the box.
    RecordsSettingsFormRememberCheck->setChecked(true);
    form->addRow(QString(), RecordsSettingsFormRememberCheck);

    RecordsSettingsFormNoteLabel = new QLabel(this);
    RecordsSettingsFormNoteLabel->setObjectName(QStringLiteral("RecordsSettingsFormNoteLabel"));
    RecordsSettingsFormNoteLabel->setWordWrap(true);
    // The note stays empty unless the environment variable is set. When it is set, the note warns
    // that the variable overrides whatever is chosen here.
    if (!qEnvironmentVariable(RecordsVariable).isEmpty()) {
        RecordsSettingsFormNoteLabel->setText(
            QStringLiteral("A variável %1 está definida e prevalece sobre esta escolha.")
                .arg(QLatin1String(RecordsVariable)));
    }

    RecordsSettingsFormOkButton = new QPushButton(QStringLiteral("OK"), this);
    RecordsSettingsFormOkButton->setObjectName(QStringLiteral("RecordsSettingsFormOkButton"));
    RecordsSettingsFormOkButton->setDefault(true);
    RecordsSettingsFormCancelButton = new QPushButton(QStringLiteral("Cancelar"), this);
    RecordsSettingsFormCancelButton->setObjectName(
        QStringLiteral("RecordsSettingsFormCancelButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(RecordsSettingsFormOkButton);
    buttons->addWidget(RecordsSettingsFormCancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(RecordsSettingsFormNoteLabel);
    layout->addLayout(buttons);

    // What the settings hold now; a server not chosen yet is offered on this computer.
    StoreAddress saved;
    // An Error while reading the saved address falls back to the default file path, so the dialog
    // always opens with a usable file choice.
    try {
        saved = SavedStoreAddress(settings_);
    } catch (const Error&) {
        saved = ParseStoreAddress(DefaultStorePath());
    }
    const bool server = saved.dialect == Dialect::Postgres;
    RecordsSettingsFormKindCombo->setCurrentIndex(server ? 1 : 0);
    // The kind not in use gets defaults. A server address still offers the default file path, and
    // a file address offers localhost and database kv480 with an empty user, so switching the kind
    // shows ready values. The port comes from saved.port in both cases.
    RecordsSettingsFormFileEdit->setText(
        QDir::toNativeSeparators(server ? DefaultStorePath() : saved.path));
    RecordsSettingsFormHostEdit->setText(server ? saved.host : QStringLiteral("localhost"));
    RecordsSettingsFormPortSpin->setValue(saved.port);
    RecordsSettingsFormDatabaseEdit->setText(server ? saved.database : QStringLiteral("kv480"));
    RecordsSettingsFormUserEdit->setText(server ? saved.user : QString());

    connect(RecordsSettingsFormKindCombo, &QComboBox::currentIndexChanged, this,
            &TRecordsSettingsForm::RecordsSettingsFormKindComboChange);
    connect(RecordsSettingsFormOkButton, &QPushButton::clicked, this,
            &TRecordsSettingsForm::RecordsSettingsFormOkButtonClick);
    connect(RecordsSettingsFormCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The index was set before the connection above, so the handler has not run yet. This call
    // enables only the fields for the loaded kind.
    RecordsSettingsFormKindComboChange();
}

void TRecordsSettingsForm::RecordsSettingsFormKindComboChange() {
    // Index 1 is the server item. The file edit and the server widgets are always enabled opposite
    // to each other.
    const bool server = RecordsSettingsFormKindCombo->currentIndex() == 1;
    RecordsSettingsFormFileEdit->setEnabled(!server);
    for (QWidget* w : std::initializer_list<QWidget*>{
             RecordsSettingsFormHostEdit, RecordsSettingsFormPortSpin,
             RecordsSettingsFormDatabaseEdit, RecordsSettingsFormUserEdit,
             RecordsSettingsFormPasswordEdit, RecordsSettingsFormRememberCheck})
        w->setEnabled(server);
}

void TRecordsSettingsForm::RecordsSettingsFormOkButtonClick() {
    StoreAddress chosen;
    const QString password = RecordsSettingsFormPasswordEdit->text();
    // Reports what is missing and moves focus to that field. OK returns through it, so the dialog
    // stays open.
    auto missing = [&](const QString& what, QWidget* field) {
        prompter_.Message(QStringLiteral("Erro: informe %1.").arg(what), AppTitle,
                          Prompter::OkButton, Prompter::ErrorIcon);
        field->setFocus();
    };
    if (RecordsSettingsFormKindCombo->currentIndex() == 1) {
        chosen.dialect = Dialect::Postgres;
        chosen.host = RecordsSettingsFormHostEdit->text().trimmed();
        chosen.port = RecordsSettingsFormPortSpin->value();
        chosen.database = RecordsSettingsFormDatabaseEdit->text().trimmed();
        chosen.user = RecordsSettingsFormUserEdit->text().trimmed();
        // Host, database and user are trimmed and checked in that order, and only the first
        // missing one is reported.
        if (chosen.host.isEmpty())
            return missing(QStringLiteral("o servidor"), RecordsSettingsFormHostEdit);
        if (chosen.database.isEmpty())
            return missing(QStringLiteral("o banco"), RecordsSettingsFormDatabaseEdit);
        if (chosen.user.isEmpty())
            return missing(QStringLiteral("o usuário"), RecordsSettingsFormUserEdit);
    } else {
        // The path is stored with forward slashes whatever the operator typed, and surrounding
        // spaces are trimmed before the empty check.
        chosen.path = QDir::fromNativeSeparators(RecordsSettingsFormFileEdit->text().trimmed());
        if (chosen.path.isEmpty())
            return missing(QStringLiteral("o arquivo"), RecordsSettingsFormFileEdit);
    }
    try {
        // The password file first: a password that cannot be kept leaves the settings as
        // they were.
        const bool server = chosen.dialect == Dialect::Postgres;
        // A server password goes to the password file only when it is non-empty and the box is
        // ticked. Otherwise it travels in chosen.password, empty if nothing was typed. File
        // addresses carry no password.
        if (server && !password.isEmpty() && RecordsSettingsFormRememberCheck->isChecked())
            RememberPassword(chosen, password);
        else if (server)
            chosen.password = password;
        SaveStoreAddress(settings_, chosen);
    } catch (const Error& e) {
        prompter_.Message(QStringLiteral("Erro: ") + e.Message(), AppTitle, Prompter::OkButton,
                          Prompter::ErrorIcon);
        return;
    }
    // address_ is set only after SaveStoreAddress has succeeded, so a caller that reads it after
    // acceptance gets exactly what was saved.
    address_ = chosen;
    accept();
}

}  // namespace kv480
