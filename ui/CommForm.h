#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;

namespace kv480 {

class Operator;
class PortChoice;

/// "Comunicação": the choice of the serial port that leads to the transmitter. A pick takes
/// effect on the link's port at once; "Selecionar" also stores it.
class TCommForm : public QDialog {
    Q_OBJECT
public:
    /// Starts from the stored choice of `ports`; boxes and questions go through `operatorSide`.
    TCommForm(Operator& operatorSide, PortChoice& ports, QWidget* parent = nullptr);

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

    Operator& operator_;
    PortChoice& ports_;
};

/// The dialog while it is shown.
extern TCommForm* CommForm;

}  // namespace kv480
