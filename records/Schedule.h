#pragma once

#include <QDate>
#include <QString>
#include <optional>

namespace kv480::records {

/// Calibration intervals are whole months, from 1 to this.
inline constexpr int MaxIntervalMonths = 120;

/// When the next calibration is due: the last passing calibration plus the interval. A day
/// the target month does not have becomes its last day (31/01 + 1 month = 28/02, or 29/02 in
/// a leap year; 29/02 + 12 months = 28/02).
QDate NextDue(const QDate& lastPass, int intervalMonths);

enum class DueStatus {
    Never,      ///< no passing calibration yet: due now
    Overdue,    ///< the due date has passed
    ThisMonth,  ///< due from today to the end of this month
    NextMonth,  ///< due next month
    Current,    ///< due later
};

/// Where `due` stands on `today`; no date is `Never`.
DueStatus StatusOn(const std::optional<QDate>& due, const QDate& today);

/// "Sem calibração aprovada", "Vencido", "Vence este mês", "Vence no próximo mês", "Em dia".
QString DueStatusText(DueStatus status);

/// The window's filters: everything, "Vencidos", "Vencem este mês", "Vencem no próximo mês".
enum class DueFilter { All, Overdue, ThisMonth, NextMonth };
/// Overdue counts an instrument never calibrated with a pass.
bool Matches(DueFilter filter, DueStatus status);

}  // namespace kv480::records
