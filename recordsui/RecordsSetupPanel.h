#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "records/RecordsStore.h"
#include "ui/Prompter.h"

namespace kv480 {

/// What a calibration's set-up picked from the records.
struct RecordsSetup {
    records::Instrument instrument;      ///< as stored, procedure and customer included
    QString technician;                  ///< a user of the records
    QList<records::Standard> standards;  ///< calibrator, multimeter and, when chosen, probe

    QStringList StandardSerials() const;
    /// The chosen standard of `kind`, if one was chosen.
    std::optional<records::Standard> Of(records::StandardKind kind) const;
};

/// The records' side of a calibration set-up: the instrument by its tag (or a new one
/// registered from the fields), its procedure (test points, tolerances, stability window)
/// and customer, which can be changed and saved back (the records keep the audit), the
/// technician among the users and the standards from the register with their validity on
/// the day. `Chosen()` gives it all as one value.
class RecordsSetupPanel : public QWidget {
    Q_OBJECT
public:
    RecordsSetupPanel(records::RecordsStore& store, const Clock& clock, Prompter& prompter,
                      QChar separator, QWidget* parent = nullptr);

    /// The pick; throws `RecordsError` (Invalid) naming what is missing or not saved.
    RecordsSetup Chosen();

    QComboBox* RecordsSetupPanelTagCombo;
    QLineEdit* RecordsSetupPanelSerialEdit;
    QLineEdit* RecordsSetupPanelDescriptionEdit;
    QLineEdit* RecordsSetupPanelLocationEdit;
    QLineEdit* RecordsSetupPanelIntervalEdit;
    QLineEdit* RecordsSetupPanelCustomerEdit;
    QLabel* RecordsSetupPanelProcedureLabel;
    QLineEdit* RecordsSetupPanelTestPointsEdit;
    QLineEdit* RecordsSetupPanelInputToleranceEdit;
    QLineEdit* RecordsSetupPanelOutputToleranceEdit;
    QLineEdit* RecordsSetupPanelStabilityEdit;
    QPushButton* RecordsSetupPanelSaveButton;
    QComboBox* RecordsSetupPanelTechnicianCombo;
    QComboBox* RecordsSetupPanelCalibratorCombo;
    QComboBox* RecordsSetupPanelMultimeterCombo;
    QComboBox* RecordsSetupPanelProbeCombo;
    /// Whether the tag is known, new or changed, and the standards' validity.
    QLabel* RecordsSetupPanelStatusLabel;

public slots:
    /// Reads the instruments, users and standards again, keeping what was picked and typed.
    void Reload();
    /// Fills the fields from the instrument of the tag typed or chosen.
    void RecordsSetupPanelTagComboChange();
    /// Registers the instrument as the fields say, or saves its changes.
    void RecordsSetupPanelSaveButtonClick();
    /// Locks the pick while a calibration runs on it.
    void SetLocked(bool locked);

signals:
    /// The instrument picked changed (a new tag, or its record was saved).
    void Picked();

private:
    /// The instrument as the fields say, over the one stored under the tag if any.
    records::Instrument FromFields() const;
    std::optional<records::Instrument> Known(const QString& tag) const;
    void ShowStatus();
    QString Num(double value) const;

    records::RecordsStore& store_;
    const Clock& clock_;
    Prompter& prompter_;
    QChar separator_;
    QList<records::Instrument> instruments_;
    QList<records::Standard> standards_;
};

}  // namespace kv480
