/*
 * Builds a batch's calibration summary as HTML and prints it to PDF. BatchSummaryHtml writes a
 * head table of the shared set-up, then two pass/fail grids of units × test points made by Table,
 * then one verdict row per unit; Table reads either the as-found or the as-left check of each unit
 * through the function pointer it is given. Row builds every table row: it escapes each cell and
 * shades header cells and failing cells. WriteBatchSummaryPdf has DrawSummary render that HTML
 * into an in-memory buffer, using the same page set-up and page printing as the single reports,
 * and only then copies the finished bytes to the caller's device. BatchSummaryFileName takes its
 * name from the batch's start time.
 */
#include "batchui/BatchSummaryPdf.h"

#include <QBuffer>
#include <QPdfWriter>
#include <QTextDocument>

#include "calibration/CalibrationReport.h"
#include "device/CalibrationReportPdf.h"
#include "files/SafeFile.h"

namespace kv480 {

namespace {

// Shown wherever nothing was recorded: empty head fields, missing points, and a serial number,
// reason or certificate that is absent.
const QString NotRecorded = QStringLiteral("—");

// All text goes through this before it enters the HTML, so a tag or name containing < or & shows
// as typed instead of being read as markup.
QString Escaped(const QString& text) {
    return text.toHtmlEscaped();
}

/// One row of the summary's tables; a failing cell stands out as in the reports.
QString Row(const QStringList& cells, bool header, const QList<bool>& failing = {}) {
    // `failing` may be shorter than `cells`: value(i) gives false past its end, so a cell without
    // an entry is not marked. A header cell always gets the grey ground, whatever `failing` holds.
    const QString tag = header ? QStringLiteral("th") : QStringLiteral("td");
    QString html = QStringLiteral("<tr>");
    for (qsizetype i = 0; i < cells.size(); ++i) {
        QString style;
        if (header)
            style = QStringLiteral(" style=\"background-color:#e4e8ee\"");
        else if (failing.value(i))
            style = QStringLiteral(" style=\"background-color:#f6c5c5; font-weight:bold\"");
        // %1 fills both the opening and the closing tag; for example, cells {"TT-1"} with failing
        // {true} become one td with the red bold style around TT-1.
        html += QStringLiteral("<%1%2>%3</%1>").arg(tag, style, Escaped(cells[i]));
    }
    return html + QStringLiteral("</tr>");
}

// There is one column per test point, matched by position: point i of a unit's check goes under
// the set-up's point i.
QString Table(const QString& title, const BatchSummary& summary, const QStringList& points,
              const CalibrationCheck& (*check)(const CalibrationSession&)) {
    QString html = QStringLiteral("<h3>") + Escaped(title) +
                   QStringLiteral(
                       "</h3><table width=\"100%\" border=\"1\" cellspacing=\"0\" "
                       "cellpadding=\"3\" style=\"border-collapse:collapse; "
                       "border-color:#8a8f96; font-size:7pt\">");
    html += Row(QStringList{QStringLiteral("Tag"), QStringLiteral("Porta")} + points, true);
    for (const BatchSummaryUnit& unit : summary.units) {
        QStringList cells{unit.results.setup.tag, unit.port};
        QList<bool> failing{false, false};
        const CalibrationCheck& c = check(unit.results);
        for (qsizetype i = 0; i < points.size(); ++i) {
            // Past the end of the check's points, value(i) gives an empty optional, so a point the
            // unit never reached shows the dash and is not marked as failing.
            const std::optional<CheckPoint>& p = c.points.value(i);
            cells << (p ? ResultText(p->Pass()) : NotRecorded);
            // Only a recorded point that did not pass is shaded. The tag and port columns are
            // never shaded.
            failing << (p && !p->Pass());
        }
        html += Row(cells, false, failing);
    }
    return html + QStringLiteral("</table>");
}

// These are plain functions so that they can be passed as the check pointer that Table takes.
const CalibrationCheck& AsFoundOf(const CalibrationSession& s) {
    return s.asFound;
}
const CalibrationCheck& AsLeftOf(const CalibrationSession& s) {
    return s.asLeft;
}

// The PDF is complete once this returns, because the writer is destroyed at the end of the call.
// The footer names the summary and gives the batch's start to the minute.
void DrawSummary(QIODevice& out, const BatchSummary& summary, QChar separator) {
    QPdfWriter pdf(&out);
    QTextDocument doc;
    SetUpReportPdf(pdf, doc, BatchSummaryTitle());
    doc.setHtml(BatchSummaryHtml(summary, separator));
    PrintPages(pdf, doc,
               BatchSummaryTitle() + QStringLiteral(" — ") +
                   summary.started.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
}

}  // namespace

QString BatchSummaryTitle() {
    return QStringLiteral("Resumo da calibração em lote");
}

QString BatchUnitResultText(const BatchSummaryUnit& unit) {
    // A unit taken out of the batch shows as removed, whatever its own session's verdict.
    if (unit.dropped)
        return QStringLiteral("Retirada do lote");
    return SessionResultText(unit.results);
}

QString BatchSummaryHtml(const BatchSummary& summary, QChar separator) {
    const CalibrationSetup& s = summary.setup;
    QStringList points;
    // There is one column header per test point: the number, written with the given decimal
    // separator, followed by " %".
    for (double p : s.testPoints)
        points << ShortNumber(p, 2, separator) + QStringLiteral(" %");
    // Both label and value are escaped, and an empty value becomes the dash.
    const auto field = [](const QString& label, const QString& value) {
        return QStringLiteral("<tr><td style=\"color:#555555\">") + Escaped(label) +
               QStringLiteral(":&nbsp;</td><td>") + Escaped(value.isEmpty() ? NotRecorded : value) +
               QStringLiteral("</td></tr>");
    };
    QString html = QStringLiteral("<h2>") + Escaped(BatchSummaryTitle()) +
                   QStringLiteral("</h2><table cellspacing=\"0\" cellpadding=\"1\">");
    html += field(QStringLiteral("Início"),
                  summary.started.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    html += field(QStringLiteral("Técnico"), s.technician);
    html += field(QStringLiteral("Referência"),
                  summary.reference.isEmpty() ? QStringLiteral("temperatura do banho digitada")
                                              : summary.reference);
    html += field(QStringLiteral("Sonda de referência"), s.calibrator);
    html += field(QStringLiteral("Multímetro"), s.multimeter);
    // When no ambient temperature was given, the empty string makes the field show the dash.
    html += field(QStringLiteral("Temperatura ambiente"),
                  s.ambientTemperature
                      ? ShortNumber(*s.ambientTemperature, 1, separator) + QStringLiteral(" °C")
                      : QString());
    html += field(QStringLiteral("Tolerâncias"),
                  QStringLiteral("entrada ± %1 % da faixa; saída ± %2 % da saída")
                      .arg(ShortNumber(s.inputTolerance, 3, separator),
                           ShortNumber(s.outputTolerance, 3, separator)));
    // This counts every unit in the summary, including those taken out of the batch.
    html += field(QStringLiteral("Unidades"), QString::number(summary.units.size()));
    html += QStringLiteral("</table>");

    html += Table(QStringLiteral("Como encontrado"), summary, points, AsFoundOf);
    html += Table(QStringLiteral("Como deixado"), summary, points, AsLeftOf);

    html += QStringLiteral(
        "<h3>Resultado</h3><table width=\"100%\" border=\"1\" "
        "cellspacing=\"0\" cellpadding=\"3\" style=\"border-collapse:collapse;"
        " border-color:#8a8f96; font-size:7pt\">");
    html += Row(
        {QStringLiteral("Tag"), QStringLiteral("Série"), QStringLiteral("Faixa"),
         QStringLiteral("Resultado"), QStringLiteral("Observação"), QStringLiteral("Certificado")},
        true);
    for (const BatchSummaryUnit& unit : summary.units) {
        const CalibrationSession& r = unit.results;
        // Only the Resultado column can be shaded. A dropped unit is shaded even when its session
        // passed.
        const bool pass = !unit.dropped && r.Pass();
        html +=
            Row({r.setup.tag, r.setup.serialNumber.isEmpty() ? NotRecorded : r.setup.serialNumber,
                 QStringLiteral("%1 a %2 °C").arg(r.snapshot.rangeZero).arg(r.snapshot.rangeSpan),
                 BatchUnitResultText(unit), unit.reason.isEmpty() ? NotRecorded : unit.reason,
                 unit.certificate ? QStringLiteral("Nº %1").arg(*unit.certificate) : NotRecorded},
                false, {false, false, false, !pass});
    }
    return html + QStringLiteral("</table>");
}

void WriteBatchSummaryPdf(QIODevice& out, const BatchSummary& summary, QChar separator) {
    // Drawn whole in memory first: the PDF writer does not tell of a short write.
    QByteArray bytes;
    {
        // The buffer lives only inside this block, so it is closed before its bytes are copied
        // out.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        DrawSummary(buffer, summary, separator);
    }
    // Nothing reaches `out` until the whole PDF exists, and then it goes out in a single call.
    WriteAll(out, bytes.constData(), bytes.size());
}

QString BatchSummaryFileName(const BatchSummary& summary) {
    // The name resolves only to the minute, so two batches started in the same minute get the same
    // name.
    return QStringLiteral("lote_") + summary.started.toString(QStringLiteral("yyyy-MM-dd_HHmm"));
}

}  // namespace kv480
