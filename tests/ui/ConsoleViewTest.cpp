/*
 * Drives a ConsoleView over a RunLog through Qt Test and checks what the operator sees and copies.
 * Lines written to the log show only after the event loop runs, each painted in its own colour.
 * The view follows the newest line only while its scroll bar sits at the maximum. Rows can be
 * selected by click, shift-click, drag or keys and copied with Ctrl+C, and a wide line can be
 * scrolled to sideways. The Console helper finds rows by pixel, assuming every row is the font
 * height plus 2 pixels tall.
 */
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QSet>
#include <QTest>

#include "app/ConsoleView.h"
#include "files/RunLog.h"

using namespace kv480;

namespace {

// Every WriteLog gets this one stamp, so every row's text starts with exactly Prefix below.
const QDateTime T0(QDate(2024, 3, 5), QTime(14, 25, 7));

/// A console on screen, 400 by 175 pixels, over a run log without a file.
struct Console {
    Console() : view(log) {
        view.resize(400, 175);
        view.show();
        // Lets the show and the first layout finish before any line is written, so row positions
        // and scroll ranges are real.
        QApplication::processEvents();
    }
    void Write(const QString& text, TColor colour = clBlack) { log.WriteLog(text, colour, T0); }
    void WriteNumbered(int count) {
        for (int i = 0; i < count; ++i)
            Write(QStringLiteral("linha %1").arg(i));
    }
    /// The colours painted in the band of visible row `row`.
    QSet<QRgb> ColoursOfRow(qsizetype row) {
        const QImage image = view.viewport()->grab().toImage();
        // Rows are taken as font height plus 2 pixels. For example, with a font height of 13, row
        // 3 with row 0 at the top starts at y = 3 * 15 = 45. Only the first 13 pixels of that band
        // are sampled, which leaves out the 2-pixel gap under the text.
        const int top = int(row - view.FirstVisibleRow()) * (view.fontMetrics().height() + 2);
        QSet<QRgb> colours;
        for (int y = top; y < top + view.fontMetrics().height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                colours.insert(image.pixelColor(x, y).rgb());
        }
        return colours;
    }
    QPoint PointOfRow(qsizetype row) const {
        const int h = view.fontMetrics().height() + 2;
        // Gives the vertical middle of the row's band, at x = 20, a point inside the row's text
        // area.
        return {20, int(row - view.FirstVisibleRow()) * h + h / 2};
    }
    // Declared before view so the log is built first; the view's constructor takes it by reference
    // in the initializer list.
    RunLog log{QString()};
    ConsoleView view;
};

const QString Prefix = QStringLiteral("05/03/2024 - 14:25:07: ");

}  // namespace

class ConsoleViewTest : public QObject {
    Q_OBJECT
private slots:
    void linesAppearAfterTheirBurstInTheirOwnColours() {
        Console c;
        c.Write(QStringLiteral("Informação"), clBlack);
        c.Write(QStringLiteral("Erro: falhou"), clRed);
        c.Write(QStringLiteral("Temperatura do Sensor: 0025.5 °C"), clBlue);
        // The burst is shown together once the event loop comes round.
        QCOMPARE(c.view.ShownRows(), 0);
        // The three writes above stay unshown until this call, when all of them appear at once.
        QApplication::processEvents();
        QCOMPARE(c.view.ShownRows(), 3);
        // Each row must hold its own colour and not its neighbour's, so the colours are not merged
        // across rows.
        QVERIFY(c.ColoursOfRow(0).contains(qRgb(0, 0, 0)));
        QVERIFY(!c.ColoursOfRow(0).contains(qRgb(255, 0, 0)));
        QVERIFY(c.ColoursOfRow(1).contains(qRgb(255, 0, 0)));
        QVERIFY(!c.ColoursOfRow(1).contains(qRgb(0, 0, 0)));
        QVERIFY(c.ColoursOfRow(2).contains(qRgb(0, 0, 255)));
        QVERIFY(!c.ColoursOfRow(2).contains(qRgb(255, 0, 0)));
        // Below the last line the paper stays white.
        QCOMPARE(c.ColoursOfRow(4), QSet<QRgb>{qRgb(255, 255, 255)});
    }

    void theNewestLineStaysInViewOnlyWhileTheOperatorIsAtTheBottom() {
        Console c;
        c.WriteNumbered(100);
        QApplication::processEvents();
        QScrollBar* bar = c.view.verticalScrollBar();
        // After 100 lines in a 175-pixel view, the bar is at its bottom, and the first visible row
        // plus the page step reaches exactly the last row.
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(c.view.FirstVisibleRow() + bar->pageStep(), 100);
        c.WriteNumbered(5);
        QApplication::processEvents();
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(c.view.FirstVisibleRow() + bar->pageStep(), 105);

        // Scrolled up to read, the operator is not pulled away by new lines.
        bar->setValue(10);
        // The bar is no longer at its maximum, so these five lines must not move the first visible
        // row away from 10.
        c.WriteNumbered(5);
        QApplication::processEvents();
        QCOMPARE(c.view.ShownRows(), 110);
        QCOMPARE(c.view.FirstVisibleRow(), 10);
        // The top pixel of the viewport still maps to row 10, which confirms that the painting did
        // not scroll either.
        QCOMPARE(c.view.RowAt(QPoint(5, 1)), 10);
    }

    void selectedRowsAreCopiedAsTheyRead() {
        Console c;
        c.Write(QStringLiteral("primeira"));
        c.Write(QStringLiteral("Saída ajustada."), clRed);
        c.Write(QStringLiteral("terceira"), clBlue);
        c.Write(QStringLiteral("quarta"));
        QApplication::processEvents();

        // A plain click anchors the selection at row 1, and the shift-click extends it to row 2.
        // Ctrl+C then copies both rows with their stamps, joined by newlines with none at the end.
        QTest::mouseClick(c.view.viewport(), Qt::LeftButton, {}, c.PointOfRow(1));
        QTest::mouseClick(c.view.viewport(), Qt::LeftButton, Qt::ShiftModifier, c.PointOfRow(2));
        QTest::keyClick(&c.view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 Prefix + "Saída ajustada.\n" + Prefix + "terceira");
        // The selection is painted in the highlight, not in the lines' own colours.
        QVERIFY(c.ColoursOfRow(1).contains(c.view.palette().color(QPalette::Highlight).rgb()));
        // The red text of row 1 must not show through the highlight.
        QVERIFY(!c.ColoursOfRow(1).contains(qRgb(255, 0, 0)));

        // Shift+Down moves the selection end from row 2 to row 3 and keeps the anchor at row 1.
        QTest::keyClick(&c.view, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(&c.view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 Prefix + "Saída ajustada.\n" + Prefix + "terceira\n" + Prefix + "quarta");

        // Ctrl+A selects all four rows. Since there is no trailing newline, splitting the text
        // gives exactly 4 parts.
        QTest::keyClick(&c.view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&c.view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text().split('\n').size(), 4);
        QVERIFY(QApplication::clipboard()->text().startsWith(Prefix + "primeira\n"));
    }

    void draggingSelectsEveryRowPassed() {
        Console c;
        c.WriteNumbered(6);
        QApplication::processEvents();
        // Press at row 4, then move upwards to row 2 with the left button held. The view must
        // still report the selection as start 2 and end 4.
        QTest::mousePress(c.view.viewport(), Qt::LeftButton, {}, c.PointOfRow(4));
        // The move event is built by hand with LeftButton among the held buttons, so that the view
        // sees a drag and not a hover.
        QMouseEvent move(QEvent::MouseMove, c.PointOfRow(2),
                         c.view.viewport()->mapToGlobal(c.PointOfRow(2)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(c.view.viewport(), &move);
        QTest::mouseRelease(c.view.viewport(), Qt::LeftButton, {}, c.PointOfRow(2));
        QCOMPARE(c.view.SelectionStart(), 2);
        QCOMPARE(c.view.SelectionEnd(), 4);
        QCOMPARE(c.view.SelectedText(),
                 Prefix + "linha 2\n" + Prefix + "linha 3\n" + Prefix + "linha 4");
    }

    void nothingSelectedCopiesNothing() {
        Console c;
        c.WriteNumbered(3);
        QApplication::processEvents();
        // The clipboard is seeded first, so finding it unchanged proves that Ctrl+C with no
        // selection wrote nothing.
        QApplication::clipboard()->setText(QStringLiteral("antes"));
        QTest::keyClick(&c.view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("antes"));
        QVERIFY(!c.view.HasSelection());
    }

    void aLineWiderThanTheConsoleCanBeScrolledTo() {
        Console c;
        c.Write(QStringLiteral("curta"));
        QApplication::processEvents();
        // A short line fits in the viewport, so there is no horizontal range yet.
        QCOMPARE(c.view.horizontalScrollBar()->maximum(), 0);
        const QString wide = QStringLiteral("Erro: ") + QString(200, QLatin1Char('x')) + "fim";
        c.Write(wide, clRed);
        QApplication::processEvents();
        QScrollBar* h = c.view.horizontalScrollBar();
        QVERIFY(h->maximum() > 0);
        // At the far right the end of the wide line is on screen.
        h->setValue(h->maximum());
        // Gives where the wide row's text ends in viewport coordinates: its advance plus 3 pixels,
        // minus the horizontal scroll.
        const int textRight =
            c.view.fontMetrics().horizontalAdvance(Prefix + wide) + 3 - h->value();
        QVERIFY2(textRight <= c.view.viewport()->width(), qPrintable(QString::number(textRight)));
        // Row 1 is the wide red line, and some of its red must still be visible at the far right.
        QVERIFY(c.ColoursOfRow(1).contains(qRgb(255, 0, 0)));
    }
};

// Builds the QApplication the widgets need and runs each private slot in turn.
QTEST_MAIN(ConsoleViewTest)
#include "ConsoleViewTest.moc"
