#pragma once

#include <QString>

namespace kv480::records {

/// How a point is judged against its tolerance, chosen in the procedure.
enum class DecisionRule {
    SimpleAcceptance,  ///< passes when |error| ≤ tolerance
    GuardBand,         ///< passes when |error| ≤ tolerance − expanded uncertainty
};

/// What a point's uncertainty is made of. Temperatures in °C, the output in its unit (mA
/// or V); each enters as a share of its own span.
struct UncertaintyBudget {
    double referenceU = 0.0;  ///< expanded uncertainty of the temperature standard, °C
    double referenceK = 2.0;
    double meterU = 0.0;  ///< expanded uncertainty of the meter on the output
    double meterK = 2.0;
    double resolution = 0.0;    ///< smallest step of the transmitter's reading, °C
    double spread = 0.0;        ///< largest minus smallest reading while the point settled, °C
    double rangeWidth = 100.0;  ///< °C
    double outputSpan = 16.0;   ///< mA or V
};

/// A point's uncertainty, every figure in % of the span.
struct PointUncertainty {
    double reference = 0.0;   ///< U/k of the standard
    double meter = 0.0;       ///< U/k of the meter
    double resolution = 0.0;  ///< resolution/(2√3): a rectangular half-width of r/2
    double stability = 0.0;   ///< spread/(2√3): a rectangular half-width of spread/2
    double combined = 0.0;    ///< root sum of squares of the four
    double k = 2.0;
    double expanded = 0.0;  ///< k × combined
};

/// Evaluates the budget as the GUM does: standard uncertainties combined by root sum of
/// squares and expanded with k = 2.
PointUncertainty EvaluateUncertainty(const UncertaintyBudget& budget);

/// The test uncertainty ratio: tolerance / expanded uncertainty; infinite when nothing is
/// uncertain.
double TestUncertaintyRatio(double tolerance, double expanded);

/// Whether an error within ± `tolerance` (both in % of the span) is accepted under `rule`.
/// A guard band as wide as the tolerance accepts nothing.
bool Accepted(DecisionRule rule, double errorPercent, double tolerance, double expanded);

/// The rule as the certificate states it.
QString DecisionRuleText(DecisionRule rule);
/// "simples" / "banda-de-guarda", as the procedure stores it.
QString DecisionRuleKey(DecisionRule rule);
/// Reads a stored key; `fallback` for anything else.
DecisionRule DecisionRuleFromKey(const QString& key, DecisionRule fallback);

/// How the uncertainty was evaluated, for the certificate.
QString UncertaintyMethodText();

}  // namespace kv480::records
