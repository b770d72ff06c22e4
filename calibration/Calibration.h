#pragma once

#include <QChar>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

namespace kv480 {

/// The two ends of an analogue output, its unit, and the full scale that 4096 counts give
/// nominally.
struct OutputScale {
    double low = 4.0;
    double high = 20.0;
    double fullScale = 20.0;
    QString unit = QStringLiteral("mA");
    /// The output cannot go below its low end (a 0-10 V output stops at 0 V), so a reading
    /// there may be clipped and says nothing about the error.
    bool railAtLow = false;
    double Span() const { return high - low; }
    /// Where the low end is trimmed: the low end itself, or a few per cent of the span above
    /// it on an output that stops at its low end.
    double TrimLow() const { return railAtLow ? low + RailMarginPercent / 100.0 * Span() : low; }
    static constexpr double RailMarginPercent = 5.0;
    /// What `count` gives on an ideal output stage.
    double NominalOutput(double count) const;
    /// Counts per mA or per V of an ideal output stage.
    double NominalCountsPerUnit() const;
};

/// 4-20 mA for output type 0, 0-10 V for 1, nothing for another type.
std::optional<OutputScale> OutputScaleOf(int outputType);

/// The count range of the output calibration points.
inline constexpr int TrimCountLimit = 4096;

/// The transmitter's configuration as the calibration found it.
struct TransmitterSnapshot {
    quint8 sensorType = 0;
    quint8 outputType = 0;
    qint16 rangeZero = 0;
    qint16 rangeSpan = 0;
    quint32 outputMinCount = 0;
    quint32 outputMaxCount = 0;

    double RangeWidth() const { return double(rangeSpan) - double(rangeZero); }
};

/// Why this configuration cannot be calibrated, in Portuguese; empty when it can.
QString SnapshotProblem(const TransmitterSnapshot& snapshot);

/// The sensor's name as the configuration dialog lists it ("Termopar K"), or its short
/// name for a code the dialog does not offer.
QString SensorDescription(int sensorType);
/// "4-20 mA", "0-10 V", or the bare code for another type.
QString OutputDescription(int outputType);

/// What the technician states before the first point.
struct CalibrationSetup {
    QString tag;
    QString serialNumber;
    QString technician;
    QString calibrator;
    QString calibratorCertificate;
    QString multimeter;
    QString multimeterCertificate;
    std::optional<double> ambientTemperature;                ///< °C; not given when empty
    double inputTolerance = 0.25;                            ///< ± % of the span
    double outputTolerance = 0.25;                           ///< ± % of the output span
    QList<double> testPoints{0.0, 25.0, 50.0, 75.0, 100.0};  ///< % of the range
};

/// A decimal number as a technician types it: "," or "." before the decimals, an optional
/// sign, no thousands separators; nothing for anything else (infinities and NaN included).
std::optional<double> ParseDecimal(const QString& text);

/// The test points list as typed: numbers from 0 to 100 separated by ";" or blanks.
/// Throws `Error` naming what is wrong.
QList<double> ParseTestPoints(const QString& text);
/// The list as it is shown for editing: "0; 25; 50; 75; 100".
QString TestPointsText(const QList<double>& points, QChar separator);

/// A tolerance as typed, % of the span: more than 0 and at most 10. Throws `Error`.
double ParseTolerance(const QString& text, const QString& what);

/// A number without trailing zeros, at most `decimals` decimals: 25 → "25", 12.5 → "12,5".
QString ShortNumber(double value, int decimals, QChar separator);

/// The temperature to apply for a test point: Zero + point × (Span − Zero) / 100.
double TargetTemperature(const TransmitterSnapshot& snapshot, double percent);
/// The output a reference temperature should give: low end + (reference − Zero) /
/// (Span − Zero) × (high end − low end).
double ExpectedOutput(const TransmitterSnapshot& snapshot, const OutputScale& scale,
                      double reference);

/// Decimals the tables print: temperatures and their errors, outputs, errors in %.
inline constexpr int TemperatureDecimals = 2;
inline constexpr int OutputDecimals = 4;
/// Errors are judged as the report prints them, to three decimals of percent with halves
/// away from zero, so a printed error equal to the tolerance passes and every printed error
/// beyond it fails.
inline constexpr int ErrorPercentDecimals = 3;
bool WithinTolerance(double errorPercent, double tolerance);

/// How the transmitter's reading of a point was taken: the readings averaged, their spread,
/// and whether they were steady when the point was recorded.
struct PointReadings {
    int count = 1;
    double spread = 0.0;  ///< °C
    bool stable = true;
};

/// One test point as recorded, with everything that follows from it. Every value is held
/// as the tables print it, and the errors are worked out from those printed values, so
/// anyone recomputing a row from the report gets the report's error.
struct CheckPoint {
    double percent = 0.0;             ///< % of the range
    double reference = 0.0;           ///< °C the calibrator applied
    double reading = 0.0;             ///< the transmitter's reading, °C
    double measured = 0.0;            ///< the multimeter's reading, mA or V
    double expected = 0.0;            ///< the output the reference should give
    double inputError = 0.0;          ///< reading − reference, °C
    double inputErrorPercent = 0.0;   ///< of the span
    double outputErrorPercent = 0.0;  ///< of the output span
    bool inputPass = false;
    bool outputPass = false;
    PointReadings readings;
    bool Pass() const { return inputPass && outputPass; }
};

/// Throws `Error` for a configuration that cannot be calibrated or a value too large to be
/// a reading.
CheckPoint EvaluatePoint(const TransmitterSnapshot& snapshot, const CalibrationSetup& setup,
                         double percent, double reference, double reading, double measured,
                         const PointReadings& readings = {});

/// One pass over the test points: as found or as left.
struct CalibrationCheck {
    /// One slot per test point, in the set-up's order; empty until recorded.
    QList<std::optional<CheckPoint>> points;

    void Reset(qsizetype count) { points = QList<std::optional<CheckPoint>>(count); }
    bool Started() const;
    bool Complete() const;
    /// Every point recorded and within both tolerances.
    bool Pass() const;
    /// The first unrecorded point after `after` (wrapping round); -1 when all are recorded.
    qsizetype NextOpen(qsizetype after) const;
};

/// The transmitter's readings of the last few seconds, to tell when it has settled.
class StabilityWindow {
public:
    explicit StabilityWindow(qint64 windowMs = 10'000) : windowMs_(windowMs) {}

    /// A reading taken at `atMs` on a steady clock.
    void Add(qint64 atMs, double value);
    void Clear();
    qint64 WindowMs() const { return windowMs_; }

    struct State {
        int count = 0;        ///< readings in the window
        double spread = 0.0;  ///< largest minus smallest, °C
        double mean = 0.0;
        bool covered = false;  ///< readings have come in for the whole window
        bool fresh = false;    ///< the last reading is recent
        bool stable = false;   ///< covered, fresh and spread below the limit
    };
    /// The window as it stands at `nowMs`: readings older than the window are let go.
    State At(qint64 nowMs, double limit);

    /// A reading older than this no longer counts as the transmitter's current one.
    static constexpr qint64 FreshMs = 2'000;

private:
    qint64 windowMs_;
    qint64 firstMs_ = -1;
    std::deque<std::pair<qint64, double>> readings_;
};

/// The stability limit: a tenth of the input tolerance, in °C.
double StabilityLimit(const TransmitterSnapshot& snapshot, double inputTolerance);

/// One reading of the guided output trim.
struct TrimStep {
    int count = 0;         ///< the count the output was driven at
    double reading = 0.0;  ///< the multimeter's reading, mA or V
    double error = 0.0;    ///< reading − target
    double errorPercent = 0.0;
};

/// The count the trim of `point` starts from: the count the transmitter's calibration
/// (`minCount`, `maxCount`) gives for the point's target.
int TrimStartCount(const OutputScale& scale, int point, quint32 minCount, quint32 maxCount);

/// The guided trim of one end of the output. The output is driven at a count, the
/// technician reads it with the multimeter, and the next count comes from the error and
/// the slope: nominal for the first step, measured from the last two readings after that.
/// It ends when the error is within a tenth of the tolerance, when no smaller step exists,
/// or when the technician accepts; it stops with a message on readings that make no sense,
/// and on a reading at the rail of an output that stops there (clipped, it shows no error).
/// The low end of such an output is trimmed at `OutputScale::TrimLow`.
class OutputTrim {
public:
    enum class Status { Measuring, Done, Refused };

    /// `point` 0 is the low end, 1 the high end.
    OutputTrim(const OutputScale& scale, int point, int startCount, double tolerance,
               QChar separator);

    int Point() const { return point_; }
    double Target() const { return point_ == 0 ? scale_.TrimLow() : scale_.high; }
    /// The count the output is driven at now.
    int Count() const { return count_; }
    Status State() const { return status_; }
    /// What the last reading led to, in Portuguese.
    const QString& Message() const { return message_; }
    const QList<TrimStep>& Steps() const { return steps_; }

    /// The multimeter's reading at `Count()`.
    Status Record(double reading);
    /// The technician keeps the current count.
    void Accept();

    /// A reading further than this from what the count nominally gives is not the output.
    static constexpr double FarOffPercent = 10.0;
    /// A measured slope outside this factor of the nominal one is not believed.
    static constexpr double SlopeFactor = 2.0;
    static constexpr int MaxSteps = 12;

private:
    Status Refuse(const QString& message);
    QString Num(double value, int decimals) const;

    OutputScale scale_;
    int point_;
    int count_;
    double tolerance_;
    QChar separator_;
    Status status_ = Status::Measuring;
    QString message_;
    QList<TrimStep> steps_;
};

/// The low end's count of an output trimmed above its rail: the line through the count
/// trimmed at `TrimLow` and the high end's count, taken down to the low end. A count below
/// 0 cannot be set: the low end stays at 0 and the message says what the output gives there.
struct LowEnd {
    int count = 0;
    QString message;  ///< how the count was found, in Portuguese; empty on other outputs
    bool reachable = true;
};
LowEnd ExtrapolatedLowEnd(const OutputScale& scale, int trimLowCount, int highCount,
                          QChar separator);

/// The trim as the report tells it.
struct TrimRecord {
    quint32 lowBefore = 0;
    quint32 highBefore = 0;
    int lowAfter = 0;
    int highAfter = 0;
    QList<TrimStep> lowSteps;
    QList<TrimStep> highSteps;
    /// The counts of every "Aplicar ajuste" sent, confirmed or not: the transmitter may hold
    /// any of them.
    QList<std::pair<int, int>> sent;
    /// The transmitter confirmed "Aplicar ajuste" (reply 0xF9).
    bool applied = false;
};

/// A whole calibration: what was stated, what was found, what was done and what was left.
struct CalibrationSession {
    CalibrationSetup setup;
    TransmitterSnapshot snapshot;
    QDateTime started;
    CalibrationCheck asFound;
    TrimRecord trim;
    CalibrationCheck asLeft;
    /// Why the calibration was stopped before its end; empty while it runs or ran to its end.
    QString stopReason;

    bool Stopped() const { return !stopReason.isEmpty(); }
    /// The check the instrument leaves with: as left when one was made or the trim was
    /// applied, otherwise as found.
    const CalibrationCheck& FinalCheck() const;
    /// Approved when that check is complete, every point passes and nothing stopped it.
    bool Pass() const;
};

/// "Aprovado" or "Reprovado".
QString ResultText(bool pass);
/// The session's result: `ResultText`, or "Calibração interrompida" for a stopped one.
QString SessionResultText(const CalibrationSession& session);

/// Why the transmitter that now reports `now` is not the one `session` was started on (its
/// sensor, output, range, or output counts other than as found or as sent by the trim), in
/// Portuguese, ending with what happens to the session; empty when it is the same.
QString BindingProblem(const CalibrationSession& session, const TransmitterSnapshot& now);

/// What the operator is asked before the trim drives the output.
QString ForcedOutputQuestion();

/// Column titles of a check table, units by output scale.
QStringList CheckColumnTitles(const OutputScale& scale);
/// The cells of a recorded point as every table shows them.
QStringList CheckCells(const CheckPoint& point, QChar separator);
/// Which cells of `CheckCells` show a failure (the input and output error columns).
QList<bool> FailingCells(const CheckPoint& point);
/// Which cells of `CheckCells` carry the mark of a point recorded while unstable.
QList<bool> UnstableCells(const CheckPoint& point);
/// The points of `check` recorded while unstable, as a note under its table ("Pontos
/// registrados sem estabilidade: 25 % (variação de 0,35 °C em 12 leituras)."); empty when
/// there are none.
QString UnstableNotes(const CalibrationCheck& check, QChar separator);
/// Column of "Estável" in `CheckCells`.
inline constexpr int StableColumn = 3;

/// Column titles and cells of a trim step.
QStringList TrimColumnTitles(const OutputScale& scale);
QStringList TrimCells(int number, const TrimStep& step, QChar separator);

/// "Ponto baixo (4 mA)", "Ponto alto (10 V)".
QString TrimPointName(const OutputScale& scale, int point);

}  // namespace kv480
