#pragma once

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QString>
#include <optional>

#include "calibration/Calibration.h"

namespace kv480 {

/// What the summary of a batch says of one unit.
struct BatchSummaryUnit {
    QString port;
    CalibrationSession results;         ///< its tag, serial number, checks and trim
    bool dropped = false;               ///< taken out of the batch by the operator
    QString reason;                     ///< why it was marked or stopped; empty otherwise
    std::optional<qint64> certificate;  ///< its certificate's number, once issued
};

/// A batch as its summary shows it: one bath, one set-up, many units.
struct BatchSummary {
    QDateTime started;
    CalibrationSetup setup;  ///< the shared set-up (technician, standards, points)
    QString reference;       ///< the reference's port, or empty when its value was typed
    QList<BatchSummaryUnit> units;
};

/// "Resumo da calibração em lote".
QString BatchSummaryTitle();
/// A unit's verdict in the summary: "Aprovado", "Reprovado", "Calibração interrompida", or
/// "Retirada do lote".
QString BatchUnitResultText(const BatchSummaryUnit& unit);
/// The summary's body as HTML: the head, then units × points as found and as left (each
/// point "Aprovado", "Reprovado" or "—"), the verdict and the certificate of every unit.
QString BatchSummaryHtml(const BatchSummary& summary, QChar separator);
/// The summary as PDF, A4, with the reports' page, footer and page numbers; drawn in memory
/// and written whole to `out`. A write that fails throws `Error` naming the device.
void WriteBatchSummaryPdf(QIODevice& out, const BatchSummary& summary, QChar separator);
/// The summary's file name without folder or suffix: "lote_yyyy-MM-dd_HHmm".
QString BatchSummaryFileName(const BatchSummary& summary);

}  // namespace kv480
