/*
 * Reads one text line from the bench, acts on the session's transmitter model at the session's
 * current time, and returns the answer line. The command word is matched without regard to case
 * and runs of spaces are collapsed, so "TEMP   80" is read as "temp 80". Each command is accepted
 * only with its exact number of arguments; any other line falls through to the unknown-command
 * error.
 */
#include "sim/BenchCommands.h"

#include <QStringList>
#include <cmath>

#include "sim/TransmitterSession.h"

namespace kv480::sim {

namespace {

constexpr double LowestTemperature = -273.0;
constexpr double HighestTemperature = 2000.0;

}  // namespace

QString BenchHelp() {
    return QStringLiteral(
        "comandos: temp C (temperatura do calibrador na entrada, °C) | temp? | meter? (saída "
        "medida no laço) | help");
}

QString BenchCommand(TransmitterSession& session, const QString& line) {
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {};
    const QString command = words[0].toLower();
    Transmitter& model = session.Model();
    if (command == QLatin1String("temp") && words.size() == 2) {
        bool ok = false;
        // QString reads numbers with a point in every locale.
        const double t = words[1].toDouble(&ok);
        // A value that does not parse, is not finite or lies outside the bounds above is refused,
        // and the model is not touched.
        if (!ok || !std::isfinite(t) || t < LowestTemperature || t > HighestTemperature) {
            return QStringLiteral("erro: temperatura inválida: '%1' (de %2 a %3 °C)")
                .arg(words[1])
                .arg(LowestTemperature)
                .arg(HighestTemperature);
        }
        // The model takes the current time so the sensor moves towards the new value from where it
        // is now.
        model.SetInputTemperature(t, session.NowMs());
        return QStringLiteral("ok");
    }
    if (command == QLatin1String("temp?") && words.size() == 1)
        return QString::number(model.TrueTemperature(session.NowMs()), 'f', 3);
    if (command == QLatin1String("meter?") && words.size() == 1) {
        // One instant for both value and unit: the unit depends on whether a trim is holding,
        // which can expire between two clock reads.
        const qint64 now = session.NowMs();
        return QString::number(model.LoopOutput(now), 'f', 4) + QLatin1Char(' ') +
               model.LoopUnit(now);
    }
    if (command == QLatin1String("help") && words.size() == 1)
        return BenchHelp();
    return QStringLiteral("erro: comando desconhecido: '%1' (help lista os comandos)")
        .arg(line.simplified());
}

}  // namespace kv480::sim
