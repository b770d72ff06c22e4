/*
 * Turns a finished batch run into what the records store: for each unit its recorded points, its
 * reading windows as JSON and how it left the batch, and for the batch its procedure, technician
 * and times. BatchEntryOf drives the work, calling CalibrationDataOf and WindowsJson once per
 * unit; Recorded and WindowJson are their helpers. Outcome keys convert to and from the stored
 * Portuguese words.
 */
#include "records/BatchRecords.h"

namespace kv480::records {

QString BatchUnitOutcomeKey(BatchUnitOutcome outcome) {
    switch (outcome) {
        case BatchUnitOutcome::Calibrated:
            return QStringLiteral("calibrada");
        case BatchUnitOutcome::Marked:
            return QStringLiteral("marcada");
        case BatchUnitOutcome::Dropped:
            return QStringLiteral("retirada");
    }
    // Reached only for a value outside the enumeration, which yields an empty key.
    return {};
}

BatchUnitOutcome BatchUnitOutcomeFrom(const QString& key) {
    if (key == QLatin1String("marcada"))
        return BatchUnitOutcome::Marked;
    if (key == QLatin1String("retirada"))
        return BatchUnitOutcome::Dropped;
    // Any other key, an empty or unknown one included, reads back as calibrated.
    return BatchUnitOutcome::Calibrated;
}

QList<qint64> StoredBatch::Certificates() const {
    QList<qint64> numbers;
    for (const StoredBatchUnit& u : units) {
        // Zero means no certificate, so those units are skipped rather than listed as 0.
        if (u.certificate != 0)
            numbers.append(u.certificate);
    }
    return numbers;
}

namespace {

QList<RecordedPoint> Recorded(const CalibrationCheck& check) {
    QList<RecordedPoint> points;
    // Unrecorded points are empty optionals and are left out, so the list is shorter than the test
    // points when some were never reached; each kept point carries the spread of its reading
    // window.
    for (const std::optional<CheckPoint>& p : check.points) {
        if (p)
            points.append({*p, p->readings.spread});
    }
    return points;
}

QJsonObject WindowJson(const ReadingWindow& w) {
    QJsonArray readings;
    for (const TimedReading& r : w.readings)
        readings.append(QJsonArray{r.atMs - w.fromMs, r.value});
    return QJsonObject{{QStringLiteral("window_ms"), w.toMs - w.fromMs},
                       {QStringLiteral("mean"), w.mean},
                       {QStringLiteral("spread"), w.spread},
                       {QStringLiteral("count"), w.count},
                       {QStringLiteral("readings"), readings}};
}

}  // namespace

CalibrationData CalibrationDataOf(const CalibrationSession& session, const QDateTime& finished) {
    CalibrationData data;
    data.finished = finished;
    data.ambientC = session.setup.ambientTemperature;
    data.configuration = session.snapshot;
    data.asFound = Recorded(session.asFound);
    data.asLeft = Recorded(session.asLeft);
    data.trim = session.trim;
    return data;
}

QJsonArray WindowsJson(const CalibrationSetup& setup,
                       const QList<std::optional<BatchUnitRecord>>& asFound,
                       const QList<std::optional<BatchUnitRecord>>& asLeft,
                       const CalibrationSession* results) {
    QJsonArray array;
    const auto add = [&](const QList<std::optional<BatchUnitRecord>>& windows,
                         const CalibrationCheck* check, const QString& phase) {
        // The index matches the test point list, so the percent is taken from the setup at the
        // same position; QList::value gives 0 when the setup has fewer points than there are
        // windows.
        for (qsizetype i = 0; i < windows.size(); ++i) {
            if (!windows[i])
                continue;
            QJsonObject o{{QStringLiteral("phase"), phase},
                          {QStringLiteral("percent"), setup.testPoints.value(i)},
                          {QStringLiteral("unit"), WindowJson(windows[i]->unit)},
                          {QStringLiteral("reference"), WindowJson(windows[i]->reference)}};
            // The recorded point is attached only when results are given, the check has that index
            // and the point was recorded there; otherwise the window is stored alone.
            if (check && i < check->points.size() && check->points[i]) {
                const CheckPoint& p = *check->points[i];
                o.insert(QStringLiteral("point"),
                         QJsonObject{{QStringLiteral("reading"), p.reading},
                                     {QStringLiteral("reference"), p.reference},
                                     {QStringLiteral("measured"), p.measured},
                                     {QStringLiteral("pass"), p.Pass()}});
            }
            array.append(o);
        }
    };
    add(asFound, results ? &results->asFound : nullptr, QStringLiteral("como_encontrado"));
    add(asLeft, results ? &results->asLeft : nullptr, QStringLiteral("como_deixado"));
    return array;
}

BatchEntry BatchEntryOf(const BatchRun& run, const QString& technician,
                        const QStringList& standardSerials, const QString& reference,
                        const QDateTime& finished) {
    BatchEntry batch;
    batch.technician = technician;
    batch.standardSerials = standardSerials;
    batch.finished = finished;
    batch.reference = reference;
    const CalibrationSetup& setup = run.Setup();
    QJsonArray points;
    for (double p : setup.testPoints)
        points.append(p);
    // The procedure is stored as it ran, its stability rules read from the run rather than the
    // setup.
    batch.procedure = QJsonObject{{QStringLiteral("test_points"), points},
                                  {QStringLiteral("input_tolerance"), setup.inputTolerance},
                                  {QStringLiteral("output_tolerance"), setup.outputTolerance},
                                  {QStringLiteral("stability_window_ms"), run.Rules().windowMs},
                                  {QStringLiteral("settle_limit_ms"), run.Rules().settleLimitMs},
                                  {QStringLiteral("silence_ms"), run.Rules().silenceMs}};
    for (int i = 0; i < run.Units(); ++i) {
        const CalibrationSession& results = run.Results(i);
        BatchUnitEntry u;
        u.port = run.Unit(i).port;
        u.tag = run.Unit(i).tag;
        u.data = CalibrationDataOf(results, finished);
        u.windows = WindowsJson(setup, run.Windows(i, CalibrationRun::AsFoundStage),
                                run.Windows(i, CalibrationRun::AsLeftStage), &results);
        // The batch start is the earliest valid start among its units; a unit that never started
        // leaves it unchanged.
        if (results.started.isValid() &&
            (!batch.started.isValid() || results.started < batch.started))
            batch.started = results.started;
        // Dropped is tested first, so a dropped unit never counts as marked; a unit that stopped,
        // ran in a batch that never started or has an incomplete final check is marked, and any
        // other keeps the default outcome, calibrated, with an empty reason.
        if (run.Dropped(i)) {
            u.outcome = BatchUnitOutcome::Dropped;
            u.reason = QStringLiteral("Retirada do lote pelo operador.");
        } else if (results.Stopped() || !run.Started() || !results.FinalCheck().Complete()) {
            u.outcome = BatchUnitOutcome::Marked;
            u.reason = run.Reason(i);
            // A unit marked without a reason from the run gets the generic incomplete-calibration
            // text, so a marked unit always has a reason.
            if (u.reason.isEmpty())
                u.reason = QStringLiteral(
                    "Calibração incompleta: nem todos os pontos foram "
                    "registrados.");
        }
        batch.units.append(u);
    }
    // With no unit started, the batch start is set to the finish time, so the entry always has a
    // valid start.
    if (!batch.started.isValid())
        batch.started = finished;
    return batch;
}

}  // namespace kv480::records
