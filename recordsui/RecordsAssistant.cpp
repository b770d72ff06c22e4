#include "recordsui/RecordsAssistant.h"

#include <QFile>
#include <QRegularExpression>

#include "files/SafeFile.h"
#include "records/BatchRecords.h"
#include "records/KeptCalibration.h"
#include "recordsui/CertificatePdf.h"
#include "recordsui/RecordsSetupPanel.h"

namespace kv480 {

using namespace kv480::records;

namespace {

// The set-up's line when the records cannot be used.
QString Unavailable(const Error& e) {
    return QStringLiteral("Sem registros: ") + e.Message() +
           QStringLiteral(" A preparação é digitada e a calibração não fica nos registros.");
}

// What the operator put in does not change by waiting; a failing database does.
bool Refusal(const RecordsError& e) {
    return e.What() == RecordsError::Invalid || e.What() == RecordsError::NotFound ||
           e.What() == RecordsError::Refused || e.What() == RecordsError::Conflict;
}

}  // namespace

RecordsAssistant::RecordsAssistant(const StoreAddress& address, const Clock& clock,
                                   Prompter& prompter, QChar separator, const QString& keptFolder)
    : clock_(clock), prompter_(prompter), separator_(separator), keptFolder_(keptFolder) {
    try {
        store_ = std::make_unique<RecordsStore>(address, clock);
        where_ = QStringLiteral("Registros: ") + address.Description() + QLatin1Char('.');
    } catch (const Error& e) {
        where_ = Unavailable(e);
    }
}

RecordsAssistant::~RecordsAssistant() {
    // Nothing to tell anyone at the program's end: a records failure here costs only that.
    try {
        Abandon();
    } catch (...) {
    }
}

QWidget* RecordsAssistant::SetupPanel() {
    if (!store_)
        return nullptr;
    if (!panel_) {
        try {
            panel_ = new RecordsSetupPanel(*store_, clock_, prompter_, separator_);
        } catch (const Error& e) {
            where_ = Unavailable(e);
            store_.reset();
        }
    }
    return panel_;
}

AssistantRecords::Picked RecordsAssistant::Pick(QChar separator) {
    RecordsSetupPanel* panel = panel_;
    if (!panel)
        throw RecordsError(RecordsError::Unreachable, where_);
    panel->Reload();
    const RecordsSetup setup = panel->Chosen();
    const Instrument& i = setup.instrument;
    Picked picked;
    SetupEntry& e = picked.entry;
    e.tag = i.tag;
    e.serialNumber = i.serial;
    e.technician = setup.technician;
    auto named = [&](StandardKind kind, QString& name, QString& certificate) {
        if (const std::optional<Standard> s = setup.Of(kind)) {
            name = s->description.isEmpty()
                       ? s->serial
                       : s->description + QStringLiteral(" (") + s->serial + QLatin1Char(')');
            if (const auto valid = s->ValidOn(clock_.Now().date()))
                certificate = valid->number;
        }
    };
    named(StandardKind::Calibrator, e.calibrator, e.calibratorCertificate);
    named(StandardKind::Multimeter, e.multimeter, e.multimeterCertificate);
    e.inputTolerance = ShortNumber(i.procedure.inputTolerance, 3, separator);
    e.outputTolerance = ShortNumber(i.procedure.outputTolerance, 3, separator);
    e.testPoints = TestPointsText(i.procedure.testPoints, separator);
    picked.stabilityWindowMs = qint64(i.procedure.stabilitySeconds) * 1000;
    technician_ = setup.technician;
    standards_ = setup.StandardSerials();
    return picked;
}

void RecordsAssistant::Begin(const CalibrationSession& started) {
    if (!store_)
        return;
    issued_.reset();
    kept_.clear();
    without_ = false;
    try {
        eventId_ =
            store_->BeginCalibration(started.setup.tag, technician_, standards_, started.started);
    } catch (const RecordsError& e) {
        if (Refusal(e))
            throw;
        throw Down(e.Message());
    }
    if (panel_)
        panel_->SetLocked(true);
}

void RecordsAssistant::BeginWithout() {
    without_ = true;
    if (panel_)
        panel_->SetLocked(true);
}

void RecordsAssistant::Abandon() {
    if (panel_)
        panel_->SetLocked(false);
    issued_.reset();
    without_ = false;
    // A calibration kept in a file stays there: it is stored later, whole.
    kept_.clear();
    if (!store_ || eventId_ == 0)
        return;
    const qint64 id = std::exchange(eventId_, 0);
    store_->AbandonCalibration(id, technician_);
}

AssistantRecords::Certificate RecordsAssistant::Issue(const CalibrationSession& results) {
    if (issued_)
        return *issued_;
    if (!store_ || (eventId_ == 0 && !without_))
        throw RecordsError(RecordsError::Refused,
                           QStringLiteral("Esta calibração não começou nos registros: não há "
                                          "certificado a emitir."));
    const KeptCalibration kept{eventId_,        results.setup.tag,
                               technician_,     standards_,
                               results.started, CalibrationDataOf(results, clock_.Now())};
    qint64 number = 0;
    try {
        number = records::StoreKept(*store_, kept);
    } catch (const RecordsError& e) {
        if (Refusal(e))
            throw;
        QString where;
        try {
            if (kept_.isEmpty())
                kept_ = WriteKept(kept, keptFolder_);
            where = QStringLiteral(
                        "\n\nA calibração foi guardada no arquivo %1 e será "
                        "registrada quando os registros voltarem a funcionar: pressione "
                        "\"Emitir certificado\" de novo ou abra o assistente mais "
                        "tarde.")
                        .arg(kept_);
        } catch (const std::exception& f) {
            where = QStringLiteral(
                        "\n\nTambém não foi possível guardá-la em arquivo: %1 Salve o "
                        "relatório para não perdê-la.")
                        .arg(ErrorMessage(f));
        }
        throw RecordsError(e.What(), e.Message() + where);
    }
    eventId_ = 0;
    without_ = false;
    if (!kept_.isEmpty())
        QFile::remove(std::exchange(kept_, QString()));
    Certificate c;
    c.number = number;
    c.pdf = CertificatePdf(store_->Certificate(number));
    // A tag may hold what a file name cannot.
    QString tag = results.setup.tag;
    tag.replace(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|]")), QStringLiteral("-"));
    c.fileName = QStringLiteral("Certificado %1 %2.pdf").arg(number).arg(tag);
    issued_ = c;
    return c;
}

int RecordsAssistant::KeptCount() const {
    QStringList files = KeptFiles(keptFolder_);
    files.removeAll(kept_);
    return int(files.size());
}

void RecordsAssistant::StoreKept(const std::function<void(const QString&)>& told) {
    if (!store_)
        return;
    for (const QString& path : KeptFiles(keptFolder_)) {
        if (path == kept_)
            continue;
        QFile file(path);
        OpenForReading(file);
        const KeptCalibration kept = KeptCalibration::FromJson(file.readAll(), path);
        file.close();
        const qint64 number = records::StoreKept(*store_, kept);
        // Stored: the file goes, so it is never stored twice.
        QFile::remove(path);
        told(QStringLiteral("Calibração de %1 guardada em %2 registrada: certificado nº %3 "
                            "emitido.")
                 .arg(kept.tag, path)
                 .arg(number));
    }
}

}  // namespace kv480
