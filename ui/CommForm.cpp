/*
 * Builds the serial-port chooser. Its combo box lists the system's ports, the current port when
 * the system does not list it, the simulated transmitter, and a last entry that asks for a typed
 * path. Picking an entry sets the link's port at once through ports_.Serial(). The list is then
 * rebuilt so that it shows the port now in force. Selecionar stores the current port through
 * PortChoice and accepts the dialog.
 */
#include "ui/CommForm.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "sim/SimulatedLink.h"
#include "ui/DialogParts.h"
#include "ui/Operator.h"
#include "ui/PortChoice.h"

namespace kv480 {

// Starts null, and nothing in this file assigns it.
TCommForm* CommForm = nullptr;

namespace {

// This is the role that addItem's data argument fills, and findData searches it by default, so
// both work on port names without naming a role.
constexpr int PortNameRole = Qt::UserRole;
// Set only on the typed-path entry, which carries no port name, so its PortNameRole data reads as
// an empty string.
constexpr int TypedPathRole = Qt::UserRole + 1;

// For example, "ttyUSB0" with the description "USB Serial" gives "ttyUSB0 (USB Serial)", and an
// empty description leaves the bare name.
QString EntryText(const QString& name, const QString& description) {
    return description.isEmpty() ? name : name + QStringLiteral(" (") + description + ')';
}

}  // namespace

TCommForm::TCommForm(Operator& operatorSide, PortChoice& ports, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      operator_(operatorSide),
      ports_(ports) {
    setObjectName(QStringLiteral("CommForm"));
    setWindowTitle(QStringLiteral("Comunicação"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(3, 3, 3, 4);
    v->setSpacing(5);
    CommFormDeviceBox = new QComboBox(this);
    CommFormDeviceBox->setObjectName(QStringLiteral("CommFormDeviceBox"));
    CommFormDeviceBox->setEditable(false);
    // The whole name of every port, the current one first of all, however long.
    CommFormDeviceBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    CommFormDeviceBox->setMinimumSize(178, 21);
    CommFormApplyButton = new QPushButton(QStringLiteral("Selecionar"), this);
    CommFormApplyButton->setObjectName(QStringLiteral("CommFormApplyButton"));
    CommFormApplyButton->setToolTip(QStringLiteral("Confirma a seleção."));
    CommFormApplyButton->setFixedSize(121, 25);
    CommFormApplyButton->setDefault(true);
    v->addWidget(CommFormDeviceBox);
    v->addWidget(CommFormApplyButton, 0, Qt::AlignRight);

    // activated fires on every user pick, even a pick of the entry already shown, so the
    // typed-path prompt can be reopened. Programmatic changes do not fire it.
    connect(CommFormDeviceBox, &QComboBox::activated, this, &TCommForm::CommFormDeviceBoxChange);
    connect(CommFormApplyButton, &QPushButton::clicked, this, &TCommForm::CommFormApplyButtonClick);

    // The box is filled here first, then refilled by FormCreate once the stored port has been
    // restored.
    FillDeviceBox();
    FormCreate();
    // Called after the box is filled, so the size is measured against the real entries.
    KeepAtLeast(this, v, QSize(184, 58));
}

QString TCommForm::TypedPathEntry() {
    return QStringLiteral("Outra porta (digitar o caminho)...");
}

void TCommForm::FormCreate() {
    // Even when restoring throws, the box is refilled from whatever port is current.
    operator_.ErrorGuard([&] { ports_.RestoreSerialPort(); });
    FillDeviceBox();
}

void TCommForm::FillDeviceBox() {
    QComboBox* box = CommFormDeviceBox;
    // Keeps clear, addItem and setCurrentIndex from emitting signals while the list is rebuilt.
    const QSignalBlocker quiet(box);
    box->clear();
    for (const PortInfo& port : ports_.SystemPorts())
        box->addItem(EntryText(port.name, port.description), port.name);
    const QString current = ports_.Serial().PortName();
    // A pseudo-terminal or a port that is gone is not in the system's list, yet it is the
    // one in force: it is shown so that the operator sees it.
    if (box->findData(current) < 0 && current != sim::SimulatedPortName)
        box->addItem(EntryText(current, QStringLiteral("não listada pelo sistema")), current);
    // The simulated port is always listed, which is why the check above skips it.
    box->addItem(EntryText(sim::SimulatedPortName, sim::SimulatedPortDescription),
                 sim::SimulatedPortName);
    box->addItem(TypedPathEntry());
    box->setItemData(box->count() - 1, true, TypedPathRole);
    // Selects the entry whose port name is the current one. When the system does not list the
    // port, the extra entry added above supplies the match.
    box->setCurrentIndex(box->findData(current));
    // Widens the popup to the longest entry plus 8 pixels so that no name is cut off.
    box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 8);
}

void TCommForm::CommFormDeviceBoxChange(int index) {
    QString name = CommFormDeviceBox->itemData(index, PortNameRole).toString();
    if (CommFormDeviceBox->itemData(index, TypedPathRole).toBool()) {
        const std::optional<QString> typed = operator_.Prompts().AskText(
            windowTitle(), QStringLiteral("Caminho do dispositivo (por exemplo /dev/pts/3):"),
            ports_.Serial().PortName());
        // A cancelled prompt gives an empty name, and so does input that is only spaces once
        // trimmed. Either way the port is left unchanged.
        name = typed ? typed->trimmed() : QString();
    }
    if (!name.isEmpty()) {
        // Outside the guards: a port that cannot be opened is reported in a plain box, and
        // the link watchdog takes the main window to its disconnected presentation.
        try {
            ports_.Serial().SetPortName(name);
        } catch (const std::exception& e) {
            operator_.Prompts().Message(ErrorMessage(e), AppTitle, Prompter::OkButton,
                                        Prompter::ErrorIcon);
        }
    }
    // Rebuilt even when nothing changed, so the selection returns to the port in force, for
    // example after a cancelled typed path.
    FillDeviceBox();
}

void TCommForm::CommFormApplyButtonClick() {
    operator_.ErrorGuard([&] {
        // Picks have already applied the port, so this stores the port that is in force now.
        ports_.StoreSerialPort();
        operator_.Prompts().Message(QStringLiteral("Porta serial selecionada."), AppTitle,
                                    Prompter::OkButton, Prompter::InformationIcon);
    });
    accept();
}

}  // namespace kv480
