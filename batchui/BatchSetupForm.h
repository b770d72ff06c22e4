#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "batchui/BatchStation.h"
#include "calibration/BatchRun.h"
#include "calibration/Calibration.h"
#include "link/PortList.h"
#include "records/Records.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kv480 {

class Operator;

/// What a batch starts from: its units, each on its own session with the tag it was given,
/// the reference (none: the bath's temperature is typed) and the one set-up they share.
struct BatchSetup {
    struct Unit {
        std::unique_ptr<BatchStation> station;
        QString tag;
        QString serialNumber;          ///< from the records, when the tag is registered there
        TransmitterSnapshot snapshot;  ///< the configuration read from it
    };
    std::vector<Unit> units;
    std::unique_ptr<BatchStation> reference;
    /// Technician, ambient, standards, tolerances and test points (tag and serial: none).
    CalibrationSetup shared;
    qint64 windowMs = 10'000;  ///< the stability window
    /// The batch, started on the units' sessions; declared last so that it goes before them.
    std::unique_ptr<BatchRun> run;
};

/// Where the batch set-up finds ports and tags.
struct BatchSetupSources {
    /// The serial ports present on the system.
    QList<PortInfo> systemPorts;
    /// The port the main window holds open; empty when it holds none. It is left alone.
    QString mainWindowPort;
    /// The instruments the records hold; `recordsProblem` says why there are none when the
    /// records could not be opened.
    QList<records::Instrument> registered;
    QString recordsProblem;
};

/// "Calibração em lote": the ports of the units (system ports, typed paths, simulated
/// transmitters), each on a session of its own whose configuration is read and shown, a tag
/// for each (typed or picked from the records), and the set-up the batch shares. "Iniciar
/// lote" refuses, in a box, anything that would not make a sound batch, and nothing starts.
class TBatchSetupForm : public QDialog {
    Q_OBJECT
public:
    TBatchSetupForm(Operator& operatorSide, const Clock& clock, BatchSetupSources sources,
                    QWidget* parent = nullptr);
    ~TBatchSetupForm() override;

    QComboBox* BatchSetupPortBox = nullptr;
    QPushButton* BatchSetupAddButton = nullptr;
    QPushButton* BatchSetupRemoveButton = nullptr;
    QPushButton* BatchSetupReadButton = nullptr;
    /// Port, configuration read, tag (an editable list of the records' tags), serial number
    /// (the records' for a registered tag, typed for a new one), what the records know.
    QTableWidget* BatchSetupUnitTable = nullptr;
    QLabel* BatchSetupRecordsLabel = nullptr;
    QLineEdit* BatchSetupPointsEdit = nullptr;
    QLineEdit* BatchSetupInputToleranceEdit = nullptr;
    QLineEdit* BatchSetupOutputToleranceEdit = nullptr;
    QLineEdit* BatchSetupWindowEdit = nullptr;
    QLineEdit* BatchSetupTechnicianEdit = nullptr;
    QLineEdit* BatchSetupAmbientEdit = nullptr;
    QComboBox* BatchSetupReferenceBox = nullptr;
    QLineEdit* BatchSetupProbeEdit = nullptr;
    QLineEdit* BatchSetupMultimeterEdit = nullptr;
    QPushButton* BatchSetupStartButton = nullptr;
    QPushButton* BatchSetupCancelButton = nullptr;

    enum Column { PortColumn, ConfigurationColumn, TagColumn, SerialColumn, RecordsColumn };

    /// The entries of the port lists that are not a port.
    static QString SimulatedEntry();
    static QString TypedPathEntry();
    static QString NoReferenceEntry();

    /// The tag box of unit `row`.
    QComboBox* TagBox(int row) const;
    /// The batch as accepted; empty before "Iniciar lote" was accepted or once taken.
    std::optional<BatchSetup> TakeSetup();

public slots:
    /// Adds the port chosen in the list as a unit.
    void BatchSetupAddButtonClick();
    void BatchSetupRemoveButtonClick();
    /// Opens the units' ports that are closed and asks each unit for its configuration.
    void BatchSetupReadButtonClick();
    void BatchSetupStartButtonClick();

private:
    struct Row;
    /// The port an entry of a port list stands for; asks for a typed path. Empty: none.
    QString ChosenPort(QComboBox* box);
    void FillPortBox(QComboBox* box);
    /// Why `port` cannot be one more instrument of the batch; none when it can.
    std::optional<QString> PortRefusal(const QString& port) const;
    void OpenStation(Row& row);
    void ShowConfiguration(Row& row);
    void ShowRecords(int index);
    /// Why the batch cannot start as it stands; none when it can. Fills `setup`'s shared part.
    std::optional<QString> Refusal(BatchSetup& setup);
    /// Makes the batch run over the units and starts it; why it refused, none when it started.
    std::optional<QString> StartRun(BatchSetup& setup);
    /// The serial number typed in unit `row`.
    QString Serial(int row) const;
    void Refuse(const QString& text);

    Operator& operator_;
    const Clock& clock_;
    BatchSetupSources sources_;
    std::vector<std::unique_ptr<Row>> rows_;
    int nextSimulated_ = 1;
    std::optional<BatchSetup> accepted_;
};

/// The rows' text for a configuration read: "Termopar K, 4-20 mA, 0 a 400 °C".
QString ConfigurationText(const TransmitterSnapshot& snapshot);

}  // namespace kv480
