#pragma once

#include <QAbstractTableModel>
#include <QDialog>

class QCPGraph;
class QCustomPlot;
class QPushButton;
class QTableView;
class QTableWidget;

namespace kv480 {

class Operator;
class SampleStore;
class TrendChart;
struct TerminalState;

/// The rows of the sample table, read from the store as they come into view, so a full
/// store costs nothing until it is scrolled.
class SampleTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    SampleTableModel(const SampleStore& store, QChar separator, QObject* parent = nullptr);

    /// Shows the first `count` samples.
    void SetSampleCount(quint32 count);
    QChar Separator() const { return separator_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    /// The text of cell (`column`, `row`) of sample row `row` (0 is the first sample).
    QString CellText(int row, int column) const;

private:
    const SampleStore& store_;
    QChar separator_;
    quint32 count_ = 0;
};

/// `TSampleForm`: every stored sample as text, the statistics and a small temperature curve.
/// It only reads the terminal state.
class TSampleForm : public QDialog {
    Q_OBJECT
public:
    /// Shows `state`; the small curve takes the colours of `chart`. `separator` is the decimal
    /// separator of the temperatures; empty: the system's.
    TSampleForm(Operator& operatorSide, const TerminalState& state, const TrendChart& chart,
                QWidget* parent = nullptr, QChar separator = QChar());

    QTableView* SampleFormTable = nullptr;
    QTableWidget* SampleFormResumeTable = nullptr;
    QCustomPlot* Chart1 = nullptr;
    QCPGraph* Series1 = nullptr;
    QPushButton* SampleFormCloseGroupBox = nullptr;

    SampleTableModel& Model() { return model_; }
    /// Text of summary cell (`column`, `row`).
    QString ResumeCell(int row, int column) const;

public slots:
    /// Fills the table, the summary and the curve from the current store.
    void FormShow();
    void SampleFormCloseGroupBoxClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FillResume();
    void FillCurve();

    Operator& operator_;
    const TerminalState& state_;
    const TrendChart& chart_;
    SampleTableModel model_;
};

/// The sample table on screen, if any.
extern TSampleForm* SampleForm;

}  // namespace kv480
