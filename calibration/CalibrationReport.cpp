/*
 * Builds the calibration report's text and the names under which it is saved. CalibrationCsv
 * writes the title, then the head fields from ReportSections, then the as-found and as-left check
 * tables, the trim steps, the output counts before and after, and the result. Every line goes
 * through AppendLine, which writes Latin-1 and quotes any field that would otherwise split the
 * line. The texts for a point not recorded, a check not made, the title and the stop line come
 * from small functions, so the tables and any other rendering of the report use the same wording.
 * ReportFileName and CsvPathBeside derive where the report is written.
 */
#include "calibration/CalibrationReport.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "sampling/Clock.h"

namespace kv480 {

namespace {

// Counts are whole numbers, so they are written without any decimal separator.
QString Count(quint32 count) {
    return QString::number(count);
}

// One field of a line: Latin-1, quoted when it holds what would split the line.
void AppendField(QByteArray& out, const QString& text) {
    // Example: `a;b` is written as `"a;b";` and `say "hi"` as `"say ""hi""";`. A field with a
    // quote is always quoted, so its quotes are always doubled.
    const bool quote = text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    if (quote)
        out += '"';
    for (const QChar c : text) {
        if (quote && c == QLatin1Char('"'))
            out += '"';
        out += c.unicode() <= 0xFF ? char(c.unicode()) : '?';
    }
    if (quote)
        out += '"';
    // The last field of a line also ends in ';', so a two-field line reads `a;b;` followed by a
    // line feed.
    out += ';';
}

// Writes one CSV line: each field through AppendField in turn, then a line feed.
void AppendLine(QByteArray& out, const QStringList& fields) {
    for (const QString& f : fields)
        AppendField(out, f);
    out += '\n';
}

void AppendCheck(QByteArray& out, const QString& name, const CalibrationCheck& check,
                 const QList<double>& testPoints, QChar separator) {
    // A check that was never started gets one line with its name and the "not made" text, and no
    // point lines.
    if (!check.Started()) {
        AppendLine(out, {name, CheckNotMadeText()});
        return;
    }
    // Writes one line per slot in check.points. The slots are indexed like the set-up's test
    // points, so `i` also picks the percent for a slot with nothing in it.
    for (qsizetype i = 0; i < check.points.size(); ++i) {
        if (check.points[i]) {
            AppendLine(out, QStringList{name} + CheckCells(*check.points[i], separator));
        } else {
            // QList::value gives 0 for an index past the test points, so a slot without a matching
            // test point shows 0.
            QStringList cells{name, ShortNumber(testPoints.value(i), 2, separator)};
            // Blank up to the result column.
            while (cells.size() < CheckColumnTitles(OutputScale{}).size())
                cells << QString();
            // The header line starts with one name cell followed by the column titles. Padding to
            // the title count and then appending the text therefore places "Não registrado" in the
            // last column.
            AppendLine(out, cells << PointNotRecordedText());
        }
    }
}

}  // namespace

// The same line writer as the report's own lines, for callers that write their own CSV lines.
void AppendCsvLine(QByteArray& out, const QStringList& fields) {
    AppendLine(out, fields);
}

QString ReportTitle() {
    return QStringLiteral("Relatório de calibração");
}

QString PointNotRecordedText() {
    return QStringLiteral("Não registrado");
}

QString CheckNotMadeText() {
    return QStringLiteral("Não realizada");
}

// Numbers in the head use `separator`. A missing ambient temperature shows as "não informada"
// instead of an empty cell.
QList<ReportSection> ReportSections(const CalibrationSession& s, QChar separator) {
    const CalibrationSetup& setup = s.setup;
    const TransmitterSnapshot& t = s.snapshot;
    const QString ambient = setup.ambientTemperature
                                ? ShortNumber(*setup.ambientTemperature, 1, separator)
                                : QStringLiteral("não informada");
    return {
        {QStringLiteral("Identificação"),
         {{QStringLiteral("Data"), DateText(s.started)},
          {QStringLiteral("Hora"), TimeText(s.started)},
          {QStringLiteral("Tag"), setup.tag},
          {QStringLiteral("Número de série"), setup.serialNumber},
          {QStringLiteral("Técnico"), setup.technician},
          {QStringLiteral("Temperatura ambiente [°C]"), ambient}}},
        {QStringLiteral("Instrumentos de referência"),
         {{QStringLiteral("Calibrador"), setup.calibrator},
          {QStringLiteral("Certificado do calibrador"), setup.calibratorCertificate},
          {QStringLiteral("Multímetro"), setup.multimeter},
          {QStringLiteral("Certificado do multímetro"), setup.multimeterCertificate}}},
        {QStringLiteral("Transmissor"),
         {{QStringLiteral("Sensor"), SensorDescription(t.sensorType)},
          {QStringLiteral("Saída"), OutputDescription(t.outputType)},
          {QStringLiteral("Zero [°C]"), QString::number(t.rangeZero)},
          {QStringLiteral("Span [°C]"), QString::number(t.rangeSpan)},
          {QStringLiteral("Contagem mínima da saída"), Count(t.outputMinCount)},
          {QStringLiteral("Contagem máxima da saída"), Count(t.outputMaxCount)}}},
        {QStringLiteral("Critérios"),
         {{QStringLiteral("Tolerância de entrada [% do span]"),
           ShortNumber(setup.inputTolerance, 3, separator)},
          {QStringLiteral("Tolerância de saída [% do span]"),
           ShortNumber(setup.outputTolerance, 3, separator)},
          {QStringLiteral("Pontos de teste [%]"), TestPointsText(setup.testPoints, separator)}}},
    };
}

// Without a confirmed trim, the "after" counts equal the "before" counts. With one, they are the
// counts the transmitter confirmed, taken from lowAfter and highAfter.
std::pair<quint32, quint32> CountsAfterTrim(const TrimRecord& trim) {
    if (!trim.applied)
        return {trim.lowBefore, trim.highBefore};
    return {quint32(trim.lowAfter), quint32(trim.highAfter)};
}

// Blocks are separated by empty lines. Every head field becomes a two-cell line, label then value.
QByteArray CalibrationCsv(const CalibrationSession& s, char decimalSeparator) {
    const QChar sep = QLatin1Char(decimalSeparator);
    // An output type without a scale falls back to a default OutputScale, so the column titles are
    // still written.
    const OutputScale scale = OutputScaleOf(s.snapshot.outputType).value_or(OutputScale{});
    QByteArray out;
    AppendLine(out, {ReportTitle()});
    for (const ReportSection& section : ReportSections(s, sep)) {
        for (const ReportField& f : section.fields)
            AppendLine(out, {f.label, f.value});
    }

    out += '\n';
    AppendLine(out, QStringList{QStringLiteral("Verificação")} + CheckColumnTitles(scale));
    AppendCheck(out, QStringLiteral("Como encontrado"), s.asFound, s.setup.testPoints, sep);
    AppendCheck(out, QStringLiteral("Como deixado"), s.asLeft, s.setup.testPoints, sep);

    out += '\n';
    const QString trimTitle = QStringLiteral("Ajuste da saída");
    // A trim with no steps at either point is reported as one "Não realizado" line, with no column
    // titles.
    if (s.trim.lowSteps.isEmpty() && s.trim.highSteps.isEmpty()) {
        AppendLine(out, {trimTitle, QStringLiteral("Não realizado")});
    } else {
        AppendLine(out, QStringList{trimTitle} + TrimColumnTitles(scale));
        // Point 0 is the low point and point 1 the high point. Steps are numbered from 1 within
        // each point.
        for (int point = 0; point < 2; ++point) {
            const QList<TrimStep>& steps = point == 0 ? s.trim.lowSteps : s.trim.highSteps;
            for (qsizetype i = 0; i < steps.size(); ++i) {
                AppendLine(out, QStringList{TrimPointName(scale, point)} +
                                    TrimCells(int(i + 1), steps[i], sep));
            }
        }
    }

    out += '\n';
    const auto [lowAfter, highAfter] = CountsAfterTrim(s.trim);
    AppendLine(out, {QStringLiteral("Contagem da saída"), QStringLiteral("Antes"),
                     QStringLiteral("Depois")});
    AppendLine(out, {QStringLiteral("Mínima"), Count(s.trim.lowBefore), Count(lowAfter)});
    AppendLine(out, {QStringLiteral("Máxima"), Count(s.trim.highBefore), Count(highAfter)});
    AppendLine(out, {QStringLiteral("Ajuste aplicado"),
                     s.trim.applied ? QStringLiteral("Sim") : QStringLiteral("Não")});

    out += '\n';
    // The stop line appears only for a stopped session, just before the result.
    if (s.Stopped())
        AppendLine(out, {StopTitle(), s.stopReason});
    AppendLine(out, {QStringLiteral("Resultado"), SessionResultText(s)});
    return out;
}

QString StopTitle() {
    return QStringLiteral("Calibração interrompida");
}

// Example: the tag " A/B 1 " is trimmed to "A/B 1" and becomes "A-B_1", giving "calibracao_A-B_1_"
// followed by the start date. Control characters also become "-".
QString ReportFileName(const CalibrationSession& s) {
    // What a file name cannot hold on either system becomes "-"; blanks become "_".
    QString tag;
    for (const QChar c : s.setup.tag.trimmed()) {
        if (c.isSpace())
            tag += QLatin1Char('_');
        else if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20)
            tag += QLatin1Char('-');
        else
            tag += c;
    }
    // Leading dots are dropped. A tag made only of dots ends up empty and is left out of the name.
    while (tag.startsWith(QLatin1Char('.')))
        tag.remove(0, 1);
    QStringList parts{QStringLiteral("calibracao")};
    if (!tag.isEmpty())
        parts << tag;
    // An invalid start time leaves the date out, so with no tag as well the name is just
    // "calibracao".
    if (s.started.isValid())
        parts << s.started.toString(QStringLiteral("yyyy-MM-dd"));
    return parts.join(QLatin1Char('_'));
}

// Examples: "r/b.PDF" becomes "r/b.csv", and "r/b.tar.pdf" becomes "r/b.tar.csv" because
// completeBaseName keeps inner dots. "r/b.txt" becomes "r/b.txt.csv".
QString CsvPathBeside(const QString& pdfPath) {
    const QFileInfo info(pdfPath);
    const QString base = info.suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0
                             ? info.completeBaseName()
                             : info.fileName();
    return info.dir().filePath(base + QStringLiteral(".csv"));
}

}  // namespace kv480
