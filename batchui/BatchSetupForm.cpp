/*
 * Builds the batch set-up dialog. The operator adds a port for each unit of a batch, reads each
 * transmitter's configuration, gives each unit a tag and a serial number, and fills in the
 * procedure shared by all units. Each added port gets a Row, and its station's session signals
 * update that row's configuration column. The table rows and rows_ stay in the same order, index
 * for index. Starting the batch checks everything in Refusal, then StartRun builds a BatchRun over
 * the stations' sessions and waits for their configurations; on success the stations move into a
 * BatchSetup that TakeSetup hands out once the dialog is accepted.
 */
#include "batchui/BatchSetupForm.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "sampling/NumberPicture.h"
#include "sim/SimulatedLink.h"
#include "ui/CommForm.h"
#include "ui/DialogParts.h"
#include "ui/Operator.h"

namespace kv480 {

namespace {

// addItem(text, userData) stores its data under Qt::UserRole, so a system port's name is read back
// through this role.
constexpr int PortRole = Qt::UserRole;
// Every entry of both port boxes carries one of the EntryKind values under this role, and
// ChosenPort switches on it.
constexpr int KindRole = Qt::UserRole + 1;
enum EntryKind { PortEntry, SimulatedKind, TypedKind, NoneKind };

// Upper bound, in seconds, of the stability window accepted by Refusal; the lower bound is 1 s.
constexpr qint64 LongestWindowS = 600;

// Joins a port's name with its description, e.g. "COM3" and "USB serial" give "COM3 (USB serial)";
// with an empty description only the name is shown.
QString EntryText(const QString& name, const QString& description) {
    return description.isEmpty() ? name : name + QStringLiteral(" (") + description + ')';
}

// Port, configuration and records cells are built with this; the serial cell is a plain item, so
// it stays editable for the operator to type in.
QTableWidgetItem* ReadOnlyItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}  // namespace

// Formats sensor, output and range, e.g. a range of zero 0 and span 100 gives "..., 0 a 100 °C";
// the output counts in the snapshot are not shown.
QString ConfigurationText(const TransmitterSnapshot& snapshot) {
    return QStringLiteral("%1, %2, %3 a %4 °C")
        .arg(SensorDescription(snapshot.sensorType), OutputDescription(snapshot.outputType))
        .arg(snapshot.rangeZero)
        .arg(snapshot.rangeSpan);
}

/// A unit in the making: its station and what was found of it.
struct TBatchSetupForm::Row {
    // Owned by the row until the batch starts, when it moves into the BatchSetup handed to the
    // batch window.
    std::unique_ptr<BatchStation> station;
    // Set when the session accepts a configuration and cleared when the link is lost. Refusal will
    // not start while any row lacks it.
    bool configurationSeen = false;
    // When not empty, this text takes precedence over the configuration in the table's
    // configuration column.
    QString problem;  ///< why its port did not open or it did not answer
};

TBatchSetupForm::TBatchSetupForm(Operator& operatorSide, const Clock& clock,
                                 BatchSetupSources sources, QWidget* parent)
    : QDialog(parent, SystemMenuOnlyFlags),
      operator_(operatorSide),
      clock_(clock),
      sources_(std::move(sources)) {
    setObjectName(QStringLiteral("BatchSetupForm"));
    setWindowTitle(QStringLiteral("Calibração em lote"));

    auto* units = new QGroupBox(QStringLiteral("Transmissores do lote"), this);
    auto* unitsLayout = new QVBoxLayout(units);
    auto* portLine = new QHBoxLayout;
    BatchSetupPortBox = new QComboBox(units);
    BatchSetupPortBox->setObjectName(QStringLiteral("BatchSetupPortBox"));
    BatchSetupPortBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    FillPortBox(BatchSetupPortBox);
    BatchSetupAddButton = MakeNamedButton(units, "BatchSetupAddButton", QStringLiteral("Adicionar"),
                                          QStringLiteral("Põe a porta escolhida no lote."));
    BatchSetupRemoveButton =
        MakeNamedButton(units, "BatchSetupRemoveButton", QStringLiteral("Remover"),
                        QStringLiteral("Tira do lote o transmissor selecionado."));
    BatchSetupReadButton =
        MakeNamedButton(units, "BatchSetupReadButton", QStringLiteral("Ler configurações"),
                        QStringLiteral("Abre as portas e lê a configuração de cada transmissor."));
    portLine->addWidget(new QLabel(QStringLiteral("Porta:"), units));
    portLine->addWidget(BatchSetupPortBox, 1);
    portLine->addWidget(BatchSetupAddButton);
    portLine->addWidget(BatchSetupRemoveButton);
    portLine->addWidget(BatchSetupReadButton);
    unitsLayout->addLayout(portLine);
    BatchSetupUnitTable = new QTableWidget(0, 5, units);
    BatchSetupUnitTable->setObjectName(QStringLiteral("BatchSetupUnitTable"));
    BatchSetupUnitTable->setHorizontalHeaderLabels(
        {QStringLiteral("Porta"), QStringLiteral("Configuração lida"), QStringLiteral("Tag"),
         QStringLiteral("Série"), QStringLiteral("Nos registros")});
    BatchSetupUnitTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    BatchSetupUnitTable->setSelectionMode(QAbstractItemView::SingleSelection);
    BatchSetupUnitTable->verticalHeader()->hide();
    BatchSetupUnitTable->horizontalHeader()->setStretchLastSection(true);
    BatchSetupUnitTable->setColumnWidth(PortColumn, 130);
    BatchSetupUnitTable->setColumnWidth(ConfigurationColumn, 260);
    BatchSetupUnitTable->setColumnWidth(TagColumn, 140);
    BatchSetupUnitTable->setMinimumSize(720, 150);
    unitsLayout->addWidget(BatchSetupUnitTable);
    // Shows how many instruments the records hold, or the records' own problem when they did not
    // open. In that case tags are not matched and serial numbers are not demanded.
    BatchSetupRecordsLabel = MakeNamedLabel(
        units, "BatchSetupRecordsLabel",
        sources_.recordsProblem.isEmpty()
            ? QStringLiteral("Instrumentos nos registros: %1.").arg(sources_.registered.size())
            : sources_.recordsProblem,
        Qt::AlignLeft);
    BatchSetupRecordsLabel->setWordWrap(true);
    unitsLayout->addWidget(BatchSetupRecordsLabel);

    auto* shared = new QGroupBox(QStringLiteral("Procedimento comum"), this);
    auto* form = new QFormLayout(shared);
    const QChar separator = SystemDecimalSeparator();
    const auto edit = [&](const char* name, const QString& label, const QString& text) {
        auto* e = new QLineEdit(text, shared);
        e->setObjectName(QLatin1String(name));
        form->addRow(label, e);
        return e;
    };
    // A default-built CalibrationSetup supplies the initial test points and tolerances, written
    // with the system's decimal separator.
    const CalibrationSetup defaults;
    BatchSetupPointsEdit =
        edit("BatchSetupPointsEdit", QStringLiteral("Pontos de teste (% da faixa)"),
             TestPointsText(defaults.testPoints, separator));
    BatchSetupInputToleranceEdit =
        edit("BatchSetupInputToleranceEdit", QStringLiteral("Tolerância da entrada (± % da faixa)"),
             ShortNumber(defaults.inputTolerance, 3, separator));
    BatchSetupOutputToleranceEdit =
        edit("BatchSetupOutputToleranceEdit", QStringLiteral("Tolerância da saída (± % da saída)"),
             ShortNumber(defaults.outputTolerance, 3, separator));
    BatchSetupWindowEdit = edit("BatchSetupWindowEdit",
                                QStringLiteral("Janela de estabilidade (s)"), QStringLiteral("10"));
    BatchSetupTechnicianEdit =
        edit("BatchSetupTechnicianEdit", QStringLiteral("Técnico"), QString());
    BatchSetupAmbientEdit =
        edit("BatchSetupAmbientEdit", QStringLiteral("Temperatura ambiente (°C)"), QString());
    // Entry 0 is the "none" choice, marked NoneKind, so the batch runs with typed bath readings.
    // The ports follow it in the same order as in the port box.
    BatchSetupReferenceBox = new QComboBox(shared);
    BatchSetupReferenceBox->setObjectName(QStringLiteral("BatchSetupReferenceBox"));
    BatchSetupReferenceBox->addItem(NoReferenceEntry());
    BatchSetupReferenceBox->setItemData(0, NoneKind, KindRole);
    FillPortBox(BatchSetupReferenceBox);
    BatchSetupReferenceBox->setCurrentIndex(0);
    form->addRow(QStringLiteral("Porta da referência"), BatchSetupReferenceBox);
    BatchSetupProbeEdit =
        edit("BatchSetupProbeEdit", QStringLiteral("Sonda de referência"), QString());
    BatchSetupMultimeterEdit =
        edit("BatchSetupMultimeterEdit", QStringLiteral("Multímetro"), QString());

    BatchSetupStartButton =
        MakeNamedButton(this, "BatchSetupStartButton", QStringLiteral("Iniciar lote"),
                        QStringLiteral("Confere o lote e abre a janela da calibração."));
    BatchSetupStartButton->setDefault(true);
    BatchSetupCancelButton =
        MakeNamedButton(this, "BatchSetupCancelButton", QStringLiteral("Cancelar"),
                        QStringLiteral("Fecha sem iniciar; as portas fecham."));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BatchSetupStartButton);
    buttons->addWidget(BatchSetupCancelButton);

    auto* v = new QVBoxLayout(this);
    v->addWidget(units, 1);
    v->addWidget(shared);
    v->addLayout(buttons);

    connect(BatchSetupAddButton, &QPushButton::clicked, this,
            &TBatchSetupForm::BatchSetupAddButtonClick);
    connect(BatchSetupRemoveButton, &QPushButton::clicked, this,
            &TBatchSetupForm::BatchSetupRemoveButtonClick);
    connect(BatchSetupReadButton, &QPushButton::clicked, this,
            &TBatchSetupForm::BatchSetupReadButtonClick);
    connect(BatchSetupStartButton, &QPushButton::clicked, this,
            &TBatchSetupForm::BatchSetupStartButtonClick);
    // Cancel only rejects; the rows and their stations are dropped with the dialog.
    connect(BatchSetupCancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

TBatchSetupForm::~TBatchSetupForm() = default;

QString TBatchSetupForm::SimulatedEntry() {
    return QStringLiteral("Novo transmissor simulado");
}

QString TBatchSetupForm::TypedPathEntry() {
    return TCommForm::TypedPathEntry();
}

QString TBatchSetupForm::NoReferenceEntry() {
    return QStringLiteral("Nenhuma (temperatura do banho digitada)");
}

// Appends system ports, then the simulated entry, then the typed-path entry, each tagged with its
// kind. Callers may place other entries before them, as the reference box does.
void TBatchSetupForm::FillPortBox(QComboBox* box) {
    for (const PortInfo& port : sources_.systemPorts) {
        box->addItem(EntryText(port.name, port.description), port.name);
        box->setItemData(box->count() - 1, PortEntry, KindRole);
    }
    box->addItem(SimulatedEntry());
    box->setItemData(box->count() - 1, SimulatedKind, KindRole);
    box->addItem(TypedPathEntry());
    box->setItemData(box->count() - 1, TypedKind, KindRole);
}

// Turns the current entry into a port name. An empty result means nothing was chosen, for example
// a typed path that was cancelled or left blank.
QString TBatchSetupForm::ChosenPort(QComboBox* box) {
    const int index = box->currentIndex();
    switch (box->itemData(index, KindRole).toInt()) {
        case PortEntry:
            return box->itemData(index, PortRole).toString();
        case SimulatedKind:
            // Each call takes the next simulated number, so two simulated entries never share a
            // name even after one is removed.
            return BatchSimulatedPortName(nextSimulated_++);
        case TypedKind: {
            const std::optional<QString> typed = operator_.Prompts().AskText(
                windowTitle(), QStringLiteral("Caminho do dispositivo (por exemplo /dev/pts/3):"),
                QString());
            return typed ? typed->trimmed() : QString();
        }
        default:
            return {};
    }
}

// The main window's port is compared only when one is set. The reference port is checked through
// here too, so it can be neither the main window's port nor a unit's port.
std::optional<QString> TBatchSetupForm::PortRefusal(const QString& port) const {
    if (!sources_.mainWindowPort.isEmpty() && port == sources_.mainWindowPort) {
        return QStringLiteral("A porta %1 está em uso pela janela principal; escolha outra.")
            .arg(port);
    }
    for (const auto& row : rows_) {
        if (row->station->Port() == port)
            return QStringLiteral("A porta %1 já está no lote.").arg(port);
    }
    return std::nullopt;
}

void TBatchSetupForm::Refuse(const QString& text) {
    operator_.DisplayMessage(text, Prompter::OkButton, Prompter::ErrorIcon);
}

// The tag cell holds a combo box, not an item; a cast returning null would mean no box was placed
// in that row.
QComboBox* TBatchSetupForm::TagBox(int row) const {
    return qobject_cast<QComboBox*>(BatchSetupUnitTable->cellWidget(row, TagColumn));
}

// Adds one unit. The port is not opened here; that happens on "Ler configurações" or when the
// batch starts.
void TBatchSetupForm::BatchSetupAddButtonClick() {
    const QString port = ChosenPort(BatchSetupPortBox);
    if (port.isEmpty())
        return;
    if (const std::optional<QString> refusal = PortRefusal(port)) {
        Refuse(*refusal);
        return;
    }
    auto row = std::make_unique<Row>();
    row->station = std::make_unique<BatchStation>(port, clock_, SystemDecimalSeparator());
    // The lambdas below keep this raw pointer. It stays valid while the Row is in rows_, because
    // the unique_ptr moves but not the Row itself.
    Row* r = row.get();
    TransmitterSession& session = r->station->Session();
    // Lines of a unit's session name its port: several transmitters talk at once.
    connect(&session, &TransmitterSession::ConsoleLine, this,
            [this, port](const QString& text, TColor colour) {
                operator_.WriteLog(port + QStringLiteral(": ") + text, colour);
            });
    connect(&session, &TransmitterSession::ConfigurationAccepted, this, [this, r] {
        r->configurationSeen = true;
        r->problem.clear();
        ShowConfiguration(*r);
    });
    // The answer timer's timeout marks the row "Sem resposta" only when no configuration arrived,
    // so a late timeout does not overwrite a configuration already read.
    connect(&session.AnswerTimer(), &QTimer::timeout, this, [this, r] {
        if (!r->configurationSeen) {
            r->problem = QStringLiteral("Sem resposta");
            ShowConfiguration(*r);
        }
    });
    connect(&session, &TransmitterSession::LinkLost, this, [this, r] {
        r->configurationSeen = false;
        r->problem = QStringLiteral("Porta perdida");
        ShowConfiguration(*r);
    });
    rows_.push_back(std::move(row));

    // The new table row takes the same index as the Row just appended to rows_, which keeps the
    // two aligned.
    const int index = BatchSetupUnitTable->rowCount();
    BatchSetupUnitTable->insertRow(index);
    BatchSetupUnitTable->setItem(index, PortColumn, ReadOnlyItem(port));
    BatchSetupUnitTable->setItem(index, ConfigurationColumn,
                                 ReadOnlyItem(QStringLiteral("Não lida")));
    BatchSetupUnitTable->setItem(index, SerialColumn, new QTableWidgetItem);
    BatchSetupUnitTable->setItem(index, RecordsColumn, ReadOnlyItem(QString()));
    auto* tag = new QComboBox(BatchSetupUnitTable);
    tag->setObjectName(QStringLiteral("BatchSetupTagBox"));
    tag->setEditable(true);
    tag->setInsertPolicy(QComboBox::NoInsert);
    for (const records::Instrument& instrument : sources_.registered)
        tag->addItem(instrument.tag);
    // The box starts empty rather than on the first registered tag, so a tag must be chosen or
    // typed.
    tag->setCurrentIndex(-1);
    tag->setEditText(QString());
    BatchSetupUnitTable->setCellWidget(index, TagColumn, tag);
    // The row is found by scanning for this box, because removals shift row indices after the
    // connection is made.
    connect(tag, &QComboBox::editTextChanged, this, [this, tag] {
        for (int i = 0; i < BatchSetupUnitTable->rowCount(); ++i) {
            if (TagBox(i) == tag)
                ShowRecords(i);
        }
    });
    ShowRecords(index);
}

// Matches the typed tag against the records. A registered tag fills the serial column with the
// records' serial number; an unknown tag only changes the status text and leaves whatever serial
// was typed.
void TBatchSetupForm::ShowRecords(int index) {
    const QString tag = TagBox(index)->currentText().trimmed();
    QString text;
    // With the records unavailable or no tag typed, the status cell is left blank.
    if (!sources_.recordsProblem.isEmpty() || tag.isEmpty()) {
        text.clear();
    } else {
        text = QStringLiteral("Tag nova: será cadastrada");
        for (const records::Instrument& instrument : sources_.registered) {
            if (instrument.tag == tag) {
                text = QStringLiteral("Cadastrada");
                // The records' serial number goes with their tag.
                BatchSetupUnitTable->item(index, SerialColumn)->setText(instrument.serial);
            }
        }
    }
    BatchSetupUnitTable->item(index, RecordsColumn)->setText(text);
}

// Does nothing without a valid selection. The table row and the Row are removed at the same index,
// so later rows shift together.
void TBatchSetupForm::BatchSetupRemoveButtonClick() {
    const int index = BatchSetupUnitTable->currentRow();
    if (index < 0 || index >= int(rows_.size()))
        return;
    BatchSetupUnitTable->removeRow(index);
    rows_.erase(rows_.begin() + index);
}

// Opens a unit's port, or asks an already connected transmitter for its configuration again. An
// opening failure is stored as the row's problem.
void TBatchSetupForm::OpenStation(Row& row) {
    TransmitterSession& session = row.station->Session();
    if (session.State().Connected) {
        session.RequestConfiguration();
        return;
    }
    try {
        session.Open();
        row.problem.clear();
    } catch (const std::exception& e) {
        // After a failed open, the connect timeout timer is stopped so that it does not fire later
        // for this session.
        session.ConnectTimeoutTimer().stop();
        row.problem = ErrorMessage(e);
    }
    ShowConfiguration(row);
}

// Finds the table row by comparing pointers, since the Row's index may have changed. It then
// shows, in order of precedence, the problem, the accepted configuration, "Lendo..." while
// connected, or "Não lida".
void TBatchSetupForm::ShowConfiguration(Row& row) {
    for (int i = 0; i < int(rows_.size()); ++i) {
        if (rows_[std::size_t(i)].get() != &row)
            continue;
        const TerminalState& state = row.station->Session().State();
        QString text;
        if (!row.problem.isEmpty())
            text = row.problem;
        else if (row.configurationSeen)
            text = ConfigurationText({state.SensorType, state.OutputType, state.RangeZero,
                                      state.RangeSpan, state.OutputMinCount, state.OutputMaxCount});
        else
            text = state.Connected ? QStringLiteral("Lendo...") : QStringLiteral("Não lida");
        BatchSetupUnitTable->item(i, ConfigurationColumn)->setText(text);
    }
}

// Opens every port not yet connected and re-requests configurations on those already open. The
// answers arrive later through the session signals.
void TBatchSetupForm::BatchSetupReadButtonClick() {
    for (auto& row : rows_)
        OpenStation(*row);
}

// Checks the batch in a fixed order and returns the first reason it cannot start. The order is:
// units present, ports connected, tags present and unique, shared procedure, window, ambient,
// configurations, reference, serials. It fills setup.shared, setup.windowMs and setup.reference as
// it goes.
std::optional<QString> TBatchSetupForm::Refusal(BatchSetup& setup) {
    if (rows_.empty())
        return QStringLiteral("Nenhum transmissor no lote: adicione ao menos uma porta.");
    // Every port open, or the operator is told which did not open.
    for (auto& row : rows_) {
        if (!row->station->Session().State().Connected)
            OpenStation(*row);
        if (!row->station->Session().State().Connected)
            return row->problem;
    }
    QStringList tags;
    for (int i = 0; i < int(rows_.size()); ++i) {
        const QString port = rows_[std::size_t(i)]->station->Port();
        const QString tag = TagBox(i)->currentText().trimmed();
        if (tag.isEmpty())
            return QStringLiteral("Falta a tag do transmissor da porta %1.").arg(port);
        // tags is filled in row order, so the index found is also the earlier row's index. For
        // example, tags A, B, A on three rows report the ports of rows 0 and 2.
        const int same = tags.indexOf(tag);
        if (same >= 0) {
            return QStringLiteral("A tag %1 foi dada a dois transmissores (portas %2 e %3).")
                .arg(tag, rows_[std::size_t(same)]->station->Port(), port);
        }
        tags.append(tag);
    }
    CalibrationSetup& shared = setup.shared;
    // The parse functions throw Error with their own message, and that message becomes the refusal
    // text.
    try {
        shared.testPoints = ParseTestPoints(BatchSetupPointsEdit->text());
        shared.inputTolerance =
            ParseTolerance(BatchSetupInputToleranceEdit->text(), QStringLiteral("entrada"));
        shared.outputTolerance =
            ParseTolerance(BatchSetupOutputToleranceEdit->text(), QStringLiteral("saída"));
    } catch (const Error& e) {
        return e.Message();
    }
    const QString window = BatchSetupWindowEdit->text().trimmed();
    const std::optional<double> seconds = ParseDecimal(window);
    // A missing or unparsable number is refused as well as one out of range, with the bounds 1 and
    // 600 s in the message.
    if (!seconds || *seconds < 1.0 || *seconds > double(LongestWindowS)) {
        return QStringLiteral("Janela de estabilidade inválida: '%1' (de 1 a %2 s).")
            .arg(window)
            .arg(LongestWindowS);
    }
    // Rounds to the nearest millisecond, e.g. 1.2345 s gives 1234.5 + 0.5 = 1235 ms.
    setup.windowMs = qint64(*seconds * 1000.0 + 0.5);
    const QString ambient = BatchSetupAmbientEdit->text().trimmed();
    // The ambient temperature is optional; only a non-empty text that fails to parse is refused.
    if (!ambient.isEmpty()) {
        shared.ambientTemperature = ParseDecimal(ambient);
        if (!shared.ambientTemperature)
            return QStringLiteral("Temperatura ambiente inválida: '%1'.").arg(ambient);
    }
    shared.technician = BatchSetupTechnicianEdit->text().trimmed();
    shared.calibrator = BatchSetupProbeEdit->text().trimmed();
    shared.multimeter = BatchSetupMultimeterEdit->text().trimmed();

    // A configuration is required from each unit, and SnapshotProblem must accept it, before any
    // reference port is opened.
    for (auto& row : rows_) {
        const QString port = row->station->Port();
        if (!row->configurationSeen) {
            return QStringLiteral(
                       "A configuração do transmissor da porta %1 ainda não foi "
                       "lida. Aguarde um instante ou pressione \"Ler "
                       "configurações\".")
                .arg(port);
        }
        const TerminalState& s = row->station->Session().State();
        const QString problem = SnapshotProblem({s.SensorType, s.OutputType, s.RangeZero,
                                                 s.RangeSpan, s.OutputMinCount, s.OutputMaxCount});
        if (!problem.isEmpty())
            return QStringLiteral("Porta %1: %2").arg(port, problem);
    }

    // The reference box's current entry is checked by kind, so the "none" entry at index 0 skips
    // the reference station entirely.
    if (BatchSetupReferenceBox->currentData(KindRole).toInt() != NoneKind) {
        const QString port = ChosenPort(BatchSetupReferenceBox);
        if (port.isEmpty())
            return QStringLiteral("Escolha a porta da referência.");
        if (const std::optional<QString> refusal = PortRefusal(port)) {
            return QStringLiteral("A porta da referência não pode ser usada: %1").arg(*refusal);
        }
        // A reference station is opened only here. On a failed open it is reset before returning.
        setup.reference = std::make_unique<BatchStation>(port, clock_, SystemDecimalSeparator());
        try {
            setup.reference->Session().Open();
        } catch (const std::exception& e) {
            setup.reference->Session().ConnectTimeoutTimer().stop();
            setup.reference.reset();
            return ErrorMessage(e);
        }
    }
    // A tag the records do not know is registered with the batch, which needs its serial.
    if (sources_.recordsProblem.isEmpty()) {
        for (int i = 0; i < int(rows_.size()); ++i) {
            const QString tag = TagBox(i)->currentText().trimmed();
            // Every row must have a serial while the records are open, whether its tag is
            // registered or not. A registered tag already got its serial from ShowRecords.
            if (Serial(i).isEmpty()) {
                // Drops the reference station opened above, so a refused start does not keep it.
                setup.reference.reset();
                return QStringLiteral(
                           "Falta o número de série de %1 (porta %2) para "
                           "cadastrá-la nos registros.")
                    .arg(tag, rows_[std::size_t(i)]->station->Port());
            }
        }
    }
    return std::nullopt;
}

// Builds the run over the stations still owned by rows_. The session pointers stay valid after the
// stations move into setup.units, because moving a unique_ptr keeps the object's address.
std::optional<QString> TBatchSetupForm::StartRun(BatchSetup& setup) {
    QList<BatchUnit> units;
    for (int i = 0; i < int(rows_.size()); ++i) {
        BatchStation& station = *rows_[std::size_t(i)]->station;
        units.append(
            {&station.Session(), station.Port(), TagBox(i)->currentText().trimmed(), Serial(i)});
    }
    BatchRules rules;
    rules.windowMs = setup.windowMs;
    auto run =
        std::make_unique<BatchRun>(units, setup.reference ? &setup.reference->Session() : nullptr,
                                   rules, SystemDecimalSeparator());
    // The run counts only the configurations it asked for itself: they are asked for again and
    // awaited as long as a transmitter has to answer.
    run->ReadConfigurations();
    // The nested event loop lets serial answers be processed while this handler waits. It polls
    // every 10 ms and quits once every unit's configuration is seen or the read-back delay plus
    // the answer wait has elapsed.
    QElapsedTimer waited;
    waited.start();
    const auto allSeen = [&] {
        for (int i = 0; i < run->Units(); ++i) {
            if (!run->ConfigurationSeen(i))
                return false;
        }
        return true;
    };
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (allSeen() || waited.elapsed() > TransmitterSession::ReadBackDelayMs +
                                                TransmitterSession::ConfigAnswerWaitMs)
            loop.quit();
    });
    poll.start(10);
    loop.exec();
    // The entry takes the fields' text as typed, untrimmed, and Start is called even when the wait
    // ended by timeout.
    SetupEntry entry;
    entry.technician = BatchSetupTechnicianEdit->text();
    entry.ambientTemperature = BatchSetupAmbientEdit->text();
    entry.calibrator = BatchSetupProbeEdit->text();
    entry.multimeter = BatchSetupMultimeterEdit->text();
    entry.inputTolerance = BatchSetupInputToleranceEdit->text();
    entry.outputTolerance = BatchSetupOutputToleranceEdit->text();
    entry.testPoints = BatchSetupPointsEdit->text();
    const BatchRun::Outcome outcome = run->Start(entry);
    // On a refusal the run is discarded with this function's local pointer, and setup.run stays
    // empty.
    if (outcome.kind == BatchRun::Outcome::Refused)
        return outcome.text;
    setup.run = std::move(run);
    return std::nullopt;
}

QString TBatchSetupForm::Serial(int row) const {
    return BatchSetupUnitTable->item(row, SerialColumn)->text().trimmed();
}

// On any refusal the operator is told, and the rows and the dialog stay as they were for another
// attempt.
void TBatchSetupForm::BatchSetupStartButtonClick() {
    BatchSetup setup;
    std::optional<QString> refusal = Refusal(setup);
    if (!refusal)
        refusal = StartRun(setup);
    if (refusal) {
        Refuse(*refusal);
        return;
    }
    for (int i = 0; i < int(rows_.size()); ++i) {
        Row& row = *rows_[std::size_t(i)];
        BatchSetup::Unit unit;
        const TerminalState& s = row.station->Session().State();
        // The snapshot is the configuration the session holds at the moment the batch starts.
        unit.snapshot = {s.SensorType, s.OutputType,     s.RangeZero,
                         s.RangeSpan,  s.OutputMinCount, s.OutputMaxCount};
        unit.tag = TagBox(i)->currentText().trimmed();
        unit.serialNumber = Serial(i);
        // The set-up's own wiring goes with it; the batch window wires the session anew.
        row.station->Session().disconnect(this);
        row.station->Session().AnswerTimer().disconnect(this);
        unit.station = std::move(row.station);
        setup.units.push_back(std::move(unit));
    }
    // The Rows now hold null stations, so the table is emptied along with them.
    rows_.clear();
    BatchSetupUnitTable->setRowCount(0);
    accepted_ = std::move(setup);
    accept();
}

// Hands the accepted set-up over once; later calls return an empty optional.
std::optional<BatchSetup> TBatchSetupForm::TakeSetup() {
    std::optional<BatchSetup> taken = std::move(accepted_);
    accepted_.reset();
    return taken;
}

}  // namespace kv480
