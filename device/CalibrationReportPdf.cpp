/*
 * Builds the calibration report as a PDF. ReportHtml assembles the pages as HTML from the session:
 * the head sections, the as-found check, the trim, the as-left check, the chart, the stop reason,
 * the result and the signature lines. CalibrationChart draws the error chart as an image, which
 * the document picks up through the resource URL "kv480:chart". WriteCalibrationPdf has
 * DrawCalibrationPdf draw into memory, and the finished bytes then go to the output.
 * DrawCalibrationPdf first calls SetUpReportPdf, so layout uses the PDF's page and resolution. It
 * then registers the chart, sets the HTML with the chart width corrected by ImageScale, and
 * PrintPages paints each page slice with its footer.
 */
#include "device/CalibrationReportPdf.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "calibration/CalibrationReport.h"
#include "files/SafeFile.h"
#include "sampling/Error.h"
#include "sampling/NumberPicture.h"
#include "ui/Operator.h"

namespace kv480 {

namespace {

// The two check colours mark the chart's lines, dots and legend entries; ToleranceColor marks the
// dashed band and its legend entry.
const QColor AsFoundColor(214, 96, 30);
const QColor AsLeftColor(31, 96, 180);
const QColor ToleranceColor(190, 30, 30);

// One line of the chart: its legend name, its colour and its points, sorted by test point.
struct Series {
    QString name;
    QColor color;
    QList<QPointF> points;  ///< (test point %, output error %)
};

// Unrecorded points are empty entries and are skipped. The rest are sorted by test point so the
// path runs left to right whatever order they were recorded in: points recorded at 100, 0 and 50
// are drawn 0, 50, 100.
QList<QPointF> ErrorPoints(const CalibrationCheck& check) {
    QList<QPointF> points;
    for (const auto& p : check.points) {
        if (p)
            points.append({p->percent, p->outputErrorPercent});
    }
    std::sort(points.begin(), points.end(),
              [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
    return points;
}

// A step of 1, 2 or 5 times a power of ten that divides `range` into about `ticks` parts.
double NiceStep(double range, int ticks) {
    // Worked example: range 0.72 over 6 ticks gives raw 0.12 and power 0.1. 0.12 is over 1×0.1 but
    // within 2×0.1, so the step is 0.2.
    const double raw = range / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= m * power)
            return m * power;
    }
    return 10.0 * power;
}

QString Escaped(const QString& text) {
    return text.toHtmlEscaped();
}

// Failing shading wins over unstable shading, which wins over header shading. The width attribute
// is written only when positive, and the text is always HTML-escaped.
QString Cell(const QString& text, bool failing = false, bool header = false, int widthPercent = 0,
             bool unstable = false) {
    const QString tag = header ? QStringLiteral("th") : QStringLiteral("td");
    QString style;
    if (widthPercent > 0)
        style = QStringLiteral(" width=\"%1%\"").arg(widthPercent);
    if (failing)
        style += QStringLiteral(" style=\"background-color:#f6c5c5; font-weight:bold\"");
    else if (unstable)
        style += QStringLiteral(" style=\"background-color:#fbe3b4; font-weight:bold\"");
    else if (header)
        style += QStringLiteral(" style=\"background-color:#e4e8ee\"");
    return QStringLiteral("<%1%2>%3</%1>").arg(tag, style, Escaped(text));
}

// The opening tag shared by the check and trim tables: collapsed borders, full page width and a
// 6.5 pt font.
QString TableStart() {
    return QStringLiteral(
        "<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" "
        "style=\"border-collapse:collapse; border-color:#8a8f96; font-size:6.5pt\">");
}

// A check not started gets only its title and a "not made" sentence. Otherwise each row of
// check.points becomes a row: recorded points carry their cells with per-cell failing and unstable
// shading, and unrecorded points show only their test point. Unstable notes, when there are any,
// and the pass or fail line follow the table.
QString CheckTable(const QString& title, const CalibrationCheck& check, const CalibrationSession& s,
                   const OutputScale& scale, QChar separator) {
    QString html = QStringLiteral("<h3>") + Escaped(title) + QStringLiteral("</h3>");
    if (!check.Started())
        return html + QStringLiteral("<p>") + Escaped(CheckNotMadeText()) + QStringLiteral(".</p>");
    html += TableStart() + QStringLiteral("<tr>");
    // One width per column title, indexed by the title's position, so the titles must not
    // outnumber these entries.
    static const int widths[] = {6, 9, 8, 7, 8, 8, 8, 8, 8, 9, 9, 12};
    const QStringList titles = CheckColumnTitles(scale);
    for (qsizetype c = 0; c < titles.size(); ++c)
        html += Cell(titles[c], false, true, widths[c]);
    html += QStringLiteral("</tr>");
    for (qsizetype i = 0; i < check.points.size(); ++i) {
        html += QStringLiteral("<tr>");
        if (check.points[i]) {
            const QStringList cells = CheckCells(*check.points[i], separator);
            const QList<bool> failing = FailingCells(*check.points[i]);
            const QList<bool> unstable = UnstableCells(*check.points[i]);
            for (qsizetype c = 0; c < cells.size(); ++c)
                html += Cell(cells[c], failing[c], false, 0, unstable[c]);
        } else {
            // The test point comes from the set-up at the same index. QList::value yields 0 when
            // the set-up list is shorter.
            html += Cell(ShortNumber(s.setup.testPoints.value(i), 2, separator));
            // One cell spans every column after the first, so the row keeps the header's width.
            html += QStringLiteral("<td colspan=\"%1\">").arg(titles.size() - 1) +
                    Escaped(PointNotRecordedText()) + QStringLiteral("</td>");
        }
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    const QString notes = UnstableNotes(check, separator);
    if (!notes.isEmpty())
        html +=
            QStringLiteral("<p style=\"color:#8a4b00\">") + Escaped(notes) + QStringLiteral("</p>");
    html += QStringLiteral("<p>") + Escaped(QStringLiteral("Resultado da verificação: ")) +
            QStringLiteral("<b>") + Escaped(ResultText(check.Pass())) + QStringLiteral("</b></p>");
    return html;
}

// Lists the low point's steps and then the high point's steps, each numbered from 1 within its
// point. "Não realizado" replaces the table only when both lists are empty. The counts line before
// and after, and whether the trim was applied, is written in either case.
QString TrimSection(const CalibrationSession& s, const OutputScale& scale, QChar separator) {
    QString html = QStringLiteral("<h3>Ajuste da saída</h3>");
    const TrimRecord& t = s.trim;
    if (t.lowSteps.isEmpty() && t.highSteps.isEmpty()) {
        html += QStringLiteral("<p>Não realizado.</p>");
    } else {
        html += TableStart() + QStringLiteral("<tr>") + Cell(QStringLiteral("Ponto"), false, true);
        for (const QString& title : TrimColumnTitles(scale))
            html += Cell(title, false, true);
        html += QStringLiteral("</tr>");
        // Point 0 is the low trim point and point 1 the high; TrimPointName gives the row label
        // for each.
        for (int point = 0; point < 2; ++point) {
            const QList<TrimStep>& steps = point == 0 ? t.lowSteps : t.highSteps;
            for (qsizetype i = 0; i < steps.size(); ++i) {
                html += QStringLiteral("<tr>") + Cell(TrimPointName(scale, point));
                for (const QString& c : TrimCells(int(i + 1), steps[i], separator))
                    html += Cell(c);
                html += QStringLiteral("</tr>");
            }
        }
        html += QStringLiteral("</table>");
    }
    const auto [lowAfter, highAfter] = CountsAfterTrim(t);
    html += QStringLiteral("<p>") +
            Escaped(QStringLiteral("Contagens da saída antes: %1 e %2; depois: %3 e %4. Ajuste "
                                   "aplicado: %5.")
                        .arg(t.lowBefore)
                        .arg(t.highBefore)
                        .arg(lowAfter)
                        .arg(highAfter)
                        .arg(t.applied ? QStringLiteral("sim") : QStringLiteral("não"))) +
            QStringLiteral("</p>");
    return html;
}

// Pairs sections into rows. An odd count leaves the last right cell empty: with 3 sections the
// rows are (0, 1) and (2, blank).
QString HeadTable(const QList<ReportSection>& sections) {
    // Two sections side by side, label and value in each.
    QString html =
        QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"2\" border=\"0\">");
    for (qsizetype i = 0; i < sections.size(); i += 2) {
        html += QStringLiteral("<tr>");
        for (qsizetype j = i; j < i + 2; ++j) {
            html += QStringLiteral("<td width=\"50%\" valign=\"top\">");
            if (j < sections.size()) {
                html += QStringLiteral("<b>") + Escaped(sections[j].title) +
                        QStringLiteral("</b><table cellspacing=\"0\" cellpadding=\"1\">");
                for (const ReportField& f : sections[j].fields) {
                    html += QStringLiteral("<tr><td style=\"color:#555555\">") + Escaped(f.label) +
                            QStringLiteral(":&nbsp;</td><td>") + Escaped(f.value) +
                            QStringLiteral("</td></tr>");
                }
                html += QStringLiteral("</table>");
            }
            html += QStringLiteral("</td>");
        }
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

// Two signature blocks: the technician, named from the set-up, and a reviewer left unnamed. The ":
// name" part is dropped when the name is empty.
QString SignatureLines(const CalibrationSession& s) {
    const QString line = QStringLiteral("_________________________________________");
    auto block = [&](const QString& role, const QString& name) {
        return QStringLiteral("<td width=\"50%\" align=\"center\"><br/><br/><br/>") + line +
               QStringLiteral("<br/>") + Escaped(role) +
               (name.isEmpty() ? QString() : QStringLiteral(": ") + Escaped(name)) +
               QStringLiteral("<br/>Data: ____/____/________</td>");
    };
    return QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"6\"><tr>") +
           block(QStringLiteral("Técnico responsável"), s.setup.technician) +
           block(QStringLiteral("Revisado por"), QString()) + QStringLiteral("</tr></table>");
}

// An output type with no scale falls back to a default OutputScale, so the column titles still
// render. The chart's img source must match the resource URL registered in DrawCalibrationPdf, or
// the image is missing.
QString ReportHtml(const CalibrationSession& s, QChar separator, int chartWidth) {
    const OutputScale scale = OutputScaleOf(s.snapshot.outputType).value_or(OutputScale{});
    const bool pass = s.Pass();
    QString html = QStringLiteral("<html><body>");
    html += QStringLiteral("<h1 style=\"color:#1b3a5c\">") + Escaped(ReportTitle()) +
            QStringLiteral("</h1>");
    html += QStringLiteral("<p style=\"color:#555555\">Transmissor de temperatura KV-480 — ") +
            Escaped(AppTitle) + QStringLiteral("</p>");
    html += HeadTable(ReportSections(s, separator));
    html +=
        CheckTable(QStringLiteral("Verificação como encontrado"), s.asFound, s, scale, separator);
    html += TrimSection(s, scale, separator);
    html += CheckTable(QStringLiteral("Verificação como deixado"), s.asLeft, s, scale, separator);
    html += QStringLiteral("<p align=\"center\"><br/><img src=\"kv480:chart\" width=\"%1\"/></p>")
                .arg(chartWidth);
    // The stop reason appears only for a stopped session.
    if (s.Stopped()) {
        html += QStringLiteral("<p style=\"color:#b3261e\"><b>") + Escaped(StopTitle()) +
                QStringLiteral(":</b> ") + Escaped(s.stopReason) + QStringLiteral("</p>");
    }
    // The result heading is green for a passing session and red otherwise.
    html += QStringLiteral("<h2 style=\"color:") +
            (pass ? QStringLiteral("#1e7b34") : QStringLiteral("#b3261e")) +
            QStringLiteral("\">Resultado: ") + Escaped(SessionResultText(s)) +
            QStringLiteral("</h2>");
    html += SignatureLines(s);
    return html + QStringLiteral("</body></html>");
}

// Room at the bottom of every page for its footer.
double FooterHeight(const QPdfWriter& pdf) {
    // A quarter inch in device pixels: 75 at the 300 dpi set in SetUpReportPdf. SetUpReportPdf
    // takes this off the document's page height, and PrintPages draws the footer inside it.
    return pdf.resolution() * 0.25;
}

// A text document draws an image's width larger by the paint device's resolution over
// the screen's, which differs between systems: measured once on a probe.
double ImageScale(QPdfWriter& pdf) {
    constexpr int probe = 100;
    QImage image(probe, 1, QImage::Format_RGB32);
    image.fill(Qt::white);
    QTextDocument doc;
    doc.documentLayout()->setPaintDevice(&pdf);
    doc.setDocumentMargin(0);
    doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("kv480:probe")), image);
    doc.setHtml(QStringLiteral("<img src=\"kv480:probe\" width=\"%1\"/>").arg(probe));
    // If the 100-pixel probe lays out 300 wide, the scale is 3. A chart meant to fill 1900 pixels
    // is then requested at width 633. A measured width of zero falls back to 1.
    const double scale = doc.idealWidth() / probe;
    return scale > 0 ? scale : 1.0;
}

}  // namespace

// Every length is a multiple of `unit`, a hundredth of the image height, so the layout scales with
// the requested size. The y axis runs symmetrically from -top to +top, and the x axis from 0 to
// 100 % of range.
QImage CalibrationChart(const CalibrationSession& session, QSize size, QChar separator) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double unit = size.height() / 100.0;  // a hundredth of the height
    QFont font = p.font();
    font.setPixelSize(int(std::round(unit * 4.2)));
    p.setFont(font);
    const QFontMetricsF metrics(font);

    const double tolerance = session.setup.outputTolerance;
    const QList<Series> series{
        {QStringLiteral("Como encontrado"), AsFoundColor, ErrorPoints(session.asFound)},
        {QStringLiteral("Como deixado"), AsLeftColor, ErrorPoints(session.asLeft)},
    };
    // The y range must cover the tolerance band even when every error is smaller.
    double largest = tolerance;
    for (const Series& s : series) {
        for (const QPointF& pt : s.points)
            largest = std::max(largest, std::abs(pt.y()));
    }
    // Example: tolerance 0.25 and a largest error of 0.3 give NiceStep(0.72, 6) = 0.2. Then top =
    // ceil(0.36 / 0.2) × 0.2 = 0.4, leaving 20 % headroom and grid lines at -0.4, -0.2, 0, 0.2 and
    // 0.4.
    const double step = NiceStep(largest * 2.4, 6);
    const double top = std::ceil(largest * 1.2 / step) * step;

    const QString title =
        QStringLiteral("Erro de saída [% do span] por ponto de teste [% da faixa]");
    const double titleHeight = metrics.height() * 1.6;
    // Reserves the left margin for the widest y label, which is taken to be -top with three
    // decimals.
    const QString widestLabel = Picture(-top, 1, 3, separator);
    // The plot sits below the title with 4 units of margin each side. It leaves 3.2 text lines at
    // the bottom for the x labels and the legend.
    const QRectF plot(metrics.horizontalAdvance(widestLabel) + unit * 4, titleHeight,
                      size.width() - metrics.horizontalAdvance(widestLabel) - unit * 8,
                      size.height() - titleHeight - metrics.height() * 3.2);
    // y = top maps to the plot's top edge and -top to its bottom, so y = 0 falls on the middle
    // line. x = 50 falls halfway across.
    auto toPixel = [&](double x, double y) {
        return QPointF(plot.left() + x / 100.0 * plot.width(),
                       plot.top() + (top - y) / (2 * top) * plot.height());
    };

    p.setPen(Qt::black);
    p.drawText(QRectF(0, 0, size.width(), titleHeight), Qt::AlignCenter, title);

    // Grid and axis labels.
    const int decimals = step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));
    // The bound of top plus half a step keeps the last grid line when the repeated additions drift
    // slightly above top.
    for (double y = -top; y <= top + step / 2; y += step) {
        const QPointF at = toPixel(0, y);
        p.setPen(QPen(QColor(225, 225, 225), unit * 0.25));
        p.drawLine(QPointF(plot.left(), at.y()), QPointF(plot.right(), at.y()));
        p.setPen(Qt::black);
        p.drawText(
            QRectF(0, at.y() - metrics.height() / 2, plot.left() - unit * 2, metrics.height()),
            Qt::AlignRight | Qt::AlignVCenter,
            Picture(std::abs(y) < step / 1000 ? 0.0 : y, 1, decimals, separator));
    }
    // Vertical grid lines and labels fall at every 25 % of range.
    for (int x = 0; x <= 100; x += 25) {
        const QPointF at = toPixel(x, -top);
        p.setPen(QPen(QColor(225, 225, 225), unit * 0.25));
        p.drawLine(QPointF(at.x(), plot.top()), QPointF(at.x(), plot.bottom()));
        p.setPen(Qt::black);
        p.drawText(QRectF(at.x() - unit * 10, plot.bottom() + unit, unit * 20, metrics.height()),
                   Qt::AlignHCenter | Qt::AlignTop, QString::number(x));
    }
    p.setPen(QPen(QColor(120, 120, 120), unit * 0.3));
    p.drawLine(toPixel(0, 0), toPixel(100, 0));
    p.setPen(QPen(Qt::black, unit * 0.3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);

    // The tolerance band.
    p.setPen(QPen(ToleranceColor, unit * 0.45, Qt::DashLine));
    for (double y : {tolerance, -tolerance})
        p.drawLine(toPixel(0, y), toPixel(100, y));

    // The clip is two units wider than the plot on each side, so dots on the frame are drawn
    // whole.
    p.setClipRect(plot.adjusted(-unit * 2, -unit * 2, unit * 2, unit * 2));
    for (const Series& s : series) {
        if (s.points.isEmpty())
            continue;
        // Each series is a polyline through its sorted points, with a filled dot at each point.
        QPainterPath path(toPixel(s.points[0].x(), s.points[0].y()));
        for (qsizetype i = 1; i < s.points.size(); ++i)
            path.lineTo(toPixel(s.points[i].x(), s.points[i].y()));
        p.setPen(QPen(s.color, unit * 0.6));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setBrush(s.color);
        for (const QPointF& pt : s.points)
            p.drawEllipse(toPixel(pt.x(), pt.y()), unit * 1.3, unit * 1.3);
    }
    p.setClipping(false);

    // Legend under the plot.
    const QList<std::pair<QString, QColor>> legend{
        {series[0].name, series[0].color},
        {series[1].name, series[1].color},
        {QStringLiteral("Tolerância ±") + ShortNumber(tolerance, 3, separator) +
             QStringLiteral(" %"),
         ToleranceColor},
    };
    // Legend entries run left from the plot's left edge: a 6-unit line sample, a dot for the two
    // check series and a dashed line for the tolerance, each followed by its name.
    double x = plot.left();
    const double y = size.height() - metrics.height() * 0.9;
    for (qsizetype i = 0; i < legend.size(); ++i) {
        const auto& [name, color] = legend[i];
        p.setPen(QPen(color, unit * 0.6, i == 2 ? Qt::DashLine : Qt::SolidLine));
        p.drawLine(QPointF(x, y), QPointF(x + unit * 6, y));
        if (i < 2) {
            p.setBrush(color);
            p.drawEllipse(QPointF(x + unit * 3, y), unit * 1.1, unit * 1.1);
        }
        p.setPen(Qt::black);
        x += unit * 8;
        p.drawText(QPointF(x, y + metrics.ascent() / 2 - unit * 0.3), name);
        x += metrics.horizontalAdvance(name) + unit * 8;
    }
    return image;
}

// Must run before the resources and HTML are set. It fixes A4 pages, millimetre margins and 300
// dpi, and lays the document out on the PDF itself. The page height is reduced by the footer
// height, so body text never reaches the footer.
void SetUpReportPdf(QPdfWriter& pdf, QTextDocument& doc, const QString& title) {
    pdf.setTitle(title);
    pdf.setCreator(AppTitle);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(15, 12, 15, 14), QPageLayout::Millimeter);
    pdf.setResolution(300);
    const QRect body = pdf.pageLayout().paintRectPixels(pdf.resolution());
    // Laid out on the PDF's own resolution, so sizes in points and pixels mean the same on
    // every system (a screen's resolution plays no part).
    doc.documentLayout()->setPaintDevice(&pdf);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(8.5);
    doc.setDefaultFont(font);
    doc.setPageSize(QSizeF(body.width(), body.height() - FooterHeight(pdf)));
}

// Each page shifts the painter up by whole page heights and draws only that slice of the document.
// It then writes the footer text on the left and "Página n de N" on the right inside the reserved
// band. A new page is started only between pages.
void PrintPages(QPdfWriter& pdf, QTextDocument& doc, const QString& footerText) {
    const QRect body = pdf.pageLayout().paintRectPixels(pdf.resolution());
    const double footer = FooterHeight(pdf);
    QFont small = doc.defaultFont();
    small.setPointSizeF(7.5);
    QPainter painter(&pdf);
    const double pageHeight = doc.pageSize().height();
    const int pages = doc.pageCount();
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            pdf.newPage();
        painter.save();
        painter.translate(0, -page * pageHeight);
        doc.drawContents(&painter, QRectF(0, page * pageHeight, body.width(), pageHeight));
        painter.restore();
        painter.setFont(small);
        painter.setPen(QColor(110, 110, 110));
        const QRectF foot(0, body.height() - footer * 0.8, body.width(), footer * 0.8);
        painter.drawText(foot, Qt::AlignLeft | Qt::AlignBottom, footerText);
        painter.drawText(foot, Qt::AlignRight | Qt::AlignBottom,
                         QStringLiteral("Página %1 de %2").arg(page + 1).arg(pages));
    }
}

// The chart is 90 % of the body width, with a height of 42 % of that. Its HTML width is divided by
// ImageScale so the drawn image comes out at the chart's own pixel width.
static void DrawCalibrationPdf(QIODevice& out, const CalibrationSession& s, QChar separator) {
    QPdfWriter pdf(&out);
    QTextDocument doc;
    SetUpReportPdf(pdf, doc, ReportTitle());
    const QRect body = pdf.pageLayout().paintRectPixels(pdf.resolution());
    const int chartWidth = int(body.width() * 0.9);
    doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("kv480:chart")),
                    CalibrationChart(s, QSize(chartWidth, chartWidth * 42 / 100), separator));
    doc.setHtml(ReportHtml(s, separator, int(chartWidth / ImageScale(pdf))));

    // The footer carries the report title, followed by the tag when one is set.
    PrintPages(pdf, doc,
               s.setup.tag.isEmpty() ? ReportTitle()
                                     : ReportTitle() + QStringLiteral(" — ") + s.setup.tag);
}

void WriteCalibrationPdf(QIODevice& out, const CalibrationSession& s, QChar separator) {
    // The PDF writer stops at a write that comes back short and says nothing: it draws into
    // memory, and the file gets the finished bytes, every write checked.
    QByteArray bytes;
    {
        // The writer inside DrawCalibrationPdf finishes the PDF when it is destroyed at that
        // function's return. Once this block closes, `bytes` holds the whole file.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        DrawCalibrationPdf(buffer, s, separator);
    }
    WriteAll(out, bytes.constData(), bytes.size());
}

}  // namespace kv480
