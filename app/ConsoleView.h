#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include "files/RunLog.h"

namespace kv480 {

/// `MainFormConsole`: the lines of a `RunLog`, read-only, one row per line in its colour.
///
/// Only the rows on screen are ever read, measured or drawn, so a line costs the same at the
/// first row and at the five-millionth (an item view lays out every row again whenever rows
/// are added). Lines written during one pass of the event loop are shown together at its
/// end. Rows are selected as in a text pane, one run of rows with the mouse or with
/// Shift and the arrow keys, and copied with Ctrl+C or "Copiar".
class ConsoleView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ConsoleView(const RunLog& log, QWidget* parent = nullptr);

    /// Rows on screen so far.
    qsizetype ShownRows() const { return shown_; }
    /// Shows the lines written since the last call; the event loop calls it once a pass.
    void Publish();
    /// The row at `pos` of the viewport, -1 below the last row.
    qsizetype RowAt(const QPoint& pos) const;
    /// The first row in view.
    qsizetype FirstVisibleRow() const;

    /// Selects rows `from` to `to`, in either order; -1 for both clears the selection.
    void SelectRows(qsizetype from, qsizetype to);
    bool HasSelection() const { return anchor_ >= 0; }
    qsizetype SelectionStart() const { return std::min(anchor_, cursor_); }
    qsizetype SelectionEnd() const { return std::max(anchor_, cursor_); }
    /// The selected rows' text, one line each.
    QString SelectedText() const;
    /// Copies the selected rows to the clipboard.
    void CopySelection() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int RowHeight() const;
    /// Rows that fit whole in the viewport (at least one).
    int PageRows() const;
    void UpdateScrollBars();
    void MeasureWidest();
    void ScrollToRow(qsizetype row);
    qsizetype ClampedRowAt(int y) const;

    const RunLog& log_;
    qsizetype shown_ = 0;
    bool pending_ = false;
    qsizetype anchor_ = -1;
    qsizetype cursor_ = -1;
    // The longest row by bytes stands for the widest; only it is ever measured.
    qsizetype widestRow_ = -1;
    qsizetype widestBytes_ = 0;
    int contentWidth_ = 0;
};

}  // namespace kv480
