/*
 * Converts a calibration procedure to and from the JSON kept with instruments and events, and
 * checks its values. It also turns a standard kind into its stored key and its display name, and
 * picks the certificate of a standard that covers a given day. FromJson falls back to the same
 * defaults the Procedure fields start with, so a stored object that lacks keys reads as a default
 * procedure in those parts. SaveInstrument runs Problem before it stores a procedure.
 */
#include "records/Records.h"

#include <QJsonArray>

#include "sampling/NumberPicture.h"

namespace kv480::records {

// Writes every field under a snake_case key, with the rule given as its DecisionRuleKey. FromJson
// reads these same keys back.
QJsonObject Procedure::ToJson() const {
    QJsonArray points;
    for (double p : testPoints)
        points.append(p);
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("version"), version},
                       {QStringLiteral("range_low"), rangeLow},
                       {QStringLiteral("range_high"), rangeHigh},
                       {QStringLiteral("test_points"), points},
                       {QStringLiteral("input_tolerance"), inputTolerance},
                       {QStringLiteral("output_tolerance"), outputTolerance},
                       {QStringLiteral("stability_seconds"), stabilitySeconds},
                       {QStringLiteral("resolution"), resolution},
                       {QStringLiteral("decision_rule"), DecisionRuleKey(rule)}};
}

Procedure Procedure::FromJson(const QJsonObject& json) {
    Procedure p;
    p.name = json.value(QStringLiteral("name")).toString();
    p.version = json.value(QStringLiteral("version")).toInt(1);
    p.rangeLow = json.value(QStringLiteral("range_low")).toDouble(0.0);
    p.rangeHigh = json.value(QStringLiteral("range_high")).toDouble(100.0);
    // The default five points are replaced only when the key is present. An empty array, or a
    // value that is not an array, leaves no points, which Problem then reports.
    if (json.contains(QStringLiteral("test_points"))) {
        p.testPoints.clear();
        for (const QJsonValue& v : json.value(QStringLiteral("test_points")).toArray())
            p.testPoints.append(v.toDouble());
    }
    p.inputTolerance = json.value(QStringLiteral("input_tolerance")).toDouble(0.25);
    p.outputTolerance = json.value(QStringLiteral("output_tolerance")).toDouble(0.25);
    p.stabilitySeconds = json.value(QStringLiteral("stability_seconds")).toInt(10);
    p.resolution = json.value(QStringLiteral("resolution")).toDouble(0.1);
    p.rule = DecisionRuleFromKey(json.value(QStringLiteral("decision_rule")).toString(),
                                 DecisionRule::SimpleAcceptance);
    return p;
}

// The checks run in a fixed order and only the first failure is returned. The negated comparisons
// also catch NaN, because NaN fails every comparison.
QString Procedure::Problem() const {
    if (!(rangeHigh > rangeLow))
        return QStringLiteral("O fim da faixa do procedimento deve ser maior que o início.");
    if (testPoints.isEmpty())
        return QStringLiteral("O procedimento precisa de ao menos um ponto de teste.");
    for (double p : testPoints) {
        if (!(p >= 0.0 && p <= 100.0))
            return QStringLiteral("Os pontos de teste vão de 0 a 100 % da faixa.");
    }
    // Both tolerances must lie in (0, 10] percent of the span. For example 0.25 and 10 pass, while
    // 0 and 12 are refused.
    if (!(inputTolerance > 0.0 && inputTolerance <= 10.0) ||
        !(outputTolerance > 0.0 && outputTolerance <= 10.0))
        return QStringLiteral("As tolerâncias devem ser maiores que 0 e no máximo 10 % do span.");
    if (stabilitySeconds < 1 || stabilitySeconds > 600)
        return QStringLiteral("A janela de estabilidade vai de 1 a 600 segundos.");
    // Resolution may be 0 but must stay below the width of the range. For a range of 0 to 100 °C,
    // 0.1 passes and 100 is refused.
    if (!(resolution >= 0.0 && resolution < rangeHigh - rangeLow))
        return QStringLiteral(
            "A resolução da leitura deve ser zero ou positiva e menor que a "
            "faixa.");
    if (version < 1)
        return QStringLiteral("A versão do procedimento começa em 1.");
    return {};
}

QJsonObject Instrument::ToJson() const {
    return QJsonObject{{QStringLiteral("tag"), tag},
                       {QStringLiteral("serial"), serial},
                       {QStringLiteral("description"), description},
                       {QStringLiteral("model"), model},
                       {QStringLiteral("location"), location},
                       {QStringLiteral("owner"), owner},
                       {QStringLiteral("interval_months"), intervalMonths},
                       {QStringLiteral("procedure"), procedure.ToJson()}};
}

// Calibrator breaks out of the switch to the shared return, so it gets the calibrator key, and so
// does any value the switch does not list.
QString StandardKindKey(StandardKind kind) {
    switch (kind) {
        case StandardKind::Multimeter:
            return QStringLiteral("multimetro");
        case StandardKind::Probe:
            return QStringLiteral("sonda");
        case StandardKind::Calibrator:
            break;
    }
    return QStringLiteral("calibrador");
}

QString StandardKindText(StandardKind kind) {
    switch (kind) {
        case StandardKind::Multimeter:
            return QStringLiteral("Multímetro");
        case StandardKind::Probe:
            return QStringLiteral("Sonda de referência");
        case StandardKind::Calibrator:
            break;
    }
    return QStringLiteral("Calibrador");
}

// Keeps each certificate whose calibration day and validity end both enclose `day`, with both ends
// included. Among those the latest calibration day wins, and because the test is >= a tie goes to
// the one later in the list. Example: certificates covering day 10 to day 40 and day 30 to day 60
// both cover day 35, and the second is returned.
std::optional<StandardCertificate> Standard::ValidOn(const QDate& day) const {
    std::optional<StandardCertificate> found;
    for (const StandardCertificate& c : certificates) {
        if (c.calibratedOn <= day && day <= c.validUntil &&
            (!found || c.calibratedOn >= found->calibratedOn))
            found = c;
    }
    return found;
}

}  // namespace kv480::records
