#include "records/Uncertainty.h"

#include <cmath>
#include <limits>

#include "calibration/Calibration.h"

namespace kv480::records {

namespace {

double Share(double value, double span) {
    return span > 0.0 ? value / span * 100.0 : 0.0;
}

}  // namespace

PointUncertainty EvaluateUncertainty(const UncertaintyBudget& b) {
    const double rectangular = 2.0 * std::sqrt(3.0);
    PointUncertainty u;
    u.reference = b.referenceK > 0.0 ? Share(b.referenceU / b.referenceK, b.rangeWidth) : 0.0;
    u.meter = b.meterK > 0.0 ? Share(b.meterU / b.meterK, b.outputSpan) : 0.0;
    u.resolution = Share(b.resolution / rectangular, b.rangeWidth);
    u.stability = Share(b.spread / rectangular, b.rangeWidth);
    u.combined = std::sqrt(u.reference * u.reference + u.meter * u.meter +
                           u.resolution * u.resolution + u.stability * u.stability);
    u.expanded = u.k * u.combined;
    return u;
}

double TestUncertaintyRatio(double tolerance, double expanded) {
    if (expanded <= 0.0)
        return std::numeric_limits<double>::infinity();
    return tolerance / expanded;
}

bool Accepted(DecisionRule rule, double errorPercent, double tolerance, double expanded) {
    if (rule == DecisionRule::SimpleAcceptance)
        return WithinTolerance(errorPercent, tolerance);
    // The band is judged as printed: both figures to the report's decimals, so a difference
    // such as 0.25 - 0.05 is 0.2 and not 0.19999999999999998.
    const double scale = std::pow(10.0, ErrorPercentDecimals);
    const double limit =
        std::round((tolerance - std::round(expanded * scale) / scale) * scale) / scale;
    return limit > 0.0 && WithinTolerance(errorPercent, limit);
}

QString DecisionRuleText(DecisionRule rule) {
    if (rule == DecisionRule::GuardBand) {
        return QStringLiteral(
            "Banda de guarda: o ponto é aprovado quando o erro, em módulo, não passa da "
            "tolerância menos a incerteza expandida do ponto.");
    }
    return QStringLiteral(
        "Aceitação simples: o ponto é aprovado quando o erro, em módulo, não passa da "
        "tolerância; a incerteza é informada e não entra na decisão.");
}

QString DecisionRuleKey(DecisionRule rule) {
    return rule == DecisionRule::GuardBand ? QStringLiteral("banda-de-guarda")
                                           : QStringLiteral("simples");
}

DecisionRule DecisionRuleFromKey(const QString& key, DecisionRule fallback) {
    if (key == QLatin1String("banda-de-guarda"))
        return DecisionRule::GuardBand;
    if (key == QLatin1String("simples"))
        return DecisionRule::SimpleAcceptance;
    return fallback;
}

QString UncertaintyMethodText() {
    return QStringLiteral(
        "Incerteza avaliada conforme o GUM: incertezas-padrão do padrão de referência e do "
        "multímetro (U/k dos certificados), da resolução da leitura e da estabilidade do ponto "
        "(distribuições retangulares), combinadas pela raiz da soma dos quadrados e expandidas "
        "com k = 2 (cerca de 95 %).");
}

}  // namespace kv480::records
