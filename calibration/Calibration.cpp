/*
 * Holds the arithmetic and texts behind a transmitter calibration: parsing what the operator
 * types, judging each test point, deciding when readings have settled, walking an output trim
 * toward its target and building the report's table cells. Readings are judged from their printed
 * form, and errors are worked out in exact integers, so a pass or fail always agrees with the
 * digits shown. `StabilityWindow` keeps timed readings that `Add` feeds and `At` judges.
 * `OutputTrim::Record` is called once per meter reading until its status leaves Measuring. Bad
 * input is reported by throwing `Error` with a Portuguese message for the operator, or by
 * returning an empty optional.
 */
#include "calibration/Calibration.h"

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

// Caps how many points `ParseTestPoints` accepts from one typed list.
constexpr int MaxTestPoints = 20;

// Values beyond this are no reading; below it every product below stays exact in 64 bits.
constexpr double LargestValue = 1e9;

// Builds 10^decimals by repeated multiplication; zero or negative decimals give 1.
qint64 PowerOfTen(int decimals) {
    qint64 p = 1;
    while (decimals-- > 0)
        p *= 10;
    return p;
}

// A value as printed with `decimals` decimals, in units of the last printed digit.
qint64 PrintedUnits(double value, int decimals) {
    // Non-finite or huge values are refused here, before any scaling, so the integer products in
    // `ErrorPercent` cannot overflow.
    if (!std::isfinite(value) || std::abs(value) >= LargestValue) {
        throw Error(QStringLiteral("Valor fora da escala de uma leitura: %1.")
                        .arg(QString::number(value, 'g', 6)));
    }
    // The value is formatted with '.' and read back, then scaled to whole units of the last digit.
    // For example, 12.3456 at two decimals prints "12.35", which becomes 1235, so later sums see
    // exactly the digits the report shows.
    return std::llround(Pic(value, decimals, QLatin1Char('.')).toDouble() *
                        double(PowerOfTen(decimals)));
}

// n / d rounded with halves away from zero, exactly (d > 0).
qint64 RoundedDivision(qint64 n, qint64 d) {
    // Works on 2n in 128 bits, so doubling cannot overflow. The quotient (|2n| + d) / 2d equals
    // floor(|n|/d + 1/2). With n = 5 and d = 2 this is 12 / 4 = 3, so 2.5 rounds to 3; with n = -5
    // the sign is restored and the result is -3.
    const __int128 twice = __int128(n) * 2;
    const __int128 q = (twice >= 0 ? twice + d : -twice + d) / (__int128(d) * 2);
    return qint64(twice >= 0 ? q : -q);
}

// The error in % of `width`, to the printed decimals, of a difference of `units` printed with
// `decimals` decimals. `width` in the same units.
double ErrorPercent(qint64 differenceUnits, qint64 widthUnits) {
    // The difference is scaled by 100 and by 10^ErrorPercentDecimals before the single rounded
    // division. With two error decimals, 3 units over a width of 1600 gives 30000 / 1600 = 18.75,
    // which rounds to 19, reported as 0.19 %.
    const qint64 scale = PowerOfTen(ErrorPercentDecimals);
    return double(RoundedDivision(differenceUnits * 100 * scale, widthUnits)) / double(scale);
}

}  // namespace

double OutputScale::NominalOutput(double count) const {
    // Maps a trim count linearly onto the output: count 0 gives 0 and `TrimCountLimit` gives
    // `fullScale`.
    return count * fullScale / TrimCountLimit;
}

double OutputScale::NominalCountsPerUnit() const {
    // The inverse slope of `NominalOutput`. `OutputTrim::Record` uses it as the first guess, and
    // as the yardstick for the measured slope.
    return TrimCountLimit / fullScale;
}

std::optional<OutputScale> OutputScaleOf(int outputType) {
    // Only output codes 0 (mA) and 1 (V) are known; any other code gives nothing, and
    // `SnapshotProblem` then refuses the transmitter.
    switch (outputType) {
        case 0:
            return OutputScale{4.0, 20.0, 20.0, QStringLiteral("mA")};
        case 1:
            return OutputScale{0.0, 10.0, 10.0, QStringLiteral("V"), true};
        default:
            return std::nullopt;
    }
}

// Checks are made in order and only the first problem found is reported; an empty text means the
// configuration can be calibrated.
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
    // A zero maximum count is taken as an output that has not been calibrated, so verification is
    // refused.
    if (s.outputMaxCount == 0)
        return QStringLiteral("A saída precisa ser calibrada antes da verificação.");
    return {};
}

QString SensorDescription(int sensorType) {
    // A code inside the dialog's list uses the dialog's text. Otherwise the short name is used,
    // and the bare number when there is no short name, so the text is never empty.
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

std::optional<double> ParseDecimal(const QString& text) {
    // Accepts an optional sign and digits with one '.' or ',' decimal mark, including forms such
    // as "5," or ",5". Exponents, grouping marks and text around the number are rejected.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?([0-9]+([.,][0-9]*)?|[.,][0-9]+)$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The comma becomes a point so that both decimal marks read the same: "12,5" and "12.5" both
    // give 12.5.
    const double v = QString(t).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QList<double> ParseTestPoints(const QString& text) {
    // Semicolons and whitespace both separate points, so "10; 50 90" gives three points.
    // Duplicates are kept, in the order typed.
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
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
        // Both ends are inclusive: 0 and 100 are valid points.
        if (*p < 0.0 || *p > 100.0)
            throw Error(QStringLiteral("Ponto de teste fora de 0 a 100 %: %1.").arg(part));
        points.append(*p);
    }
    return points;
}

// Joins the points with "; ", which `ParseTestPoints` reads back. For example 12.5 with ',' is
// written as "12,5".
QString TestPointsText(const QList<double>& points, QChar separator) {
    QStringList parts;
    for (double p : points)
        parts << ShortNumber(p, 2, separator);
    return parts.join(QStringLiteral("; "));
}

double ParseTolerance(const QString& text, const QString& what) {
    const std::optional<double> v = ParseDecimal(text);
    // A tolerance must be above 0 and at most 10 (% of span); anything else, including text that
    // does not parse, throws.
    if (!v || *v <= 0.0 || *v > 10.0) {
        throw Error(QStringLiteral("Tolerância de %1 inválida: '%2'. Use um valor maior que 0 e "
                                   "até 10 % do span.")
                        .arg(what, text));
    }
    return *v;
}

QString ShortNumber(double value, int decimals, QChar separator) {
    QString text = Pic(value, decimals, separator);
    // Zeros are trimmed only when there are decimals, so with zero decimals "100" stays whole. For
    // example "12,50" becomes "12,5", and "3,00" loses its separator too and becomes "3".
    if (decimals > 0) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(separator))
            text.chop(1);
    }
    return text;
}

double TargetTemperature(const TransmitterSnapshot& s, double percent) {
    // A percentage of the range becomes a temperature. With a range starting at -50 and 200 wide,
    // 25 % gives 0 °C.
    return double(s.rangeZero) + percent * s.RangeWidth() / 100.0;
}

double ExpectedOutput(const TransmitterSnapshot& s, const OutputScale& scale, double reference) {
    // A linear map from the range onto the output: a reference halfway up the range gives `low`
    // plus half of the output span.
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
                         double percent, double reference, double reading, double measured,
                         const PointReadings& readings) {
    // Dereferencing `scale` below relies on the `SnapshotProblem` check that follows, which
    // refuses any unknown output type before `scale` is used.
    const std::optional<OutputScale> scale = OutputScaleOf(s.outputType);
    const QString problem = SnapshotProblem(s);
    if (!problem.isEmpty())
        throw Error(problem);
    // Everything from the values as printed: the reference, the reading and the expected
    // output to their printed decimals, the errors from those.
    const qint64 t = PowerOfTen(TemperatureDecimals);
    const qint64 o = PowerOfTen(OutputDecimals);
    const qint64 ref = PrintedUnits(reference, TemperatureDecimals);
    const qint64 read = PrintedUnits(reading, TemperatureDecimals);
    const qint64 meas = PrintedUnits(measured, OutputDecimals);
    CheckPoint p;
    p.percent = percent;
    p.reference = double(ref) / double(t);
    p.reading = double(read) / double(t);
    p.measured = double(meas) / double(o);
    // The expected output is worked out from the reference as printed, not the raw value, so that
    // each column follows from the ones shown before it.
    const qint64 expected = PrintedUnits(ExpectedOutput(s, *scale, p.reference), OutputDecimals);
    p.expected = double(expected) / double(o);
    p.inputError = double(read - ref) / double(t);
    // The input error is taken as a share of the range width, with the width expressed in the same
    // printed temperature units as the readings.
    p.inputErrorPercent = ErrorPercent(read - ref, qint64(s.rangeSpan - s.rangeZero) * t);
    p.outputErrorPercent = ErrorPercent(meas - expected, std::llround(scale->Span() * double(o)));
    p.inputPass = WithinTolerance(p.inputErrorPercent, setup.inputTolerance);
    p.outputPass = WithinTolerance(p.outputErrorPercent, setup.outputTolerance);
    p.readings = readings;
    return p;
}

bool CalibrationCheck::Started() const {
    // True as soon as any single point is recorded.
    return std::any_of(points.begin(), points.end(), [](const auto& p) { return p.has_value(); });
}

bool CalibrationCheck::Complete() const {
    // An empty list never counts as complete, so a check with no points cannot pass.
    return !points.isEmpty() &&
           std::all_of(points.begin(), points.end(), [](const auto& p) { return p.has_value(); });
}

bool CalibrationCheck::Pass() const {
    // `p->Pass()` is reached only after `Complete()` has returned true, so every dereferenced
    // optional holds a value.
    return Complete() &&
           std::all_of(points.begin(), points.end(), [](const auto& p) { return p->Pass(); });
}

qsizetype CalibrationCheck::NextOpen(qsizetype after) const {
    const qsizetype n = points.size();
    for (qsizetype k = 0; k < n; ++k) {
        // Scans circularly from the point after `after`, and -1 starts the scan at 0. With four
        // points where 1 and 3 are open, `after` = 2 finds 3 first and `after` = 3 wraps round to
        // 1. With no points the loop never runs, so the modulo by zero is never reached.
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
    // `firstMs_` marks when the current unbroken run of readings began. Trimming old readings
    // below does not move it, so `covered` measures how long the readings have gone on without a
    // gap.
    if (readings_.empty())
        firstMs_ = atMs;
    readings_.emplace_back(atMs, value);
    // Keeps only readings no older than `windowMs_` before the newest one.
    while (!readings_.empty() && atMs - readings_.front().first > windowMs_)
        readings_.pop_front();
}

void StabilityWindow::Clear() {
    readings_.clear();
    firstMs_ = -1;
}

StabilityWindow::State StabilityWindow::At(qint64 nowMs, double limit) {
    // Trims against the current time as well, so a window that has gone silent empties out and is
    // no longer judged on stale readings.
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
    s.covered = readings_.back().first - firstMs_ >= windowMs_;
    s.fresh = nowMs - readings_.back().first <= FreshMs;
    // Stable needs all four conditions: a full window, a recent reading, at least two readings,
    // and a spread strictly below the limit. A spread equal to the limit does not count.
    s.stable = s.covered && s.fresh && s.count >= 2 && s.spread < limit;
    return s;
}

double StabilityLimit(const TransmitterSnapshot& s, double inputTolerance) {
    // One tenth of the input tolerance, in °C. A tolerance of 0.5 % on a 200 °C width is 1 °C, so
    // the limit is 0.1 °C.
    return inputTolerance / 100.0 * s.RangeWidth() / 10.0;
}

int TrimStartCount(const OutputScale& scale, int point, quint32 minCount, quint32 maxCount) {
    // Both counts are capped at `TrimCountLimit` before interpolating.
    const double low = double(std::min<quint32>(minCount, TrimCountLimit));
    const double high = double(std::min<quint32>(maxCount, TrimCountLimit));
    // Any point other than 0 starts from the transmitter's maximum count.
    if (point != 0)
        return int(high);
    // The low point starts at the same fraction between the two counts as `TrimLow` sits above
    // `low` within the span. When `TrimLow` equals `low`, the share is 0 and the trim starts at
    // the minimum count.
    const double share = (scale.TrimLow() - scale.low) / scale.Span();
    return int(std::clamp(std::round(low + share * (high - low)), 0.0, double(TrimCountLimit)));
}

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

OutputTrim::Status OutputTrim::Refuse(const QString& message) {
    status_ = Status::Refused;
    message_ = message;
    return status_;
}

OutputTrim::Status OutputTrim::Record(double reading) {
    // Once the trim is done or refused, further readings change nothing and the final status is
    // returned again.
    if (status_ != Status::Measuring)
        return status_;
    const QString& unit = scale_.unit;
    if (!std::isfinite(reading))
        return Refuse(QStringLiteral("A leitura não é um número válido."));
    const double nominal = scale_.NominalOutput(count_);
    // A reading that is not within `FarOffPercent` of span of the count's nominal output is taken
    // as a wiring or meter-range problem and refused. It is never treated as an error to correct.
    if (std::abs(reading - nominal) > scale_.Span() * FarOffPercent / 100.0) {
        return Refuse(QStringLiteral("A leitura de %1 %2 está longe demais de %3 %2, o valor "
                                     "nominal da contagem %4: confira a ligação e a escala do "
                                     "multímetro.")
                          .arg(Num(reading, 4), unit, Num(nominal, 4))
                          .arg(count_));
    }
    // At the rail the output may be lower still: such a reading shows no error to trim.
    if (scale_.railAtLow && reading <= scale_.low) {
        return Refuse(
            QStringLiteral("A leitura de %1 %2 está no limite inferior da saída, que não "
                           "desce abaixo de %3 %2: a leitura pode estar cortada e não "
                           "mostra o erro. Confira a ligação do multímetro; uma saída "
                           "com erro de zero tão grande não pode ser ajustada aqui.")
                .arg(Num(reading, OutputDecimals), unit, ShortNumber(scale_.low, 2, separator_)));
    }
    const qint64 o = PowerOfTen(OutputDecimals);
    const qint64 read = PrintedUnits(reading, OutputDecimals);
    // The error is taken against `Target()`, with both values as printed, so the logged steps add
    // up to the digits shown.
    const qint64 error = read - PrintedUnits(Target(), OutputDecimals);
    TrimStep step;
    step.count = count_;
    step.reading = double(read) / double(o);
    step.error = double(error) / double(o);
    step.errorPercent = ErrorPercent(error, std::llround(scale_.Span() * double(o)));
    steps_.append(step);
    // The trim stops once the error is within a tenth of the tolerance.
    if (std::abs(step.errorPercent) <= tolerance_ / 10.0) {
        status_ = Status::Done;
        message_ = QStringLiteral("Erro de %1 % do span, dentro de um décimo da tolerância.")
                       .arg(Num(step.errorPercent, ErrorPercentDecimals));
        return status_;
    }
    const double nominalSlope = scale_.NominalCountsPerUnit();
    double slope = nominalSlope;
    // From the second step on, the slope is measured as a secant through the last two steps, in
    // counts per output unit. The first step uses the nominal slope.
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
        // A measured slope more than `SlopeFactor` times above or below the nominal one is
        // refused, so that a misread value cannot send the count far off.
        if (slope > nominalSlope * SlopeFactor || slope < nominalSlope / SlopeFactor) {
            return Refuse(QStringLiteral("A inclinação medida, %1 contagens por %2, está longe da "
                                         "nominal (%3): confira as leituras.")
                              .arg(Num(slope, 1), unit, Num(nominalSlope, 1)));
        }
    }
    // The step has already been logged, so the reading that reaches `MaxSteps` without meeting the
    // tolerance ends the trim as refused.
    if (steps_.size() >= MaxSteps)
        return Refuse(QStringLiteral("O ajuste não convergiu em %1 leituras.").arg(MaxSteps));
    // A Newton step from the current count. With an error of +0.02 mA and a slope of 100 counts
    // per mA, the count drops by 2.
    const double next = std::round(double(count_) - step.error * slope);
    if (next < 0.0 || next > double(TrimCountLimit)) {
        return Refuse(QStringLiteral("O próximo passo levaria a contagem a %1, fora de 0 a %2: "
                                     "confira as leituras.")
                          .arg(Num(next, 0))
                          .arg(TrimCountLimit));
    }
    // When the rounded correction is zero, no finer step exists, so the trim ends as done even
    // though it is above the tolerance.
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

void OutputTrim::Accept() {
    // Only a trim that is still measuring can be accepted; a finished or refused trim keeps its
    // status.
    if (status_ != Status::Measuring)
        return;
    status_ = Status::Done;
    message_ = QStringLiteral("Contagem %1 aceita pelo técnico.").arg(count_);
}

LowEnd ExtrapolatedLowEnd(const OutputScale& scale, int trimLowCount, int highCount,
                          QChar separator) {
    // When the output has no rail at its low end, the low count was trimmed in place and is used
    // as it is.
    if (!scale.railAtLow)
        return {trimLowCount, QString(), true};
    const double above = scale.TrimLow() - scale.low;
    // The line through the trimmed low point and the high point is extended down to `low`. For
    // example, with `TrimLow` 0.5 V, `high` 10 V and counts 100 and 2000, the slope is 1900 / 9.5
    // = 200 counts per volt, so `exact` = 100 − 0.5 × 200 = 0.
    const double perUnit = double(highCount - trimLowCount) / (scale.high - scale.TrimLow());
    const double exact = double(trimLowCount) - above * perUnit;
    const QString at = ShortNumber(scale.TrimLow(), 2, separator) + QLatin1Char(' ') + scale.unit;
    const QString low = ShortNumber(scale.low, 2, separator) + QLatin1Char(' ') + scale.unit;
    if (exact >= -0.5) {
        const int count = std::min(int(std::round(exact)), TrimCountLimit);
        return {count,
                QStringLiteral("A saída não desce abaixo de %1: o ponto baixo foi ajustado em %2 "
                               "(contagem %3) e a contagem de %1, %4, vem da reta até o ponto "
                               "alto (contagem %5).")
                    .arg(low, at)
                    .arg(trimLowCount)
                    .arg(count)
                    .arg(highCount),
                true};
    }
    // At count 0 the output gives what the line says there.
    const double atZero = scale.TrimLow() - double(trimLowCount) / perUnit;
    return {
        0,
        QStringLiteral("O ponto baixo não pode ser ajustado: pela reta entre %1 (contagem %2) "
                       "e o ponto alto (contagem %3), %4 pediria a contagem %5, abaixo de 0. "
                       "A contagem fica em 0, onde a saída dá cerca de %6 %7 (%8 % do span).")
            .arg(at)
            .arg(trimLowCount)
            .arg(highCount)
            .arg(low, Pic(exact, 0, separator), Pic(atZero, OutputDecimals, separator), scale.unit,
                 Pic((atZero - scale.low) / scale.Span() * 100.0, ErrorPercentDecimals, separator)),
        false};
}

const CalibrationCheck& CalibrationSession::FinalCheck() const {
    // The as-left check counts once a trim has been applied or as-left points have been recorded;
    // otherwise the as-found check decides.
    return trim.applied || asLeft.Started() ? asLeft : asFound;
}

bool CalibrationSession::Pass() const {
    // A stopped session never passes, whatever its points show.
    return !Stopped() && FinalCheck().Pass();
}

QString ResultText(bool pass) {
    return pass ? QStringLiteral("Aprovado") : QStringLiteral("Reprovado");
}

QString SessionResultText(const CalibrationSession& session) {
    return session.Stopped() ? QStringLiteral("Calibração interrompida")
                             : ResultText(session.Pass());
}

QString BindingProblem(const CalibrationSession& session, const TransmitterSnapshot& now) {
    const TransmitterSnapshot& was = session.snapshot;
    QStringList changes;
    auto change = [&](const QString& what, const QString& before, const QString& after) {
        if (before != after)
            changes << QStringLiteral("%1 %2, agora %3").arg(what, before, after);
    };
    auto degrees = [](qint16 v) { return QString::number(v) + QStringLiteral(" °C"); };
    change(QStringLiteral("sensor"), SensorDescription(was.sensorType),
           SensorDescription(now.sensorType));
    change(QStringLiteral("saída"), OutputDescription(was.outputType),
           OutputDescription(now.outputType));
    change(QStringLiteral("Zero"), degrees(was.rangeZero), degrees(now.rangeZero));
    change(QStringLiteral("Span"), degrees(was.rangeSpan), degrees(now.rangeSpan));
    // The counts are compared only when sensor, output and range all match, so a different
    // transmitter is reported by its configuration first.
    if (changes.isEmpty()) {
        // The counts may only be as found, or as one of the trims sent to it.
        const std::pair<int, int> counts{int(now.outputMinCount), int(now.outputMaxCount)};
        // Counts are accepted if they equal the ones first read, or any pair that the trim has
        // sent. Anything else means the transmitter changed behind the session.
        const bool known = (now.outputMinCount == was.outputMinCount &&
                            now.outputMaxCount == was.outputMaxCount) ||
                           session.trim.sent.contains(counts);
        if (!known) {
            changes << QStringLiteral("contagens da saída %1 e %2, agora %3 e %4")
                           .arg(was.outputMinCount)
                           .arg(was.outputMaxCount)
                           .arg(now.outputMinCount)
                           .arg(now.outputMaxCount);
        }
    }
    // An empty text means the transmitter on the line is still the one being calibrated.
    if (changes.isEmpty())
        return {};
    return QStringLiteral(
               "O transmissor na linha não é o da calibração, ou a configuração dele "
               "mudou (%1). A calibração foi interrompida e nada mais será enviado ao "
               "transmissor; os pontos registrados até aqui ficam no relatório.")
        .arg(changes.join(QStringLiteral("; ")));
}

QString ForcedOutputQuestion() {
    return QStringLiteral(
        "A saída do transmissor vai ser forçada a valores fixos durante o ajuste e deixará de "
        "acompanhar a temperatura. Coloque a malha de controle em manual (ou isole o "
        "transmissor do processo) e confirme que o processo está em condição segura antes de "
        "continuar.\n\nForçar a saída agora?");
}

QStringList CheckColumnTitles(const OutputScale& scale) {
    const QString unit = QStringLiteral(" [") + scale.unit + QStringLiteral("]");
    // The order of these twelve titles is the order of `CheckCells`, `FailingCells` and
    // `UnstableCells`; all four lists must change together.
    return {QStringLiteral("Ponto [%]"),
            QStringLiteral("Referência [°C]"),
            QStringLiteral("Leitura [°C]"),
            QStringLiteral("Estável"),
            QStringLiteral("Variação [°C]"),
            QStringLiteral("Leituras"),
            QStringLiteral("Saída esperada") + unit,
            QStringLiteral("Saída medida") + unit,
            QStringLiteral("Erro de entrada [°C]"),
            QStringLiteral("Erro de entrada [% do span]"),
            QStringLiteral("Erro de saída [% do span]"),
            QStringLiteral("Resultado")};
}

QStringList CheckCells(const CheckPoint& p, QChar separator) {
    return {ShortNumber(p.percent, 2, separator),
            Pic(p.reference, TemperatureDecimals, separator),
            Pic(p.reading, TemperatureDecimals, separator),
            p.readings.stable ? QStringLiteral("Sim") : QStringLiteral("Não"),
            Pic(p.readings.spread, TemperatureDecimals, separator),
            QString::number(p.readings.count),
            Pic(p.expected, OutputDecimals, separator),
            Pic(p.measured, OutputDecimals, separator),
            Pic(p.inputError, TemperatureDecimals, separator),
            Pic(p.inputErrorPercent, ErrorPercentDecimals, separator),
            Pic(p.outputErrorPercent, ErrorPercentDecimals, separator),
            ResultText(p.Pass())};
}

QList<bool> FailingCells(const CheckPoint& p) {
    // Only the three error columns and the result column can be flagged as failing.
    return {false, false, false,        false,        false,         false,
            false, false, !p.inputPass, !p.inputPass, !p.outputPass, !p.Pass()};
}

QList<bool> UnstableCells(const CheckPoint& p) {
    const bool u = !p.readings.stable;
    // Flags the reading, stability, variation and reading-count columns of a point recorded
    // without settling.
    return {false, false, u, u, u, u, false, false, false, false, false, false};
}

QString UnstableNotes(const CalibrationCheck& check, QChar separator) {
    QStringList notes;
    for (const auto& p : check.points) {
        // Points not yet recorded are skipped; only recorded points without stability are listed.
        if (p && !p->readings.stable) {
            notes << QStringLiteral("%1 % (variação de %2 °C em %3 leituras)")
                         .arg(ShortNumber(p->percent, 2, separator),
                              Pic(p->readings.spread, TemperatureDecimals, separator))
                         .arg(p->readings.count);
        }
    }
    if (notes.isEmpty())
        return {};
    // The singular or plural heading follows the number of points listed; with none, the text is
    // empty.
    return (notes.size() == 1 ? QStringLiteral("Ponto registrado sem estabilidade: ")
                              : QStringLiteral("Pontos registrados sem estabilidade: ")) +
           notes.join(QStringLiteral("; ")) + QLatin1Char('.');
}

QStringList TrimColumnTitles(const OutputScale& scale) {
    const QString unit = QStringLiteral(" [") + scale.unit + QStringLiteral("]");
    return {QStringLiteral("Passo"), QStringLiteral("Contagem"), QStringLiteral("Leitura") + unit,
            QStringLiteral("Erro") + unit, QStringLiteral("Erro [% do span]")};
}

QStringList TrimCells(int number, const TrimStep& step, QChar separator) {
    return {QString::number(number), QString::number(step.count),
            Pic(step.reading, OutputDecimals, separator),
            Pic(step.error, OutputDecimals, separator),
            Pic(step.errorPercent, ErrorPercentDecimals, separator)};
}

QString TrimPointName(const OutputScale& scale, int point) {
    // Point 0 is named by the low end of the output; any other point is named by the high end.
    const double end = point == 0 ? scale.low : scale.high;
    return (point == 0 ? QStringLiteral("Ponto baixo (") : QStringLiteral("Ponto alto (")) +
           ShortNumber(end, 2, QLatin1Char(',')) + QLatin1Char(' ') + scale.unit + QLatin1Char(')');
}

}  // namespace kv480
