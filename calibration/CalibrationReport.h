#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>

#include "calibration/Calibration.h"

namespace kv480 {

/// A labelled fact at the head of the calibration report.
struct ReportField {
    QString label;
    QString value;
};

/// The facts of one part of the report's head: identification, reference instruments,
/// transmitter, criteria.
struct ReportSection {
    QString title;
    QList<ReportField> fields;
};

/// The report's head in the order it is printed, numbers with `separator`.
QList<ReportSection> ReportSections(const CalibrationSession& session, QChar separator);

/// The report's title: "Relatório de calibração".
QString ReportTitle();

/// What the check tables show in place of a point not recorded, and of a check not made.
QString PointNotRecordedText();
QString CheckNotMadeText();

/// The output counts before and after the trim: (minimum, maximum). After is before when
/// the transmitter did not confirm the trim.
std::pair<quint32, quint32> CountsAfterTrim(const TrimRecord& trim);

/// The calibration report as CSV for the lab's records: Latin-1 (a character beyond it as
/// "?"), a semicolon after every field, a line feed after every line, numbers with
/// `decimalSeparator`; a field holding a semicolon, a quote or a line break is quoted.
QByteArray CalibrationCsv(const CalibrationSession& session, char decimalSeparator);

/// One line of that CSV: Latin-1, a semicolon after every field, quoted where needed, a line
/// feed at the end.
void AppendCsvLine(QByteArray& out, const QStringList& fields);

/// The title of the line that tells why a session was stopped.
QString StopTitle();

/// The report's file name without folder or suffix: "calibracao_TAG_yyyy-MM-dd", the tag's
/// blanks as "_" and what a file name cannot hold as "-"; without a tag "calibracao_DATE".
QString ReportFileName(const CalibrationSession& session);

/// Where the CSV goes beside the PDF: the same name, ending in ".csv".
QString CsvPathBeside(const QString& pdfPath);

}  // namespace kv480
