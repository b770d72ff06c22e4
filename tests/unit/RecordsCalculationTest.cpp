// Due dates and measurement uncertainty of the calibration records, against dates and
// figures worked out by hand.

#include <QtTest>
#include <cmath>

#include "records/Schedule.h"
#include "records/Uncertainty.h"

using namespace kv480::records;

class RecordsCalculationTest : public QObject {
    Q_OBJECT

private slots:
    // NextDue adds whole months and stops at the last day of the target month. 31 Jan plus 1 gives
    // 29 Feb in 2024 but 28 Feb in 2023, and 29 Feb 2024 plus 12 gives 28 Feb 2025, while plus 48
    // lands on 29 Feb 2028.
    void dueDateAddsTheIntervalToTheLastPass_data() {
        QTest::addColumn<QDate>("lastPass");
        QTest::addColumn<int>("months");
        QTest::addColumn<QDate>("due");
        QTest::newRow("plain") << QDate(2025, 3, 14) << 12 << QDate(2026, 3, 14);
        QTest::newRow("31 Jan + 1, leap year") << QDate(2024, 1, 31) << 1 << QDate(2024, 2, 29);
        QTest::newRow("31 Jan + 1, common year") << QDate(2023, 1, 31) << 1 << QDate(2023, 2, 28);
        QTest::newRow("29 Feb + 12") << QDate(2024, 2, 29) << 12 << QDate(2025, 2, 28);
        QTest::newRow("29 Feb + 48") << QDate(2024, 2, 29) << 48 << QDate(2028, 2, 29);
        QTest::newRow("31 Aug + 6 into a leap February")
            << QDate(2023, 8, 31) << 6 << QDate(2024, 2, 29);
        QTest::newRow("31 Mar + 1") << QDate(2025, 3, 31) << 1 << QDate(2025, 4, 30);
        QTest::newRow("30 Nov + 3 over the year end")
            << QDate(2025, 11, 30) << 3 << QDate(2026, 2, 28);
        QTest::newRow("31 Dec + 120") << QDate(2025, 12, 31) << 120 << QDate(2035, 12, 31);
    }
    void dueDateAddsTheIntervalToTheLastPass() {
        QFETCH(QDate, lastPass);
        QFETCH(int, months);
        QFETCH(QDate, due);
        QCOMPARE(NextDue(lastPass, months), due);
    }

    // StatusOn compares against 13/12/2026. A due date before today, even earlier in the same
    // month, is overdue; today up to the month's end is this month; any day of January 2027 is
    // next month; from February on, only All matches. A missing date has its own text but matches
    // the same filters as overdue.
    void dueStatusAndFilters_data() {
        QTest::addColumn<QDate>("due");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("filters");  // DueFilter values it matches
        const QList<int> overdue{int(DueFilter::All), int(DueFilter::Overdue)};
        const QList<int> thisMonth{int(DueFilter::All), int(DueFilter::ThisMonth)};
        const QList<int> nextMonth{int(DueFilter::All), int(DueFilter::NextMonth)};
        const QList<int> later{int(DueFilter::All)};
        // Today is 13/12/2026.
        QTest::newRow("never") << QDate() << "Sem calibração aprovada" << overdue;
        QTest::newRow("yesterday") << QDate(2026, 12, 12) << "Vencido" << overdue;
        QTest::newRow("first of this month") << QDate(2026, 12, 1) << "Vencido" << overdue;
        QTest::newRow("today") << QDate(2026, 12, 13) << "Vence este mês" << thisMonth;
        QTest::newRow("end of month") << QDate(2026, 12, 31) << "Vence este mês" << thisMonth;
        QTest::newRow("first of next") << QDate(2027, 1, 1) << "Vence no próximo mês" << nextMonth;
        QTest::newRow("end of next") << QDate(2027, 1, 31) << "Vence no próximo mês" << nextMonth;
        QTest::newRow("later") << QDate(2027, 2, 1) << "Em dia" << later;
    }
    void dueStatusAndFilters() {
        QFETCH(QDate, due);
        QFETCH(QString, text);
        QFETCH(QList<int>, filters);
        // An invalid QDate in the row becomes an empty optional, the case of no approved
        // calibration.
        const std::optional<QDate> date = due.isValid() ? std::optional<QDate>(due) : std::nullopt;
        const DueStatus status = StatusOn(date, QDate(2026, 12, 13));
        QCOMPARE(DueStatusText(status), text);
        for (DueFilter f :
             {DueFilter::All, DueFilter::Overdue, DueFilter::ThisMonth, DueFilter::NextMonth})
            QCOMPARE(Matches(f, status), filters.contains(int(f)));
    }

    // Each figure is a percent of span. Reference is U/k against rangeWidth and meter is U/k
    // against outputSpan. Resolution and spread are divided by 2√3 and taken against rangeWidth.
    // Combined is the root sum of squares, and expanded is twice that.
    void uncertaintyIsTheRootSumOfSquaresExpandedWithTwo_data() {
        QTest::addColumn<double>("referenceU");
        QTest::addColumn<double>("referenceK");
        QTest::addColumn<double>("meterU");
        QTest::addColumn<double>("meterK");
        QTest::addColumn<double>("resolution");
        QTest::addColumn<double>("spread");
        QTest::addColumn<double>("rangeWidth");
        QTest::addColumn<double>("outputSpan");
        QTest::addColumn<QList<double>>("expected");  // reference, meter, resolution, stability,
                                                      // combined, expanded; % of span
        // 0,1/2 of 100 °C = 0,05 %; 0,002/2 of 16 mA = 0,00625 %; 0,1/(2√3) = 0,0288675 %;
        // 0,05/(2√3) = 0,0144338 %; √(0,0025 + 0,0000391 + 0,0008333 + 0,0002083) = 0,0598392.
        QTest::newRow("all four") << 0.1 << 2.0 << 0.002 << 2.0 << 0.1 << 0.05 << 100.0 << 16.0
                                  << QList<double>{0.05,         0.00625,      0.0288675135,
                                                   0.0144337567, 0.0598391942, 0.1196783885};
        QTest::newRow("standard alone") << 0.3 << 2.0 << 0.0 << 2.0 << 0.0 << 0.0 << 200.0 << 16.0
                                        << QList<double>{0.075, 0.0, 0.0, 0.0, 0.075, 0.15};
        // 0,2/2 of 500 = 0,02 %; 0,004/2 of 10 V = 0,02 %; 0,1/(2√3)/5 = 0,0057735 %;
        // 0,2/(2√3)/5 = 0,0115470 %.
        QTest::newRow("0-10 V, 500 °C")
            << 0.2 << 2.0 << 0.004 << 2.0 << 0.1 << 0.2 << 500.0 << 10.0
            << QList<double>{0.02, 0.02, 0.0057735027, 0.0115470054, 0.0310912635, 0.0621825270};
        // The standard's own k of 2.5 divides its U: 0.5/2.5 = 0.2 of 1000 gives 0.02 %, yet the k
        // reported stays 2.0.
        QTest::newRow("standard with k = 2,5")
            << 0.5 << 2.5 << 0.01 << 2.0 << 1.0 << 0.0 << 1000.0 << 16.0
            << QList<double>{0.02, 0.03125, 0.0288675135, 0.0, 0.0470095292, 0.0940190584};
        QTest::newRow("nothing uncertain") << 0.0 << 2.0 << 0.0 << 2.0 << 0.0 << 0.0 << 100.0
                                           << 16.0 << QList<double>{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    }
    void uncertaintyIsTheRootSumOfSquaresExpandedWithTwo() {
        UncertaintyBudget b;
        QFETCH(double, referenceU);
        QFETCH(double, referenceK);
        QFETCH(double, meterU);
        QFETCH(double, meterK);
        QFETCH(double, resolution);
        QFETCH(double, spread);
        QFETCH(double, rangeWidth);
        QFETCH(double, outputSpan);
        QFETCH(QList<double>, expected);
        b = {referenceU, referenceK, meterU, meterK, resolution, spread, rangeWidth, outputSpan};
        const PointUncertainty u = EvaluateUncertainty(b);
        const QList<double> got{u.reference, u.meter,    u.resolution,
                                u.stability, u.combined, u.expanded};
        // Figures come from square roots, so they are compared within 1e-9. A failure names the
        // index and both values to 12 digits.
        for (qsizetype i = 0; i < got.size(); ++i) {
            if (std::abs(got[i] - expected[i]) > 1e-9)
                QFAIL(qPrintable(QStringLiteral("figure %1: %2, expected %3")
                                     .arg(i)
                                     .arg(got[i], 0, 'g', 12)
                                     .arg(expected[i], 0, 'g', 12)));
        }
        // The coverage factor is 2.0 in every row, whatever referenceK and meterK are.
        QCOMPARE(u.k, 2.0);
    }

    // The ratio is tolerance over expanded: 0.25/0.125 = 2, and 0.25 over the expanded figure of
    // "all four" is about 2.0889. An expanded of 0 gives infinity rather than an error.
    void testUncertaintyRatio() {
        QCOMPARE(TestUncertaintyRatio(0.25, 0.125), 2.0);
        QVERIFY(std::abs(TestUncertaintyRatio(0.25, 0.1196783885) - 2.0889) < 1e-4);
        QVERIFY(std::isinf(TestUncertaintyRatio(0.25, 0.0)));
    }

    // Simple acceptance accepts |error| up to the tolerance, including exactly -0.25. Guard band
    // lowers the limit to tolerance minus expanded, so 0.25 and 0.1 give 0.15: 0.14 passes and 0.2
    // fails. When expanded equals the tolerance nothing is accepted, not even an error of 0.
    void decisionRules_data() {
        QTest::addColumn<int>("rule");
        QTest::addColumn<double>("error");
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<double>("expanded");
        QTest::addColumn<bool>("accepted");
        const int simple = int(DecisionRule::SimpleAcceptance);
        const int guard = int(DecisionRule::GuardBand);
        QTest::newRow("simple, inside") << simple << 0.2 << 0.25 << 0.1 << true;
        QTest::newRow("simple, on the tolerance") << simple << -0.25 << 0.25 << 0.1 << true;
        QTest::newRow("simple, beyond") << simple << 0.2505 << 0.25 << 0.0 << false;
        QTest::newRow("guard, inside the band") << guard << 0.14 << 0.25 << 0.1 << true;
        // 0,25 - 0,05 is 0,2 as printed, not 0,19999999999999998.
        QTest::newRow("guard, on the band") << guard << -0.2 << 0.25 << 0.05 << true;
        QTest::newRow("guard, between band and tolerance") << guard << 0.2 << 0.25 << 0.1 << false;
        QTest::newRow("guard as wide as the tolerance") << guard << 0.0 << 0.25 << 0.25 << false;
    }
    void decisionRules() {
        QFETCH(int, rule);
        QFETCH(double, error);
        QFETCH(double, tolerance);
        QFETCH(double, expanded);
        QFETCH(bool, accepted);
        // The rule goes through the data table as an int and is cast back to DecisionRule here.
        QCOMPARE(Accepted(DecisionRule(rule), error, tolerance, expanded), accepted);
    }
};

QTEST_GUILESS_MAIN(RecordsCalculationTest)
#include "RecordsCalculationTest.moc"
