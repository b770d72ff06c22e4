/*
 * Maps a curve choice and the output type to chart titles, and turns stored samples into plotted
 * values. TitlesOf and CurveHasPoints decide for each item whether a curve exists. CurveValue and
 * AppendCurvePoints check that first, then read a sample through RawCurveValue and round it with
 * ChartPrecision. Temperature reads SampleTemperatures directly, while both output curves read
 * SampleOutputs and convert the value through the state's OutputSignal or OutputLevel.
 */
#include "sampling/Curve.h"

#include "sampling/NumberPicture.h"

namespace kv480 {

std::optional<CurveTitles> TitlesOf(int item, quint8 outputType) {
    switch (item) {
        case TemperatureCurve:
            return CurveTitles{QStringLiteral("Temperatura"), QStringLiteral("Temperatura [°C]")};
        case OutputSignalCurve:
            // Output type 0 is titled as a current in mA and type 1 as a voltage in V; any other
            // type gets no titles.
            if (outputType == 0)
                return CurveTitles{QStringLiteral("Corrente de saída"),
                                   QStringLiteral("Corrente [mA]")};
            if (outputType == 1)
                return CurveTitles{QStringLiteral("Tensão de saída"), QStringLiteral("Tensão [V]")};
            return std::nullopt;
        case OutputLevelCurve:
            return CurveTitles{QStringLiteral("Nível da saída"), QStringLiteral("Nível [%]")};
        default:
            return std::nullopt;
    }
}

bool CurveHasPoints(int item, quint8 outputType) {
    switch (item) {
        case TemperatureCurve:
            return true;
        case OutputSignalCurve:
        case OutputLevelCurve:
            // The level curve has points for the same two output types as the signal curve,
            // although TitlesOf gives the level curve titles for any type.
            return outputType == 0 || outputType == 1;
        default:
            return false;
    }
}

namespace {

// Indexes the store's arrays without a bounds check, so i must lie within the stored samples.
inline double RawCurveValue(const TerminalState& state, int item, quint32 i) {
    if (item == TemperatureCurve)
        return state.Store.SampleTemperatures()[i];
    const double v = state.Store.SampleOutputs()[i];
    return item == OutputSignalCurve ? state.OutputSignal(v) : state.OutputLevel(v);
}

}  // namespace

std::optional<double> CurveValue(const TerminalState& state, int item, quint32 i) {
    if (!CurveHasPoints(item, state.OutputType))
        return std::nullopt;
    // Rounds the same way AppendCurvePoints does, so a looked-up value equals the plotted point.
    return ChartPrecision(RawCurveValue(state, item, i));
}

void AppendCurvePoints(const TerminalState& state, int item, quint32 first, quint32 last,
                       QVector<double>& x, QVector<double>& y) {
    // An empty or reversed range (last <= first) adds nothing; without this check the unsigned
    // last - first would wrap around to a huge reservation.
    if (!CurveHasPoints(item, state.OutputType) || last <= first)
        return;
    // Reserves room for the whole range once, so the loop appends without repeated growth.
    x.reserve(x.size() + qsizetype(last - first));
    y.reserve(y.size() + qsizetype(last - first));
    // x is the sample index itself, so points appended by successive calls continue along one
    // axis.
    for (quint32 i = first; i < last; ++i) {
        const double value = ChartPrecision(RawCurveValue(state, item, i));
        x.append(double(i));
        y.append(value);
    }
}

QString ChartClickText(double valueUnderMouse, quint32 sample, const std::optional<QString>& stamp,
                       QChar separator) {
    // The value uses picture "000.0": with ',' as separator, 7.25 takes the exact rounding route
    // and gives "007,3". A missing stamp shows "não disponível".
    return QStringLiteral("Temperatura: ") + Picture(valueUnderMouse, "000.0", separator) +
           QStringLiteral("° C") + QStringLiteral("\nAmostra N°: ") + QString::number(sample) +
           QStringLiteral("\nInstante: ") + stamp.value_or(QStringLiteral("não disponível"));
}

}  // namespace kv480
