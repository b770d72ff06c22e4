#include "records/Schedule.h"

namespace kv480::records {

QDate NextDue(const QDate& lastPass, int intervalMonths) {
    // QDate::addMonths keeps the day when the month has it and takes the month's last day
    // otherwise, which is the rule.
    return lastPass.addMonths(intervalMonths);
}

DueStatus StatusOn(const std::optional<QDate>& due, const QDate& today) {
    if (!due || !due->isValid())
        return DueStatus::Never;
    if (*due < today)
        return DueStatus::Overdue;
    const QDate thisMonth(today.year(), today.month(), 1);
    const QDate nextMonth = thisMonth.addMonths(1);
    if (*due < nextMonth)
        return DueStatus::ThisMonth;
    if (*due < nextMonth.addMonths(1))
        return DueStatus::NextMonth;
    return DueStatus::Current;
}

QString DueStatusText(DueStatus status) {
    switch (status) {
        case DueStatus::Never:
            return QStringLiteral("Sem calibração aprovada");
        case DueStatus::Overdue:
            return QStringLiteral("Vencido");
        case DueStatus::ThisMonth:
            return QStringLiteral("Vence este mês");
        case DueStatus::NextMonth:
            return QStringLiteral("Vence no próximo mês");
        case DueStatus::Current:
            break;
    }
    return QStringLiteral("Em dia");
}

bool Matches(DueFilter filter, DueStatus status) {
    switch (filter) {
        case DueFilter::Overdue:
            return status == DueStatus::Overdue || status == DueStatus::Never;
        case DueFilter::ThisMonth:
            return status == DueStatus::ThisMonth;
        case DueFilter::NextMonth:
            return status == DueStatus::NextMonth;
        case DueFilter::All:
            break;
    }
    return true;
}

}  // namespace kv480::records
