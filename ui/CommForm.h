#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;

namespace kv480 {

class TMainForm;

/// "Comunicação": the choice of the serial port that leads to the transmitter. A pick takes
/// effect on the main window's port at once; "Selecionar" also stores it.
class TCommForm : public QDialog {
    Q_OBJECT
public:
    explicit TCommForm(TMainForm& main);

    /// The ports present on the system as "name (description)", the simulated transmitter,
    /// the current port when the system does not list it, and an entry for a typed path.
    QComboBox* CommFormDeviceBox = nullptr;
    QPushButton* CommFormApplyButton = nullptr;

    /// Text of the entry that asks for a device path.
    static QString TypedPathEntry();

public slots:
    /// The operator picked entry `index` of the list.
    void CommFormDeviceBoxChange(int index);
    void CommFormApplyButtonClick();

private:
    void FormCreate();
    void FillDeviceBox();

    TMainForm& main_;
};

/// The dialog while it is shown.
extern TCommForm* CommForm;

}  // namespace kv480
