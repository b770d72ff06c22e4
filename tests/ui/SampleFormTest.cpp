/*
 * Exercises the samples window TSampleForm as built from the main form's state and chart: a table
 * of stored samples, a four-row summary and a curve. Helpers write samples straight into the store
 * the way reception leaves them and read back table cells, headers, summary cells and curve
 * points. The tests pin the text pictures of temperatures (decimal separator, four integer digits,
 * halves rounded away from zero), numbering from one, the curve's one-decimal values, and the
 * colours taken from the main chart. They also check bottom-scale labels that never overlap, up to
 * a full store of one million samples. Finally they show the window reads the store only when it
 * opens, and that each command opens a fresh modal copy.
 */
#include <qcustomplot.h>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include "support/ChartProbes.h"
#include "support/Fakes.h"
#include "support/WindowProbes.h"
#include "ui/SampleForm.h"
#include "ui/TrendChart.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Stamp is a plain char pointer so test data can be written as brace lists of literals.
struct Sample {
    double temperature;
    const char* stamp;
};

/// Puts samples into the store as the reception would have left them.
void Store(TMainForm& form, std::initializer_list<Sample> samples) {
    // Appends at SampleCount and advances it, so repeated calls accumulate. There is no capacity
    // check, and the output value is a fixed filler that these tests never read.
    TerminalState& s = form.State();
    for (const Sample& sample : samples) {
        s.Store.SampleTemperatures()[s.SampleCount] = sample.temperature;
        s.Store.SampleOutputs()[s.SampleCount] = 2000;
        s.Store.SetSampleStamp(s.SampleCount, QString::fromLatin1(sample.stamp));
        ++s.SampleCount;
    }
}

// Reads the three columns' display text of one table row.
QStringList Row(TSampleForm& table, int row) {
    QStringList cells;
    for (int c = 0; c < 3; ++c)
        cells << table.Model().index(row, c).data().toString();
    return cells;
}

QStringList Headers(TSampleForm& table) {
    QStringList cells;
    for (int c = 0; c < 3; ++c)
        cells << table.Model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return cells;
}

// Summary as four rows of three cells: the header row, then minimum, average and maximum.
QList<QStringList> Resume(TSampleForm& table) {
    QList<QStringList> rows;
    for (int r = 0; r < 4; ++r)
        rows << QStringList{table.ResumeCell(r, 0), table.ResumeCell(r, 1), table.ResumeCell(r, 2)};
    return rows;
}

// Curve points as (key, value) pairs in the order the series holds them.
QList<QPointF> CurvePoints(TSampleForm& table) {
    QList<QPointF> points;
    for (auto it = table.Series1->data()->constBegin(); it != table.Series1->data()->constEnd();
         ++it) {
        points << QPointF(it->key, it->value);
    }
    return points;
}

/// The chart's outer background as drawn.
QColor Corner(TSampleForm& table) {
    // Pixel (1, 1) of a 200x150 render lies outside the plot area, so it shows the outer
    // background.
    return table.Chart1->toPixmap(200, 150).toImage().pixelColor(1, 1);
}

}  // namespace

class SampleFormTest : public QObject {
    Q_OBJECT
private slots:
    // The start-up rows set 500 as minimum and -10 as maximum with empty stamps. An empty stamp
    // shows as two spaces. The rounding row traces -3.25 to -0003,3, 25.25 to 0025,3 and 1234.56
    // to 1234,6.
    void summaryShowsTheStatisticsAsTheyAre_data() {
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("average");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<QString>("minStamp");
        QTest::addColumn<QString>("maxStamp");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QStringList>("stamps");
        QTest::newRow("after start-up, comma")
            << QChar(',') << 500.0 << 0.0 << -10.0 << QString() << QString()
            << QStringList{" 0500,0", " 0000,0", " -0010,0"} << QStringList{"  ", "  "};
        QTest::newRow("after start-up, point")
            << QChar('.') << 500.0 << 0.0 << -10.0 << QString() << QString()
            << QStringList{" 0500.0", " 0000.0", " -0010.0"} << QStringList{"  ", "  "};
        QTest::newRow("after a new log")
            << QChar('.') << 1500.0 << 0.0 << 0.0 << QString() << QString()
            << QStringList{" 1500.0", " 0000.0", " 0000.0"} << QStringList{"  ", "  "};
        QTest::newRow("rounded halves away from zero")
            << QChar(',') << -3.25 << 25.25 << 1234.56 << "14:25:01 05/03/2024"
            << "09:00:00 06/03/2024" << QStringList{" -0003,3", " 0025,3", " 1234,6"}
            << QStringList{"  14:25:01 05/03/2024", "  09:00:00 06/03/2024"};
    }
    // Statistics are set directly, bypassing UpdateStatistics, so the summary must show exactly
    // what the state holds. The average has no instant, so its stamp cell is always the dashes.
    void summaryShowsTheStatisticsAsTheyAre() {
        QFETCH(QChar, separator);
        QFETCH(double, minimum);
        QFETCH(double, average);
        QFETCH(double, maximum);
        QFETCH(QString, minStamp);
        QFETCH(QString, maxStamp);
        QFETCH(QStringList, values);
        QFETCH(QStringList, stamps);
        MainFormFixture f;
        TMainForm& form = f.Create();
        TerminalState& s = form.State();
        s.MinTemperature = minimum;
        s.AverageTemperature = average;
        s.MaxTemperature = maximum;
        s.MinStamp = minStamp;
        s.MaxStamp = maxStamp;
        TSampleForm table(form, form.State(), form.Chart(), &form, separator);
        table.FormShow();
        const QList<QStringList> expected = {
            {"", "Temperatura", "         Instante"},
            {"    Mínima", values[0], stamps[0]},
            {"    Média", values[1], "           ---"},
            {"    Máxima", values[2], stamps[1]},
        };
        QCOMPARE(Resume(table), expected);
    }

    // A fresh fixture has no samples, yet the summary still shows the start-up minimum 500.0 and
    // maximum -10.0.
    void emptyStoreAfterStartUpShowsOnlyTheHeader() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TSampleForm table(form, form.State(), form.Chart(), &form, QChar('.'));
        table.FormShow();
        QCOMPARE(table.Model().rowCount(), 0);
        QCOMPARE(Headers(table), QStringList({"  Amostra", "Temperatura", "         Instante"}));
        QCOMPARE(Resume(table)[1], QStringList({"    Mínima", " 0500.0", "  "}));
        QCOMPARE(Resume(table)[3], QStringList({"    Máxima", " -0010.0", "  "}));
        QVERIFY(CurvePoints(table).isEmpty());
    }

    void oneSampleShowsItsRowStatisticsAndPoint() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        Store(form, {{23.5, "14:25:01 05/03/2024"}});
        // The Store helper never touches statistics, so they are updated here as reception would
        // for a first sample.
        form.State().UpdateStatistics(23.5, QStringLiteral("14:25:01 05/03/2024"), 1);
        TSampleForm table(form, form.State(), form.Chart(), &form, QChar(','));
        table.FormShow();
        QCOMPARE(table.Model().rowCount(), 1);
        // Table cells: the sample number in seven digits, the temperature with three leading
        // spaces (the summary uses one), and the stamp with no padding (the summary prefixes two
        // spaces).
        QCOMPARE(Row(table, 0), QStringList({"    0000001", "   0023,5", "14:25:01 05/03/2024"}));
        const QList<QStringList> expected = {
            {"", "Temperatura", "         Instante"},
            {"    Mínima", " 0023,5", "  14:25:01 05/03/2024"},
            {"    Média", " 0023,5", "           ---"},
            {"    Máxima", " 0023,5", "  14:25:01 05/03/2024"},
        };
        QCOMPARE(Resume(table), expected);
        // The curve counts from key 0 while the table numbers from 1.
        QCOMPARE(CurvePoints(table), QList<QPointF>({QPointF(0, 23.5)}));
    }

    void rowsNumberFromOneAndUseTheTemperaturePicture_data() {
        QTest::addColumn<double>("temperature");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << -10.0 << "   -0010.0";
        QTest::newRow("half up") << 25.25 << "   0025.3";
        QTest::newRow("negative half") << -3.25 << "   -0003.3";
        QTest::newRow("four digits") << 1234.56 << "   1234.6";
        QTest::newRow("zero") << 0.0 << "   0000.0";
    }
    void rowsNumberFromOneAndUseTheTemperaturePicture() {
        QFETCH(double, temperature);
        QFETCH(QString, text);
        MainFormFixture f;
        TMainForm& form = f.Create();
        // Eleven filler samples put the checked one at row index 11, which must read 0000012.
        Store(form, {{1.0, "a"},
                     {2.0, "b"},
                     {3.0, "c"},
                     {4.0, "d"},
                     {5.0, "e"},
                     {6.0, "f"},
                     {7.0, "g"},
                     {8.0, "h"},
                     {9.0, "i"},
                     {10.0, "j"},
                     {11.0, "k"},
                     {temperature, "12:00:00 01/01/2024"}});
        TSampleForm table(form, form.State(), form.Chart(), &form, QChar('.'));
        table.FormShow();
        QCOMPARE(table.Model().rowCount(), 12);
        QCOMPARE(Row(table, 11), QStringList({"    0000012", text, "12:00:00 01/01/2024"}));
        QCOMPARE(Row(table, 0)[0], QStringLiteral("    0000001"));
    }

    void curveShowsTemperaturesToOneDecimalWhateverTheMainCurve() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        // Expected curve values: 21.04 to 21.0, 21.16 to 21.2, 0.25 to 0.2 and -0.35 to -0.4.
        Store(form, {{21.04, "x"}, {21.16, "y"}, {0.25, "z"}, {-0.35, "w"}});
        // The main chart shows something else entirely.
        form.Chart().Series1()->data()->clear();
        form.Chart().Series1()->addData(0, 50.0);
        TSampleForm table(form, form.State(), form.Chart(), &form);
        table.FormShow();
        QCOMPARE(CurvePoints(table), QList<QPointF>({{0, 21.0}, {1, 21.2}, {2, 0.2}, {3, -0.4}}));
        QCOMPARE(table.Chart1->xAxis->label(), QStringLiteral("Amostras"));
        QCOMPARE(table.Chart1->yAxis->label(), QStringLiteral("Temperatura [°C]"));
    }

    // The background and line colour follow the main chart when the window is built, but the line
    // width stays 1 even after the main chart is set to 7.
    void coloursComeFromTheMainChartButNotTheWidth() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TSampleForm plain(form, form.State(), form.Chart(), &form);
        QCOMPARE(Corner(plain), QColor(Qt::white));
        QCOMPARE(plain.Series1->pen().color(), QColor(Qt::red));

        form.Chart().SetLineColor(QColor(0, 0, 255));
        form.Chart().SetBackgroundColor(QColor(255, 255, 0));
        form.Chart().SetLineWidth(7);
        TSampleForm table(form, form.State(), form.Chart(), &form);
        QCOMPARE(Corner(table), QColor(255, 255, 0));
        // The plot area too, as on the main chart.
        QCOMPARE(table.Chart1->axisRect()->backgroundBrush().color(), QColor(255, 255, 0));
        QCOMPARE(table.Series1->pen().color(), QColor(0, 0, 255));
        QCOMPARE(table.Series1->pen().width(), 1);
    }

    void theCurveNumbersWholeSamplesAndReadsOnADarkBackground() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        Store(form, {{21.04, "14:25:01 05/03/2024"},
                     {21.16, "14:25:02 05/03/2024"},
                     {22.0, "14:25:03 05/03/2024"}});
        // With a black background, the titles and scale numbers must still be drawn in white
        // pixels to be counted below.
        form.Chart().SetBackgroundColor(Qt::black);
        TSampleForm table(form, form.State(), form.Chart(), &form);
        table.FormShow();
        const ChartPicture p(*table.Chart1, QSize(300, 300));
        // With three samples, the scale shows only whole sample numbers, with no half steps
        // between them.
        QCOMPARE(QStringList(table.Chart1->xAxis->tickVectorLabels().toList()),
                 (QStringList{"0", "1", "2"}));
        QCOMPARE(p.Corner(), QColor(Qt::black));
        QVERIFY(p.PlotShare(Qt::black) >= 80);
        QVERIFY(p.TextPixels(p.TitleStrip(), Qt::white) > 20);
        QVERIFY(p.TextPixels(p.LeftScale(), Qt::white) > 20);
        QVERIFY(p.TextPixels(p.BottomScale(), Qt::white) > 20);
    }

    // The counts include SampleCapacity, the full store.
    void theCurvesSampleNumbersNeverRunIntoOneAnother_data() {
        QTest::addColumn<quint32>("count");
        QTest::newRow("165 samples") << 165u;
        QTest::newRow("12345 samples") << 12345u;
        QTest::newRow("a full store") << SampleCapacity;
    }
    void theCurvesSampleNumbersNeverRunIntoOneAnother() {
        QFETCH(quint32, count);
        MainFormFixture f;
        TMainForm& form = f.Create(count);
        TerminalState& s = form.State();
        for (quint32 i = 0; i < count; ++i)
            s.Store.SampleTemperatures()[i] = 20.0 + (i % 100) * 0.1;
        s.SampleCount = count;
        TSampleForm table(form, form.State(), form.Chart(), &form, QChar('.'));
        table.show();
        // Waiting for exposure gives the chart its real width. Tick spacing and labels depend on
        // that width, so the replot must come after it.
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        table.Chart1->replot();
        // Where each number of the bottom scale stands: centred on its line, as wide as its
        // digits.
        QCPAxis& axis = *table.Chart1->xAxis;
        // Each label is modelled as a box as wide as its text, centred on its tick's pixel. Height
        // is irrelevant because only horizontal overlap is checked.
        const QFontMetricsF fm(axis.tickLabelFont());
        const QVector<double> ticks = axis.tickVector();
        const QVector<QString> labels = axis.tickVectorLabels();
        QVERIFY2(ticks.size() >= 2, qPrintable(QStringList(labels.toList()).join(' ')));
        QList<QRectF> rects;
        for (qsizetype i = 0; i < ticks.size(); ++i) {
            const double w = fm.horizontalAdvance(labels[i]);
            rects << QRectF(axis.coordToPixel(ticks[i]) - w / 2.0, 0.0, w, fm.height());
        }
        // At least a digit's width between two numbers.
        const double gap = fm.horizontalAdvance(QLatin1Char('0'));
        for (qsizetype i = 0; i + 1 < rects.size(); ++i) {
            QVERIFY2(rects[i].right() + gap <= rects[i + 1].left(),
                     qPrintable(QStringLiteral("%1 at %2..%3, %4 at %5..%6 (chart %7 wide)")
                                    .arg(labels[i])
                                    .arg(rects[i].left())
                                    .arg(rects[i].right())
                                    .arg(labels[i + 1])
                                    .arg(rects[i + 1].left())
                                    .arg(rects[i + 1].right())
                                    .arg(table.Chart1->width())));
        }
        // The last sample's number is reached.
        QVERIFY(ticks.last() + (ticks[1] - ticks[0]) > double(count - 1));
    }

    // The last sample, index 999999, has temperature 20 + (999999 % 100) × 0.1 = 29.9, which shows
    // as 0029.9 and is numbered 1000000.
    void fullStoreEndsWithSampleOneMillion() {
        MainFormFixture f;
        TMainForm& form = f.Create(SampleCapacity);
        TerminalState& s = form.State();
        for (quint32 i = 0; i < SampleCapacity; ++i)
            s.Store.SampleTemperatures()[i] = 20.0 + (i % 100) * 0.1;
        s.Store.SetSampleStamp(SampleCapacity - 1, QStringLiteral("23:59:59 31/12/2024"));
        s.SampleCount = SampleCapacity;
        TSampleForm table(form, form.State(), form.Chart(), &form, QChar('.'));
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        QCOMPARE(table.Model().rowCount(), 1000000);
        QCOMPARE(Row(table, 999999),
                 QStringList({"    1000000", "   0029.9", "23:59:59 31/12/2024"}));
        QCOMPARE(table.Series1->data()->size(), 1000000);

        table.SampleFormTable->scrollToBottom();
        QApplication::processEvents();
        QTableView* view = table.SampleFormTable;
        // A point 5 px in and 3 px above the viewport's bottom edge falls on the last visible row
        // after scrolling.
        const QModelIndex last = view->indexAt(QPoint(5, view->viewport()->height() - 3));
        QCOMPARE(last.row(), 999999);
        QCOMPARE(last.data().toString(), QStringLiteral("    1000000"));
    }

    // Rows are counted when the window opens, so the sample stored afterwards must not appear.
    void laterSamplesDoNotAppearUntilTheNextOpening() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        Store(form, {{20.0, "a"}});
        TSampleForm table(form, form.State(), form.Chart(), &form);
        table.FormShow();
        Store(form, {{21.0, "b"}});
        QCOMPARE(table.Model().rowCount(), 1);
    }

    void windowCarriesItsCaptionsAndHints() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TSampleForm table(form, form.State(), form.Chart(), &form);
        QCOMPARE(table.windowTitle(), QStringLiteral("Tabela de Amostras"));
        QVERIFY(table.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(table.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(
            table.SampleFormTable->toolTip(),
            QStringLiteral("Tabela de amostras contendo o valor e o instante de cada amostra."));
        QCOMPARE(table.SampleFormResumeTable->toolTip(), QStringLiteral("Resumo das amostras."));
        QCOMPARE(table.Chart1->toolTip(), QStringLiteral("Resumo do gráfico da amostragem."));
        QCOMPARE(table.SampleFormCloseGroupBox->text(), QStringLiteral("Fechar"));
        QCOMPARE(table.SampleFormCloseGroupBox->toolTip(), QStringLiteral("Fechar."));
        QStringList boxes;
        for (QGroupBox* g : table.findChildren<QGroupBox*>())
            boxes << g->title();
        boxes.sort();
        // Two group boxes carry the same title, so the sorted list holds "Amostras" twice.
        QCOMPARE(boxes, QStringList({"Amostras", "Amostras", "Curva", "Resumo"}));
        QCOMPARE(table.SampleFormTable->verticalHeader()->defaultSectionSize(), 24);
        QCOMPARE(table.SampleFormTable->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // Only minimum widths are checked, so wider columns still pass.
        const int widths[3] = {64, 77, 111};
        for (int c = 0; c < 3; ++c)
            QVERIFY(table.SampleFormTable->columnWidth(c) >= widths[c]);
        QCOMPARE(table.SampleFormResumeTable->rowCount(), 4);
        QCOMPARE(table.SampleFormResumeTable->columnCount(), 3);
        QCOMPARE(table.Chart1->cursor().shape(), Qt::CrossCursor);
        QVERIFY(!table.Chart1->legend->visible());
    }

    // WhileModal runs the first lambda, which opens the modal window, and the second while that
    // window is showing. The global SampleForm must point at the open window and be null again
    // after closing, with no TSampleForm child left on the form.
    void commandsOpenAFreshModalTableEachTime() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        Store(form, {{20.0, "10:00:00 01/01/2024"}});
        TSampleForm* first = nullptr;
        QVERIFY(WhileModal<TSampleForm>([&] { form.AmostrasMenuClick(); },
                                        [&](TSampleForm& table) {
                                            first = &table;
                                            QCOMPARE(SampleForm, &table);
                                            QVERIFY(table.isModal());
                                            QCOMPARE(table.parentWidget(), &form);
                                            QCOMPARE(table.Model().rowCount(), 1);
                                            QTest::mouseClick(table.SampleFormCloseGroupBox,
                                                              Qt::LeftButton);
                                            QVERIFY(!table.isVisible());
                                        }));
        QVERIFY(first);
        QCOMPARE(SampleForm, nullptr);
        QVERIFY(form.findChildren<TSampleForm*>().isEmpty());

        // The second opening, this time through the button, must be a new window that sees both
        // stored samples.
        Store(form, {{21.0, "10:00:01 01/01/2024"}});
        QVERIFY(WhileModal<TSampleForm>([&] { form.MainFormSamplesButton->click(); },
                                        [&](TSampleForm& table) {
                                            QCOMPARE(table.Model().rowCount(), 2);
                                            QCOMPARE(Row(table, 1)[2],
                                                     QStringLiteral("10:00:01 01/01/2024"));
                                        }));
        // Opening and closing the window leaves the sample count alone and shows no message.
        QCOMPARE(form.State().SampleCount, 2u);
        QVERIFY(f.prompter.messages.isEmpty());
    }
};

QTEST_MAIN(SampleFormTest)
#include "SampleFormTest.moc"
