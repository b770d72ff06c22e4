// The trend chart at a full store: redrawing the curve from the store, replotting it whole
// and while panning. Each is set beside the charting component on its own, drawing the same
// points in a plain graph of the same size.
#include <qcustomplot.h>
#include <memory>

#include "sampling/NumberPicture.h"
#include "support/BenchSupport.h"
#include "support/Fakes.h"
#include "ui/RadioGroup.h"
#include "ui/TrendChart.h"

using namespace kv480;
using namespace kv480::bench;

namespace {

constexpr int ChartWidth = 1280;
constexpr int ChartHeight = 720;

// The terminal, shown, with a full store plotted.
struct ShownTerminal {
    ShownTerminal() : form(f.Create(Samples())) {
        form.resize(ChartWidth, ChartHeight);
        form.show();
        FillStore(form.State(), Samples());
        form.MainFormDataRadioGroupClick();
        QApplication::processEvents();
    }
    test::MainFormFixture f;
    TMainForm& form;
};

// The temperature curve's points, as the component takes them.
QVector<QCPGraphData> CurvePoints(const TerminalState& s) {
    QVector<QCPGraphData> points(qsizetype(s.SampleCount));
    for (quint32 i = 0; i < s.SampleCount; ++i)
        points[i] = QCPGraphData(double(i), ChartPrecision(s.Store.SampleTemperatures()[i]));
    return points;
}

// The component alone: one graph holding the same points, at the size of the terminal's chart.
struct PlainChart {
    explicit PlainChart(ShownTerminal& like) {
        plot.resize(like.form.Chart().size());
        graph = plot.addGraph();
        graph->setAdaptiveSampling(true);
        graph->setPen(like.form.Chart().Series1()->pen());
        plot.setPlottingHint(QCP::phFastPolylines,
                             like.form.Chart().plottingHints() & QCP::phFastPolylines);
        plot.show();
        graph->data()->set(CurvePoints(like.form.State()), true);
        plot.rescaleAxes();
        plot.replot();
        QApplication::processEvents();
    }
    QCustomPlot plot;
    QCPGraph* graph = nullptr;
};

void CheckPoints(benchmark::State& st, int points) {
    if (points != int(Samples()))
        st.SkipWithError("points were lost");
}

// The curve choice switched back and forth: every point again from the store, then drawn.
void Redraw(benchmark::State& st) {
    ShownTerminal t;
    int item = 0;
    for (auto _ : st) {
        item = item == 0 ? 2 : 0;
        t.form.MainFormDataRadioGroup->SetItemIndex(item);
        t.form.Chart().replot();
    }
    CheckPoints(st, t.form.Chart().PointCount());
}

void RedrawPlain(benchmark::State& st) {
    ShownTerminal t;
    PlainChart c(t);
    for (auto _ : st) {
        c.graph->data()->set(CurvePoints(t.form.State()), true);
        c.plot.rescaleAxes();
        c.plot.replot();
    }
    CheckPoints(st, c.graph->dataCount());
}

template <int Width>
void Replot(benchmark::State& st) {
    ShownTerminal t;
    TrendChart& chart = t.form.Chart();
    chart.SetLineWidth(Width);
    for (auto _ : st)
        chart.replot();
    CheckPoints(st, chart.PointCount());
}

template <int Width>
void ReplotPlain(benchmark::State& st) {
    ShownTerminal t;
    PlainChart c(t);
    c.graph->setPen(QPen(Qt::red, Width));
    for (auto _ : st)
        c.plot.replot();
}

// A window of `range(0)` samples dragged along the curve, a fiftieth of its width a step.
void Pan(benchmark::State& st, QCustomPlot& chart) {
    const double window = std::min(double(st.range(0)), double(Samples()));
    chart.xAxis->setRange(0, window);
    double step = window / 50;
    for (auto _ : st) {
        const QCPRange r = chart.xAxis->range();
        if (r.upper + step > Samples() || r.lower + step < 0)
            step = -step;
        chart.xAxis->moveRange(step);
        chart.replot();
    }
}

void Panning(benchmark::State& st) {
    ShownTerminal t;
    Pan(st, t.form.Chart());
}

void PanningPlain(benchmark::State& st) {
    ShownTerminal t;
    PlainChart c(t);
    Pan(st, c.plot);
}

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarks(argc, argv, [] {
        const auto ms = benchmark::kMillisecond;
        Register("Chart/Redraw", Redraw, ms);
        Register("Chart/RedrawPlain", RedrawPlain, ms);
        Register("Chart/Replot/Width1", Replot<1>, ms);
        Register("Chart/ReplotPlain/Width1", ReplotPlain<1>, ms);
        Register("Chart/Replot/Width2", Replot<2>, ms);
        Register("Chart/ReplotPlain/Width2", ReplotPlain<2>, ms);
        Register("Chart/Replot/Width10", Replot<10>, ms);
        Register("Chart/ReplotPlain/Width10", ReplotPlain<10>, ms);
        for (const int window : {1000, 100'000, 1'000'000}) {
            Register("Chart/Panning", Panning, ms)->Arg(window);
            Register("Chart/PanningPlain", PanningPlain, ms)->Arg(window);
        }
    });
}
