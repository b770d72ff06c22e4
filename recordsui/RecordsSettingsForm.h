#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "files/Settings.h"
#include "records/StoreAddress.h"
#include "ui/Prompter.h"

namespace kv480 {

/// "Registros": where the calibration records are kept, an SQLite file on this computer or a
/// PostgreSQL server the lab shares. OK keeps the choice in the settings, never the password:
/// a password typed here goes into the PostgreSQL client's own password file (readable by
/// this user alone) when "Guardar a senha" is ticked, or serves this run only.
class TRecordsSettingsForm : public QDialog {
    Q_OBJECT
public:
    TRecordsSettingsForm(Settings& settings, Prompter& prompter, QWidget* parent = nullptr);

    /// What was chosen, with the password typed when it was not kept in the password file.
    const records::StoreAddress& Address() const { return address_; }

    QComboBox* RecordsSettingsFormKindCombo;
    QLineEdit* RecordsSettingsFormFileEdit;
    QLineEdit* RecordsSettingsFormHostEdit;
    QSpinBox* RecordsSettingsFormPortSpin;
    QLineEdit* RecordsSettingsFormDatabaseEdit;
    QLineEdit* RecordsSettingsFormUserEdit;
    QLineEdit* RecordsSettingsFormPasswordEdit;
    QCheckBox* RecordsSettingsFormRememberCheck;
    QLabel* RecordsSettingsFormNoteLabel;
    QPushButton* RecordsSettingsFormOkButton;
    QPushButton* RecordsSettingsFormCancelButton;

public slots:
    void RecordsSettingsFormKindComboChange();
    void RecordsSettingsFormOkButtonClick();

private:
    Settings& settings_;
    Prompter& prompter_;
    records::StoreAddress address_;
};

}  // namespace kv480
