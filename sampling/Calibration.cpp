/*
 * Holds the arithmetic of a transmitter calibration. It maps an output type to its scale and
 * rejects snapshots that cannot be calibrated. It parses the typed decimals, test points and
 * tolerances. For each check point it works out the expected output and the input and output
 * errors, and it judges them against the tolerances exactly as they are printed. A time window of
 * readings tells when the input has settled. `OutputTrim` adjusts the output count step by step
 * from multimeter readings until the error is small or the trim is refused. The remaining
 * functions turn points and trim steps into table titles and cells.
 */
#include "sampling/Calibration.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "link/TransmitterConfig.h"
#include "sampling/Error.h"
#include "sampling/NumberPicture.h"
#include "sampling/TerminalState.h"

namespace kv480 {

namespace {

QString Pic(double value, int decimals, QChar separator) {
    return Picture(value, 1, decimals, separator);
}

constexpr int MaxTestPoints = 20;

// The difference of two typed decimals carries binary noise near 1e-15 (8.042 - 8 gives
// 0.041999999999999815); taken to 1e-9 it is the decimal the technician works out by hand.
double Clean(double value) {
    return std::round(value * 1e9) / 1e9;
}

}  // namespace

// Linear in the count. Count 0 gives 0, and `TrimCountLimit` gives `fullScale`, so half the limit
// on a scale of 20 gives 10.
double OutputScale::NominalOutput(double count) const {
    return count * fullScale / TrimCountLimit;
}

double OutputScale::NominalCountsPerUnit() const {
    return TrimCountLimit / fullScale;
}

// Code 0 is a mA scale and code 1 a V scale. Any other code has no scale, which `SnapshotProblem`
// reports.
std::optional<OutputScale> OutputScaleOf(int outputType) {
    switch (outputType) {
        case 0:
            return OutputScale{4.0, 20.0, 20.0, QStringLiteral("mA")};
        case 1:
            return OutputScale{0.0, 10.0, 10.0, QStringLiteral("V")};
        default:
            return std::nullopt;
    }
}

// Returns the first problem found, in this order, or an empty string when the snapshot can be
// calibrated. A zero `outputMaxCount` means the output has not been calibrated.
QString SnapshotProblem(const TransmitterSnapshot& s) {
    if (!OutputScaleOf(s.outputType)) {
        return QStringLiteral(
                   "O tipo de saída informado pelo transmissor (código %1) não é "
                   "conhecido.")
            .arg(s.outputType);
    }
    if (s.rangeZero >= s.rangeSpan) {
        return QStringLiteral(
                   "A faixa do transmissor (Zero %1 °C, Span %2 °C) não permite a "
                   "calibração: o Zero deve ser menor que o Span.")
            .arg(s.rangeZero)
            .arg(s.rangeSpan);
    }
    if (s.outputMaxCount == 0)
        return QStringLiteral("A saída precisa ser calibrada antes da verificação.");
    return {};
}

// Uses the dialog's list when the code indexes it. Otherwise it falls back to the short name, and
// then to the bare number.
QString SensorDescription(int sensorType) {
    const QStringList dialog = SensorChoices();
    if (sensorType >= 0 && sensorType < dialog.size())
        return dialog[sensorType];
    const QString shortName = SensorShortName(sensorType);
    return shortName.isEmpty() ? QString::number(sensorType) : shortName;
}

QString OutputDescription(int outputType) {
    const QStringList outputs = OutputChoices();
    if (outputType >= 0 && outputType < outputs.size())
        return outputs[outputType];
    return QString::number(outputType);
}

// Accepts an optional sign and a dot or comma decimal, including "5," and ",5". Exponents,
// thousands separators and empty text fail. For example, "-2,5" gives -2.5, while "1.000,5" fails
// the pattern.
std::optional<double> ParseDecimal(const QString& text) {
    static const QRegularExpression number(
        QStringLiteral("^[+-]?([0-9]+([.,][0-9]*)?|[.,][0-9]+)$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = QString(t).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QList<double> ParseTestPoints(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    // Semicolons and whitespace both separate, and empty parts are skipped, so "0; 50;;100" gives
    // three points. Order is kept as typed and duplicates are allowed.
    const QStringList parts = text.split(separators, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        throw Error(QStringLiteral("Informe ao menos um ponto de teste."));
    if (parts.size() > MaxTestPoints)
        throw Error(QStringLiteral("No máximo %1 pontos de teste.").arg(MaxTestPoints));
    QList<double> points;
    for (const QString& part : parts) {
        const std::optional<double> p = ParseDecimal(part);
        if (!p) {
            throw Error(QStringLiteral("Ponto de teste inválido: '%1'. Use números de 0 a 100 "
                                       "separados por ponto e vírgula.")
                            .arg(part));
        }
        if (*p < 0.0 || *p > 100.0)
            throw Error(QStringLiteral("Ponto de teste fora de 0 a 100 %: %1.").arg(part));
        points.append(*p);
    }
    return points;
}

// Two decimals with trailing zeros dropped, joined by "; ". For example, 0, 25.5 and 100 give "0;
// 25,5; 100" with a comma separator.
QString TestPointsText(const QList<double>& points, QChar separator) {
    QStringList parts;
    for (double p : points)
        parts << ShortNumber(p, 2, separator);
    return parts.join(QStringLiteral("; "));
}

double ParseTolerance(const QString& text, const QString& what) {
    const std::optional<double> v = ParseDecimal(text);
    // A tolerance must be above 0 and at most 10.
    if (!v || *v <= 0.0 || *v > 10.0) {
        throw Error(QStringLiteral("Tolerância de %1 inválida: '%2'. Use um valor maior que 0 e "
                                   "até 10 % do span.")
                        .arg(what, text));
    }
    return *v;
}

// Trims trailing zeros only when decimals are asked for. With a comma separator, 12.5 at two
// decimals gives "12,5" and 3 gives "3". Integers with no decimals keep their zeros, so 100 stays
// "100".
QString ShortNumber(double value, int decimals, QChar separator) {
    QString text = Pic(value, decimals, separator);
    if (decimals > 0) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(separator))
            text.chop(1);
    }
    return text;
}

// Percent of `RangeWidth` above `rangeZero`. With zero at 0 and a width of 200, 25 % gives 50 °C.
double TargetTemperature(const TransmitterSnapshot& s, double percent) {
    return double(s.rangeZero) + percent * s.RangeWidth() / 100.0;
}

// Places the reference on the scale by its fraction of the range. A reference at mid-range gives
// `scale.low` plus half of `scale.Span()`.
double ExpectedOutput(const TransmitterSnapshot& s, const OutputScale& scale, double reference) {
    return scale.low + (reference - double(s.rangeZero)) / s.RangeWidth() * scale.Span();
}

bool WithinTolerance(double errorPercent, double tolerance) {
    if (!std::isfinite(errorPercent))
        return false;
    // The printed value, read back: the judgement and the report never disagree.
    const QString printed = Pic(std::abs(errorPercent), ErrorPercentDecimals, QLatin1Char('.'));
    return printed.toDouble() <= tolerance;
}

CheckPoint EvaluatePoint(const TransmitterSnapshot& s, const CalibrationSetup& setup,
                         double percent, double reference, double reading, double measured) {
    // The scale is dereferenced below only after `SnapshotProblem` has confirmed the output type
    // is known.
    const std::optional<OutputScale> scale = OutputScaleOf(s.outputType);
    const QString problem = SnapshotProblem(s);
    if (!problem.isEmpty())
        throw Error(problem);
    CheckPoint p;
    p.percent = percent;
    p.reference = reference;
    p.reading = reading;
    p.measured = measured;
    p.expected = ExpectedOutput(s, *scale, reference);
    p.inputError = Clean(reading - reference);
    // The input error is in °C and also in percent of the range width. A reading of 100.3 against
    // 100 on a width of 200 gives 0.3 °C and 0.15 %. The output error is in percent of the scale
    // span.
    p.inputErrorPercent = Clean((reading - reference) / s.RangeWidth() * 100.0);
    p.outputErrorPercent = Clean((measured - p.expected) / scale->Span() * 100.0);
    p.inputPass = WithinTolerance(p.inputErrorPercent, setup.inputTolerance);
    p.outputPass = WithinTolerance(p.outputErrorPercent, setup.outputTolerance);
    return p;
}

// A point holds a value once it has been measured. `Pass` needs `Complete`, so `p->` never
// dereferences an empty point.
bool CalibrationCheck::Started() const {
    return std::any_of(points.begin(), points.end(), [](const auto& p) { return p.has_value(); });
}

bool CalibrationCheck::Complete() const {
    return !points.isEmpty() &&
           std::all_of(points.begin(), points.end(), [](const auto& p) { return p.has_value(); });
}

bool CalibrationCheck::Pass() const {
    return Complete() &&
           std::all_of(points.begin(), points.end(), [](const auto& p) { return p->Pass(); });
}

// Searches in a circle, starting just after `after`, for the first point not yet measured. Passing
// -1 starts at 0, and the double modulo keeps any negative start in range. With four points,
// `after` at 2 and points 0 and 3 open, the result is 3. With no points, or all measured, the loop
// ends with -1.
qsizetype CalibrationCheck::NextOpen(qsizetype after) const {
    const qsizetype n = points.size();
    for (qsizetype k = 0; k < n; ++k) {
        const qsizetype i = ((after + 1 + k) % n + n) % n;
        if (!points[i])
            return i;
    }
    return -1;
}

void StabilityWindow::Add(qint64 atMs, double value) {
    // After a gap the transmitter's reading starts afresh: what came before says nothing
    // about whether it has settled now.
    if (!readings_.empty() && atMs - readings_.back().first > FreshMs)
        readings_.clear();
    // `firstMs_` marks the start of an unbroken run. Trimming old readings below does not move it,
    // so `At` can tell how long the run has lasted.
    if (readings_.empty())
        firstMs_ = atMs;
    readings_.emplace_back(atMs, value);
    // Keeps only readings within `windowMs_` of the newest one.
    while (!readings_.empty() && atMs - readings_.front().first > windowMs_)
        readings_.pop_front();
}

void StabilityWindow::Clear() {
    readings_.clear();
    firstMs_ = -1;
}

StabilityWindow::State StabilityWindow::At(qint64 nowMs, double limit) {
    // Trims against the current time, so an idle window empties and resets the run.
    while (!readings_.empty() && nowMs - readings_.front().first > windowMs_)
        readings_.pop_front();
    State s;
    if (readings_.empty()) {
        firstMs_ = -1;
        return s;
    }
    double low = readings_.front().second;
    double high = low;
    double sum = 0.0;
    for (const auto& [at, value] : readings_) {
        low = std::min(low, value);
        high = std::max(high, value);
        sum += value;
    }
    s.count = int(readings_.size());
    s.spread = high - low;
    s.mean = sum / double(s.count);
    // Covered means the run has lasted at least the whole window. Fresh means the newest reading
    // is no older than `FreshMs`. Stable needs both, at least two readings, and a spread strictly
    // below `limit`.
    s.covered = readings_.back().first - firstMs_ >= windowMs_;
    s.fresh = nowMs - readings_.back().first <= FreshMs;
    s.stable = s.covered && s.fresh && s.count >= 2 && s.spread < limit;
    return s;
}

// One tenth of the input tolerance, in °C. A tolerance of 0.5 % on a width of 200 gives 0.1 °C.
double StabilityLimit(const TransmitterSnapshot& s, double inputTolerance) {
    return inputTolerance / 100.0 * s.RangeWidth() / 10.0;
}

// The starting count is clamped to 0 to `TrimCountLimit`.
OutputTrim::OutputTrim(const OutputScale& scale, int point, int startCount, double tolerance,
                       QChar separator)
    : scale_(scale),
      point_(point),
      count_(std::clamp(startCount, 0, TrimCountLimit)),
      tolerance_(tolerance),
      separator_(separator) {}

QString OutputTrim::Num(double value, int decimals) const {
    return Pic(value, decimals, separator_);
}

// Refused is final. Later calls to `Record` return it unchanged, and `Accept` ignores it.
OutputTrim::Status OutputTrim::Refuse(const QString& message) {
    status_ = Status::Refused;
    message_ = message;
    return status_;
}

// Only a trim still measuring takes readings. Done or Refused is returned as it stands.
OutputTrim::Status OutputTrim::Record(double reading) {
    if (status_ != Status::Measuring)
        return status_;
    const QString& unit = scale_.unit;
    if (!std::isfinite(reading))
        return Refuse(QStringLiteral("A leitura não é um número válido."));
    const double nominal = scale_.NominalOutput(count_);
    // A reading further from the current count's nominal output than `FarOffPercent` of the span
    // is refused before it is logged as a step.
    if (std::abs(reading - nominal) > scale_.Span() * FarOffPercent / 100.0) {
        return Refuse(QStringLiteral("A leitura de %1 %2 está longe demais de %3 %2, o valor "
                                     "nominal da contagem %4: confira a ligação e a escala do "
                                     "multímetro.")
                          .arg(Num(reading, 4), unit, Num(nominal, 4))
                          .arg(count_));
    }
    TrimStep step;
    step.count = count_;
    step.reading = reading;
    step.error = Clean(reading - Target());
    step.errorPercent = Clean((reading - Target()) / scale_.Span() * 100.0);
    steps_.append(step);
    // The trim is done once the error is within a tenth of the tolerance.
    if (std::abs(step.errorPercent) <= tolerance_ / 10.0) {
        status_ = Status::Done;
        message_ = QStringLiteral("Erro de %1 % do span, dentro de um décimo da tolerância.")
                       .arg(Num(step.errorPercent, ErrorPercentDecimals));
        return status_;
    }
    // The first step uses the nominal slope. Later steps use counts per unit measured between the
    // last two readings. A flat, reversed or implausible slope refuses the trim.
    const double nominalSlope = scale_.NominalCountsPerUnit();
    double slope = nominalSlope;
    if (steps_.size() >= 2) {
        const TrimStep& a = steps_[steps_.size() - 2];
        const double change = step.reading - a.reading;
        if (change == 0.0) {
            return Refuse(QStringLiteral("A leitura não mudou entre as contagens %1 e %2: a saída "
                                         "não está seguindo o ajuste. Confira a ligação do "
                                         "multímetro.")
                              .arg(a.count)
                              .arg(step.count));
        }
        slope = double(step.count - a.count) / change;
        if (slope < 0.0) {
            return Refuse(QStringLiteral("A leitura andou no sentido contrário ao da contagem (de "
                                         "%1 para %2 %3 entre as contagens %4 e %5): confira a "
                                         "ligação do multímetro.")
                              .arg(Num(a.reading, 4), Num(step.reading, 4), unit)
                              .arg(a.count)
                              .arg(step.count));
        }
        if (slope > nominalSlope * SlopeFactor || slope < nominalSlope / SlopeFactor) {
            return Refuse(QStringLiteral("A inclinação medida, %1 contagens por %2, está longe da "
                                         "nominal (%3): confira as leituras.")
                              .arg(Num(slope, 1), unit, Num(nominalSlope, 1)));
        }
    }
    // After `MaxSteps` readings that did not converge, the trim is refused.
    if (steps_.size() >= MaxSteps)
        return Refuse(QStringLiteral("O ajuste não convergiu em %1 leituras.").arg(MaxSteps));
    // Steps the count against the error along the slope. At 1000 counts per unit, an error of
    // +0.02 lowers the count by 20.
    const double next = std::round(double(count_) - step.error * slope);
    if (next < 0.0 || next > double(TrimCountLimit)) {
        return Refuse(QStringLiteral("O próximo passo levaria a contagem a %1, fora de 0 a %2: "
                                     "confira as leituras.")
                          .arg(Num(next, 0))
                          .arg(TrimCountLimit));
    }
    // A correction smaller than one count cannot be made, so the current count stands.
    if (int(next) == count_) {
        status_ = Status::Done;
        message_ = QStringLiteral(
                       "Erro de %1 % do span, menor que uma contagem: não há passo "
                       "menor.")
                       .arg(Num(step.errorPercent, ErrorPercentDecimals));
        return status_;
    }
    count_ = int(next);
    message_ = QStringLiteral(
                   "Erro de %1 % do span. Contagem ajustada para %2: meça a saída de "
                   "novo.")
                   .arg(Num(step.errorPercent, ErrorPercentDecimals))
                   .arg(count_);
    return status_;
}

// Lets the technician end a trim that is still measuring and keep its current count.
void OutputTrim::Accept() {
    if (status_ != Status::Measuring)
        return;
    status_ = Status::Done;
    message_ = QStringLiteral("Contagem %1 aceita pelo técnico.").arg(count_);
}

// The as-left check counts once the trim was applied or as-left points were measured. Otherwise
// the as-found check decides.
const CalibrationCheck& CalibrationSession::FinalCheck() const {
    return trim.applied || asLeft.Started() ? asLeft : asFound;
}

bool CalibrationSession::Pass() const {
    return FinalCheck().Pass();
}

QString ResultText(bool pass) {
    return pass ? QStringLiteral("Aprovado") : QStringLiteral("Reprovado");
}

// These nine titles line up column by column with `CheckCells` and `FailingCells`. A change to one
// must be made to all three.
QStringList CheckColumnTitles(const OutputScale& scale) {
    const QString unit = QStringLiteral(" [") + scale.unit + QStringLiteral("]");
    return {QStringLiteral("Ponto [%]"),
            QStringLiteral("Referência [°C]"),
            QStringLiteral("Leitura [°C]"),
            QStringLiteral("Saída esperada") + unit,
            QStringLiteral("Saída medida") + unit,
            QStringLiteral("Erro de entrada [°C]"),
            QStringLiteral("Erro de entrada [% do span]"),
            QStringLiteral("Erro de saída [% do span]"),
            QStringLiteral("Resultado")};
}

QStringList CheckCells(const CheckPoint& p, QChar separator) {
    return {ShortNumber(p.percent, 2, separator),
            Pic(p.reference, 2, separator),
            Pic(p.reading, 2, separator),
            Pic(p.expected, 4, separator),
            Pic(p.measured, 4, separator),
            Pic(p.inputError, 2, separator),
            Pic(p.inputErrorPercent, ErrorPercentDecimals, separator),
            Pic(p.outputErrorPercent, ErrorPercentDecimals, separator),
            ResultText(p.Pass())};
}

// Flags the two input error cells, the output error cell and the result cell when the point fails.
QList<bool> FailingCells(const CheckPoint& p) {
    return {false,        false,        false,         false,    false,
            !p.inputPass, !p.inputPass, !p.outputPass, !p.Pass()};
}

// These five titles line up with the cells from `TrimCells`.
QStringList TrimColumnTitles(const OutputScale& scale) {
    const QString unit = QStringLiteral(" [") + scale.unit + QStringLiteral("]");
    return {QStringLiteral("Passo"), QStringLiteral("Contagem"), QStringLiteral("Leitura") + unit,
            QStringLiteral("Erro") + unit, QStringLiteral("Erro [% do span]")};
}

QStringList TrimCells(int number, const TrimStep& step, QChar separator) {
    return {QString::number(number), QString::number(step.count), Pic(step.reading, 4, separator),
            Pic(step.error, 4, separator), Pic(step.errorPercent, ErrorPercentDecimals, separator)};
}

// Point 0 names the low end of the scale and any other value names the high end. The number always
// uses a comma.
QString TrimPointName(const OutputScale& scale, int point) {
    const double end = point == 0 ? scale.low : scale.high;
    return (point == 0 ? QStringLiteral("Ponto baixo (") : QStringLiteral("Ponto alto (")) +
           ShortNumber(end, 2, QLatin1Char(',')) + QLatin1Char(' ') + scale.unit + QLatin1Char(')');
}

}  // namespace kv480
