#pragma once

#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kv480 {

class Operator;
class TransmitterSession;
class UpDown;

/// `TConfigForm`: the transmitter's sensor, output and Zero/Span range, filled from the
/// session's state when shown; "Programar" has the session program the new configuration
/// after the operator confirms it.
class TConfigForm : public QDialog {
    Q_OBJECT
public:
    TConfigForm(TransmitterSession& session, Operator& operatorSide, QWidget* parent = nullptr);

    /// Fills the controls from the terminal state (run when the dialog is shown).
    void FormShow();
    /// `GetSensorLimits`: the range every newly chosen sensor starts from.
    void GetSensorLimits();

    QLabel* Label2 = nullptr;
    QComboBox* ConfigFormSensorComboBox = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ConfigFormOutputComboBox = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* ConfigFormZeroLabel = nullptr;
    QLineEdit* ConfigFormZeroLabeledEdit = nullptr;
    UpDown* ConfigFormZeroUpDown = nullptr;
    QLabel* ConfigFormSpanLabel = nullptr;
    QLineEdit* ConfigFormSpanLabeledEdit = nullptr;
    UpDown* ConfigFormSpanUpDown = nullptr;
    QPushButton* ConfigFormProgButton = nullptr;
    QPushButton* ConfigFormCloseButton = nullptr;

public slots:
    void ConfigFormSensorComboBoxSelect();
    void ConfigFormZeroLabeledEditChange();
    void ConfigFormSpanLabeledEditChange();
    void ConfigFormProgButtonClick();
    void ConfigFormCloseButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    /// Checks an edit after a change; out of range, it says so and puts `fallback` there.
    void CheckRange(QLineEdit* edit, const UpDown* upDown, int fallback);
    /// What the confirmation shows for an edit: its text, or the number that will be sent
    /// when the text is not one.
    static QString ConfirmedValue(const QLineEdit* edit, int position);

    TransmitterSession& session_;
    Operator& operator_;
};

/// The configuration dialog on screen, if any.
extern TConfigForm* ConfigForm;

}  // namespace kv480
