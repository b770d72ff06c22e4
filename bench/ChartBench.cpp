// Costs of the receive path, the replay and the trend chart at a full store.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>

#include "app/TrendChart.h"
#include "link/Protocol.h"
#include "support/Fakes.h"
#include "ui/RadioGroup.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Readings that differ from one frame to the next, as a live transmitter sends them.
QList<QByteArray> Frames() {
    QList<QByteArray> frames;
    for (int k = 0; k < 64; ++k) {
        frames << EncodeStatusFrame(
            {25500 + 37 * k, 30000 + k, quint32(2048000 + 1000 * k), 819, 4095, 0, 400, 1, 0});
    }
    return frames;
}

// A store of `count` samples along a slow wave, as a long run leaves it.
void FillStore(TMainForm& form, quint32 count) {
    TerminalState& s = form.State();
    s.ResetSampleStore();
    s.OutputMaxCount = 4095;
    s.OutputMinCount = 819;
    s.RangeSpan = 400;
    s.SensorType = 1;
    for (quint32 i = 0; i < count; ++i) {
        s.Store.SampleTemperatures()[i] = 25.0 + 5.0 * std::sin(i * 0.001) + (i % 7) * 0.01;
        s.Store.SampleOutputs()[i] = 2000 + i % 100;
        s.Store.SetSampleStamp(i, QStringLiteral("10:00:00 01/02/2024"));
    }
    s.SampleCount = count;
}

// One status frame from the serial fake to the chart point, with `prefill` samples stored.
// Repainting is left to the event loop, as in the terminal; the replots are measured below.
void StatusFrameEndToEnd(benchmark::State& st, bool console, bool shown = false) {
    MainFormFixture f;
    TMainForm& form = f.Create(SampleCapacity);
    form.MainFormLogSampleCheckBox->setChecked(console);
    if (shown) {
        form.resize(1280, 720);
        form.show();
    }
    const quint32 prefill = quint32(st.range(0));
    FillStore(form, prefill);
    form.MainFormDataRadioGroupClick();
    const QList<QByteArray> frames = Frames();
    qsizetype k = 0;
    for (auto _ : st) {
        if (form.State().StoreFull()) {
            st.PauseTiming();
            FillStore(form, prefill);
            form.ClearCurve();
            st.ResumeTiming();
        }
        f.serial.Deliver(frames[k++ % frames.size()]);
    }
    st.counters["amostras"] = form.State().SampleCount;
}

void BM_StatusFrameConsoleOff(benchmark::State& st) {
    StatusFrameEndToEnd(st, false);
}
void BM_StatusFrameConsoleOn(benchmark::State& st) {
    StatusFrameEndToEnd(st, true);
}
void BM_StatusFrameShownWindow(benchmark::State& st) {
    StatusFrameEndToEnd(st, false, true);
}

void BM_ReplayFullStore(benchmark::State& st) {
    MainFormFixture f;
    TMainForm& form = f.Create(SampleCapacity);
    FillStore(form, SampleCapacity);
    for (auto _ : st) {
        st.PauseTiming();
        form.State().ResetSampleStore();
        form.State().SampleCount = SampleCapacity;
        form.ClearCurve();
        st.ResumeTiming();
        form.ProcessSamples();
    }
    if (form.Chart().PointCount() != int(SampleCapacity))
        st.SkipWithError("replay lost points");
}

void BM_ChartRedrawFullStore(benchmark::State& st) {
    MainFormFixture f;
    TMainForm& form = f.Create(SampleCapacity);
    FillStore(form, SampleCapacity);
    int item = 0;
    for (auto _ : st) {
        item = item == 0 ? 2 : 0;
        form.MainFormDataRadioGroup->SetItemIndex(item);
    }
    if (form.Chart().PointCount() != int(SampleCapacity))
        st.SkipWithError("redraw lost points");
}

struct ShownChart {
    ShownChart() {
        form = &f.Create(SampleCapacity);
        form->resize(1280, 720);
        form->show();
        FillStore(*form, SampleCapacity);
        form->MainFormDataRadioGroupClick();
        QApplication::processEvents();
    }
    MainFormFixture f;
    TMainForm* form = nullptr;
};

void BM_ReplotFullRange(benchmark::State& st) {
    ShownChart c;
    TrendChart& chart = c.form->Chart();
    for (auto _ : st)
        chart.replot();
}

void BM_ReplotWhilePanning(benchmark::State& st) {
    ShownChart c;
    TrendChart& chart = c.form->Chart();
    const double window = double(st.range(0));
    chart.xAxis->setRange(0, window);
    double step = window / 50;
    for (auto _ : st) {
        if (chart.xAxis->range().upper + step > SampleCapacity ||
            chart.xAxis->range().lower + step < 0)
            step = -step;
        chart.xAxis->moveRange(step);
        chart.replot();
    }
}

}  // namespace

BENCHMARK(BM_StatusFrameConsoleOff)->Arg(0)->Arg(900'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusFrameConsoleOn)->Arg(0)->Arg(900'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusFrameShownWindow)->Arg(900'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplayFullStore)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ChartRedrawFullStore)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReplotFullRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplotWhilePanning)
    ->Arg(1000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
