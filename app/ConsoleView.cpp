/*
 * Draws a RunLog as a read-only list of coloured rows and reads, measures and paints only the rows
 * in view. The vertical scroll bar's value is the index of the first visible row. shown_ counts
 * the rows published so far, and RowsAppended signals are merged through pending_ into one Publish
 * per event-loop pass. The horizontal extent comes from the single row that is longest in bytes,
 * measured only when that row changes. The selection is the anchor_/cursor_ pair of row indices,
 * set by the mouse or by Shift with navigation keys and copied by the "Copiar" action or Ctrl+C.
 */
#include "app/ConsoleView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <optional>

namespace kv480 {

namespace {

// Pixels left before the text. It is counted on both sides of the content width.
constexpr int Margin = 3;

// Red is in the low byte, green in the next and blue in the third. For example, 0x0000FF gives red
// 255, green 0, blue 0.
QColor FromTColor(TColor c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

}  // namespace

ConsoleView::ConsoleView(const RunLog& log, QWidget* parent)
    : QAbstractScrollArea(parent), log_(log) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* copy = new QAction(QStringLiteral("Copiar"), this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &ConsoleView::CopySelection);
    addAction(copy);
    // A burst of lines costs one update.
    connect(&log_, &RunLog::RowsAppended, this, [this] {
        // Only the first signal of a pass schedules Publish. Later ones return here until the
        // zero-delay timer has fired and cleared pending_.
        if (pending_)
            return;
        pending_ = true;
        QTimer::singleShot(0, this, &ConsoleView::Publish);
    });
    // Shows the rows the log already holds when the view is built.
    Publish();
}

int ConsoleView::RowHeight() const {
    // Two pixels of spacing between lines.
    return fontMetrics().height() + 2;
}

int ConsoleView::PageRows() const {
    // Whole rows only. For example, a 100 px viewport with 18 px rows gives 5. The floor of one
    // keeps page steps and the scroll range meaningful in a tiny viewport.
    return std::max(1, viewport()->height() / RowHeight());
}

qsizetype ConsoleView::FirstVisibleRow() const {
    // The single step is one row, so the scroll value is a row index.
    return verticalScrollBar()->value();
}

void ConsoleView::Publish() {
    pending_ = false;
    // Capped at INT_MAX because QScrollBar ranges are int.
    const qsizetype total = std::min<qsizetype>(log_.RowCount(), INT_MAX);
    // Nothing new to show. Rows already counted in shown_ are never taken back.
    if (total <= shown_)
        return;
    QScrollBar* bar = verticalScrollBar();
    // The newest line stays in view while the operator is at the bottom.
    const bool atBottom = bar->value() >= bar->maximum();
    const qsizetype widestBefore = widestRow_;
    // Only the new rows are examined, and only by byte length. Pixel measuring is kept for the one
    // winning row.
    for (qsizetype row = shown_; row < total; ++row) {
        const qsizetype bytes = log_.RowBytes(row).size();
        if (bytes > widestBytes_) {
            widestBytes_ = bytes;
            widestRow_ = row;
        }
    }
    shown_ = total;
    // Text is measured only when a new longest row has appeared.
    if (widestRow_ != widestBefore)
        MeasureWidest();
    UpdateScrollBars();
    if (atBottom)
        bar->setValue(bar->maximum());
    viewport()->update();
}

void ConsoleView::MeasureWidest() {
    // widestRow_ is -1 until a row exists, giving a width of 0.
    contentWidth_ =
        widestRow_ < 0 ? 0 : fontMetrics().horizontalAdvance(log_.RowText(widestRow_)) + 2 * Margin;
}

void ConsoleView::UpdateScrollBars() {
    const int page = PageRows();
    QScrollBar* v = verticalScrollBar();
    // The maximum leaves the last row on the bottom line. For example, 100 rows with a 5-row page
    // gives the range 0–95.
    v->setRange(0, int(std::max<qsizetype>(0, shown_ - page)));
    v->setPageStep(page);
    v->setSingleStep(1);
    QScrollBar* h = horizontalScrollBar();
    const int width = viewport()->width();
    // The horizontal range is in pixels, and is 0 when the content fits the viewport.
    h->setRange(0, std::max(0, contentWidth_ - width));
    h->setPageStep(width);
    // One arrow click moves about four average characters.
    h->setSingleStep(fontMetrics().averageCharWidth() * 4);
}

void ConsoleView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    QScrollBar* bar = verticalScrollBar();
    // Same follow-the-end rule as in Publish, since a resize changes PageRows and so the maximum.
    const bool atBottom = bar->value() >= bar->maximum();
    UpdateScrollBars();
    if (atBottom)
        bar->setValue(bar->maximum());
}

void ConsoleView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // A new font changes both the row height and the text width, so both are recomputed.
    if (event->type() == QEvent::FontChange) {
        MeasureWidest();
        UpdateScrollBars();
    }
}

void ConsoleView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const int h = RowHeight();
    // Text starts after the margin and is shifted left by the horizontal scroll.
    const int x = Margin - horizontalScrollBar()->value();
    // At least the viewport width, so the highlight of a selected row spans the whole visible
    // line.
    const int width = std::max(contentWidth_, viewport()->width()) + Margin;
    const qsizetype first = FirstVisibleRow();
    // The +2 covers a partly visible bottom row and rounding. For example, 100 px with 18 px rows
    // gives first+7, cut down to shown_.
    const qsizetype last = std::min(shown_, first + viewport()->height() / h + 2);
    const QRect dirty = event->rect();
    for (qsizetype row = first; row < last; ++row) {
        const QRect line(x, int(row - first) * h, width, h);
        // Rows outside the repainted area are skipped.
        if (!line.intersects(dirty))
            continue;
        const bool selected = HasSelection() && row >= SelectionStart() && row <= SelectionEnd();
        if (selected) {
            // Widened left by Margin so that, with no horizontal scroll, the highlight reaches the
            // viewport's edge.
            painter.fillRect(line.adjusted(-Margin, 0, 0, 0), palette().brush(QPalette::Highlight));
            painter.setPen(palette().color(QPalette::HighlightedText));
        } else {
            painter.setPen(FromTColor(log_.RowColour(row)));
        }
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         log_.RowText(row));
    }
}

qsizetype ConsoleView::RowAt(const QPoint& pos) const {
    if (pos.y() < 0)
        return -1;
    // Rows past the end give -1 below.
    const qsizetype row = FirstVisibleRow() + pos.y() / RowHeight();
    return row < shown_ ? row : -1;
}

qsizetype ConsoleView::ClampedRowAt(int y) const {
    // A y above the viewport means the row just above the first visible one, so dragging upward
    // reaches it. The clamp needs at least one row, and the callers only get here when rows are
    // shown.
    const qsizetype row = FirstVisibleRow() + (y < 0 ? -1 : y / RowHeight());
    return std::clamp<qsizetype>(row, 0, shown_ - 1);
}

void ConsoleView::SelectRows(qsizetype from, qsizetype to) {
    // Any negative end, or an empty log, clears the selection.
    if (from < 0 || to < 0 || shown_ == 0) {
        anchor_ = cursor_ = -1;
    } else {
        // Ends past the last row are pulled back onto it.
        anchor_ = std::min(from, shown_ - 1);
        cursor_ = std::min(to, shown_ - 1);
    }
    viewport()->update();
}

QString ConsoleView::SelectedText() const {
    if (!HasSelection())
        return {};
    QString text;
    // Rows are joined by newlines, with none after the last.
    for (qsizetype row = SelectionStart(); row <= SelectionEnd(); ++row) {
        if (row > SelectionStart())
            text += QLatin1Char('\n');
        text += log_.RowText(row);
    }
    return text;
}

void ConsoleView::CopySelection() const {
    if (HasSelection())
        QApplication::clipboard()->setText(SelectedText());
}

void ConsoleView::ScrollToRow(qsizetype row) {
    QScrollBar* bar = verticalScrollBar();
    // Scrolls as little as needed. A row above the view goes to the top, and a row below goes to
    // the bottom. For example, with a page of 5, value 10 and row 17, the value becomes 13.
    if (row < bar->value()) {
        bar->setValue(int(row));
    } else if (row >= bar->value() + PageRows()) {
        bar->setValue(int(row - PageRows() + 1));
    }
}

void ConsoleView::mousePressEvent(QMouseEvent* event) {
    // Other buttons, or an empty view, keep the default handling.
    if (event->button() != Qt::LeftButton || shown_ == 0) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const qsizetype row = ClampedRowAt(int(event->position().y()));
    // Shift extends from the existing anchor. Without a selection, the click starts a new one-row
    // selection.
    if ((event->modifiers() & Qt::ShiftModifier) && HasSelection()) {
        SelectRows(anchor_, row);
    } else {
        SelectRows(row, row);
    }
}

void ConsoleView::mouseMoveEvent(QMouseEvent* event) {
    // A drag only extends a selection that a press has started.
    if (!(event->buttons() & Qt::LeftButton) || !HasSelection()) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    const qsizetype row = ClampedRowAt(int(event->position().y()));
    // Scrolling first lets a drag beyond the edge keep moving the view one row per move.
    ScrollToRow(row);
    SelectRows(anchor_, row);
}

void ConsoleView::mouseReleaseEvent(QMouseEvent* event) {
    // A left release needs no work, since the selection is already set by press and move.
    if (event->button() != Qt::LeftButton)
        QAbstractScrollArea::mouseReleaseEvent(event);
}

void ConsoleView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectRows(0, shown_ - 1);
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier && shown_ > 0) {
        // Without a selection, Shift+arrow starts from the first visible row.
        const qsizetype from = HasSelection() ? cursor_ : FirstVisibleRow();
        std::optional<qsizetype> to;
        switch (event->key()) {
            case Qt::Key_Up:
                to = from - 1;
                break;
            case Qt::Key_Down:
                to = from + 1;
                break;
            case Qt::Key_PageUp:
                to = from - PageRows();
                break;
            case Qt::Key_PageDown:
                to = from + PageRows();
                break;
            case Qt::Key_Home:
                to = 0;
                break;
            case Qt::Key_End:
                to = shown_ - 1;
                break;
            default:
                break;
        }
        if (to) {
            // Clamped to valid rows. For example, Shift+PageDown near the end stops at the last
            // row.
            const qsizetype row = std::clamp<qsizetype>(*to, 0, shown_ - 1);
            // With no selection, the anchor becomes the starting row.
            SelectRows(HasSelection() ? anchor_ : from, row);
            ScrollToRow(row);
            return;
        }
    }
    // Ctrl+Home and Ctrl+End move the view and leave the selection as it is.
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->key() == Qt::Key_Home) {
            verticalScrollBar()->setValue(0);
            return;
        }
        if (event->key() == Qt::Key_End) {
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

}  // namespace kv480
