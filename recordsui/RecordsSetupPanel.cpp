/*
 * Builds a three-part panel that picks an instrument by tag, its procedure and customer, the
 * technician and the standards from a `RecordsStore`, and turns that pick into a `RecordsSetup`.
 * `Reload` copies the store's instruments and standards into `instruments_` and `standards_` and
 * refills the combos, keeping the current pick. Every other method reads those cached lists. A tag
 * change fills the fields from the cached instrument. `FromFields` parses the fields over the
 * stored record. `ShowStatus` and `Chosen` compare that result with the stored record through
 * `ToJson`, so an unsaved edit is caught. Saving goes to the store with the technician's name,
 * then `Reload` and the tag handler run again so the fields show what was stored.
 */
#include "recordsui/RecordsSetupPanel.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "calibration/Calibration.h"
#include "ui/Operator.h"

namespace kv480 {

using namespace kv480::records;

namespace {

// Date format for the certificate validity shown in the standard combos.
const QString DayFormat = QStringLiteral("dd/MM/yyyy");

// Gives a widget its object name and returns it, so each widget can be created, named and stored
// in one expression.
template <class W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLineEdit* Edit(QWidget* parent, const char* name) {
    return Named(new QLineEdit(parent), name);
}

// A standard as the technician picks it: serial, description and what its certificate says
// about the day.
QString StandardChoice(const Standard& s, const QDate& day) {
    // `ValidOn` yields the certificate that covers `day`, or nothing, which picks between the two
    // endings of the text.
    const std::optional<StandardCertificate> valid = s.ValidOn(day);
    QString text = s.serial;
    if (!s.description.isEmpty())
        text += QStringLiteral(" — ") + s.description;
    if (valid)
        return text + QStringLiteral(" (certificado %1, válido até %2)")
                          .arg(valid->number, valid->validUntil.toString(DayFormat));
    return text + QStringLiteral(" (sem certificado válido em %1)").arg(day.toString(DayFormat));
}

// Refills `combo` with `items` (text, key), keeping the key that was picked.
void Refill(QComboBox* combo, const QList<std::pair<QString, QString>>& items) {
    // The key is read before `clear()`, which would lose it. A blank first item with an empty key
    // stands for "nothing picked". If the kept key is no longer among `items`, `findData` returns
    // -1 and `std::max` turns that into 0, the blank item. For example, a standard removed from
    // the store leaves its combo on blank, with empty `currentData`.
    const QString kept = combo->currentData().toString();
    combo->clear();
    combo->addItem(QString(), QString());
    for (const auto& [text, key] : items)
        combo->addItem(text, key);
    combo->setCurrentIndex(std::max(0, combo->findData(kept)));
}

}  // namespace

// Serials in the order of `standards`, which `Chosen` fills as calibrator, multimeter, then probe.
QStringList RecordsSetup::StandardSerials() const {
    QStringList serials;
    for (const Standard& s : standards)
        serials << s.serial;
    return serials;
}

// Returns the first standard of that kind in list order. When no probe was chosen,
// `Of(StandardKind::Probe)` gives nothing.
std::optional<Standard> RecordsSetup::Of(StandardKind kind) const {
    for (const Standard& s : standards) {
        if (s.kind == kind)
            return s;
    }
    return std::nullopt;
}

// Widgets are created first, then the signals are connected, and `Reload` runs last so the combos
// are filled before the panel is shown.
RecordsSetupPanel::RecordsSetupPanel(RecordsStore& store, const Clock& clock, Prompter& prompter,
                                     QChar separator, QWidget* parent)
    : QWidget(parent), store_(store), clock_(clock), prompter_(prompter), separator_(separator) {
    setObjectName(QStringLiteral("RecordsSetupPanel"));
    auto* grid = new QHBoxLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);

    auto* instrument = new QGroupBox(QStringLiteral("Instrumento dos registros"), this);
    auto* fi = new QFormLayout(instrument);
    RecordsSetupPanelTagCombo = Named(new QComboBox(instrument), "RecordsSetupPanelTagCombo");
    // The tag combo is editable so a new tag can be typed. With `NoInsert`, pressing Enter does
    // not add the typed tag to the list. It appears there only after `Reload` finds it in the
    // store.
    RecordsSetupPanelTagCombo->setEditable(true);
    RecordsSetupPanelTagCombo->setInsertPolicy(QComboBox::NoInsert);
    RecordsSetupPanelSerialEdit = Edit(instrument, "RecordsSetupPanelSerialEdit");
    RecordsSetupPanelDescriptionEdit = Edit(instrument, "RecordsSetupPanelDescriptionEdit");
    RecordsSetupPanelLocationEdit = Edit(instrument, "RecordsSetupPanelLocationEdit");
    RecordsSetupPanelIntervalEdit = Edit(instrument, "RecordsSetupPanelIntervalEdit");
    RecordsSetupPanelCustomerEdit = Edit(instrument, "RecordsSetupPanelCustomerEdit");
    fi->addRow(QStringLiteral("Tag:"), RecordsSetupPanelTagCombo);
    fi->addRow(QStringLiteral("Número de série:"), RecordsSetupPanelSerialEdit);
    fi->addRow(QStringLiteral("Descrição:"), RecordsSetupPanelDescriptionEdit);
    fi->addRow(QStringLiteral("Local:"), RecordsSetupPanelLocationEdit);
    fi->addRow(QStringLiteral("Intervalo [meses]:"), RecordsSetupPanelIntervalEdit);
    fi->addRow(QStringLiteral("Cliente:"), RecordsSetupPanelCustomerEdit);
    grid->addWidget(instrument, 1);

    auto* procedure = new QGroupBox(QStringLiteral("Procedimento"), this);
    auto* fp = new QFormLayout(procedure);
    RecordsSetupPanelProcedureLabel =
        Named(new QLabel(procedure), "RecordsSetupPanelProcedureLabel");
    RecordsSetupPanelTestPointsEdit = Edit(procedure, "RecordsSetupPanelTestPointsEdit");
    RecordsSetupPanelTestPointsEdit->setToolTip(
        QStringLiteral("Pontos em % da faixa, separados por ponto e vírgula"));
    RecordsSetupPanelInputToleranceEdit = Edit(procedure, "RecordsSetupPanelInputToleranceEdit");
    RecordsSetupPanelOutputToleranceEdit = Edit(procedure, "RecordsSetupPanelOutputToleranceEdit");
    RecordsSetupPanelStabilityEdit = Edit(procedure, "RecordsSetupPanelStabilityEdit");
    RecordsSetupPanelSaveButton =
        Named(new QPushButton(QStringLiteral("Salvar instrumento"), procedure),
              "RecordsSetupPanelSaveButton");
    RecordsSetupPanelSaveButton->setToolTip(
        QStringLiteral("Cadastra o instrumento novo ou guarda as mudanças nos registros"));
    fp->addRow(QStringLiteral("Procedimento:"), RecordsSetupPanelProcedureLabel);
    fp->addRow(QStringLiteral("Pontos de teste [% da faixa]:"), RecordsSetupPanelTestPointsEdit);
    fp->addRow(QStringLiteral("Tolerância de entrada [% do span]:"),
               RecordsSetupPanelInputToleranceEdit);
    fp->addRow(QStringLiteral("Tolerância de saída [% do span]:"),
               RecordsSetupPanelOutputToleranceEdit);
    fp->addRow(QStringLiteral("Janela de estabilidade [s]:"), RecordsSetupPanelStabilityEdit);
    fp->addRow(QString(), RecordsSetupPanelSaveButton);
    grid->addWidget(procedure, 1);

    auto* who = new QGroupBox(QStringLiteral("Técnico e padrões"), this);
    auto* fw = new QFormLayout(who);
    RecordsSetupPanelTechnicianCombo =
        Named(new QComboBox(who), "RecordsSetupPanelTechnicianCombo");
    RecordsSetupPanelCalibratorCombo =
        Named(new QComboBox(who), "RecordsSetupPanelCalibratorCombo");
    RecordsSetupPanelMultimeterCombo =
        Named(new QComboBox(who), "RecordsSetupPanelMultimeterCombo");
    RecordsSetupPanelProbeCombo = Named(new QComboBox(who), "RecordsSetupPanelProbeCombo");
    for (QComboBox* c : {RecordsSetupPanelCalibratorCombo, RecordsSetupPanelMultimeterCombo,
                         RecordsSetupPanelProbeCombo}) {
        // The combo width follows 24 characters rather than the longest item, so long standard
        // descriptions with certificate text do not widen the panel.
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(24);
    }
    fw->addRow(QStringLiteral("Técnico:"), RecordsSetupPanelTechnicianCombo);
    fw->addRow(QStringLiteral("Calibrador:"), RecordsSetupPanelCalibratorCombo);
    fw->addRow(QStringLiteral("Multímetro:"), RecordsSetupPanelMultimeterCombo);
    fw->addRow(QStringLiteral("Sonda de referência:"), RecordsSetupPanelProbeCombo);
    RecordsSetupPanelStatusLabel = Named(new QLabel(who), "RecordsSetupPanelStatusLabel");
    RecordsSetupPanelStatusLabel->setWordWrap(true);
    fw->addRow(RecordsSetupPanelStatusLabel);
    grid->addWidget(who, 1);

    // `currentTextChanged` fires on every keystroke in the editable combo as well as on a
    // selection from the list, so fields and status follow the typing.
    connect(RecordsSetupPanelTagCombo, &QComboBox::currentTextChanged, this,
            &RecordsSetupPanel::RecordsSetupPanelTagComboChange);
    connect(RecordsSetupPanelSaveButton, &QPushButton::clicked, this,
            &RecordsSetupPanel::RecordsSetupPanelSaveButtonClick);
    // All line edits are children of the group boxes at this point, so this catches each one.
    // `textEdited` fires only on user edits, not on `setText`, so the programmatic fills in the
    // tag handler do not call back here.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        connect(e, &QLineEdit::textEdited, this, &RecordsSetupPanel::ShowStatus);
    for (QComboBox* c : {RecordsSetupPanelCalibratorCombo, RecordsSetupPanelMultimeterCombo,
                         RecordsSetupPanelProbeCombo}) {
        // The technician combo is left out, since the status line says nothing about the
        // technician.
        connect(c, &QComboBox::currentIndexChanged, this, &RecordsSetupPanel::ShowStatus);
    }
    Reload();
}

// Up to three decimals in the panel's separator, with trailing zeros dropped by `ShortNumber`.
QString RecordsSetupPanel::Num(double value) const {
    return ShortNumber(value, 3, separator_);
}

// Only the combos change here. The line edits are left alone, so text typed but not saved survives
// a reload.
void RecordsSetupPanel::Reload() {
    instruments_ = store_.Instruments();
    standards_ = store_.Standards();
    const QList<User> users = store_.Users();

    // The typed or chosen tag text is saved before `clear()`. The blocker keeps the clear and
    // refill from firing the tag handler, which would overwrite the fields. `setCurrentText` then
    // restores the text even for a tag not yet in the store.
    const QString tag = RecordsSetupPanelTagCombo->currentText();
    {
        const QSignalBlocker block(RecordsSetupPanelTagCombo);
        RecordsSetupPanelTagCombo->clear();
        for (const Instrument& i : instruments_)
            RecordsSetupPanelTagCombo->addItem(i.tag);
        RecordsSetupPanelTagCombo->setCurrentText(tag);
    }
    QList<std::pair<QString, QString>> names;
    // A user's name is both shown and used as the key, so `currentData` gives the technician name
    // that saving and `Chosen` use.
    for (const User& u : users)
        names.append({u.name, u.name});
    Refill(RecordsSetupPanelTechnicianCombo, names);
    // Validity in each standard's text is judged on the clock's current day, and it is recomputed
    // only when `Reload` runs.
    const QDate today = clock_.Now().date();
    const std::pair<QComboBox*, StandardKind> kinds[] = {
        {RecordsSetupPanelCalibratorCombo, StandardKind::Calibrator},
        {RecordsSetupPanelMultimeterCombo, StandardKind::Multimeter},
        {RecordsSetupPanelProbeCombo, StandardKind::Probe}};
    for (const auto& [combo, kind] : kinds) {
        QList<std::pair<QString, QString>> items;
        for (const Standard& s : standards_) {
            if (s.kind == kind)
                items.append({StandardChoice(s, today), s.serial});
        }
        // Blocking here stops `ShowStatus` from running once per combo. It runs a single time
        // below.
        const QSignalBlocker block(combo);
        Refill(combo, items);
    }
    // The fields keep what was typed: a change not saved is not overwritten.
    ShowStatus();
}

// Only the typed tag is trimmed. The stored tags are compared exactly and case-sensitively, and
// the first match wins.
std::optional<Instrument> RecordsSetupPanel::Known(const QString& tag) const {
    for (const Instrument& i : instruments_) {
        if (i.tag == tag.trimmed())
            return i;
    }
    return std::nullopt;
}

void RecordsSetupPanel::RecordsSetupPanelTagComboChange() {
    // A tag not in the records keeps what was typed for it: it is about to be registered.
    if (const std::optional<Instrument> i = Known(RecordsSetupPanelTagCombo->currentText())) {
        RecordsSetupPanelSerialEdit->setText(i->serial);
        RecordsSetupPanelDescriptionEdit->setText(i->description);
        RecordsSetupPanelLocationEdit->setText(i->location);
        RecordsSetupPanelIntervalEdit->setText(QString::number(i->intervalMonths));
        RecordsSetupPanelCustomerEdit->setText(i->owner);
        const Procedure& p = i->procedure;
        RecordsSetupPanelTestPointsEdit->setText(TestPointsText(p.testPoints, separator_));
        RecordsSetupPanelInputToleranceEdit->setText(Num(p.inputTolerance));
        RecordsSetupPanelOutputToleranceEdit->setText(Num(p.outputTolerance));
        RecordsSetupPanelStabilityEdit->setText(QString::number(p.stabilitySeconds));
        // The label shows the procedure name, or "sem código" when the name is empty, followed by
        // its version. For example, "sem código, versão 2".
        RecordsSetupPanelProcedureLabel->setText(
            (p.name.isEmpty() ? QStringLiteral("sem código") : p.name) +
            QStringLiteral(", versão %1").arg(p.version));
    } else if (RecordsSetupPanelIntervalEdit->text().isEmpty()) {
        const Instrument fresh;
        RecordsSetupPanelIntervalEdit->setText(QString::number(fresh.intervalMonths));
        RecordsSetupPanelTestPointsEdit->setText(
            TestPointsText(fresh.procedure.testPoints, separator_));
        RecordsSetupPanelInputToleranceEdit->setText(Num(fresh.procedure.inputTolerance));
        RecordsSetupPanelOutputToleranceEdit->setText(Num(fresh.procedure.outputTolerance));
        RecordsSetupPanelStabilityEdit->setText(QString::number(fresh.procedure.stabilitySeconds));
        RecordsSetupPanelProcedureLabel->setText(QStringLiteral("novo"));
    }
    ShowStatus();
    // Emitted on every text change, including each character of a new tag being typed.
    emit Picked();
}

// Starting from the stored instrument keeps every field the form does not show, such as the
// procedure name and version. A new tag starts from a default `Instrument`. Parsing stops at the
// first bad field by throwing. Interval and stability must be plain integers, so "12" passes while
// "12.5" or an empty field throws. Test points and tolerances throw through the parse helpers.
Instrument RecordsSetupPanel::FromFields() const {
    const QString tag = RecordsSetupPanelTagCombo->currentText().trimmed();
    Instrument i = Known(tag).value_or(Instrument{});
    i.tag = tag;
    i.serial = RecordsSetupPanelSerialEdit->text().trimmed();
    i.description = RecordsSetupPanelDescriptionEdit->text().trimmed();
    i.location = RecordsSetupPanelLocationEdit->text().trimmed();
    i.owner = RecordsSetupPanelCustomerEdit->text().trimmed();
    const QString interval = RecordsSetupPanelIntervalEdit->text().trimmed();
    bool ok = false;
    i.intervalMonths = interval.toInt(&ok);
    if (!ok)
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("Intervalo de calibração inválido: '%1' (em meses, "
                                          "um número inteiro).")
                               .arg(interval));
    i.procedure.testPoints = ParseTestPoints(RecordsSetupPanelTestPointsEdit->text());
    i.procedure.inputTolerance =
        ParseTolerance(RecordsSetupPanelInputToleranceEdit->text(), QStringLiteral("entrada"));
    i.procedure.outputTolerance =
        ParseTolerance(RecordsSetupPanelOutputToleranceEdit->text(), QStringLiteral("saída"));
    const QString seconds = RecordsSetupPanelStabilityEdit->text().trimmed();
    i.procedure.stabilitySeconds = seconds.toInt(&ok);
    if (!ok)
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("Janela de estabilidade inválida: '%1' (em segundos, "
                                          "um número inteiro).")
                               .arg(seconds));
    return i;
}

// Builds the red status lines. If none apply, the label is empty.
void RecordsSetupPanel::ShowStatus() {
    const QString tag = RecordsSetupPanelTagCombo->currentText().trimmed();
    QStringList lines;
    const std::optional<Instrument> known = Known(tag);
    if (tag.isEmpty()) {
        lines << QStringLiteral("Escolha o instrumento pela tag ou digite a tag de um novo.");
    } else if (!known) {
        lines << QStringLiteral(
                     "%1 não está nos registros: preencha os dados e pressione "
                     "\"Salvar instrumento\".")
                     .arg(tag);
    } else {
        // `changed` starts true, so fields whose parse throws `Error` count as unsaved changes.
        // Otherwise the whole instrument is compared by its JSON form, so any difference in a
        // saved field shows up.
        bool changed = true;
        try {
            changed = FromFields().ToJson() != known->ToJson();
        } catch (const Error&) {
        }
        if (changed)
            lines << QStringLiteral("Dados de %1 mudados e não salvos.").arg(tag);
    }
    const QDate today = clock_.Now().date();
    for (QComboBox* c : {RecordsSetupPanelCalibratorCombo, RecordsSetupPanelMultimeterCombo,
                         RecordsSetupPanelProbeCombo}) {
        // For each of the three standard combos, any standard whose serial matches the picked key
        // and that has no certificate valid today adds a line. The blank pick has an empty key.
        for (const Standard& s : standards_) {
            if (s.serial == c->currentData().toString() && !s.ValidOn(today))
                lines
                    << QStringLiteral("O padrão %1 não tem certificado válido hoje.").arg(s.serial);
        }
    }
    RecordsSetupPanelStatusLabel->setText(lines.join(QLatin1Char('\n')));
    RecordsSetupPanelStatusLabel->setStyleSheet(
        lines.isEmpty() ? QString() : QStringLiteral("color: #b3261e;"));
}

void RecordsSetupPanel::RecordsSetupPanelSaveButtonClick() {
    try {
        // The technician is required before anything is parsed, because `SaveInstrument` records
        // the change under that name.
        const QString who = RecordsSetupPanelTechnicianCombo->currentData().toString();
        if (who.isEmpty())
            throw RecordsError(RecordsError::Invalid,
                               QStringLiteral("Escolha o técnico antes de salvar o instrumento: "
                                              "a mudança fica registrada em seu nome."));
        Instrument i = FromFields();
        // If `FromFields` or the store throws, the message box shows the error and the fields are
        // kept as typed.
        store_.SaveInstrument(i, who);
        // `Reload` refreshes `instruments_` so `Known` finds the saved record. The tag handler
        // then refills the fields and the procedure label from it, refreshes the status and emits
        // `Picked`.
        Reload();
        RecordsSetupPanelTagComboChange();
    } catch (const std::exception& e) {
        prompter_.Message(ErrorMessage(e), AppTitle, Prompter::OkButton, Prompter::ErrorIcon);
    }
}

// Disables or enables every line edit, combo and button in the panel. Labels stay enabled, so the
// status line remains readable.
void RecordsSetupPanel::SetLocked(bool locked) {
    for (QWidget* w : findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
            qobject_cast<QPushButton*>(w))
            w->setEnabled(!locked);
    }
}

// Checks run in a fixed order: tag, stored record, unsaved edits, technician, then standards. The
// first failure throws, and any parse error from `FromFields` also propagates.
RecordsSetup RecordsSetupPanel::Chosen() {
    const QString tag = RecordsSetupPanelTagCombo->currentText().trimmed();
    if (tag.isEmpty())
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("Escolha o instrumento pela tag ou cadastre um novo."));
    const std::optional<Instrument> known = Known(tag);
    if (!known)
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("O instrumento %1 não está nos registros: preencha os "
                                          "dados e pressione \"Salvar instrumento\".")
                               .arg(tag));
    if (FromFields().ToJson() != known->ToJson())
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("Os dados do instrumento %1 foram mudados e não "
                                          "salvos: pressione \"Salvar instrumento\" para "
                                          "guardá-los, ou escolha o instrumento de novo.")
                               .arg(tag));
    RecordsSetup setup;
    // The stored instrument is returned, not the one parsed from the fields. The check above makes
    // the two equal in JSON form.
    setup.instrument = *known;
    setup.technician = RecordsSetupPanelTechnicianCombo->currentData().toString();
    if (setup.technician.isEmpty())
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("Escolha o técnico entre os usuários dos registros."));
    const std::pair<QComboBox*, StandardKind> kinds[] = {
        {RecordsSetupPanelCalibratorCombo, StandardKind::Calibrator},
        {RecordsSetupPanelMultimeterCombo, StandardKind::Multimeter},
        {RecordsSetupPanelProbeCombo, StandardKind::Probe}};
    // Standards are appended in the order calibrator, multimeter, probe. A blank pick has an empty
    // key, which adds nothing. Only a blank calibrator or multimeter throws, so the probe is
    // optional. Certificate validity is not checked here. Only the status line warns about it.
    for (const auto& [combo, kind] : kinds) {
        const QString serial = combo->currentData().toString();
        for (const Standard& s : standards_) {
            if (s.serial == serial)
                setup.standards << s;
        }
        if (serial.isEmpty() && kind != StandardKind::Probe)
            throw RecordsError(RecordsError::Invalid,
                               QStringLiteral("Escolha o %1 entre os padrões dos registros.")
                                   .arg(StandardKindText(kind).toLower()));
    }
    return setup;
}

}  // namespace kv480
